/*
 * Acts as a MIDI driver held in memory: it hands out handles for listed device names, answers
 * calls from scripted results or from its own state, and logs the calls that go through record().
 * Input handles lead to MidiInputPort objects, which do the buffering and delivery, and the inject
 * methods feed bytes to the input opened last. One mutex guards the lists, scripts, handles and
 * log. It is released before an open port is called and before record(), which takes it again for
 * itself.
 */
#include "tests/support/FakeMidiDriver.h"

#include "midi/MidiInputPort.h"

#include <algorithm>
#include <thread>

namespace updater {

FakeMidiDriver::FakeMidiDriver() = default;

// The ports are moved out under the lock and closed without it, so a handler that calls the driver
// during the close can still get the mutex.
FakeMidiDriver::~FakeMidiDriver() {
    std::map<MidiHandle, std::shared_ptr<MidiInputPort>> ins;
    {
        std::lock_guard lock(mutex_);
        ins.swap(ins_);
    }
    for (auto& [handle, port] : ins)
        port->close();
}

// A device's index is its position in this list. Handles already open are not affected by a new
// list.
void FakeMidiDriver::setOutDevices(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    outDevices_ = std::move(names);
}

void FakeMidiDriver::setInDevices(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    inDevices_ = std::move(names);
}

// Each open that has a handle to fill takes one result from the front, and once they are used up
// the index decides again. With {kMidiError, kMidiOk} the first open fails and the second
// succeeds, even for an index without a device. A new script replaces what is left of the old one.
void FakeMidiDriver::scriptOutOpen(std::vector<MidiResult> results) {
    std::lock_guard lock(mutex_);
    outOpenScript_.assign(results.begin(), results.end());
}

// A scripted failure leaves the handle open, so the close can be tried again.
void FakeMidiDriver::scriptOutClose(std::vector<MidiResult> results) {
    std::lock_guard lock(mutex_);
    outCloseScript_.assign(results.begin(), results.end());
}

void FakeMidiDriver::scriptInOpen(std::vector<MidiResult> results) {
    std::lock_guard lock(mutex_);
    inOpenScript_.assign(results.begin(), results.end());
}

void FakeMidiDriver::scriptInClose(std::vector<MidiResult> results) {
    std::lock_guard lock(mutex_);
    inCloseScript_.assign(results.begin(), results.end());
}

// Results are used up only by messages that pass the checks of handle, data and size in
// outLongMsg().
void FakeMidiDriver::scriptLongMsg(std::vector<MidiResult> results) {
    std::lock_guard lock(mutex_);
    longMsgScript_.assign(results.begin(), results.end());
}

// Applies to long messages that succeed; the sending thread is held up for this long.
void FakeMidiDriver::setSendDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    sendDelay_ = delay;
}

// 0 means no limit.
void FakeMidiDriver::setMaxLongMsg(size_t bytes) {
    std::lock_guard lock(mutex_);
    maxLongMsg_ = bytes;
}

// Returns a copy, so the caller can go through it while other threads add calls.
std::vector<FakeMidiDriver::Call> FakeMidiDriver::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<FakeMidiDriver::Call> FakeMidiDriver::callsOf(const std::string& op) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> result;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
                 [&](const Call& c) { return c.op == op; });
    return result;
}

// Takes no lock here because callsOf() does.
int FakeMidiDriver::count(const std::string& op) const {
    return static_cast<int>(callsOf(op).size());
}

void FakeMidiDriver::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

bool FakeMidiDriver::outIsOpen(MidiHandle handle) const {
    std::lock_guard lock(mutex_);
    return outs_.count(handle) != 0;
}

bool FakeMidiDriver::inIsOpen(MidiHandle handle) const {
    std::lock_guard lock(mutex_);
    return ins_.count(handle) != 0;
}

// Keeps its value after that handle is closed.
MidiHandle FakeMidiDriver::lastOutHandle() const {
    std::lock_guard lock(mutex_);
    return lastOut_;
}

// Also kept after a close, so currentInput() then finds no port, even if an input opened earlier
// is still open.
MidiHandle FakeMidiDriver::lastInHandle() const {
    std::lock_guard lock(mutex_);
    return lastIn_;
}

