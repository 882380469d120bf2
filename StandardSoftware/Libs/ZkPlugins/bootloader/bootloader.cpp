#include "bootloader.h"

#include "bootloaderdialogue.h"
#include "commondriver.h"
#include "cvireoprotocolpc.h"
#include "gpioregisters.h"
#include "zkrs485iointerface.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSerialPort>
#include <QTimer>

Q_LOGGING_CATEGORY(lcBootloader, "zk.bootloader", QtWarningMsg)

namespace {
constexpr quint8 BroadcastAddress = 255;
constexpr int SendSettleMs = 5;
constexpr int SendDrainMs = 5;
constexpr int OpenSettleMs = 10;

using Step = BootloaderDialogue::Step;

// The public header repeats the dialogue's figures so that it needs no
// internal header; these keep the two from drifting apart.
static_assert(Bootloader::BlockSize == BootloaderDialogue::BlockSize);
static_assert(Bootloader::BlockFrameSize == BootloaderDialogue::BlockFrameSize);
static_assert(Bootloader::Unlimited == BootloaderDialogue::Unlimited);
static_assert(Bootloader::DefaultMaxResetRequests == BootloaderDialogue::DefaultMaxResetRequests);
static_assert(Bootloader::DefaultMaxBlockErrors == BootloaderDialogue::DefaultMaxBlockErrors);
static_assert(Bootloader::DefaultMaxRestarts == BootloaderDialogue::DefaultMaxRestarts);

BootloaderDialogue::Settings dialogueSettings(const Bootloader &loader)
{
    BootloaderDialogue::Settings settings;
    settings.waitForDevice = loader.waitForDevice();
    settings.maxResetRequests = loader.maxResetRequests();
    settings.maxBlockErrors = loader.maxBlockErrors();
    settings.maxRestarts = loader.maxRestarts();
    return settings;
}
} // namespace

/*!
 * Marks a load, or a step called on its own, as running: cancel() and the
 * limits apply to it, and stop state left from an earlier one is cleared.
 *
 * It also tells whether the loader still exists: a slot or a timer run by
 * one of our emissions or waits may delete it, and then every frame of the
 * load returns without touching it again.
 */
