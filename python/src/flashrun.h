#ifndef FLASHRUN_H
#define FLASHRUN_H

#include "bootloader.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <memory>

class SessionThread;

/*!
 * One firmware load on a thread of its own. The loader waits by processing
 * events, and a Python process has no Qt event loop (nor a QCoreApplication,
 * without which Qt delivers no event to an ordinary thread): the loader runs
 * on a session thread, which delivers events without one, and its signals are
 * queued here as reports for the thread that waits.
 */
class FlashRun
{
public:
    struct Report
    {
        enum Kind { Progress, Info, Error } kind = Info;
        int percent = 0;
        QString text;
    };

    FlashRun(const QString &port, const QString &image, bool waitForDevice, int deviceDeadlineMs);
    //! Cancels a running load and waits for its thread.
    ~FlashRun();

    FlashRun(const FlashRun &) = delete;
    FlashRun &operator=(const FlashRun &) = delete;

    void start();
    //! Until the load and its thread ended.
    void wait();

    //! Waits up to \a ms for reports or the end; takes the reports queued.
    QList<Report> take(int ms, bool *finished);
    //! Asks the loader to stop at its next wait; safe from any thread.
    void cancel();
    Bootloader::Result result() const;
    bool applicationStopped() const;

private:
    void run();
    void push(const Report &report);

    const QString m_port;
    const QString m_image;
    const bool m_waitForDevice;
    const int m_deviceDeadline;

    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    QList<Report> m_reports;
    Bootloader *m_loader = nullptr; // set while a load runs, under m_mutex
    bool m_cancelRequested = false;
    bool m_finished = false;
    Bootloader::Result m_result = Bootloader::NotLoaded;
    bool m_applicationStopped = false;
    std::unique_ptr<SessionThread> m_thread;
};

#endif // FLASHRUN_H