// Calls are logged as they finish, not as they begin. The result is copied out while the lock is
// still held, since another thread's entry could move the vector's contents.
MidiResult FakeMidiDriver::record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return calls_.back().result;
}

// The caller holds mutex_. With an empty script `result` is left as it was, which outLongMsg()
// relies on to keep its kMidiOk.
bool FakeMidiDriver::next(std::deque<MidiResult>& script, MidiResult& result) {
    if (script.empty())
        return false;
    result = script.front();
    script.pop_front();
    return true;
}

// The shared pointer keeps the port alive for the caller even if another thread closes the handle
// meanwhile.
std::shared_ptr<MidiInputPort> FakeMidiDriver::input(MidiHandle handle) const {
    std::lock_guard lock(mutex_);
    auto it = ins_.find(handle);
    return it == ins_.end() ? nullptr : it->second;
}

std::shared_ptr<MidiInputPort> FakeMidiDriver::currentInput() const {
    return input(lastInHandle());
}

// --- output ---

int FakeMidiDriver::outCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(outDevices_.size());
}

void FakeMidiDriver::setOtherWriters(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    otherWriters_ = std::move(names);
}

// The names are given only for an open handle. find() is used because the [] operator would add an
// unknown handle to the map and make it count as open.
std::vector<std::string> FakeMidiDriver::outOtherWriters(MidiHandle handle) {
    std::lock_guard lock(mutex_);
    const auto open = outs_.find(handle);
    return open != outs_.end() && open->second ? otherWriters_ : std::vector<std::string>{};
}

std::string FakeMidiDriver::outName(int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= outDevices_.size())
        return "";
    return outDevices_[static_cast<size_t>(index)];
}

MidiResult FakeMidiDriver::outOpen(MidiHandle* handle, int index) {
    MidiResult r = kMidiOk;
    {
        std::lock_guard lock(mutex_);
        // Checked before the script, so a call without a place for the handle uses up no scripted
        // result.
        if (handle == nullptr) {
            r = kMidiInvalidParam;
        } else if (!next(outOpenScript_, r)) {
            r = index >= 0 && static_cast<size_t>(index) < outDevices_.size() ? kMidiOk
                                                                              : kMidiBadDevice;
        }
        // A failed open leaves 0 in the caller's handle, and the log shows 0 too.
        if (handle != nullptr)
            *handle = 0;
        // kMidiOk implies a handle that isn't null, as null was given kMidiInvalidParam above.
        // Inputs draw on the same counter, so an output and an input never get the same number
        // from it.
        if (r == kMidiOk) {
            *handle = nextHandle_++;
            outs_[*handle] = true;
            lastOut_ = *handle;
        }
    }
    return record(Call{"outOpen", handle ? *handle : 0, index, 0, {}, nullptr, r});
}

MidiResult FakeMidiDriver::outClose(MidiHandle handle) {
    MidiResult r = kMidiOk;
    {
        std::lock_guard lock(mutex_);
        // A scripted kMidiOk is returned even for an unknown handle; the erase then finds nothing.
        if (!next(outCloseScript_, r))
            r = outs_.count(handle) ? kMidiOk : kMidiInvalidHandle;
        if (r == kMidiOk)
            outs_.erase(handle);
    }
    return record(Call{"outClose", handle, -1, 0, {}, nullptr, r});
}

// The message is logged whether or not the handle is open, with the result telling which.
MidiResult FakeMidiDriver::outShortMsg(MidiHandle handle, uint32_t packed) {
    const MidiResult r = outIsOpen(handle) ? kMidiOk : kMidiInvalidHandle;
    return record(Call{"outShortMsg", handle, -1, packed, {}, nullptr, r});
}

MidiResult FakeMidiDriver::outLongMsg(MidiHandle handle, const uint8_t* data, size_t length) {
    MidiResult r = kMidiOk;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        delay = sendDelay_;
        // The first failed check decides, and only a message that passes all of them reaches the
        // script. With a limit of 256, a length of 256 passes and 257 gives kMidiTooBig.
        if (outs_.count(handle) == 0)
            r = kMidiInvalidHandle;
        else if (data == nullptr || length == 0)
            r = kMidiInvalidParam;
        else if (maxLongMsg_ != 0 && length > maxLongMsg_)
            r = kMidiTooBig;
        else
            next(longMsgScript_, r);
    }
    // Sleeping without the lock lets other threads use the driver during a slow send. The message
    // appears in calls() only after the delay.
    if (r == kMidiOk && delay.count() > 0)
        std::this_thread::sleep_for(delay);
    std::vector<uint8_t> bytes;
    // Refused messages are logged with their bytes too; null data is logged as empty.
    if (data != nullptr)
        bytes.assign(data, data + length);
    return record(Call{"outLongMsg", handle, -1, 0, std::move(bytes), nullptr, r});
}

