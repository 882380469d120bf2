#ifndef SESSIONWORKER_H
#define SESSIONWORKER_H

#include "abstractdriver.h"
#include "bussession.h"
#include "linkspec.h"
#include "threadlender.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class AdvancedRelayControl;
class BusScanner;
class CommonDriver;
class QTimer;
class SessionCall;
class SessionCore;
class TemperatureRecycleInterface;
class zkIOInterfaceImpl;

/*!
 * Everything of a session that lives on the session's thread: the link, a
 * driver per module found, the scan and the rescans of silent addresses,
 * the reconnection, the polls, the processes and the statistics.
 *
 * Nothing here waits: reads, writes and polls go to the link's request queue
 * and end in callbacks, so calls to different modules share the bus instead
 * of queueing behind each other, and a module that does not answer costs the
 * others only its own timeouts. Only the first scan of a unit and the
 * identification of a module found later use the scanner's wait, at the top
 * level of the thread; the processes' specified waits run there too.
 */
class SessionWorker : public QObject
{
    Q_OBJECT
public:
    SessionWorker(BusSession *session, std::shared_ptr<SessionCore> core);
    ~SessionWorker() override;

    void open(const LinkSpec &spec, const std::shared_ptr<SessionCall> &call);
    //! Back to not open; \a dropSubscriptions ends the polls as well.
    void close(bool dropSubscriptions);
    //! \a joinAfter: non-zero when the caller saw the first scan pending;
    //! the scan that completes as number \a joinAfter answers it.
    void scan(const std::shared_ptr<SessionCall> &call, quint64 joinAfter);
    void read(SessionCall &call, int address, const QString &name);
    /*!
     * A read made on the caller's thread, which borrowed this thread's
     * objects (ThreadLender): its question goes out and is answered there,
     * unless \a giveUp hands it over to this thread meanwhile. A further try
     * is queued to this thread. Null when the read cannot be made so now
     * (the bus is busy, a scan runs, the name is read otherwise): nothing
     * was sent, and the caller queues the read as usual.
     */
    std::shared_ptr<SessionCall> readBorrowed(int address, const QString &name, const std::function<bool()> &giveUp);
    //! The same for a write that is one question (AbstractDriver::storeRequest()).
    std::shared_ptr<SessionCall> writeBorrowed(int address, const QString &name, const QVariant &value,
                                               const std::function<bool()> &giveUp);
    //! What this thread may lend as it goes to sleep: the link's descriptor
    //! while a borrower may use the link.
    ThreadLender::Lending lending() const;
    void write(SessionCall &call, int address, const QString &name, const QVariant &value);
    void setTimeout(int ms);
    void setRescanInterval(int ms);
    void subscribe(int id, int address, const QStringList &names, int periodMs, BusSession::Subscriber callback);
    void unsubscribe(int id);
    void startRecycle(SessionCall &call, int address, quint32 heatingMs, quint32 thermalizationMs, quint32 coolingMs);
    void abortRecycle(SessionCall &call, int address);
    void relayOffFor(SessionCall &call, int address, int relay, quint32 ms);
    //! After every piece of queued work: the statistics as they are now;
    //! \a announce emits statisticsChanged() when they changed.
    void publishStatistics(bool announce = false);

private:
    //! One try of a read or a write, ending in the callback.
    using Try = std::function<void(CommonDriver *, AbstractDriver::PropertyDone)>;
    //! Tries \a attempt as often as the session's attempts allow, one at a time.
    //! \a dropped ends the call when the last try's callback is dropped
    //! uncalled (made by the first try, handed on to the next).
    void tryCall(const std::shared_ptr<SessionCall> &call, int address, const Try &attempt, int tried = 0,
                 std::shared_ptr<void> dropped = nullptr);
    //! Whether a try that ended with \a code is followed by another.
    bool tryAgain(const SessionCall &call, int address, PropertyError code, int tried) const;
    static Try readTry(const QString &name);
    static Try writeTry(const QString &name, const QVariant &value);
    //! The module's driver, when a call may be asked on a borrowed thread now.
    CommonDriver *borrowableDriver(int address) const;
    //! Asks \a request, the read or (\a writing) the write of \a name, on
    //! the borrowing thread; \a again is a further try.
    std::shared_ptr<SessionCall> askBorrowed(CommonDriver *module, int address, const zkRequest &request,
                                             const QString &name, bool writing, const Try &again,
                                             const std::function<bool()> &giveUp);
    //! A call asked on a borrowed thread has ended: the call ends, or
    //! (true) it needs a further try.
    bool settleBorrowed(const std::shared_ptr<SessionCall> &call, CommonDriver *module, int address,
                        const QString &name, bool writing, zkReply::Error error, const QString &text);
    //! Ends \a call with a read's or a write's result.
    void finishCall(const std::shared_ptr<SessionCall> &call, const QVariant &value, PropertyError code,
                    const QString &error);

