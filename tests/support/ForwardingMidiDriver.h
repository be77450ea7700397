/*
 * Each call goes to the wrapped driver with its arguments unchanged and comes back with that
 * driver's result, on the caller's thread. The wrapper keeps no state but the reference, so a
 * handle from either open is the wrapped driver's own and works on both objects. Calls the wrapped
 * driver makes on itself do not reach overrides in a derived class.
 */
#pragma once
// A MIDI driver that hands every call on to another one: a test derives from it and overrides
// only the calls it watches or changes.

#include "midi/MidiDriver.h"

namespace updater {

class ForwardingMidiDriver : public MidiDriver {
  public:
    // The wrapped driver is borrowed, not owned: it must outlive this object.
    explicit ForwardingMidiDriver(MidiDriver& inner) : inner_(inner) {}

    int outCount() override { return inner_.outCount(); }
    std::string outName(int index) override { return inner_.outName(index); }
    MidiResult outOpen(MidiHandle* handle, int index) override {
        return inner_.outOpen(handle, index);
    }
    MidiResult outClose(MidiHandle handle) override { return inner_.outClose(handle); }
    MidiResult outShortMsg(MidiHandle handle, uint32_t packed) override {
        return inner_.outShortMsg(handle, packed);
    }
    MidiResult outLongMsg(MidiHandle handle, const uint8_t* data, size_t length) override {
        return inner_.outLongMsg(handle, data, length);
    }
    MidiResult outReset(MidiHandle handle) override { return inner_.outReset(handle); }
    size_t outMaxLongMsg(MidiHandle handle) override { return inner_.outMaxLongMsg(handle); }
    void outSetPace(MidiHandle handle, OutPace pace) override { inner_.outSetPace(handle, pace); }
    std::vector<std::string> outOtherWriters(MidiHandle handle) override {
        return inner_.outOtherWriters(handle);
    }

    int inCount() override { return inner_.inCount(); }
    std::string inName(int index) override { return inner_.inName(index); }
    // The callback and instance go straight to the wrapped driver, so input it delivers does not
    // pass through this class. A test that wants to watch input must override this call and hand
    // on a callback of its own.
    MidiResult inOpen(MidiHandle* handle, int index, MidiInProc callback,
                      uintptr_t instance) override {
        return inner_.inOpen(handle, index, callback, instance);
    }
    MidiResult inStart(MidiHandle handle) override { return inner_.inStart(handle); }
    MidiResult inStop(MidiHandle handle) override { return inner_.inStop(handle); }
    MidiResult inReset(MidiHandle handle) override { return inner_.inReset(handle); }
    MidiResult inClose(MidiHandle handle) override { return inner_.inClose(handle); }
    // The header's own address is passed on, not a copy, so preparing, adding and unpreparing all
    // concern the same object.
    MidiResult inPrepareHeader(MidiHandle handle, MidiHeader* header) override {
        return inner_.inPrepareHeader(handle, header);
    }
    MidiResult inUnprepareHeader(MidiHandle handle, MidiHeader* header) override {
        return inner_.inUnprepareHeader(handle, header);
    }
    MidiResult inAddBuffer(MidiHandle handle, MidiHeader* header) override {
        return inner_.inAddBuffer(handle, header);
    }

    std::string deviceListSignature() override { return inner_.deviceListSignature(); }
    uint64_t lostCycles() override { return inner_.lostCycles(); }
    // Without this override the base class would answer, and a problem the wrapped driver reports
    // would be hidden.
    std::string problem() override { return inner_.problem(); }

  protected:
    // Lets an override reach the wrapped driver directly, without running the derived class's
    // overrides again.
    MidiDriver& inner() { return inner_; }

  private:
    MidiDriver& inner_;
};

} // namespace updater
