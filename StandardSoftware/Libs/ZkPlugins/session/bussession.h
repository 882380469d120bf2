#ifndef BUSSESSION_H
#define BUSSESSION_H

#include "busmodule.h"
#include "modulecatalogue.h"
#include "propertyinfo.h"
#include "unitdescription.h"
#include "valuequality.h"
#include "zkplugins_export.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class BusCall;

/*!
 * One control unit, reachable from any thread: the link, a driver per module
 * found, the scan, polling, writes, the processes (recycling, relay
 * off-periods, over TCP on a connection of their own) and the statistics,
 * all owned by a thread of the session's own.
 *
 * Every public function may be called from any thread, also from threads
 * without an event loop and in a process without a QCoreApplication. The
 * blocking calls return when their work is done; the ...Async() calls return
 * a BusCall at once. Work runs on the session's thread one call at a time and
 * never inside a wait of another call.
 *
 * When the link goes down the session reconnects by itself with a bounded
 * backoff; meanwhile calls fail at once with LinkDown, and values read before
 * the outage are not reported as fresh after it. Opened before the unit
 * answers, it scans as soon as the unit does, and asks silent addresses again
 * now and then (one at a time, only while no caller waits for the bus) so
 * that a module missed under loss is found later.
 *
 * Each module has a health of its own: after a few unanswered questions in a
 * row it is NotAnswering, calls to it fail at once with NoAnswer and a text
 * that says since when, and it is probed now and then (1 s doubling to 30 s)
 * until it answers again. One silent module never holds the others up, nor
 * makes the session reconnect.
 *
 * Signals are emitted on the session's thread: connect them queued (the
 * default for a receiver on another thread), or use subscribe(), whose
 * callback runs on the session's thread and must not call the session's
 * blocking functions (they would fail with Failed). A session is destroyed
 * from any thread but its own: not from one of its callbacks.
 */
class ZKPLUGINS_EXPORT BusSession : public QObject
{
    Q_OBJECT
public:
    enum State { Connecting, Up, Down };
    Q_ENUM(State)

    enum Error {
        NoError,
        BadSpec,         //!< open(): the link spec does not parse
        NotOpen,         //!< never opened, or closed
        LinkDown,        //!< the link is down (refused, unreachable, reset)
        NoAnswer,        //!< the module did not answer
        NoModule,        //!< no module known at that address
        UnknownProperty, //!< the module's driver has no property of that name
        BadValue,        //!< the value does not fit the property's type
        NotReadable,     //!< a write-only property was read
        NotWritable,     //!< a read-only property was written
        Cancelled,       //!< BusCall::cancel() or close() ended it
        Failed           //!< anything else; the text says what
    };
    Q_ENUM(Error)

    struct Statistics
    {
        quint64 questions = 0;   //!< every question asked; a scan's only once answered (empty probes are no errors)
        quint64 errors = 0;      //!< questions left unanswered
        quint64 lateReplies = 0; //!< replies that came after their question timed out
        quint64 strayFrames = 0; //!< frames that answered no question
        int recentQuestions = 0; //!< over the last minute
        int recentErrors = 0;    //!< over the last minute
        double errorShare() const { return questions ? double(errors) / double(questions) : 0.0; }
        //! Over the last minute, so that a bus that became lossy looks lossy.
        double recentErrorShare() const
        {
            return recentQuestions > 0 ? double(recentErrors) / double(recentQuestions) : 0.0;
        }
    };

    enum ModuleState {
        Answering,   //!< answers (or has not failed often enough in a row)
        NotAnswering //!< calls fail at once until a probe is answered
    };
    Q_ENUM(ModuleState)

    //! How a module answers.
    struct ModuleHealth
    {
        ModuleState state = Answering;
        QDateTime since;         //!< when the state began: the first answer, the silence, the return
        int recentQuestions = 0; //!< over the last minute
        int recentAnswers = 0;
        //! The share answered over the last minute; 1 when nothing was asked.
        double answerShare() const
        {
            return recentQuestions > 0 ? double(recentAnswers) / double(recentQuestions) : 1.0;
        }
    };

    //! One value as a poll saw it.
    struct ValueUpdate
    {
        int address = 0;
        QString name;
        QVariant value;       //!< invalid when unanswered
        bool answered = false;
        qint64 msecsSinceEpoch = 0;
        //! From the session's unit description; Invalid when unanswered or the link is down.
        ValueQuality quality = ValueQuality::Invalid;
    };
    using Subscriber = std::function<void(const QList<ValueUpdate> &)>;

    explicit BusSession(QObject *parent = nullptr);
    //! Stops the processes (relays back at rest), closes the link, ends the thread.
    ~BusSession() override;

