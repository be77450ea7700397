// virtual-amp: a simulated amplifier on a virtual MIDI port, so that the updater can be tried
// and tested without an amplifier. It opens a virtual MIDI input and output named like the
// amplifier's port, answers Identity Requests, steps presets on Program Change and checks every
// upload it receives. On JACK its own clients carry the MIDI (JackVirtualPorts), on the ALSA
// sequencer RtMidi does; either only queues what arrives, and everything else runs on the main
// thread.

#include "Amplifier.h"
#include "FirmwareImage.h"
#include "JackVirtualPorts.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace vamp;

// parseOptions hands these back as well as main, and there -1 means "go on", so an exit code must
// not be negative.
constexpr int kExitOk = 0;
constexpr int kExitBadOptions = 1;
constexpr int kExitNoMidi = 2;

const char kHelp[] = R"HELP(Usage: virtual-amp [OPTIONS]

A simulated amplifier on a virtual MIDI input and output. It answers every Identity Request
(F0 7E 7F 06 01 F7) with an Identity Reply that carries its firmware version, steps its preset on
each Program Change on channel 1, and receives firmware uploads: the 37-byte header message
(type 25), a pause, then the packets. It checks every packet's framing (F0 first, F7 last, data
bytes below 0x80), its length (packet size + 37) and the packet count against the header, and the
pause between the header and the first packet. After a complete, valid upload it runs the
uploaded file's version, as a real amplifier does after a power cycle.

It uses the ALSA sequencer when /dev/snd/seq can be opened, otherwise a running JACK server (the
one that JACK_DEFAULT_SERVER names, if set). On JACK the ports are named NAME, in the clients
"CLIENT in" and "CLIENT out"; on the ALSA sequencer both clients are named NAME.

Options:
  --name NAME        port name (default "USB Audio Device", the amplifier's own USB port;
                     "KAVRO USB Interface" is the other name of that port)
  --five-pin         act as an amplifier reached through a 5-pin MIDI interface: also check
                     that no packet starts before the previous one could have left a
                     31,250-baud wire (0.32 ms per byte); the default name becomes
                     "MIDI Interface"
  --version DD.DD    the firmware version to report until an upload replaces it
                     (default 01.04)
  --min-pause MS     shortest accepted pause between the header and the first packet
                     (default 1900)
  --idle MS          an unfinished upload with nothing received for this long is reported as
                     incomplete (default 5000)
  --tolerance MS     slack for arrival times in the 5-pin wire check (default 20)
  --log FILE         also write every line to FILE (flushed after each line)
  --client NAME      base of the MIDI client names on JACK (default "virtual-amp")
  --api auto|alsa|jack   which MIDI system to use (default auto)
  --help             show this text

Output: one line per event, "SECONDS  WHAT", seconds since the start; faults contain "FAULT".
Each upload ends with one of "upload valid: ...", "upload invalid: ..." or "upload incomplete:
N of M packets (...)"; an upload is reported incomplete when a new header arrives, when nothing
came for the idle time, and at exit. SIGINT or SIGTERM closes the ports, reports an upload that
is still running and prints a summary line ("summary: ...").

Exit codes:
  0  normal end: every upload received was valid
  1  bad options
  2  no MIDI system: no ALSA sequencer and no JACK server answers, or the ports could not be
     opened
  3  an upload was invalid or incomplete, or upload data came with no upload in progress, or
     input was lost
)HELP";

// ---- options ----

struct Options {
    // Stays empty until parseOptions has read the whole command line, because the default depends
    // on --five-pin.
    std::string name;
    std::string client = "virtual-amp";
    std::string logPath;
    std::string api = "auto";
    AmpSettings amp;
};

// Writes `out` only when the text parses, so a setting keeps its old value on bad input.
bool parseMs(const std::string& text, std::chrono::milliseconds& out) {
    const auto value = parseDecimal(text, 600000000);
    if (value)
        out = std::chrono::milliseconds(*value);
    return value.has_value();
}

