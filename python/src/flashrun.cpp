/*
 * Runs one firmware load on a SessionThread and hands the loader's signals to the waiting thread
 * as reports. start gives the thread a single turn that calls run and then stops the thread. run
 * connects progress, info and error signals to push, publishes the loader under m_mutex so cancel
 * can reach it, and at the end records the result and sets m_finished. Callers poll take until it
 * reports finished, then read result and applicationStopped; the destructor cancels and waits.
 */
#include "flashrun.h"

#include "sessionthread.h"

#include <QMetaObject>

FlashRun::FlashRun(const QString &port, const QString &image, bool waitForDevice, int deviceDeadlineMs)
    : m_port(port), m_image(image), m_waitForDevice(waitForDevice), m_deviceDeadline(deviceDeadlineMs)
{
}

FlashRun::~FlashRun()
{
    // Cancel before waiting, or a running load would hold the destructor until it ended by itself.
    cancel();
    wait();
}

void FlashRun::start()
{
    SessionThread::Hooks hooks;
    // The load is the thread's one turn; it processes events itself while it waits.
    hooks.turn = [this] {
        run();
        // Stopping within the turn makes the thread end once the load has returned, which lets
        // wait return.
        m_thread->stop();
    };
    m_thread = std::make_unique<SessionThread>(std::move(hooks));
    m_thread->start();
}

void FlashRun::wait()
{
    if (m_thread)
        m_thread->wait();
}

void FlashRun::run()
{
    Bootloader loader;
    loader.setPortName(m_port);
    loader.setWaitForDevice(m_waitForDevice);
    loader.setDeviceDeadline(m_deviceDeadline);
    // Direct: the signals come from this thread, inside the load.
    QObject::connect(&loader, &Bootloader::loaderProgressChanged, &loader,
            [this](int percent) { push({ Report::Progress, percent, {} }); }, Qt::DirectConnection);
    QObject::connect(&loader, &Bootloader::infoLoader, &loader,
            [this](const QString &text) { push({ Report::Info, 0, text }); }, Qt::DirectConnection);
    QObject::connect(&loader, &Bootloader::errorLoader, &loader,
            [this](const QString &text) { push({ Report::Error, 0, text }); }, Qt::DirectConnection);
    // Publishing m_loader and reading the cancel flag under one lock: a cancel that came earlier
    // is seen here, and a later one finds m_loader and queues Bootloader::cancel.
    bool cancelled;
    {
        QMutexLocker lock(&m_mutex);
        m_loader = &loader;
        cancelled = m_cancelRequested;
    }
    if (!cancelled)
        loader.loadFirmware(m_image);
    QMutexLocker lock(&m_mutex);
    // Cleared under the lock before the loader goes out of scope, so cancel never queues a call to
    // a destroyed loader.
    m_loader = nullptr;
    // A load cancelled before it began reports Cancelled without asking the loader.
    m_result = cancelled ? Bootloader::Cancelled : loader.result();
    m_applicationStopped = loader.applicationStopped();
    m_finished = true;
    m_changed.wakeAll();
}

void FlashRun::push(const Report &report)
{
    QMutexLocker lock(&m_mutex);
    m_reports.append(report);
    m_changed.wakeAll();
}

QList<FlashRun::Report> FlashRun::take(int ms, bool *finished)
{
    QMutexLocker lock(&m_mutex);
    // Waits only when nothing is queued and the run goes on; push, the end of the run, or the ms
    // deadline wakes it.
    if (m_reports.isEmpty() && !m_finished)
        m_changed.wait(&m_mutex, QDeadlineTimer(ms));
    *finished = m_finished;
    QList<Report> reports;
    // The swap hands over every queued report and leaves the queue empty for the next take.
    reports.swap(m_reports);
    return reports;
}

void FlashRun::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelRequested = true;
    // The loader lives on the run's thread: cancel() runs there, in its next wait.
    if (m_loader)
        QMetaObject::invokeMethod(m_loader, &Bootloader::cancel, Qt::QueuedConnection);
}

Bootloader::Result FlashRun::result() const
{
    QMutexLocker lock(&m_mutex);
    return m_result;
}

bool FlashRun::applicationStopped() const
{
    QMutexLocker lock(&m_mutex);
    return m_applicationStopped;
}