// 0 has two readings here: no limit, or a handle that isn't open.
size_t FakeMidiDriver::outMaxLongMsg(MidiHandle handle) {
    std::lock_guard lock(mutex_);
    return outs_.count(handle) ? maxLongMsg_ : 0;
}

// Ignored for a handle that isn't open, and not logged; paceOf() shows the effect.
void FakeMidiDriver::outSetPace(MidiHandle handle, OutPace pace) {
    std::lock_guard lock(mutex_);
    if (outs_.count(handle))
        paces_[handle] = pace;
}

// A pace stays known after its handle is closed. Cable is the answer for a handle that never had
// one set.
OutPace FakeMidiDriver::paceOf(MidiHandle handle) const {
    std::lock_guard lock(mutex_);
    const auto it = paces_.find(handle);
    return it == paces_.end() ? OutPace::Cable : it->second;
}

MidiResult FakeMidiDriver::outReset(MidiHandle handle) {
    const MidiResult r = outIsOpen(handle) ? kMidiOk : kMidiInvalidHandle;
    return record(Call{"outReset", handle, -1, 0, {}, nullptr, r});
}

// --- input ---

int FakeMidiDriver::inCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(inDevices_.size());
}

std::string FakeMidiDriver::inName(int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= inDevices_.size())
        return "";
    return inDevices_[static_cast<size_t>(index)];
}

MidiResult FakeMidiDriver::inOpen(MidiHandle* handle, int index, MidiInProc callback,
                                  uintptr_t instance) {
    MidiResult r = kMidiOk;
    {
        std::lock_guard lock(mutex_);
        // As with outputs, invalid arguments are refused before the script is asked.
        if (handle == nullptr || callback == nullptr) {
            r = kMidiInvalidParam;
        } else if (!next(inOpenScript_, r)) {
            r = index >= 0 && static_cast<size_t>(index) < inDevices_.size() ? kMidiOk
                                                                             : kMidiBadDevice;
        }
        if (handle != nullptr)
            *handle = 0;
        if (r == kMidiOk) {
            *handle = nextHandle_++;
            ins_[*handle] = std::make_shared<MidiInputPort>(*handle, callback, instance);
            lastIn_ = *handle;
        }
    }
    return record(Call{"inOpen", handle ? *handle : 0, index, 0, {}, nullptr, r});
}

// The action runs before record() is entered and without the mutex, so a port's handler may call
// the driver. An unknown handle skips the action but is still logged, with kMidiInvalidHandle.
MidiResult FakeMidiDriver::onInput(const char* op, MidiHandle handle, MidiHeader* header,
                                   const std::function<MidiResult(MidiInputPort&)>& action) {
    auto port = input(handle);
    return record(Call{op, handle, -1, 0, {}, header, port ? action(*port) : kMidiInvalidHandle});
}

MidiResult FakeMidiDriver::inStart(MidiHandle handle) {
    return onInput("inStart", handle, nullptr, [](MidiInputPort& p) { return p.start(); });
}

MidiResult FakeMidiDriver::inStop(MidiHandle handle) {
    return onInput("inStop", handle, nullptr, [](MidiInputPort& p) { return p.stop(); });
}

MidiResult FakeMidiDriver::inReset(MidiHandle handle) {
    return onInput("inReset", handle, nullptr, [](MidiInputPort& p) { return p.reset(); });
}

