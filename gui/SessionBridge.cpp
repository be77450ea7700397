#include "gui/SessionBridge.h"

#include <QMetaObject>

#include <type_traits>
#include <utility>

namespace updater {

SessionBridge::SessionBridge(QObject* parent) : QObject(parent) {}

template <typename Change> void SessionBridge::post(Change change) {
    bool ask = false;
    {
        std::lock_guard lock(mutex_);
        change(posted_);
        ask = !pullAsked_;
        pullAsked_ = true;
    }
    if (ask)
        askForPull();
}

void SessionBridge::askForPull() {
    // A call queued to an object that has gone is dropped by the toolkit: what was posted for a
    // window that no longer exists is never handed over. The call is queued by the method's name:
    // it carries no data of ours from this thread to the GUI thread, only what the lock guards.
    QMetaObject::invokeMethod(this, "pull", Qt::QueuedConnection);
}

UploadCallbacks SessionBridge::uploadCallbacks() {
    // The drawing that the next report merges into: the last posted event when it is one.
    auto drawing = [](std::deque<Event>& events) -> Drawing& {
        if (events.empty() || !std::holds_alternative<Drawing>(events.back()))
            events.emplace_back(Drawing{});
        return std::get<Drawing>(events.back());
    };
    UploadCallbacks callbacks;
    callbacks.onPhase = [this](UploadPhase p) {
        post([p](std::deque<Event>& events) { events.emplace_back(p); });
    };
    callbacks.onStep = [this, drawing](const UploadStep& s) {
        post([&](std::deque<Event>& events) { drawing(events).step = s; });
    };
    callbacks.onProgress = [this, drawing](const UploadProgress& p) {
        post([&](std::deque<Event>& events) { drawing(events).progress = p; });
    };
    callbacks.onEnd = [this](const UploadResult& r) {
        post([&r](std::deque<Event>& events) { events.emplace_back(r); });
    };
    return callbacks;
}

void SessionBridge::postReceived(ReceivedMessage message) {
    post([&message](std::deque<Event>& events) {
        if (events.empty() || !std::holds_alternative<std::vector<ReceivedMessage>>(events.back()))
            events.emplace_back(std::vector<ReceivedMessage>{});
        std::get<std::vector<ReceivedMessage>>(events.back()).push_back(std::move(message));
    });
}

void SessionBridge::postIdentityAnswer(const IdentityAnswer& answer) {
    post([&answer](std::deque<Event>& events) { events.emplace_back(answer); });
}

void SessionBridge::pull() {
    {
        std::lock_guard lock(mutex_);
        for (Event& e : posted_)
            ready_.push_back(std::move(e));
        posted_.clear();
        pullAsked_ = false;
    }
    while (!ready_.empty()) {
        const Event event = std::move(ready_.front());
        ready_.pop_front();
        try {
            deliver(event);
        } catch (...) {
            // What comes after it (the end of an upload, say) is still handed over, by a later
            // pull, whoever catches this.
            if (!ready_.empty())
                askForPull();
            throw;
        }
    }
}

void SessionBridge::deliver(const Event& event) {
    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, UploadPhase>)
                emit uploadPhase(e);
            else if constexpr (std::is_same_v<T, Drawing>)
                emit uploadDrawn(e.step, e.progress);
            else if constexpr (std::is_same_v<T, UploadResult>)
                emit uploadEnded(e);
            else if constexpr (std::is_same_v<T, std::vector<ReceivedMessage>>)
                emit messagesReceived(e);
            else
                emit identityAnswered(e);
        },
        event);
}

} // namespace updater