class Bootloader::Session
{
public:
    explicit Session(Bootloader *loader)
        : m_loader(loader)
        , m_outermost(!loader->m_running)
    {
        if (!m_outermost)
            return;
        m_loader->m_running = true;
        m_loader->m_cancelRequested = false;
        m_loader->m_stopped = false;
    }
    ~Session()
    {
        if (m_outermost && m_loader)
            m_loader->m_running = false;
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool alive() const { return !m_loader.isNull(); }

private:
    QPointer<Bootloader> m_loader;
    bool m_outermost;
};

Bootloader::Bootloader(QObject *parent)
    : QObject(parent)
    , m_port(new QSerialPort(this))
{
}

Bootloader::~Bootloader()
{
    // Deleted inside a load: the frames of the load return on their own, but
    // a transceiver left transmitting would hold the whole bus.
    if (m_running)
        switchTransmitter(false);
}

QString Bootloader::portName() const
{
    return m_portName;
}

void Bootloader::setPortName(const QString &name)
{
    m_portName = name;
}

bool Bootloader::waitForDevice() const
{
    return m_waitForDevice;
}

void Bootloader::setWaitForDevice(bool wait)
{
    m_waitForDevice = wait;
}

int Bootloader::maxResetRequests() const
{
    return m_maxResetRequests;
}

void Bootloader::setMaxResetRequests(int requests)
{
    m_maxResetRequests = requests < 0 ? Unlimited : qMax(1, requests);
}

int Bootloader::maxRestarts() const
{
    return m_maxRestarts;
}

int Bootloader::maxBlockErrors() const
{
    return m_maxBlockErrors;
}

void Bootloader::setMaxBlockErrors(int errors)
{
    m_maxBlockErrors = errors < 0 ? Unlimited : qMax(1, errors);
}

void Bootloader::setMaxRestarts(int restarts)
{
    m_maxRestarts = restarts < 0 ? Unlimited : restarts;
}

int Bootloader::deviceDeadline() const
{
    return m_deviceDeadline;
}

void Bootloader::setDeviceDeadline(int ms)
{
    m_deviceDeadline = ms < 0 ? Unlimited : ms;
}

qint64 Bootloader::maxImageSize() const
{
    return m_maxImageSize;
}

void Bootloader::setMaxImageSize(qint64 bytes)
{
    m_maxImageSize = qMax<qint64>(1, bytes);
}

Bootloader::Result Bootloader::result() const
{
    return m_result;
}

bool Bootloader::applicationStopped() const
{
    return m_applicationStopped;
}

void Bootloader::cancel()
{
    if (m_running)
        m_cancelRequested = true;
}

void Bootloader::loadFirmware(const QString &fileName)
{
    if (m_running) {
        // Reached from a slot run by one of our own waits.
        emit errorLoader(tr("A firmware load is already running"));
        return;
    }
    Session session(this);
    m_result = NotLoaded;
    m_applicationStopped = false;
    m_transfer = Transfer();
    m_highestBlockSent = 0;

    const auto finish = [this, &session](Result result) {
        if (!session.alive())
            return;
        if (m_result == NotLoaded)
            m_result = result;
        emit loaderFinished();
    };

    if (m_portName.isEmpty()) {
        emit errorLoader(tr("PortName is not setted"));
        return finish(Failed);
    }
    // Nothing reaches the modules before the image is known to be whole:
    // an erased module without a program is worse than an untouched one.
    QByteArray image;
    if (!readImage(fileName, &image))
        return finish(Failed);
    if (!m_waitForDevice) {
        // The command goes out through the RS485 link, which needs the
        // transceiver's GPIO; a missing port is the likelier fault and must
        // be the one reported.
        if (!portOpens()) {
            emit errorLoader(portError());
            return finish(Failed);
        }
        // Without the transceiver nothing can reach the modules: a failed
        // load with the reason, before anything is sent.
        const QString gpioFailure = gpioError();
        if (!gpioFailure.isEmpty()) {
            emit errorLoader(gpioFailure);
            return finish(Failed);
        }
        m_applicationStopped = true;
        sendEnterBootloader();
        // It reports a transceiver lost meanwhile, and a receiver may delete us.
        if (!session.alive())
            return;
    }
    delay(OpenSettleMs);
    if (!session.alive())
        return;
    if (stopping())
        return finish(Failed);

    if (!openPort()) {
        // openPort() has reported and finished.
        if (session.alive())
            m_result = Failed;
        return;
    }
    BootloaderDialogue dialogue(image, dialogueSettings(*this));
    m_transfer.imageBytes = image.size();
    m_transfer.blocks = dialogue.blockCount();
    run(&dialogue);
    if (!session.alive())
        return;
    m_transfer.blocksWritten = dialogue.imageWritten() ? dialogue.blockCount() : dialogue.blockIndex();
    m_port->close();
    if (stopping())
        return finish(Failed);
    m_result = dialogue.result() == BootloaderDialogue::Result::Started ? Started : Failed;
    if (!dialogue.endReported())
        emit loaderFinished();
}

bool Bootloader::readImage(const QString &fileName, QByteArray *image)
{
    const QFileInfo info(fileName);
    if (!info.exists()) {
        emit errorLoader(tr("Can't find file: %1").arg(fileName));
        return false;
    }
    // Pipes and devices have no size to check and may never end.
    if (!info.isFile()) {
        emit errorLoader(tr("Firmware image %1 is not a regular file").arg(fileName));
        return false;
    }
    if (info.size() == 0) {
        emit errorLoader(tr("Firmware image %1 is empty").arg(fileName));
        return false;
    }
    if (info.size() > m_maxImageSize) {
        emit errorLoader(tr("Firmware image %1 has %2 bytes, more than the %3 a module takes")
                                 .arg(fileName)
                                 .arg(info.size())
                                 .arg(m_maxImageSize));
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        const QPointer<Bootloader> self(this);
        emit errorLoader(tr("Can't open *.bin file"));
        if (self)
            emit errorLoader(file.errorString());
        return false;
    }
    // Read one byte more than allowed to notice a file that grew meanwhile.
    *image = file.read(m_maxImageSize + 1);
    if (image->isEmpty() || image->size() > m_maxImageSize || file.error() != QFileDevice::NoError) {
        emit errorLoader(tr("Firmware image %1 could not be read whole").arg(fileName));
        image->clear();
        return false;
    }
    return true;
}

void Bootloader::sendEnterBootloader()
{
    auto *driver = new CommonDriver;
    driver->setAddress(BroadcastAddress);
    auto *link = new zkRs485IOInterface;
    link->setPortName(m_portName);
    driver->setIOInterface(link);
    driver->enterBootloader()->execute();
    const QString gpioFailure = link->gpioError();
    // The link closes its port, which the dialogue opens next.
    delete link;
    delete driver;
    // The dialogue that follows maps the GPIO itself and stops the load.
    if (!gpioFailure.isEmpty())
        emit errorLoader(withHint(gpioFailure));
}

bool Bootloader::openPort()
{
    Session session(this);
    emit infoLoader(QStringLiteral("Opening Serial Port"));
    if (session.alive())
        processEvents();
    if (!session.alive())
        return false;
    m_port->setPortName(m_portName);
    m_port->setBaudRate(BaudRate, QSerialPort::AllDirections);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    if (m_port->isOpen() || m_port->open(QIODevice::ReadWrite))
        return true;
    emit errorLoader(portError());
    if (session.alive())
        emit loaderFinished();
    return false;
}

bool Bootloader::portOpens()
{
    m_port->setPortName(m_portName);
    if (m_port->isOpen())
        return true;
    if (!m_port->open(QIODevice::ReadWrite))
        return false;
    m_port->close();
    return true;
}

QString Bootloader::portError() const
{
    // The number for scripts that know the codes, the words for people.
    return tr("Error at opening serialPort: %1")
            .arg(QStringLiteral("%1 (%2)").arg(int(m_port->error())).arg(m_port->errorString()));
}

bool Bootloader::initialize()
{
    Session session(this);
    BootloaderDialogue dialogue(QByteArray(), dialogueSettings(*this), Step::Handshake, Step::Handshake);
    run(&dialogue);
    return session.alive() && !stopping() && dialogue.completed();
}

QString Bootloader::readLoaderInfo()
{
    Session session(this);
    BootloaderDialogue dialogue(QByteArray(), dialogueSettings(*this), Step::Info, Step::Info);
    run(&dialogue);
    return dialogue.loaderInfo();
}

void Bootloader::erase()
{
    Session session(this);
    BootloaderDialogue dialogue(QByteArray(), dialogueSettings(*this), Step::Reset, Step::Delete);
    run(&dialogue);
}

bool Bootloader::programImage(const QString &fileName)
{
    Session session(this);
    processEvents();
    if (!session.alive())
        return false;
    QByteArray image;
    if (!readImage(fileName, &image)) {
        if (session.alive())
            emit loaderFinished();
        return false;
    }
    BootloaderDialogue dialogue(image, dialogueSettings(*this), Step::Block, Step::Block);
    run(&dialogue);
    return session.alive() && !stopping() && dialogue.completed();
}

void Bootloader::startApplication()
{
    Session session(this);
    BootloaderDialogue dialogue(QByteArray(), dialogueSettings(*this), Step::Start, Step::Start);
    run(&dialogue);
}

void Bootloader::run(BootloaderDialogue *dialogue)
{
    const QPointer<Bootloader> self(this);
    const bool mapsGpio = !m_gpio;
    if (mapsGpio) {
        auto gpio = std::make_unique<GpioRegisters>();
        if (!gpio->isValid()) {
            // stop() reports; the caller's stopping() ends the load as failed.
            stop(Failed, withHint(gpio->errorString()));
            return;
        }
        m_gpio = std::move(gpio);
    }
    if (!dispatch(dialogue))
        return;
    while (!dialogue->finished()) {
        // No processEvents() of its own: sendRaw()'s settling delay serves
        // the events (a progress display, a cancel) between commands.
        if (dialogue->step() != Step::Handshake || !m_waitForDevice)
            m_deviceWait.invalidate();
        else if (!m_deviceWait.isValid())
            m_deviceWait.start();
        if (stopping())
            break;
        const BootloaderDialogue::Command command = dialogue->command();
        if (command.step == Step::Block) {
            // Blocks go out in order, so a block at or below the highest one
            // sent so far is a repetition.
            ++m_transfer.blocksSent;
            if (dialogue->blockIndex() < m_highestBlockSent)
                ++m_transfer.blocksRepeated;
            m_highestBlockSent = qMax(m_highestBlockSent, dialogue->blockIndex() + 1);
        }
        sendRaw(command.bytes);
        if (!self)
            return;
        const QByteArray answer = collectAnswer(dialogue);
        if (!self)
            return;
        if (stopping())
            break;
        dialogue->answer(answer);
        if (command.step == Step::Handshake && BootloaderDialogue::matches(answer, "Ok"))
            m_applicationStopped = true;
        if (!dispatch(dialogue))
            return;
    }
    // stopping() reports, and its receivers may delete us too.
    if (!self)
        return;
    m_deviceWait.invalidate();
    if (mapsGpio)
        m_gpio.reset();
}

bool Bootloader::dispatch(BootloaderDialogue *dialogue)
{
    const QList<BootloaderDialogue::Report> reports = dialogue->takeReports();
    const QPointer<Bootloader> self(this);
    for (const BootloaderDialogue::Report &report : reports) {
        if (!self)
            return false;
        switch (report.kind) {
        case BootloaderDialogue::Report::Info:
            emit infoLoader(report.text);
            break;
        case BootloaderDialogue::Report::Error:
            emit errorLoader(report.text);
            break;
        case BootloaderDialogue::Report::Progress:
            emit loaderProgressChanged(report.percent);
            break;
        case BootloaderDialogue::Report::Restart:
            emit restart();
            break;
        case BootloaderDialogue::Report::Finished:
            emit loaderFinished();
            break;
        }
    }
    return !self.isNull();
}

QByteArray Bootloader::collectAnswer(const BootloaderDialogue *dialogue)
{
    const BootloaderDialogue::Command command = dialogue->command();
    const QPointer<Bootloader> self(this);
    QElapsedTimer stopwatch;
    stopwatch.start();
    // A loader may send its answer in pieces: wait for the first byte, then
    // for the rest until the answer is whole or the step's time is up.
    if (!waitUntil(command.waitMs, [this] { return m_port->bytesAvailable() > 0; }))
        return QByteArray();
    const qint64 window = command.settleMs < 0 ? command.waitMs - stopwatch.elapsed()
                                               : command.settleMs;
    waitUntil(int(qMax<qint64>(0, window)),
              [this, &command] { return m_port->bytesAvailable() >= command.answerSize; });
    if (!self)
        return QByteArray();
    return m_port->read(command.answerSize);
}

bool Bootloader::sendRaw(const QByteArray &data)
{
    Session session(this);
    if (!switchTransmitter(true))
        return false;
    delay(SendSettleMs);
    if (!session.alive())
        return false; // the destructor switched the transmitter off
    if (stopping()) {
        if (session.alive())
            switchTransmitter(false);
        return false;
    }
    // Bytes left from an earlier answer (a late or overlong one) would be
    // taken for the start of the answer to this command and shift every
    // answer after it.
    m_port->clear(QSerialPort::Input);
    m_port->readAll();
    m_port->write(data);
    m_port->flush();
    const bool written =
            waitUntil(SendDrainMs, [this] { return m_port->bytesToWrite() == 0; });
    if (!session.alive())
        return false;
    switchTransmitter(false);
    return written;
}

bool Bootloader::switchTransmitter(bool transmit)
{
    if (!m_gpio) {
        QString error;
        if (transmit ? transmitterOn(&error) : transmitterOff(&error))
            return true;
        qCDebug(lcBootloader) << "transceiver not switched:" << error;
        return false;
    }
    // What transmitterOn() and transmitterOff() do, on the mapping held.
    if (transmit)
        m_gpio->setPinMode(TransmitterPin, GpioRegisters::Output);
    m_gpio->writePin(TransmitterPin, transmit ? 1 : 0);
    return true;
}

QString Bootloader::gpioError()
{
    const GpioRegisters gpio;
    return gpio.isValid() ? QString() : withHint(gpio.errorString());
}

QString Bootloader::withHint(const QString &gpioError)
{
    return tr("%1 (%2)").arg(gpioError, GpioRegisters::deviceHint());
}

void Bootloader::delay(int ms)
{
    Session session(this);
    waitUntil(ms, nullptr);
}

QByteArray Bootloader::programBlock(const QByteArray &imageBytes)
{
    return BootloaderDialogue::programBlock(imageBytes);
}

bool Bootloader::waitUntil(int ms, const std::function<bool()> &done)
{
    const QPointer<Bootloader> self(this);
    // The timer only wakes the dispatcher; the clock decides when the wait is over.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    QElapsedTimer stopwatch;
    stopwatch.start();
    for (;;) {
        if (!self || stopping())
            return false;
        if (done && done())
            return true;
        qint64 left = ms - stopwatch.elapsed();
        if (left <= 0)
            return false;
        if (m_deviceWait.isValid() && m_deviceDeadline != Unlimited)
            left = qMin(left, qMax<qint64>(1, m_deviceDeadline - m_deviceWait.elapsed()));
        wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

bool Bootloader::stopping()
{
    if (m_stopped)
        return true;
    // stop() reports last, and a receiver may delete us: nothing is read after it.
    if (m_cancelRequested) {
        stop(Cancelled, tr("Loading cancelled"));
    } else if (m_deviceWait.isValid() && m_deviceDeadline != Unlimited
               && m_deviceWait.hasExpired(m_deviceDeadline)) {
        stop(Failed, tr("No device answered within %1 ms").arg(m_deviceDeadline));
    } else {
        return false;
    }
    return true;
}

void Bootloader::stop(Result result, const QString &message)
{
    qCDebug(lcBootloader) << "load stopped:" << message;
    m_stopped = true;
    m_result = result;
    m_deviceWait.invalidate();
    emit errorLoader(message);
}

void Bootloader::processEvents()
{
    QCoreApplication::processEvents();
}