// The port leaves the map under the lock and is closed after the lock is released. inIsOpen() is
// therefore already false while the close runs, and later calls on the handle are refused.
MidiResult FakeMidiDriver::inClose(MidiHandle handle) {
    MidiResult r = kMidiOk;
    std::shared_ptr<MidiInputPort> port;
    {
        std::lock_guard lock(mutex_);
        auto it = ins_.find(handle);
        // A scripted failure skips the close, so the port stays open and in the map. A scripted
        // kMidiOk for an unknown handle succeeds with no port to close.
        if (!next(inCloseScript_, r))
            r = it != ins_.end() ? kMidiOk : kMidiInvalidHandle;
        if (r == kMidiOk && it != ins_.end()) {
            port = it->second;
            ins_.erase(it);
        }
    }
    if (port && port->close() == kMidiError) {
        // Closed from one of its own handlers: it stays open.
        std::lock_guard lock(mutex_);
        // Put back under the same handle, so the handler's caller can go on using it and close it
        // later from elsewhere.
        ins_[handle] = port;
        r = kMidiError;
    }
    return record(Call{"inClose", handle, -1, 0, {}, nullptr, r});
}

// The header goes two ways: its address into the log, and the header itself to the port.
MidiResult FakeMidiDriver::inPrepareHeader(MidiHandle handle, MidiHeader* header) {
    return onInput("inPrepareHeader", handle, header,
                   [header](MidiInputPort& p) { return p.prepare(header); });
}

MidiResult FakeMidiDriver::inUnprepareHeader(MidiHandle handle, MidiHeader* header) {
    return onInput("inUnprepareHeader", handle, header,
                   [header](MidiInputPort& p) { return p.unprepare(header); });
}

MidiResult FakeMidiDriver::inAddBuffer(MidiHandle handle, MidiHeader* header) {
    return onInput("inAddBuffer", handle, header,
                   [header](MidiInputPort& p) { return p.addBuffer(header); });
}

// Unpacks the message from its lowest byte up: 0x403C90 becomes 90 3C 40. False when no input is
// open or the port doesn't accept it.
bool FakeMidiDriver::injectShort(uint32_t packed) {
    auto port = currentInput();
    std::vector<uint8_t> bytes;
    const uint8_t status = static_cast<uint8_t>(packed);
    // The status byte sets the length: 0x90 gives 3 bytes, 0xC5 gives 2 and 0xF8 gives 1.
    const size_t n = status >= 0xC0 && status < 0xE0 ? 2 : (status >= 0xF4 ? 1 : 3);
    for (size_t i = 0; i < n; ++i)
        bytes.push_back(static_cast<uint8_t>(packed >> (8 * i)));
    return port && port->receive(bytes.data(), bytes.size());
}

bool FakeMidiDriver::injectSysEx(const std::vector<uint8_t>& bytes) {
    auto port = currentInput();
    return port && port->receive(bytes.data(), bytes.size());
}

// Takes the same path as injectSysEx() but enters the port through receiveError().
bool FakeMidiDriver::injectLongError(const std::vector<uint8_t>& bytes) {
    auto port = currentInput();
    return port && port->receiveError(bytes.data(), bytes.size());
}

// True at once when no input is open, since nothing can be waiting.
bool FakeMidiDriver::waitDelivered(std::chrono::milliseconds timeout) {
    auto port = currentInput();
    return !port || port->waitUntilDelivered(timeout);
}

size_t FakeMidiDriver::lentBuffers() const {
    auto port = currentInput();
    return port ? port->lentCount() : 0;
}

// The count belongs to the port, so it reads 0 once the input opened last is closed.
uint64_t FakeMidiDriver::inputDropped() const {
    auto port = currentInput();
    return port ? port->dropped() : 0;
}

uint64_t FakeMidiDriver::lostCycles() {
    std::lock_guard lock(mutex_);
    return lostCycles_;
}

// Adds to the total: 2 and then 3 make lostCycles() return 5.
void FakeMidiDriver::loseCycles(uint64_t n) {
    std::lock_guard lock(mutex_);
    lostCycles_ += n;
}

// Outputs {"A"} and inputs {"B"} give "O:A\nI:B\n". The prefixes make a name that moves from one
// direction to the other change the text, and a new order changes it as well.
std::string FakeMidiDriver::deviceListSignature() {
    std::lock_guard lock(mutex_);
    std::string s;
    for (const std::string& n : outDevices_)
        s += "O:" + n + "\n";
    for (const std::string& n : inDevices_)
        s += "I:" + n + "\n";
    return s;
}

} // namespace updater
