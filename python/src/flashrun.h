#ifndef FLASHRUN_H
#define FLASHRUN_H

#include "bootloader.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

/*!
 * One firmware load on a thread of its own. The loader waits by processing
 * events, and a Python process has no Qt event loop (nor a QCoreApplication):
 * the loader runs on this thread, with the thread's own event dispatcher, and
 * its signals are queued here as reports for the thread that waits.
 */
class FlashRun : public QThread
{
    Q_OBJECT
public:
    struct Report
    {
        enum Kind { Progress, Info, Error } kind = Info;
        int percent = 0;
        QString text;
    };

    FlashRun(const QString &port, const QString &image, bool waitForDevice, int deviceDeadlineMs);
    ~FlashRun() override;

    //! Waits up to \a ms for reports or the end; takes the reports queued.
    QList<Report> take(int ms, bool *finished);
    //! Asks the loader to stop at its next wait; safe from any thread.
    void cancel();
    Bootloader::Result result() const;
    bool applicationStopped() const;

protected:
    void run() override;

private:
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
};

#endif // FLASHRUN_H
