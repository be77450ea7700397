#pragma once
// SessionBridge: the one hand-off from the threads that work for the window (the upload's
// thread, the MIDI driver's input thread, the thread that asks the amplifier its version) to the
// GUI thread. Those threads post what happened; the bridge keeps it in order, merges bursts (of
// lamp steps and progress only the latest counts, received messages wait together in one batch)
// and asks the GUI thread for one pull at a time, so a flood costs the GUI thread one pass per
// turn of its event loop. The pull, on the GUI thread, hands everything posted so far to the
// window through the signals below, in the order it happened.

#include "amp/IdentityQuery.h"
#include "upload/UploadSession.h"

#include <QObject>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace updater {

// One received SysEx message as the window shows it.
struct ReceivedMessage {
    std::string logLine;     // the hex line for the log
    std::string versionText; // an Identity Reply's version ("01.04"); empty for other messages
    bool toWizard = false;   // the wizard wanted a reply shown when this one came
};

class SessionBridge : public QObject {
    Q_OBJECT
  public:
    explicit SessionBridge(QObject* parent);

    // Any thread: callbacks for an UploadSession that post its reports here.
    UploadCallbacks uploadCallbacks();
    // Any thread.
    void postReceived(ReceivedMessage message);
    void postIdentityAnswer(const IdentityAnswer& answer);

    // GUI thread: hands over everything posted so far; the queued pull calls it.
    Q_INVOKABLE void pull();

  signals:
    void uploadPhase(updater::UploadPhase phase);
    // The latest lamp step and progress reported since the last pull or phase change (either
    // may be missing).
    void uploadDrawn(const std::optional<updater::UploadStep>& step,
                     const std::optional<updater::UploadProgress>& progress);
    void uploadEnded(const updater::UploadResult& result);
    void messagesReceived(const std::vector<updater::ReceivedMessage>& messages);
    void identityAnswered(const updater::IdentityAnswer& answer);

  private:
    struct Drawing {
        std::optional<UploadStep> step;
        std::optional<UploadProgress> progress;
    };
    using Event = std::variant<UploadPhase, Drawing, UploadResult, std::vector<ReceivedMessage>,
                               IdentityAnswer>;
    // Changes the posted events under the lock and asks for a pull unless one is on its way.
    template <typename Change> void post(Change change);
    void askForPull();
    void deliver(const Event& event);

    std::mutex mutex_;
    std::deque<Event> posted_;
    bool pullAsked_ = false;
    // GUI thread only: taken from posted_, not yet handed over. A handler that waits in a modal
    // box lets a later pull run meanwhile; it goes on from here, so nothing is handed over out
    // of order.
    std::deque<Event> ready_;
};

} // namespace updater
