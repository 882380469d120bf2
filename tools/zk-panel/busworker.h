#ifndef BUSWORKER_H
#define BUSWORKER_H

#include "fieldvalue.h"
#include "moduleinfo.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class AdvancedRelayControl;
class BusScanner;
class LinkTracker;
class ModuleAdapter;
class QTimer;
class TemperatureRecycleInterface;
class zkIOInterfaceImpl;

/*!
 * Everything that talks to the bus: the link, one driver per module, the
 * scan, the polls, the writes and the processes. It lives on its own thread
 * and is reached only through queued calls of its slots; it answers with
 * signals, which reach the window queued as well.
 *
 * The library waits by processing events, so any slot of this object can be
 * called while one of its own exchanges is still waiting. Every slot therefore
 * only queues its work; the queue runs one operation at a time and never
 * inside a wait: not inside one of its own operations, and not while a
 * driver waits for an answer on behalf of a process timer (a relay
 * toggle-back, say). Only the cancel flags are set at once.
 */
class BusWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultPollPeriodMs = 1000;
    static constexpr int DefaultScanTimeoutMs = 50; // as BusScanner's: a module answers in a few ms

    explicit BusWorker(QObject *parent = nullptr);
    ~BusWorker() override;

public slots:
    void connectTcp(const QString &host, quint16 port);
    void connectSerial(const QString &portName);
    void disconnectLink();
    //! Asks every address from \a first to \a last for its type with one short try.
    void scan(int first, int last, int timeoutMs);
    void setPollPeriod(int ms);
    void setPolling(bool on);
    void writeValue(quint8 address, const QString &name, const QString &text);
    void readConstants(quint8 address);
    void startRecycle(quint8 address, quint32 heatingMs, quint32 thermalizationMs, quint32 coolingMs);
    void abortRecycle();
    //! Switches relay \a relay (0 or 1) of the module off for \a ms and back on.
    void relayOffPeriod(quint8 address, int relay, quint32 ms);
    void findUnits();

signals:
    void linkStateChanged(bool connected, const QString &text);
    void statistics(qint64 questions, qint64 failures);
    void scanStarted();
    void moduleFound(const ModuleInfo &info);
    void scanProgress(int scanned, int total);
    void scanFinished(int found);
    //! \a seconds since the connection was made; \a answered false when the module stayed silent.
    void valuesUpdated(quint8 address, const FieldValues &values, double seconds, bool answered);
    void writeFinished(quint8 address, const QString &name, const QString &result, bool acknowledged);
    void recycleStateChanged(quint8 address, int state, const QString &text);
    //! \a progress from 0 to 10000; \a remainingMs of the current stage, -1 when none is timed.
    void recycleProgress(quint8 address, int progress, int remainingMs);
    void relayOffStateChanged(quint8 address, int relay, bool off, int remainingMs);
    void unitsFound(const QStringList &units);
    void message(const QString &text);

private:
    using Operation = std::function<void()>;

    void enqueue(Operation operation);
    void scheduleQueue(int delayMs = 0);
    void runQueue();
    bool linkBusy() const;

    void openLink(std::unique_ptr<zkIOInterfaceImpl> link, LinkTracker *tracker, const QString &name,
                  std::function<bool()> connected);
    void closeLink();
    void scanNow(int first, int last, int timeoutMs);
    void cancelScan();
    void pollNow();
    void emitValues(quint8 address, bool answered);
    void reportLink();
    ModuleAdapter *adapter(quint8 address) const;
    TemperatureRecycleInterface *recycle(quint8 address);
    AdvancedRelayControl *relayControl(quint8 address, int relay);
    void reportProcesses();

    QList<Operation> m_queue;
    bool m_running = false;
    bool m_queueScheduled = false;
    bool m_pollQueued = false;
    QPointer<BusScanner> m_scanner; // the scan running now, if any

    std::unique_ptr<zkIOInterfaceImpl> m_link;
    LinkTracker *m_tracker = nullptr;
    QString m_linkName;
    std::function<bool()> m_linkConnected;
    QElapsedTimer m_connectionClock;

    std::map<quint8, ModuleInfo> m_infos;
    std::map<quint8, std::unique_ptr<ModuleAdapter>> m_modules;

    // The processes' own drivers. Over TCP they use a connection of their own:
    // a relay control's timed write then waits on its own link and drivers
    // and can neither take nor lose the answer a poll is waiting for (and the
    // other way round). A serial port can only be shared.
    QHostAddress m_tcpHost;
    quint16 m_tcpPort = 0;
    std::unique_ptr<zkIOInterfaceImpl> m_processLink;
    LinkTracker *m_processTracker = nullptr;
    std::map<quint8, std::unique_ptr<ModuleAdapter>> m_processModules;
    QList<QObject *> m_processDrivers; // for the recycle's SSPD list
    ModuleAdapter *processModule(quint8 address);
    void closeProcesses();

    // Processes, made on first use and destroyed before the drivers they use.
    std::unique_ptr<TemperatureRecycleInterface> m_recycle;
    quint8 m_recycleAddress = 0;
    std::map<std::pair<quint8, int>, std::unique_ptr<AdvancedRelayControl>> m_relayControls;

    QTimer *m_pollTimer;
    QTimer *m_processTimer;
    bool m_polling = false;
};

#endif // BUSWORKER_H