// Returns the exit code to end with, or -1 to go on.
int parseOptions(int argc, char** argv, Options& o) {
    bool nameGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        const auto eq = arg.find('=');
        // Splits at the first '=', so "--name=a=b" becomes the option "--name" with the value
        // "a=b". An argument without the leading "--", such as "-h", is left whole.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Fetches the option's value from behind the '=' or, failing that, from the next argument,
        // and moves `i` past that one so the loop does not read it as an option. False when the
        // command line ends first.
        auto take = [&](std::string& dest) {
            if (hasValue) {
                dest = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            dest = argv[++i];
            return true;
        };
        // Returns the exit code so that a caller can report and leave in one statement.
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "virtual-amp: %s (see --help)\n", why.c_str());
            return kExitBadOptions;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "--five-pin" && !hasValue) {
            // A switch takes no value: "--five-pin=1" fails the test above and ends as an unknown
            // option.
            o.amp.fivePin = true;
        } else if (arg == "--name") {
            if (!take(v) || v.empty())
                return fail("--name needs a non-empty name");
            o.name = v;
            nameGiven = true;
        } else if (arg == "--client") {
            if (!take(v) || v.empty())
                return fail("--client needs a non-empty name");
            o.client = v;
        } else if (arg == "--log") {
            if (!take(v) || v.empty())
                return fail("--log needs a file name");
            o.logPath = v;
        } else if (arg == "--api") {
            if (!take(v) || (v != "auto" && v != "alsa" && v != "jack"))
                return fail("--api takes auto, alsa or jack");
            o.api = v;
        } else if (arg == "--version") {
            // A missing value and a malformed one both end up as an empty optional, so one check
            // covers the two.
            const auto version = take(v) ? parseVersion(v) : std::nullopt;
            if (!version)
                return fail("--version takes four decimal digits as DD.DD, e.g. 03.01");
            o.amp.version = *version;
        } else if (arg == "--min-pause") {
            if (!take(v) || !parseMs(v, o.amp.minPause))
                return fail("--min-pause takes a number of milliseconds");
        } else if (arg == "--idle") {
            // The order matters: the zero test reads what parseMs has just stored.
            if (!take(v) || !parseMs(v, o.amp.idle) || o.amp.idle.count() == 0)
                return fail("--idle takes a positive number of milliseconds");
        } else if (arg == "--tolerance") {
            if (!take(v) || !parseMs(v, o.amp.tolerance))
                return fail("--tolerance takes a number of milliseconds");
        } else {
            // Prints argv[i] rather than `arg`, which has lost its "=value" part by now. `i` still
            // points at the option, since take() has not run on this path.
            return fail("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    // Chosen after the loop so that --name and --five-pin may come in either order; a given name
    // wins over both defaults.
    if (!nameGiven)
        o.name = o.amp.fivePin ? "MIDI Interface" : "USB Audio Device";
    return -1;
}

// ---- report lines ----

class Log {
  public:
    explicit Log(TimePoint start) : start_(start) {}
    ~Log() {
        if (file_)
            std::fclose(file_);
    }
    // Mode "w" empties an existing file. `file_` is set without the mutex, so this has to run
    // before other threads can call line(); main does it before it opens the ports.
    bool open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "w");
        return file_ != nullptr;
    }
    // The main thread, the signal thread and RtMidi's error callback may all write here; the mutex
    // keeps a line in one piece. Lines carry the time they are given, which for a received message
    // is its arrival, so the times in the output need not rise steadily. A time 1.5 s after the
    // start prints as "1.500" padded to ten columns; one before the start prints as 0.
    void line(TimePoint t, const std::string& text) {
        const double s = std::chrono::duration<double>(t - start_).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%10.3f  ", s < 0 ? 0.0 : s);
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::FILE* f : {stdout, file_}) {
            if (!f)
                continue;
            std::fputs(stamp, f);
            std::fputs(text.c_str(), f);
            std::fputc('\n', f);
            // Flushed line by line so that a program reading the output through a pipe sees an
            // event when it happens, and so that little is lost if the process is killed.
            std::fflush(f);
        }
    }
    void line(const std::string& text) { line(Clock::now(), text); }

  private:
    TimePoint start_;
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

// ---- input queue: filled on the MIDI system's thread, emptied on the main thread ----

struct Received {
    TimePoint time;
    Bytes bytes;
};

// One mutex guards all the state. The MIDI side adds messages or counts losses, the signal thread
// sets the stop flag, and the main thread empties everything in one wait(). The stop flag is never
// reset.
class Inbox {
  public:
    // Bounds on what may wait, so that a flood of input cannot exhaust memory.
    static constexpr std::size_t kMaxMessages = 65536;
    // Counts message bytes alone, 67,108,864 of them; the bound on the number of messages limits
    // the overhead of many tiny ones.
    static constexpr std::size_t kMaxBytes = 64u << 20;

