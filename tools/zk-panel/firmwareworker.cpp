/*
 * Runs Bootloader loads on the worker's thread and passes the loader's progress, messages and
 * outcome on as the worker's own signals. load() blocks until loadFirmware returns and is
 * bracketed by started() and finished(). m_loading refuses a second load that arrives through the
 * event processing inside the first one.
 */
#include "firmwareworker.h"

#include "bootloader.h"

#include <QMetaEnum>

FirmwareWorker::FirmwareWorker(QObject *parent)
    : QObject(parent)
    , m_loader(new Bootloader(this))
{
    connect(m_loader, &Bootloader::loaderProgressChanged, this, &FirmwareWorker::progressChanged);
    connect(m_loader, &Bootloader::infoLoader, this, &FirmwareWorker::info);
    connect(m_loader, &Bootloader::errorLoader, this, &FirmwareWorker::error);
}

FirmwareWorker::~FirmwareWorker() = default;

void FirmwareWorker::load(const QString &portName, const QString &fileName, bool waitForDevice)
{
    // A second request while one runs (it arrives inside the running load's waits) is refused.
    if (m_loading) {
        emit error(QStringLiteral("A load is already running"));
        return;
    }
    m_loading = true;
    emit started();
    m_loader->setPortName(portName);
    m_loader->setWaitForDevice(waitForDevice);
    m_loader->loadFirmware(fileName);
    m_loading = false;
    const Bootloader::Result result = m_loader->result();
    // written is true only for the Started result; the result's name comes from QMetaEnum, so the
    // panel compares against the enum's key text.
    emit finished(result == Bootloader::Started,
                  QString::fromLatin1(QMetaEnum::fromType<Bootloader::Result>().valueToKey(result)),
                  m_loader->applicationStopped());
}

void FirmwareWorker::cancel()
{
    // Passed straight to the loader, which sees it when it next processes its thread's events
    // during a load.
    m_loader->cancel();
}