    struct Subscription;

    void enqueueWork(std::function<void()> work);
    std::unique_ptr<zkIOInterfaceImpl> makeLink(QString *error);
    void connectLink();
    bool linkAlive() const;
    QString downReason() const;
    void goUp();
    void goDown(const QString &reason);
    void freshen();
    void linkStateChanged(int state, const QString &reason);
    void scheduleReconnect();
    bool checkUp(SessionCall &call);
    void scanNow(const std::shared_ptr<SessionCall> &call);
    void scanEnded(int found, int result);
    std::unique_ptr<BusScanner> makeScanner(quint8 first, quint8 last, int probeTimeoutMs);
    void postFirstScan();
    void probeNext();
    void identify(quint8 address);
    void healthChanged(quint8 address, int health, const QDateTime &since);
    void publishHealth();
    void addModule(BusModule module, bool announce);
    std::unique_ptr<CommonDriver> makeDriver(const BusModule &module, zkIOInterfaceImpl *link);
    CommonDriver *driver(int address) const;
    void retireLink(zkIOInterfaceImpl *link);
    void publishModules();
    void poll(int id);
    void deliver(int id, const QList<BusSession::ValueUpdate> &updates);
    void closeProcesses();
    CommonDriver *processDriver(int address);
    TemperatureRecycleInterface *recycle(int address, QString *error);
    AdvancedRelayControl *relayControl(int address, int relay, QString *error);
    void reportProcesses();

    BusSession *q;
    std::shared_ptr<SessionCore> m_core;

    LinkSpec m_spec;
    bool m_open = false;
    BusSession::State m_state = BusSession::Down;
    std::unique_ptr<zkIOInterfaceImpl> m_link;
    std::shared_ptr<SessionCall> m_openCall; // ends with the first connection attempt

    QTimer *m_reconnectTimer;
    QTimer *m_connectTimer; // a connection that stays "connecting" too long
    QTimer *m_watchTimer;
    QTimer *m_rescanTimer;
    QTimer *m_tickTimer;
    int m_backoffMs;
    bool m_reconnectQueued = false;
    bool m_probing = false; // a rescan probe is on its way
    int m_nextProbe = 0;

    std::map<int, BusModule> m_modules;
    std::map<int, std::unique_ptr<CommonDriver>> m_drivers;
    bool m_scanned = false; // a scan completed since open()
    QList<BusModule> m_lastScan;
    quint64 m_scansCompleted = 0;
    QPointer<BusScanner> m_scanner; // the full scan under way, for cancel()
    std::unique_ptr<BusScanner> m_scan;
    std::unique_ptr<BusScanner> m_identify; // of a module a rescan found
    std::vector<std::shared_ptr<SessionCall>> m_scanCalls; // answered by the scan under way

    std::map<int, std::unique_ptr<Subscription>> m_subscriptions;
    int m_pollingId = 0; // the subscription whose callback runs now

    // The processes' own drivers. Over TCP they use a connection of their own:
    // a relay control's timed write then waits on its own link and drivers
    // and can neither take nor lose the answer a poll waits for (and the
    // other way round). A serial port can only be shared.
    std::unique_ptr<zkIOInterfaceImpl> m_processLink;
    std::map<int, std::unique_ptr<CommonDriver>> m_processDrivers;
    QList<QObject *> m_sspdDrivers; // for the recycle's protection of the SSPD modules
    std::unique_ptr<TemperatureRecycleInterface> m_recycle; // destroyed before the drivers it uses
    int m_recycleAddress = -1;
    std::map<std::pair<int, int>, std::unique_ptr<AdvancedRelayControl>> m_relayControls;

    // Counts of links and drivers gone, so the statistics never go back.
    BusSession::Statistics m_retired;
    BusSession::Statistics m_lastPublished;
    int m_recentQuestions = 0; // as of the last tick
    int m_recentErrors = 0;
};

#endif // SESSIONWORKER_H
