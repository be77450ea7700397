/*
 * Asks the amplifier for its version and waits for the answer, with two threads meeting at one
 * mutex. received() stores what was read from a message and raises a counter; ask() notes the
 * counters, sends the request and polls until one of them has moved. Only an answer counted after
 * ask() noted them ends the wait, so a version stored earlier is not taken for a new one.
 */
#include "amp/IdentityQuery.h"

#include "platform/ClockCore.h"

#include <algorithm>
#include <cstring>

namespace updater {

IdentityQuery::IdentityQuery(TMidiOut& out, TMidiIn& in) : out_(out), in_(in) {}

TMidiSysExEvent IdentityQuery::handler() {
    return [this](TMidiIn*, char* bytes, int size) {
        // A null pointer goes on with size 0, which readSysEx() turns into an empty reading.
        received(reinterpret_cast<const uint8_t*>(bytes), bytes ? size : 0);
    };
}

void IdentityQuery::received(const uint8_t* bytes, int size) {
    const SysExReading r = readSysEx(bytes, size);
    if (onLog)
        onLog(r.logLine);
    // Before the reply counts: whatever the caller keeps of it is in place when ask() returns.
    if (onMessage)
        onMessage(r);
    if (r.reply) {
        std::lock_guard lock(mutex_);
        ++replies_;
        version_ = r.version;
        versionText_.assign(r.text.data(), strnlen(r.text.data(), r.text.size()));
    } else if (r.malformedReply) {
        std::lock_guard lock(mutex_);
        ++malformed_;
        malformedDigits_ = r.malformedDigits;
    }
}

IdentityAnswer IdentityQuery::ask(uint32_t timeoutMs, const std::function<bool()>& stop) {
    IdentityAnswer answer;
    uint64_t before = 0;
    uint64_t malformedBefore = 0;
    {
        std::lock_guard lock(mutex_);
        before = replies_;
        malformedBefore = malformed_;
    }
    // One request: false when the port did not take it.
    auto send = [&] {
        char request[sizeof kIdentityRequest];
        std::memcpy(request, kIdentityRequest, sizeof request);
        out_.SysEx(request, static_cast<int>(sizeof request));
        answer.sendResult = out_.LastSendResult();
        return answer.sendResult == kMidiOk;
    };
    if (!send()) {
        answer.kind = IdentityAnswer::Kind::NotSent;
        return answer;
    }
    const uint32_t start = GetTickCount();
    uint32_t sentAt = 0; // since start
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (replies_ != before) {
                answer.kind = IdentityAnswer::Kind::Replied;
                answer.version = version_;
                answer.versionText = versionText_;
                return answer;
            }
            if (malformed_ != malformedBefore) {
                answer.kind = IdentityAnswer::Kind::Malformed;
                answer.malformedDigits = malformedDigits_;
                return answer;
            }
        }
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps. The
        // counters are looked at first, so even a time-out of 0 gives one look.
        const uint32_t waited = GetTickCount() - start;
        if (waited >= timeoutMs || !in_.Using() || (stop && stop())) {
            answer.kind = IdentityAnswer::Kind::TimedOut;
            return answer;
        }
        if (waited - sentAt >= kResendMs) {
            if (!send()) {
                answer.kind = IdentityAnswer::Kind::NotSent;
                return answer;
            }
            sentAt = waited;
        }
        // Sleeps until the nearest of poll, time-out and resend. Neither difference can wrap:
        // waited is below timeoutMs here and less than kResendMs past sentAt. With waited 995,
        // sentAt 0 and timeoutMs 5000 the choice is 10, 4005 or 5.
        Sleep(std::min({kPollMs, timeoutMs - waited, sentAt + kResendMs - waited}));
    }
}

} // namespace updater