    // --- link ---------------------------------------------------------------
    //! Starts the session on \a spec ("tcp://HOST[:PORT]" or "rs485:PORT").
    //! True once the spec is taken (the link itself may still be connecting or
    //! down: see state()); false with BadSpec for a spec that does not parse.
    bool open(const QString &spec, QString *error = nullptr, Error *code = nullptr);
    //! Stops polling and the processes and closes the link; calls waiting fail with Cancelled.
    void close();
    /*!
     * What the destructor does, for a session that others may still hold:
     * closes it and ends its thread for good. Every later call fails at
     * once with Cancelled. For front ends whose process may end while a
     * session is still referenced (a Python interpreter at exit): the thread
     * must be gone before the process's own static objects are. Not from the
     * session's own thread (it returns at once there).
     */
    void shutdown();
    bool isOpen() const;
    QString spec() const;
    State state() const;
    //! Why the link is down ("connection refused", "host unreachable", ...); empty while up.
    QString stateReason() const;
    //! Blocks until the state is \a state, at most \a ms (-1: for ever); true
    //! when it is. For callers without an event loop, which see no signal.
    bool waitForState(State state, int ms) const;
    //! Timeout of each question in ms (default 500) and tries per call (default 2).
    void setTimeout(int ms);
    int timeout() const;
    void setAttempts(int attempts);
    int attempts() const;
    //! How long an address may take to answer its type in a scan before it
    //! counts as empty (default 50 ms, as BusScanner's).
    void setScanTimeout(int ms);
    int scanTimeout() const;
    //! How often one silent address is asked again (default 2000 ms), so that
    //! a module missed by a scan is found later; only while no caller waits.
    void setRescanInterval(int ms);
    int rescanInterval() const;

    // --- modules ------------------------------------------------------------
    //! Asks every address (0 to 31) and returns the modules that answered.
    QList<BusModule> scan(QString *error = nullptr, Error *code = nullptr);
    //! The modules known now (from the last scan and the later rescans).
    QList<BusModule> modules() const;
    bool hasModule(int address) const;
    ModuleKind kind(int address) const;
    //! The catalogue of the module's driver; empty for an unknown address.
    QList<PropertyInfo> properties(int address) const;
    //! Answering for an unknown address.
    ModuleState moduleState(int address) const;
    ModuleHealth moduleHealth(int address) const;

    // --- meaning ------------------------------------------------------------
    //! What the lab says about the unit's values (labels, units, ranges,
    //! bounds), from the next poll and the next write on. An empty
    //! description (the default) leaves every value as the modules give it.
    //! False when a module found now is of another kind than the file says
    //! (description().kindMismatches(modules()) says which); it applies all
    //! the same.
    bool setDescription(const UnitDescription &description);
    UnitDescription description() const;

    QVariant read(int address, const QString &name, QString *error = nullptr, Error *code = nullptr);
    //! A value outside the range the description gives fails with BadValue
    //! at once, and nothing is sent.
    bool write(int address, const QString &name, const QVariant &value, QString *error = nullptr,
               Error *code = nullptr);
    std::shared_ptr<BusCall> readAsync(int address, const QString &name);
    std::shared_ptr<BusCall> writeAsync(int address, const QString &name, const QVariant &value);

    // --- polling ------------------------------------------------------------
    //! Polls \a names of the module at \a address every \a periodMs and hands
    //! each poll's values to \a callback (on the session's thread) and to
    //! valuesPolled(). An empty \a names polls the module's live values
    //! (ModuleCatalogue::liveValues()); for a module without any, a warning
    //! says that the subscription polls nothing. Returns an id for unsubscribe().
    int subscribe(int address, const QStringList &names, int periodMs, Subscriber callback = {});
    //! Ends a subscription: once this returns, its callback is not called
    //! again (called from inside the callback, after the callback returns).
    void unsubscribe(int id);

    // --- processes (a temperature module M1) --------------------------------
    bool startRecycle(int address, quint32 heatingMs, quint32 thermalizationMs, quint32 coolingMs,
                      QString *error = nullptr, Error *code = nullptr);
    bool abortRecycle(int address, QString *error = nullptr, Error *code = nullptr);
    struct RecycleStatus
    {
        bool running = false;
        bool failed = false;       //!< the last run failed (a relay stayed unanswered)
        QString stage;             //!< "Idle", "Heating", "Thermalization", "Cooling", ...
        double progress = 0.0;     //!< 0 to 1
        qint64 stageRemainingMs = -1;
    };
    RecycleStatus recycleStatus(int address) const;
    //! Switches relay \a relay (0 or 1) off for \a ms, then on again.
    bool relayOffFor(int address, int relay, quint32 ms, QString *error = nullptr, Error *code = nullptr);

    Statistics statistics() const;

signals:
    void stateChanged(BusSession::State state, const QString &reason);
    void moduleFound(const BusModule &module);
    //! A module stopped answering, or answers again.
    void moduleStateChanged(int address, BusSession::ModuleState state, const QDateTime &since);
    //! \a scanned of \a total addresses asked by a scan (not by the rescans).
    void scanProgress(int scanned, int total);
    void scanFinished(int found);
    void valuesPolled(const QList<BusSession::ValueUpdate> &values);
    void recycleChanged(int address, const BusSession::RecycleStatus &status);
    void relayOffChanged(int address, int relay, bool off, qint64 remainingMs);
    void statisticsChanged(const BusSession::Statistics &statistics);

private:
    class Private;
    std::unique_ptr<Private> d;
};

Q_DECLARE_METATYPE(BusSession::ValueUpdate)
Q_DECLARE_METATYPE(BusSession::Statistics)
Q_DECLARE_METATYPE(BusSession::RecycleStatus)
Q_DECLARE_METATYPE(BusSession::ModuleHealth)

#endif // BUSSESSION_H
