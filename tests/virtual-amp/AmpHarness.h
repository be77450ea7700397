#pragma once
// Test side of the virtual amplifier: runs the program as a child process and talks to it over
// JACK, as the updater does, from a JACK client of the test's own. Every time limit given to the
// waits below grows by the build's slowdown (tests/support/Slowdown.h).

#include "FirmwareImage.h"
#include "tests/support/JackLossWatch.h"
#include "tests/support/JackMidiPeer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vamptest {

using vamp::Bytes;
using namespace std::chrono_literals;

// Whether a JACK server answers (the one JACK_DEFAULT_SERVER names); the text says which.
bool jackServerAnswers(std::string& which);

// Stops the test when no JACK server answers, saying which one and how to get one.
#define ASSERT_JACK_SERVER_ANSWERS()                                                               \
    do {                                                                                           \
        std::string jackServerName;                                                                \
        ASSERT_TRUE(::vamptest::jackServerAnswers(jackServerName))                                 \
            << "no JACK server answers (server '" << jackServerName                                \
            << "'); run the tests through scripts/test.sh, which starts one";                      \
    } while (false)

// A folder of its own under /tmp, removed with its files at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs a program with stdout and stderr in files; kills it if it is still running at the end.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& outFile,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();
    // Sends the signal and waits for the end; the exit code, or -1 when it did not end in
    // time (it is killed then) or ended by a signal.
    int stop(int signal, std::chrono::milliseconds timeout = 5s);
    // Waits for an end without signalling.
    int wait(std::chrono::milliseconds timeout = 5s);

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
};

std::string readFile(const std::string& path);

// The virtual amplifier with a log file and a client name of its own, so that several test
// programs on one JACK server never reach each other's ports.
class Amp {
  public:
    Amp(const TempDir& dir, std::vector<std::string> args, const std::string& name);
    // Waits for the "ready" line; false (with the output in `why`) if it did not come.
    bool ready(std::string& why);
    // Waits until the log holds `needle` at or after byte `from`.
    bool waitFor(const std::string& needle, std::chrono::milliseconds timeout = 5s,
                 std::size_t from = 0);
    std::string log() const { return readFile(logPath_); }
    // What it printed on stdout and stderr: the log lines and any error of its own.
    std::string output() const { return readFile(outPath_); }
    std::size_t mark() const { return log().size(); }
    // SIGTERM, then the exit code (-1 when it did not end in time).
    int stop();
    // SIGKILL: the amplifier vanishes without closing its ports, as a pulled cable would.
    void kill();
    const std::string& client() const { return client_; }
    const std::string& name() const { return name_; }

  private:
    std::string client_;
    std::string name_;
    std::string logPath_;
    std::string outPath_;
    std::unique_ptr<ChildProcess> process_;
};

// The updater's side: one JACK client, "vamp-test", with an output port connected to the
// amplifier's input and an input port connected to its output, by their full JACK names.
class Peer {
  public:
    Peer();
    // Connects both ports and waits until the connections carry data, so that nothing sent
    // right after is lost to a connection the server has not applied yet.
    bool connect(const Amp& amp, std::string& why);
    // Sends one whole message; a message that could not be queued is noted in errors().
    void send(const Bytes& message);
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = 2s);
    std::string errors();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Bytes> received_;
    std::string errors_;
    JackMidiPeer jack_; // last: its reader thread fills what is above
};

// The header and the packets of an image, as the updater sends them.
struct Upload {
    Bytes header;
    std::vector<Bytes> packets;
};
Upload splitImage(const Bytes& image);

// Time one message occupies a 31,250-baud wire.
std::chrono::microseconds wireTime(std::size_t bytes);

} // namespace vamptest