    void push(TimePoint t, const Bytes& bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A message that would pass either bound is dropped whole and counted. The ones
            // already queued stay, so what survives a flood is its beginning. No wake-up is sent
            // here: the pushes that filled the queue have sent theirs.
            if (queue_.size() >= kMaxMessages || queued_ + bytes.size() > kMaxBytes) {
                ++dropped_;
                return;
            }
            queued_ += bytes.size();
            // The queue needs its own copy, because the caller reuses its buffer:
            // JackVirtualPorts::readInput clears the message as soon as the handler returns.
            queue_.push_back({t, Bytes(bytes.begin(), bytes.end())});
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        cv_.notify_one();
    }
    // `count` messages were lost on the way in, before they could be queued.
    void lost(uint64_t count) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropped_ += count;
        }
        cv_.notify_one();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_one();
    }
    // Waits for messages, a stop or the deadline; returns false once stopped.
    bool wait(std::optional<TimePoint> deadline, std::deque<Received>& out, std::size_t& dropped) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Tested before sleeping as well as after each wake-up, so a push or stop that came before
        // wait() is not missed. A loss alone is reason enough to wake, even with nothing queued.
        auto ready = [&] { return stopping_ || !queue_.empty() || dropped_ != 0; };
        // Running into the deadline is no special case: the caller gets an empty batch and true,
        // and can then look for an idle upload.
        if (deadline)
            cv_.wait_until(lock, *deadline, ready);
        else
            cv_.wait(lock, ready);
        // Swapping takes the whole backlog without copying messages, so the MIDI thread is held up
        // only briefly. Whatever the caller left in `out` is thrown away by the clear() that
        // follows.
        out.swap(queue_);
        queue_.clear();
        queued_ = 0;
        dropped = dropped_;
        dropped_ = 0;
        // The last batch is delivered together with false, so the caller must handle `out` before
        // it ends.
        return !stopping_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Received> queue_;
    std::size_t queued_ = 0;
    std::size_t dropped_ = 0;
    bool stopping_ = false;
};

// ---- MIDI system ----

struct MidiContext {
    // Reaches the RtMidi callbacks as their user pointer, so it has to outlive the RtMidi objects;
    // main declares it before them.
    Log* log = nullptr;
    Inbox* inbox = nullptr;
    std::atomic<bool> failed{false};
};

// The unused first argument is RtMidi's time since the previous message. The arrival is stamped
// from Clock instead, the same clock that JackVirtualPorts uses for its events.
void onMidiInput(double, std::vector<unsigned char>* message, void* user) {
    auto* ctx = static_cast<MidiContext*>(user);
    if (message && !message->empty())
        ctx->inbox->push(Clock::now(), *message);
}

// With this callback set, RtMidi reports errors here instead of throwing, so `failed` is how main
// learns that a port did not open. main reads it once, after opening; a later error is only
// logged.
void onMidiError(RtMidiError::Type type, const std::string& text, void* user) {
    auto* ctx = static_cast<MidiContext*>(user);
    const bool warning = type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING;
    if (!warning)
        ctx->failed = true;
    ctx->log->line(std::string(warning ? "MIDI warning: " : "MIDI error: ") + text);
}

// True while jackServerAnswers() probes: a missing server is an expected answer then, and
// libjack's complaints about it would only confuse the user. Atomic because libjack may report
// errors from its own threads.
std::atomic<bool> jackQuiet{false};

void onJackError(const char* text) {
    if (!jackQuiet)
        std::fprintf(stderr, "jack: %s\n", text);
}

