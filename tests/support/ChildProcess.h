#pragma once
// A helper program a test runs beside itself (a JACK server, jack_midi_dump, an X server, a
// window manager): started with fork and exec, its standard output read through a pipe, its
// error output kept, and ended with a signal.
//
// Not QProcess: QProcess starts its child sharing the parent's memory (vfork), and the child
// then runs code that ThreadSanitizer intercepts in the parent's memory; afterwards it no longer
// sees the main thread's locks and reports every field they protect as a race. A plain fork
// gives the child memory of its own, and it only sets up its descriptors and calls exec.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class ChildProcess {
  public:
    ChildProcess() = default;
    // Ends the program if it still runs (SIGTERM, then SIGKILL) and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv[0], looked up on PATH, with the other entries as its arguments. Its standard
    // input is /dev/null, its standard output a pipe to this object, its error output a file of
    // this object's own. The child gets SIGTERM when the test process ends, however it ends.
    // False (with the reason in error()) when the program could not be started; a program that
    // is not installed starts and ends at once with exit status 127.
    bool start(const std::vector<std::string>& argv);

    // Whether the program still runs; reaps it once it has ended.
    bool running();
    // Waits up to `timeout` for the program to end; its exit status (128 + the signal number
    // when a signal ended it), or nothing when it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Asks the program to end (SIGTERM) and waits up to `grace` for it; then kills it (SIGKILL).
    // Its exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    // The next line of standard output (without its newline), waiting up to `timeout` for it.
    // Nothing when no whole line came in time or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Everything the program wrote so far: standard output not yet taken by readLine(), then
    // its error output. For failure messages.
    std::string output();
    // Why start() failed.
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

  private:
    // Reads what has arrived on the pipe within `timeout`; false at the end of the output.
    bool fill(std::chrono::milliseconds timeout);
    void closeFiles();

    pid_t pid_ = -1;
    std::optional<int> status_;
    int out_ = -1; // read end of the standard output pipe
    int err_ = -1; // the error output's file (unlinked; the child writes, we read)
    std::string pending_;
    std::string error_;
};
