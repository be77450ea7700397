#include "cli/Commands.h"

#include "amp/IdentityQuery.h"
#include "cli/Terminal.h"
#include "firmware/FirmwareImage.h"
#include "midi/MidiInComponent.h"
#include "midi/MidiOutComponent.h"
#include "midi/backends/rtmidi/RtMidiDriver.h"
#include "upload/UploadMessages.h"
#include "upload/UploadSession.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

// Set by the handler of the signals that ask the program to end (Ctrl-C, SIGTERM, SIGHUP), read
// by the thread that waits for the upload: a signal handler can hand over nothing but a
// lock-free process-wide flag.
std::atomic<bool> interrupted{false};

constexpr const char* kConfirmationStoppedText =
    "Stopped before the amplifier confirmed its new version: every packet was sent, but the "
    "version is not confirmed. After the power cycle, check it with \"updater-cli version\".";

extern "C" void onInterrupt(int signal) {
#ifdef _WIN32
    std::signal(signal, onInterrupt); // the C runtime resets it to the default before each call
#else
    (void)signal;
#endif
    interrupted.store(true);
}

void say(const std::string& text) {
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

void complain(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The system's own reason why `path` cannot be opened for reading, e.g. "No such file or
// directory"; empty when it opens (a folder or a device, a file that changed while it was read:
// the refusal's text already says which). Opens without blocking and without taking a terminal,
// so that a pipe or a device is never waited on.
std::string systemReason(const std::string& path) {
    if (path.empty())
        return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return {};
#ifdef _WIN32
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return std::strerror(errno);
    std::fclose(f);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
#endif
    return {};
}

// A file that could not be read: the refusal's text, then the system's reason when it has one.
void complainAboutFile(const FirmwareImage& f, const std::string& path) {
    std::string text = f.refusal;
    if (f.fileOperationFailed()) {
        if (const std::string reason = systemReason(path); !reason.empty())
            text += " (" + reason + ")";
    }
    complain(text);
}

// The amplifier's answer was an Identity Reply whose version bytes are not digits: shown as hex,
// never as the bytes themselves.
std::string malformedReplyText(const IdentityAnswer& a) {
    return "The amplifier's reply to the version request is malformed: its version bytes (" +
           a.malformedDigits + ") are not the digits 0 to 9, so its version is unknown.";
}

// Device index of the port listed under exactly `name`: -1 when no port is, or when the name is
// empty or picks more than one port (said on standard error, with the names to choose from).
template <class Port> int findPort(const Port& port, const std::string& name, const char* kind) {
    if (name.empty()) {
        complain(std::string("No MIDI ") + kind +
                 " port was named: give the whole name that updater-cli ports lists.");
        return -1;
    }
    std::vector<int> exact;
    std::vector<std::string> partly; // listed names with `name` as their port's or client's part
    for (int i = 0; i < port.NumDevs(); ++i) {
        const std::string listed = port.ProductName(i);
        if (listed == name)
            exact.push_back(i);
        else if (listed.size() > name.size() &&
                 ((listed.compare(0, name.size(), name) == 0 && listed[name.size()] == ':') ||
                  (listed.compare(listed.size() - name.size(), name.size(), name) == 0 &&
                   listed[listed.size() - name.size() - 1] == ':')))
            partly.push_back(listed);
    }
    if (exact.size() == 1)
        return exact.front();
    if (const std::string problem = midiDriver().problem(); !problem.empty()) {
        complain(problem);
        return -1;
    }
    if (exact.size() > 1 || partly.size() > 1) {
        std::string choices;
        for (const std::string& p : partly)
            choices += "\n  " + p;
        complain(std::string("The name \"") + name + "\" fits more than one MIDI " + kind +
                 " port; nothing was opened." +
                 (choices.empty() ? "" : " Give one of these whole names:" + choices));
    } else {
        complain(std::string("No MIDI ") + kind + " port is named \"" + name +
                 "\" (updater-cli ports lists them)." +
                 (partly.empty() ? "" : " Did you mean \"" + partly.front() + "\"?"));
    }
    return -1;
}

template <class Port> bool openPort(Port& port, const std::string& name, const char* kind) {
    const int index = findPort(port, name, kind);
    if (index < 0)
        return false;
    port.SetPort(index);
    port.SetUsing(true);
    if (port.FOpenResult != kMidiOk) {
        port.SetUsing(false);
        complain(std::string(kPortNotReadyText) + " (MIDI " + kind + " \"" + name + "\")");
        return false;
    }
    return true;
}

// The input and the query on it, opened together.
struct Listener {
    TMidiIn in;
    IdentityQuery query;
    explicit Listener(TMidiOut& out) : query(out, in) { in.OnSysEx = query.handler(); }
    ~Listener() { in.SetUsing(false); }
};

// Waits `pause`, or less when the user asks the program to end meanwhile.
void pauseUnlessInterrupted(std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!interrupted.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int confirmVersion(IdentityQuery& query, const FirmwareImage& file, unsigned timeoutS) {
    say("Waiting up to " + std::to_string(timeoutS) + " s for the amplifier to report version " +
        file.versionText() + " (turn it off and on again as told above).");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    std::string lastSeen;
    IdentityAnswer lastMalformed;
    while (!interrupted.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const uint32_t wait =
            static_cast<uint32_t>(std::min<int64_t>(left.count(), IdentityQuery::kReplyWaitMs));
        const IdentityAnswer a = query.ask(wait, [] { return interrupted.load(); });
        if (a.kind == IdentityAnswer::Kind::Replied) {
            if (static_cast<uint32_t>(a.version) == file.header.fileVersionRaw) {
                say(std::string(kVersionConfirmedText) + " The amplifier runs " + a.versionText +
                    ".");
                return kExitOk;
            }
            lastSeen = a.versionText; // it may not have restarted yet: ask again
            pauseUnlessInterrupted(std::chrono::seconds(1));
        } else if (a.kind == IdentityAnswer::Kind::Malformed) {
            lastMalformed = a; // no version at all: ask again, as for a reply not yet right
            pauseUnlessInterrupted(std::chrono::seconds(1));
        } else if (a.kind == IdentityAnswer::Kind::NotSent) {
            pauseUnlessInterrupted(std::chrono::seconds(1));
        }
    }
    if (interrupted.load()) {
        complain(kConfirmationStoppedText);
        return kExitCancelled;
    }
    if (lastSeen.empty() && lastMalformed.kind == IdentityAnswer::Kind::Malformed)
        complain(std::string(kVersionWrongText) + " " + malformedReplyText(lastMalformed));
    else if (lastSeen.empty())
        complain(std::string(kVersionWrongText) + " No reply came within " +
                 std::to_string(timeoutS) + " s.");
    else
        complain(std::string(kVersionWrongText) + " The amplifier runs " + lastSeen +
                 ", the file is " + file.versionText() + ".");
    return kExitNotConfirmed;
}

} // namespace

void installInterruptHandler() {
#ifdef _WIN32
    // The C runtime calls it on a thread of its own for Ctrl-C, and for Ctrl-Break or a closed
    // console window.
    std::signal(SIGINT, onInterrupt);
#ifdef SIGBREAK
    std::signal(SIGBREAK, onInterrupt);
#endif
#else
    // Ctrl-C, the system asking programs to end (shutdown, kill), and a closed terminal all stop
    // the upload the safe way: after the packet in flight, with the message and the exit code.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
#endif
}

namespace {
// A JSON string: quotes, backslashes and control characters escaped; the names are UTF-8.
std::string jsonString(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            json += std::string("\\") + c;
        else if (byte < 0x20 || byte == 0x7F)
            json += std::string("\\u00") + hex[byte >> 4] + hex[byte & 0x0F];
        else
            json += c;
    }
    return json + "\"";
}

template <class Port> std::vector<std::string> portNames(const Port& port) {
    std::vector<std::string> names;
    for (int i = 0; i < port.NumDevs(); ++i)
        names.push_back(port.ProductName(i));
    return names;
}

std::string jsonList(const std::vector<std::string>& names) {
    std::string json = "[";
    for (size_t i = 0; i < names.size(); ++i)
        json += (i == 0 ? "" : ", ") + jsonString(names[i]);
    return json + "]";
}
} // namespace

void showLibraryWarnings() {
    RtMidiDriver::setLibraryTextSink([](const std::string& text) {
        complain("updater-cli: MIDI library: " + printableText(text));
    });
}

int listPorts(const PortsOptions& o) {
    TMidiOut out;
    TMidiIn in;
    const bool both = o.out == o.in; // neither flag, or both: both lists
    const std::vector<std::string> outs =
        both || o.out ? portNames(out) : std::vector<std::string>{};
    const std::vector<std::string> ins = both || o.in ? portNames(in) : std::vector<std::string>{};
    if (o.json) {
        std::string json;
        if (both || o.out)
            json += "\"out\": " + jsonList(outs);
        if (both || o.in)
            json += std::string(json.empty() ? "" : ", ") + "\"in\": " + jsonList(ins);
        say("{" + json + "}");
    } else {
        // The headings only where both lists are printed: a script that asks for one list gets
        // names alone.
        if (both)
            say("Out");
        for (const std::string& name : outs)
            say(name);
        if (both)
            say("In");
        for (const std::string& name : ins)
            say(name);
    }
    if (const std::string problem = midiDriver().problem(); !problem.empty()) {
        complain(problem);
        return kExitPort;
    }
    return kExitOk;
}

int checkFile(const std::string& path) {
    const FirmwareImage f = readFirmwareImage(path);
    if (f.kind == FirmwareKind::None) {
        complainAboutFile(f, path);
        return kExitFileRefused;
    }
    const bool uploadable = f.kind == FirmwareKind::Uploadable;
    say("version: " + f.versionText());
    say("kind: " + std::to_string(f.header.kind) + (uploadable ? " (type 25)" : " (type 22)"));
    if (uploadable) {
        say("packets: " + std::to_string(f.header.packetCount));
        say("packet size: " + std::to_string(f.header.packetSize));
    }
    say("bytes: " + std::to_string(f.header.sizeShown));
    say(std::string("encrypted: ") + (f.header.encryption == 1 ? "yes" : "no"));
    if (const StartRefusal refusal = checkUploadFile(f.kind)) {
        complain(refusal.text);
        return kExitFileRefused;
    }
    return kExitOk;
}

int askVersion(const std::string& outName, const std::string& inName) {
    TMidiOut out;
    Listener listener(out);
    if (!openPort(out, outName, "Out") || !openPort(listener.in, inName, "In"))
        return kExitPort;
    const IdentityAnswer a = listener.query.ask();
    switch (a.kind) {
    case IdentityAnswer::Kind::Replied:
        say(a.versionText);
        return kExitOk;
    case IdentityAnswer::Kind::NotSent:
        complain(kPortNotReadyText);
        if (const std::string problem = midiDriver().problem(); !problem.empty())
            complain(problem);
        return kExitPort;
    case IdentityAnswer::Kind::Malformed:
        complain(malformedReplyText(a));
        return kExitPort;
    case IdentityAnswer::Kind::TimedOut:
        break;
    }
    complain(kNotRespondingText);
    if (const std::string problem = midiDriver().problem(); !problem.empty())
        complain(problem);
    return kExitPort;
}

int uploadFile(const UploadOptions& o) {
    // The file first: a file that cannot be sent opens no port.
    FirmwareImage file = readFirmwareImage(o.file);
    if (file.kind == FirmwareKind::None) {
        complainAboutFile(file, o.file);
        return kExitFileRefused;
    }
    if (const StartRefusal refusal = checkUploadFile(file.kind)) {
        complain(refusal.text);
        return kExitFileRefused;
    }

    TMidiOut out;
    std::unique_ptr<Listener> listener;
    if (o.withIn)
        listener = std::make_unique<Listener>(out);
    if (!openPort(out, o.out, "Out"))
        return kExitPort;
    if (listener && !openPort(listener->in, o.in, "In"))
        return kExitPort;

    UploadStart start;
    start.outPortOpen = true;
    start.kind = file.kind;
    start.fileVersion = file.header.fileVersion;
    start.packetSize = file.header.packetSize;
    // The file's version against the one the amplifier ran before the upload.
    FileVersionOrder order = FileVersionOrder::Newer;
    if (listener) {
        // The amplifier's version, for the version rule.
        const IdentityAnswer a = listener->query.ask();
        if (a.kind == IdentityAnswer::Kind::Malformed) {
            // An answer that is not a version could hide a downgrade or a refused version.
            complain(malformedReplyText(a) + " Nothing was sent.");
            return kExitPort;
        }
        start.ampReportsVersion = a.kind == IdentityAnswer::Kind::Replied;
        start.ampVersionText = a.versionText;
        if (start.ampReportsVersion) {
            order = fileVersionOrder(file.header.fileVersion, static_cast<uint32_t>(a.version));
            say("The amplifier runs " + a.versionText + "; the file is " + file.versionText() +
                ".");
        } else {
            say("The amplifier did not say which version it runs.");
        }
    }
    readOutPort(start, out);
    if (const StartRefusal refusal = checkUploadStart(start)) {
        complain(refusal.text);
        return refusal.reason == StartRefusal::Reason::OtherWriter ? kExitPort : kExitFileRefused;
    }
    // A downgrade is never silent: refused unless the user allowed it.
    if (start.ampReportsVersion && order == FileVersionOrder::Older && !o.allowOlder) {
        complain(olderFileText(start.ampVersionText, file.versionText()));
        return kExitFileRefused;
    }

    const bool usb = UploadSession::isAmpUsbPort(out.ProductName(out.Port()));
    ProgressReport report(stdout, isatty(STDOUT_FILENO) == 1, UploadSession::finishingMs(usb));
    UploadResult result;
    UploadCallbacks callbacks;
    callbacks.onPhase = [&](UploadPhase p) { report.phase(p); };
    callbacks.onProgress = [&](const UploadProgress& p) { report.progress(p); };
    callbacks.onEnd = [&](const UploadResult& r) { result = r; };
    UploadSession session(
        out, UploadImage{std::move(file.bytes), file.header.packetCount, file.header.packetSize},
        std::move(callbacks));
    interrupted.store(false);
    installInterruptHandler();
    session.start();
    while (!session.finished()) {
        if (interrupted.load())
            session.cancel();
        report.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    session.wait();
    report.close();

    switch (result.kind) {
    case UploadResult::Kind::Sent:
        if (interrupted.load())
            say("Stopped waiting: every packet was sent, but the amplifier may still be "
                "programming itself.");
        say(kFirmwareSentText);
        if (result.lostCycles > 0)
            complain(lostCyclesText(result.lostCycles));
        if (o.confirm && listener && interrupted.load()) {
            complain(kConfirmationStoppedText); // asked for, and not done
            return kExitCancelled;
        }
        if (o.confirm && listener && order == FileVersionOrder::Same) {
            // The version it will report is the one it reported before: no proof either way.
            complain(versionCannotProveText(file.versionText()));
            return kExitNotConfirmed;
        }
        if (o.confirm && listener)
            return confirmVersion(listener->query, file, o.confirmTimeoutS);
        return kExitOk;
    case UploadResult::Kind::Cancelled:
        complain(kUploadTerminatedText);
        return kExitCancelled;
    case UploadResult::Kind::Failed:
        complain(uploadFailedText(result.packetsSent, result.packetCount));
        if (!result.reason.empty())
            complain(result.reason);
        if (const std::string problem = midiDriver().problem(); !problem.empty())
            complain(problem);
        return kExitFailed;
    case UploadResult::Kind::Refused:
        break;
    }
    complain(result.reason);
    return kExitFileRefused;
}

} // namespace updater