bool alsaSequencerUsable() {
    // Opening the device is the whole test. Read and write access is requested because the ports
    // go both ways, and O_NONBLOCK asks the call not to wait.
    const int fd = ::open("/dev/snd/seq", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool jackServerAnswers(const std::string& client) {
    jackQuiet = true;
    jack_status_t status{};
    // JackNoStartServer makes a missing server show as a null client instead of launching one. The
    // probe has a name of its own, apart from the " in" and " out" clients opened later.
    jack_client_t* c = jack_client_open((client + " probe").c_str(), JackNoStartServer, &status);
    if (c)
        jack_client_close(c);
    jackQuiet = false;
    return c != nullptr;
}

bool compiled(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (auto a : apis)
        if (a == api)
            return true;
    return false;
}

// Picks the MIDI system: the ALSA sequencer through RtMidi, or JACK through clients of our own.
// Explains on stderr and returns UNSPECIFIED when none is usable.
RtMidi::Api chooseApi(const Options& o) {
    // With "auto" a usable sequencer wins and JACK is the fallback. An explicit "alsa" never falls
    // back, and an explicit "jack" ignores the sequencer even when it works.
    const bool alsaOk = compiled(RtMidi::LINUX_ALSA) && alsaSequencerUsable();
    if (o.api == "alsa" || (o.api == "auto" && alsaOk)) {
        if (alsaOk)
            return RtMidi::LINUX_ALSA;
        std::fprintf(stderr, "virtual-amp: no ALSA sequencer (/dev/snd/seq cannot be opened)\n");
        return RtMidi::UNSPECIFIED;
    }
    if (!jackServerAnswers(o.client)) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        std::fprintf(stderr,
                     "virtual-amp: no MIDI system: %sno JACK server answers (server '%s')\n",
                     o.api == "auto" ? "no ALSA sequencer (/dev/snd/seq) and " : "",
                     server && *server ? server : "default");
        return RtMidi::UNSPECIFIED;
    }
    // Only a marker for main, which then uses JackVirtualPorts and makes no RtMidi object; hence
    // RtMidi is not asked whether it was built with JACK.
    return RtMidi::UNIX_JACK;
}

} // namespace

