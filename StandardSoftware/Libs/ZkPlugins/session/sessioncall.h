#ifndef SESSIONCALL_H
#define SESSIONCALL_H

#include "buscall.h"
#include "calllatch.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class SessionCore;

/*!
 * One piece of work queued to a session, and the BusCall its caller holds.
 *
 * The work runs on the session's thread and ends the call with finish();
 * cancel() ends it at once from any thread, and the work asks hasEnded()
 * between its tries so that a cancelled call sends nothing more. A call ends
 * once: whatever ends it first sets the result, later attempts change
 * nothing. Callbacks given to onFinished() run on the session's thread.
 */
class SessionCall : public BusCall, public std::enable_shared_from_this<SessionCall>
{
public:
    using Work = std::function<void(SessionCall &)>;

    //! \a needsLink: the work talks to the bus, so it fails with LinkDown
    //! when the link goes down before it runs.
    SessionCall(std::weak_ptr<SessionCore> core, Work work, bool needsLink);
    ~SessionCall() override;

    //! A call that has already failed with \a error.
    static std::shared_ptr<SessionCall> failed(BusSession::Error error, const QString &text);

    bool wait(int ms = -1) override;
    bool isFinished() const override;
    void cancel() override;
    QVariant result() const override;
    BusSession::Error error() const override;
    QString errorString() const override;
    void onFinished(std::function<void()> callback) override;

    bool needsLink() const { return m_needsLink; }
    //! Ended already (cancelled, or by close()): the work must send nothing more.
    bool hasEnded() const { return m_finished.load(std::memory_order_acquire); }
    //! Runs the work on the session's thread, unless the call already ended.
    //! Work that returns without finishing the call fails it, unless it deferred.
    void run();
    //! The work finishes the call later (from a signal or a timer).
    void defer() { m_deferred = true; }
    //! Ends the call; false when it had ended already. Any thread.
    bool finish(const QVariant &result, BusSession::Error error = BusSession::NoError,
                const QString &text = QString());

private:
    void runCallbacks(std::vector<std::function<void()>> callbacks);

    std::weak_ptr<SessionCore> m_core;
    Work m_work;
    const bool m_needsLink;
    bool m_deferred = false; // session thread only

    mutable std::mutex m_mutex;
    CallLatch m_done;
    std::atomic<bool> m_finished{false};
    QVariant m_result;
    BusSession::Error m_error = BusSession::NoError;
    QString m_errorString;
    std::vector<std::function<void()>> m_callbacks;
};

#endif // SESSIONCALL_H
