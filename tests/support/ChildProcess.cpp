/*
 * Starts a program with its output redirected, follows it until it ends and collects what it
 * writes. running() is the one place that reaps the child and stores its status; wait() and stop()
 * poll through it, and start() asks it before replacing an earlier program. Standard output goes
 * from the pipe through fill() into pending_, from which readLine() takes whole lines and output()
 * copies the rest. The files stay open after the program ends, so its last words can be read until
 * the next start() or destruction.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The program is ended before the read end of its pipe is closed; the other way round, a write
// during its shutdown would raise SIGPIPE.
ChildProcess::~ChildProcess() {
    stop();
    closeFiles();
}

// Each descriptor is set to -1 once closed, so a repeated call can't close a number that the
// system has since given to another file.
void ChildProcess::closeFiles() {
    for (int* fd : {&out_, &err_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

bool ChildProcess::start(const std::vector<std::string>& argv) {
    // This call also reaps an earlier program that has ended, which makes room for the new one.
    if (running()) {
        error_ = "the previous program still runs";
        return false;
    }
    closeFiles();
    pending_.clear();
    status_.reset();
    error_.clear();
    if (argv.empty()) {
        error_ = "no program named";
        return false;
    }
    int pipeFds[2];
    // With O_CLOEXEC only the copies that dup2 makes as 0, 1 and 2 survive the exec. A write end
    // left open in another program would keep the end of the output from ever showing.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    // An array and not a pointer to a literal, because mkostemp writes the chosen name over the
    // X's.
    char errName[] = "/tmp/child-stderr-XXXXXX";
    // A file takes error output without anyone reading it, whereas a full pipe would block the
    // program.
    err_ = ::mkostemp(errName, O_CLOEXEC);
    if (err_ < 0) {
        error_ = std::string("no file for the error output: ") + std::strerror(errno);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    ::unlink(errName);
    // Everything the child needs is made before the fork: between fork and exec it may only
    // make calls that are safe in a copy of a process that runs threads.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    // Taken before the fork so the child can compare: the death signal it asks for doesn't cover a
    // parent that ended before the request, and a changed parent id reveals that case.
    const pid_t parent = ::getpid();
    const int err = err_;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(126); // the test ended before the child got here
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(pipeFds[1], STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(126);
        // The test's threads may block signals or ignore SIGPIPE; the program starts as a
        // program normally does.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        error_ = std::string("fork failed: ") + std::strerror(errno);
        ::close(pipeFds[0]);
        return false;
    }
    out_ = pipeFds[0];
    pid_ = pid;
    return true;
}

// A child can be reaped only once, so its status is stored and pid_ reset at that moment. Later
// calls return early and never touch a process id that the system may have given to another
// process.
bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0)
        return true;
    // An exit with 3 gives 3; an end by SIGTERM (15) gives 143 and by SIGKILL (9) gives 137.
    if (got == pid_)
        status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    else
        status_ = -1; // not our child any more: nothing to wait for
    pid_ = -1;
    return false;
}

// The program is checked before the clock, so even a zero timeout notices one that has already
// ended. The result is also empty when no program was ever started.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (running()) {
        ::kill(pid_, SIGTERM);
        if (!wait(grace)) {
            ::kill(pid_, SIGKILL);
            // No time limit is needed for a signal that can't be caught or ignored; the loop goes
            // on until the child is reaped.
            while (running())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // -1 when there is no status, as when nothing was started.
    return status_.value_or(-1);
}

// True means only that reading may go on: it is also the answer when the time ran out or a signal
// interrupted the call. Polling first keeps read() from blocking beyond the timeout.
bool ChildProcess::fill(std::chrono::milliseconds timeout) {
    if (out_ < 0)
        return false;
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    // Zero bytes after a successful poll mean that every write end is closed. With out_ at -1,
    // later calls return false at once.
    if (n == 0) {
        ::close(out_);
        out_ = -1;
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
}

// The end time is fixed once, so output trickling in without a newline can't extend the wait.
// Lines already in pending_ are returned even after the output ended; an unfinished one stays
// there for output(). With "ab\ncd" pending, the call returns "ab" and leaves "cd".
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left))
            return std::nullopt;
    }
}

std::string ChildProcess::output() {
    // What is in the pipe now, without waiting for more.
    for (size_t before = pending_.size() + 1; before != pending_.size();) {
        before = pending_.size();
        fill(std::chrono::milliseconds(0));
    }
    std::string text = pending_;
    if (err_ >= 0) {
        char buffer[4096];
        off_t at = 0;
        ssize_t n;
        // The child's error descriptor shares its file position with err_, so a plain read() would
        // move the place where the child writes next. pread() keeps its own position and gives the
        // whole text again on each call.
        while ((n = ::pread(err_, buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
    }
    return text;
}