int main(int argc, char** argv) {
    const TimePoint start = Clock::now();
    Options o;
    const int optionsResult = parseOptions(argc, argv, o);
    // Zero counts as an end too: --help returns kExitOk.
    if (optionsResult >= 0)
        return optionsResult;

    // The signals that end the program are taken by one thread of our own (below); block them
    // before any other thread exists, so that the MIDI system's threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // sigwait() below needs these signals blocked as well. One that arrives before the signal
    // thread exists stays pending until that thread takes it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // If the reader of stdout goes away, writes fail instead of killing the process, so the log
    // file and the orderly shutdown carry on.
    std::signal(SIGPIPE, SIG_IGN);
    // Has to come before chooseApi(), whose probe may be the first call into libjack.
    jack_set_error_function(onJackError);

    Log log(start);
    if (!o.logPath.empty() && !log.open(o.logPath)) {
        std::fprintf(stderr, "virtual-amp: cannot write the log file '%s'\n", o.logPath.c_str());
        return kExitBadOptions;
    }

    const RtMidi::Api api = chooseApi(o);
    if (api == RtMidi::UNSPECIFIED)
        return kExitNoMidi;
    const bool jack = api == RtMidi::UNIX_JACK;

    Inbox inbox;
    MidiContext ctx;
    ctx.log = &log;
    ctx.inbox = &inbox;
    // The ports are closed, and the MIDI system's threads stopped, before `inbox` goes.
    JackVirtualPorts jackPorts;
    std::unique_ptr<RtMidiIn> in;
    std::unique_ptr<RtMidiOut> out;
    if (jack) {
        std::string error;
        // Both handlers run on the reader thread and touch nothing but the inbox, which locks for
        // itself.
        if (!jackPorts.open(
                o.client, o.name, [&](TimePoint t, const Bytes& m) { inbox.push(t, m); },
                [&](uint64_t count) { inbox.lost(count); }, error)) {
            log.line("MIDI error: " + error);
            ctx.failed = true;
        }
    } else {
        try {
            in = std::make_unique<RtMidiIn>(api, o.name, 1024);
            in->setErrorCallback(onMidiError, &ctx);
            // Keeps SysEx, which RtMidi drops by default and uploads consist of, and ignores
            // timing and active sensing, much as JackVirtualPorts::readInput does on JACK.
            in->ignoreTypes(false, true, true);
            // Set before the port opens, so that no message lands in RtMidi's own polling queue,
            // which nothing here reads.
            in->setCallback(onMidiInput, &ctx);
            in->openVirtualPort(o.name);
            out = std::make_unique<RtMidiOut>(api, o.name);
            out->setErrorCallback(onMidiError, &ctx);
            out->openVirtualPort(o.name);
        } catch (const RtMidiError& e) {
            log.line("MIDI error: " + e.getMessage());
            ctx.failed = true;
        }
    }
    // Covers a failed JACK open, an RtMidi exception and an error reported through the callback.
    // Returning is simple here because the signal thread, which would have to be joined, does not
    // exist yet.
    if (ctx.failed) {
        std::fprintf(stderr, "virtual-amp: the virtual MIDI ports could not be opened\n");
        return kExitNoMidi;
    }
    // JACK drops the MIDI data of a cycle that a client missed (an xrun); counting them lets the
    // reports tell a lost packet from a packet that was never sent.
    auto xruns = [&] { return jack ? jackPorts.xruns() : uint64_t{0}; };

    // Used on the main thread alone, so it needs no lock. Messages that arrive before the loop
    // starts wait in the inbox.
    Amplifier amp(o.amp);
    std::string where = jack ? "JACK: input '" + o.name + "' (client '" + o.client +
                                   " in'), output '" + o.name + "' (client '" + o.client + " out')"
                             : "the ALSA sequencer: input and output '" + o.name + "'";
    log.line("virtual-amp ready on " + where + "; version " + versionText(amp.version()) + "; " +
             (o.amp.fivePin ? "5-pin MIDI interface (wire check, tolerance " +
                                  std::to_string(o.amp.tolerance.count()) + " ms)"
                            : "USB port") +
             "; minimum pause " + std::to_string(o.amp.minPause.count()) + " ms, idle " +
             std::to_string(o.amp.idle.count()) + " ms");

    // An ordinary thread in sigwait(), not a signal handler, so it may take the locks inside log
    // and inbox. It takes one signal and ends; further ones stay blocked while the program shuts
    // down.
    std::thread signalThread([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        log.line(std::string("stopping on ") + (sig == SIGINT    ? "SIGINT"
                                                : sig == SIGTERM ? "SIGTERM"
                                                                 : "SIGHUP"));
        inbox.stop();
    });

    bool inputLost = false;
    // Logs under the time passed in, not the time of printing. A reply that cannot be sent is
    // logged and the run goes on. On JACK, send() can hold the main thread for about a second,
    // while input gathers in the inbox.
    auto emit = [&](TimePoint t, const Reaction& r) {
        for (const auto& line : r.lines)
            log.line(t, line);
        for (const auto& reply : r.replies) {
            if (jack) {
                std::string error;
                if (!jackPorts.send(reply, error))
                    log.line(t, "MIDI error: " + error);
                continue;
            }
            try {
                out->sendMessage(&reply);
            } catch (const RtMidiError& e) {
                log.line(t, "MIDI error: " + e.getMessage());
            }
        }
    };

    std::deque<Received> batch;
    for (;;) {
        std::size_t dropped = 0;
        // The deadline is asked for anew on each pass, since the messages just handled may have
        // changed it. Without one, the wait lasts until input, a loss or a stop.
        const bool running = inbox.wait(amp.idleDeadline(), batch, dropped);
        if (dropped) {
            // Remembered for the exit code: a run that lost input must not end as valid, whatever
            // the amplifier concluded from the rest.
            inputLost = true;
            log.line("FAULT: input overflow: " + std::to_string(dropped) +
                     " messages dropped before they could be checked");
        }
        for (const auto& msg : batch) {
            amp.setXruns(xruns());
            Reaction r;
            amp.receive(msg.bytes, msg.time, r);
            emit(msg.time, r);
        }
        batch.clear();
        // Taken after the batch, so that data already waiting counts as received before an upload
        // is judged idle.
        const TimePoint now = Clock::now();
        amp.setXruns(xruns());
        Reaction r;
        amp.checkIdle(now, r);
        emit(now, r);
        // Tested last, so that messages delivered along with the stop are still checked and
        // answered.
        if (!running)
            break;
    }
    // Returns promptly: the loop ends only through inbox.stop(), the last thing that thread does.
    signalThread.join();

    if (jack) {
        // Closed before refused() is read, so that the process callback can no longer raise the
        // count.
        jackPorts.close();
        if (const uint64_t refused = jackPorts.refused())
            log.line("MIDI error: " + std::to_string(refused) +
                     " reply(ies) longer than a JACK port buffer carries were not sent");
    } else {
        try {
            in->cancelCallback();
            in->closePort();
            out->closePort();
        } catch (const RtMidiError& e) {
            log.line("MIDI error: " + e.getMessage());
        }
        // Destroyed here rather than at the end of main, so that the ports really are gone when
        // the next line says so.
        in.reset();
        out.reset();
    }
    log.line("ports closed");

    Reaction r;
    // The ports are closed by now, so only the report lines of this reaction are used.
    amp.finish(r);
    for (const auto& line : r.lines)
        log.line(line);
    log.line(amp.summary());
    // The amplifier's own verdict comes first; lost input turns a 0 into 3 and changes no other
    // code.
    const int code = amp.exitCode() != 0 ? amp.exitCode() : (inputLost ? 3 : kExitOk);
    return code;
}
