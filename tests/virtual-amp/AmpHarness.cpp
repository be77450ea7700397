/*
 * Launches the amplifier program as a child process, polls its log file for progress, and
 * exchanges MIDI messages with it through a JACK client in the test process. A test normally
 * builds an Amp, waits for its ready line, connects a Peer to its ports, then sends and receives,
 * and finally stops the process for its exit code. Messages arrive through a callback that queues
 * them under the Peer's mutex, and the test thread takes them from that queue. Child output goes
 * to files, so it can still be read after the process has ended.
 */
#include "AmpHarness.h"

#include "tests/support/Slowdown.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vamptest {

bool jackServerAnswers(std::string& which) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    which = server && *server ? server : "default";
    jack_status_t status{};
    // JackNoStartServer keeps the probe from launching a server itself, which would make the
    // answer true where none was running.
    jack_client_t* c = jack_client_open("vamp-test probe", JackNoStartServer, &status);
    if (!c)
        return false;
    jack_client_close(c);
    return true;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char templ[] = "/tmp/vamp-test-XXXXXX";
    const char* made = ::mkdtemp(templ);
    path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
    // When mkdtemp failed, path_ is the shared /tmp, which must not be deleted.
    if (path_ != "/tmp") {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outFile,
                           const std::map<std::string, std::string>& env) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> envStrings;
    // Inherited entries whose key is overridden are left out, so the child never sees two values
    // for an overridden key.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (!env.count(key))
            envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    // Pointers are taken only once envStrings is complete; a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Actions run in the order added: descriptor 1 must already be the file when it is copied to
    // 2, so that both streams share one file offset and don't overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (started() && !ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

bool ChildProcess::running() {
    if (!started() || ended_)
        return false;
    // A successful waitpid reaps the child and stores its status. From then on ended_ blocks
    // further waits and signals, since the system may give the pid to another process.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_)
        ended_ = true;
    return !ended_;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::slowed(timeout);
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Asks once more, so a child that ended right at the deadline keeps its real exit code instead
    // of being killed.
    if (running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        ended_ = true;
        return -1;
    }
    if (!started())
        return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
    // A child that has already ended gets no signal, and wait() then returns its stored result at
    // once.
    if (running())
        ::kill(pid_, signal);
    return wait(timeout);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace {
// Together with the pid this gives each Amp its own client name and files: in process 4711 the
// first is vamp-test-4711-1, the next vamp-test-4711-2, even when they share a folder.
std::atomic<int> ampCounter{0};
}

Amp::Amp(const TempDir& dir, std::vector<std::string> args, const std::string& name)
    : client_("vamp-test-" + std::to_string(::getpid()) + "-" + std::to_string(++ampCounter)),
      name_(name) {
    logPath_ = dir.file(client_ + ".log");
    outPath_ = dir.file(client_ + ".out");
    std::vector<std::string> argv = {VIRTUAL_AMP_PATH, "--api", "jack",  "--client",
                                     client_,          "--log", logPath_};
    if (!name.empty()) {
        argv.push_back("--name");
        argv.push_back(name);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<ChildProcess>(argv, outPath_);
}

bool Amp::ready(std::string& why) {
    if (!process_->started()) {
        why = "the program could not be started";
        return false;
    }
    if (waitFor("virtual-amp ready", 10s))
        return true;
    why = std::string(process_->running() ? "no ready line within 10 s" : "it ended early") +
          "; its log:\n" + log() + "its output:\n" + readFile(outPath_);
    return false;
}

bool Amp::waitFor(const std::string& needle, std::chrono::milliseconds timeout, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::slowed(timeout);
    for (;;) {
        // The log is searched before the process is checked, so lines already written are found
        // even after the program has ended.
        const std::string text = log();
        if (text.size() > from && text.find(needle, from) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline || !process_->running())
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

int Amp::stop() {
    return process_->stop(SIGTERM);
}

void Amp::kill() {
    process_->stop(SIGKILL);
}

Peer::Peer()
    : jack_("vamp-test", "from amp", "to amp", [this](const Bytes& message, jack_time_t) {
          {
              std::lock_guard<std::mutex> lock(mutex_);
              received_.push_back(message);
          }
          cv_.notify_one();
      }) {}

std::string Peer::errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

bool Peer::connect(const Amp& amp, std::string& why) {
    const std::string toAmp = amp.client() + " in:" + amp.name();
    const std::string fromAmp = amp.client() + " out:" + amp.name();
    if (!jack_.ok()) {
        why = "the test's JACK client could not be opened";
        return false;
    }
    bool outConnected = false;
    bool inConnected = false;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::slowed(5s);
    while (!(outConnected && inConnected) && std::chrono::steady_clock::now() < deadline) {
        // Each side is retried until it succeeds and then left alone, so a connected port isn't
        // connected again while the other is pending.
        outConnected = outConnected || jack_.connectOutput(toAmp);
        inConnected = inConnected || jack_.connectInput(fromAmp);
        if (!(outConnected && inConnected))
            std::this_thread::sleep_for(20ms);
    }
    if (!outConnected || !inConnected)
        why = "ports '" + toAmp + "' / '" + fromAmp + "' not connected";
    return outConnected && inConnected;
}

void Peer::send(const Bytes& message) {
    if (!jack_.send(message)) {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_ += "could not send a message of " + std::to_string(message.size()) + " bytes\n";
    }
}

std::optional<Bytes> Peer::receive(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate returns at once for a message queued before the call and ignores spurious
    // wake-ups.
    if (!cv_.wait_for(lock, testsupport::slowed(timeout), [&] { return !received_.empty(); }))
        return std::nullopt;
    Bytes m = std::move(received_.front());
    received_.pop_front();
    return m;
}

Upload splitImage(const Bytes& image) {
    Upload u;
    u.header.assign(image.begin(), image.begin() + vamp::kHeaderLength);
    const auto header = vamp::decodeHeader(u.header.data()).header;
    // Packets lie back to back after the header. For the sample, 256 data bytes give 293-byte
    // messages, so packet index 2 starts at 37 + 2 * 293 = 623.
    const std::size_t length = header->packetSize + vamp::kPacketOverhead;
    for (std::size_t p = 0; p < header->packetCount; ++p) {
        const auto first =
            image.begin() + static_cast<std::ptrdiff_t>(vamp::kHeaderLength + p * length);
        u.packets.emplace_back(first, first + static_cast<std::ptrdiff_t>(length));
    }
    return u;
}

std::chrono::microseconds wireTime(std::size_t bytes) {
    // MIDI sends ten bits per byte (start, eight data, stop), which takes 320 microseconds at
    // 31,250 baud; 101 bytes take 32,320 microseconds, about 32.3 ms.
    return std::chrono::microseconds(320 * static_cast<int64_t>(bytes));
}

} // namespace vamptest
