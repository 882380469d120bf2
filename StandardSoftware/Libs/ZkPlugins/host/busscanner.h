#ifndef BUSSCANNER_H
#define BUSSCANNER_H

#include "busmodule.h"
#include "zkplugins_export.h"

#include "zkiointerface.h" // whole: inline members convert the QPointer

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QTimer;
class zkReply;
struct zkRequest;

/*!
 * Finds the modules on a bus.
 *
 * A scan asks every address of the range its type with short tries (the
 * scan timeout; probeTries(), one by default), so an empty address costs a
 * scan timeout per try and not a full request timeout. Every module that
 * answers is then asked its modification, hardware and firmware version,
 * description and UDID with the ordinary identity timeout (identityTries()
 * each, two by default), and reported by moduleFound() before the next
 * address is probed. progress() follows every address; finished() ends every
 * scan that started, once.
 *
 * After an unanswered probe the scanner waits out the link's quiet window
 * at that address, so that a module slower than the scan timeout is still
 * noticed: its late reply is taken there (the link's queue counts it as late
 * and it carries the type), the module is identified as any other and marked
 * with BusModule::lateAnswerMs. A reply later than timeout plus quiet window
 * cannot be told from noise and is not noticed. statistics() tells how many
 * questions went unanswered.
 *
 * start() returns at once: the scan runs on the events of the scanner's
 * thread (the answers, timeouts and quiet windows of the link's request
 * queue), and its signals come from the event loop, never from inside a
 * call into the scanner or the link. scan() is the blocking form for tools
 * and tests: start(), then process events until finished(). A signal
 * receiver or a timer may call cancel() (the scan ends after the request in
 * flight, or at once while it only waits out a quiet window), delete the
 * scanner (the scan ends without finished()) or the link (the scan ends with
 * LinkFailed), or start again (refused while running). The scanner keeps no
 * state outside the object, so a graphical front end can move it, with its
 * link, to a worker thread and start it with a queued call; the found
 * modules then arrive by value through queued signals.
 *
 * The link is not owned. It is opened before the first probe, so that the
 * time a TCP connection takes does not eat the first address's short timeout.
 */
class ZKPLUGINS_EXPORT BusScanner : public QObject
{
    Q_OBJECT
public:
    enum Result {
        Completed, //!< every address of the range was asked
        Cancelled, //!< cancel() was called
        LinkFailed //!< the link did not open (nothing was sent) or was deleted during the scan
    };
    Q_ENUM(Result)

    static constexpr int DefaultScanTimeoutMs = 50;
    static constexpr int DefaultIdentityTimeoutMs = 500;
    static constexpr quint8 DefaultFirstAddress = 0;
    static constexpr quint8 DefaultLastAddress = 31;
    static constexpr int DefaultProbeTries = 1;
    static constexpr int DefaultIdentityTries = 2;

    //! How complete the current or last scan was.
    struct Statistics
    {
        int questions = 0;       //!< questions put to the modules found, every try counted
        int unanswered = 0;      //!< of those, the tries that got no answer in time
        int silentAddresses = 0; //!< addresses that answered none of their probes
    };

    explicit BusScanner(zkIOInterface *link = nullptr, QObject *parent = nullptr);
    ~BusScanner() override;

    zkIOInterface *link() const { return m_link; }
    void setLink(zkIOInterface *link) { m_link = link; }

    quint8 firstAddress() const { return m_first; }
    quint8 lastAddress() const { return m_last; }
    //! Inclusive; a range with \a first above \a last makes scan() refuse.
    void setRange(quint8 first, quint8 last);

    //! How long an address may take to answer its type before it counts as empty.
    int scanTimeout() const { return m_scanTimeout; }
    void setScanTimeout(int ms) { m_scanTimeout = ms; }
    //! The request timeout for the identity questions of a module that answered.
    int identityTimeout() const { return m_identityTimeout; }
    void setIdentityTimeout(int ms) { m_identityTimeout = ms; }
    //! How often an address is asked its type before it counts as empty; at least 1.
    int probeTries() const { return m_probeTries; }
    void setProbeTries(int tries) { m_probeTries = qMax(1, tries); }
    //! How often each identity question is asked before it counts as unanswered; at least 1.
    int identityTries() const { return m_identityTries; }
    void setIdentityTries(int tries) { m_identityTries = qMax(1, tries); }

    bool isRunning() const { return m_running; }
    //! The modules found by the current or last scan, in address order.
    QList<BusModule> modules() const { return m_modules; }
    Result lastResult() const { return m_result; }
    Statistics statistics() const { return m_statistics; }

public slots:
    /*!
     * Starts scanning the range and returns at once; finished() tells the
     * end. False, with nothing emitted, when the scan cannot start (no link,
     * empty range, a scan already running). Settings changed during a scan
     * apply to the next one.
     */
    bool start();
    //! start(), then processes events until the scan has finished; returns
    //! the number of modules found, or -1 when it could not start or the
    //! scanner was deleted during the scan.
    int scan();
    //! Ends the running scan after the request in flight; no effect otherwise.
    void cancel();

signals:
    void moduleFound(const BusModule &module);
    //! \a scanned of \a total addresses have been asked.
    void progress(int scanned, int total);
    void finished(int found, BusScanner::Result result);

private:
    struct Run;

    void probe();
    void probeFinished(const zkReply &reply);
    void frameReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);
    void quietWindowOver();
    void identify();
    void identityFinished(const zkReply &reply);
    void addressDone(bool present);
    void nextAddress();
    void finish(Result result);
    //! Ends the run when its link is gone or a cancel was asked for.
    bool stopping();
    void send(const zkRequest &request, void (BusScanner::*then)(const zkReply &));
    //! Runs \a step from the event loop, if the run is still the current one.
    void later(std::function<void()> step);
    void linkDestroyed();

    QPointer<zkIOInterface> m_link;
    QList<BusModule> m_modules;
    int m_scanTimeout = DefaultScanTimeoutMs;
    int m_identityTimeout = DefaultIdentityTimeoutMs;
    int m_probeTries = DefaultProbeTries;
    int m_identityTries = DefaultIdentityTries;
    Statistics m_statistics;
    quint8 m_first = DefaultFirstAddress;
    quint8 m_last = DefaultLastAddress;
    bool m_running = false;
    bool m_cancelRequested = false;
    Result m_result = Completed;
    std::shared_ptr<Run> m_run; // the scan under way; its steps check that it still is
    QPointer<zkReply> m_reply;  // the question in flight
    QTimer *m_quietTimer;
};

#endif // BUSSCANNER_H
