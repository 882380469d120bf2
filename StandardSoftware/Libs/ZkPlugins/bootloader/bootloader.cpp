#include "bootloader.h"

#include "commondriver.h"
#include "cvireoprotocolpc.h"
#include "gpioregisters.h"
#include "zkrs485iointerface.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QThread>

Q_LOGGING_CATEGORY(lcBootloader, "zk.bootloader", QtWarningMsg)

namespace {
constexpr quint8 BroadcastAddress = 255;
constexpr int BlockFill = 0xFF;
constexpr int SendSettleMs = 5;
constexpr int SendDrainMs = 5;
constexpr int OpenSettleMs = 10;
constexpr int HandshakeWaitMs = 2000;
constexpr int InfoWaitMs = 2000;
constexpr int InfoSettleMs = 100;
constexpr int InfoMaxSize = 128;
constexpr int ResetWaitMs = 100;
constexpr int DeleteWaitMs = 5000;
constexpr int BlockWaitMs = 5000;
constexpr int BlockSettleMs = 5;
constexpr int StartWaitMs = 1000;
constexpr int AnswerSize = 2;
// Serial waits are cut into slices so that events, and with them cancel(),
// are served while the loader takes its time.
constexpr int WaitSliceMs = 20;
} // namespace

/*!
 * Marks a load, or a step called on its own, as running: cancel() and the
 * limits apply to it, and stop state left from an earlier one is cleared.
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
        if (m_outermost)
            m_loader->m_running = false;
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

private:
    Bootloader *m_loader;
    bool m_outermost;
};

Bootloader::Bootloader(QObject *parent)
    : QObject(parent)
    , m_port(new QSerialPort(this))
{
}

Bootloader::~Bootloader() = default;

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

Bootloader::Result Bootloader::result() const
{
    return m_result;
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
    m_applicationStarted = false;
    m_restarts = 0;
    m_result = NotLoaded;

    const auto finish = [this](bool closePort) {
        if (closePort)
            m_port->close();
        if (m_result == NotLoaded)
            m_result = m_applicationStarted ? Started : Failed;
        emit loaderFinished();
    };

    if (m_portName.isEmpty()) {
        emit errorLoader(tr("PortName is not setted"));
        return finish(false);
    }
    if (!QFile::exists(fileName)) {
        emit errorLoader(tr("Can't find file: %1").arg(fileName));
        return finish(false);
    }
    if (!m_waitForDevice)
        sendEnterBootloader();
    delay(OpenSettleMs);
    if (stopping())
        return finish(false);

    if (!openPort()) {
        // openPort() has reported and finished.
        m_result = Failed;
        return;
    }
    if (!initialize()) {
        if (stopping())
            return finish(true);
        m_port->close();
        m_result = Failed;
        return;
    }
    const QString info = readLoaderInfo();
    if (stopping())
        return finish(true);
    emit infoLoader(QStringLiteral("Info: %1").arg(info));

    for (;;) {
        erase();
        if (stopping())
            return finish(true);
        const ProgramOutcome outcome = program(fileName);
        if (outcome == ProgramOutcome::Written)
            break;
        if (outcome == ProgramOutcome::FileError) {
            // program() has reported and finished.
            m_port->close();
            m_result = Failed;
            return;
        }
        if (outcome == ProgramOutcome::Stopped)
            return finish(true);
    }
    startApplication();
    finish(true);
}

void Bootloader::sendEnterBootloader()
{
    auto *driver = new CommonDriver;
    driver->setAddress(BroadcastAddress);
    auto *link = new zkRs485IOInterface;
    link->setPortName(m_portName);
    driver->setIOInterface(link);
    driver->enterBootloader()->execute();
    // The link closes its port, which the dialogue opens next.
    delete link;
    delete driver;
}

bool Bootloader::openPort()
{
    Session session(this);
    emit infoLoader(QStringLiteral("Opening Serial Port"));
    processEvents();
    m_port->setPortName(m_portName);
    m_port->setBaudRate(BaudRate, QSerialPort::AllDirections);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    if (m_port->isOpen() || m_port->open(QIODevice::ReadWrite))
        return true;
    emit errorLoader(tr("Error at opening serialPort: %1").arg(int(m_port->error())));
    emit loaderFinished();
    return false;
}

bool Bootloader::initialize()
{
    Session session(this);
    emit infoLoader(QStringLiteral("Initialization Bootloader"));
    if (m_waitForDevice) {
        emit infoLoader(QStringLiteral("Please connect device to the ControlUnit"));
        m_deviceWait.start();
    }
    processEvents();
    for (;;) {
        sendRaw("Init");
        const bool answered = waitForData(HandshakeWaitMs);
        if (stopping()) {
            m_deviceWait.invalidate();
            return false;
        }
        if (!answered && !m_waitForDevice) {
            emit errorLoader(tr("No any answer from device"));
            emit loaderFinished();
            return false;
        }
        if (matches(readAnswer(AnswerSize), "Ok")) {
            m_deviceWait.invalidate();
            return true;
        }
        if (!m_waitForDevice) {
            emit errorLoader(tr("Wrong answer from Bootloader"));
            emit loaderFinished();
            return false;
        }
    }
}

QString Bootloader::readLoaderInfo()
{
    Session session(this);
    emit infoLoader(QStringLiteral("Getting bootloader info"));
    processEvents();
    sendRaw("G");
    if (!waitForData(InfoWaitMs)) {
        if (stopping())
            return QString();
        emit errorLoader(tr("No any answer from device"));
        emit loaderFinished();
        return QString();
    }
    delay(InfoSettleMs);
    if (stopping())
        return QString();
    const QByteArray info = readAnswer(InfoMaxSize);
    if (info.isEmpty()) {
        emit errorLoader(tr("Wrong answer from Bootloader"));
        emit loaderFinished();
        return QString();
    }
    return QString::fromUtf8(info);
}

void Bootloader::erase()
{
    Session session(this);
    emit infoLoader(QStringLiteral("Reset pointer to the program memory"));
    processEvents();
    for (int requests = 0;;) {
        if (m_maxResetRequests != Unlimited && requests >= m_maxResetRequests) {
            stop(Failed, tr("Bootloader did not confirm the reset of the program memory pointer "
                            "after %1 requests")
                                 .arg(requests));
            return;
        }
        ++requests;
        sendRaw("C");
        const bool answered = waitForData(ResetWaitMs);
        if (stopping())
            return;
        if (answered && matches(readAnswer(AnswerSize), "Ok"))
            break;
    }

    emit infoLoader(QStringLiteral("Delete Old Program (it may take up to 5 seconds)"));
    processEvents();
    sendRaw("D");
    if (!waitForData(DeleteWaitMs)) {
        if (stopping())
            return;
        emit errorLoader(tr(""));
        emit errorLoader(tr("Error! No any answer from Bootloader"));
        emit loaderFinished();
        return;
    }
    const QByteArray answer = readAnswer(AnswerSize);
    emit infoLoader(QString::fromUtf8(answer));
    if (!matches(answer, "Ok")) {
        emit errorLoader(tr(""));
        emit errorLoader(tr("Error! Wrong answer from Bootloaser"));
        emit loaderFinished();
    }
}

bool Bootloader::programImage(const QString &fileName)
{
    Session session(this);
    return program(fileName) == ProgramOutcome::Written;
}

Bootloader::ProgramOutcome Bootloader::program(const QString &fileName)
{
    processEvents();
    emit infoLoader(QStringLiteral("Start programming device"));

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        emit errorLoader(tr("Can't open *.bin file"));
        emit loaderFinished();
        return ProgramOutcome::FileError;
    }
    const qint64 total = file.size();
    qint64 sent = 0;
    QByteArray imageBytes;
    QByteArray block;
    bool resend = false;

    while (!file.atEnd()) {
        processEvents();
        if (stopping())
            return ProgramOutcome::Stopped;
        if (!resend) {
            imageBytes = file.read(BlockSize);
            block = programBlock(imageBytes);
        }
        resend = false;

        sendRaw(block);
        bool fatal = !waitForData(BlockWaitMs);
        if (stopping())
            return ProgramOutcome::Stopped;
        QByteArray answer;
        if (!fatal) {
            delay(BlockSettleMs);
            if (stopping())
                return ProgramOutcome::Stopped;
            answer = readAnswer(AnswerSize);
            fatal = answer.size() < AnswerSize;
        }
        if (!fatal && answer.startsWith("Er")) {
            emit infoLoader(QStringLiteral("Packet error, try send packet again"));
            resend = true;
            continue;
        }
        if (!fatal && answer.startsWith("Ok")) {
            sent += imageBytes.size();
            emit loaderProgressChanged(int(sent * 100.0 / total));
            continue;
        }

        file.close();
        emit errorLoader(tr(""));
        if (m_maxRestarts != Unlimited && m_restarts >= m_maxRestarts) {
            stop(Failed, tr("Programming failed %1 times, giving up").arg(m_restarts + 1));
            return ProgramOutcome::Stopped;
        }
        ++m_restarts;
        emit errorLoader(tr("Fatal error. Bootloader will be start again"));
        emit infoLoader(tr("Restart bootloader"));
        emit restart();
        return ProgramOutcome::Restart;
    }
    emit loaderProgressChanged(100);
    return ProgramOutcome::Written;
}

void Bootloader::startApplication()
{
    Session session(this);
    emit infoLoader(QStringLiteral("Start Application"));
    processEvents();
    sendRaw("S");
    if (!waitForData(StartWaitMs)) {
        if (stopping())
            return;
        emit errorLoader(tr("No any answer from Bootloader"));
        emit loaderFinished();
        return;
    }
    if (!matches(readAnswer(AnswerSize), "Ok")) {
        emit errorLoader(tr("Wrong answer from Bootloader"));
        emit loaderFinished();
        return;
    }
    m_applicationStarted = true;
}

bool Bootloader::sendRaw(const QByteArray &data)
{
    Session session(this);
    transmitterOn();
    delay(SendSettleMs);
    if (stopping()) {
        transmitterOff();
        return false;
    }
    m_port->write(data);
    m_port->flush();
    const bool written = m_port->bytesToWrite() == 0 || m_port->waitForBytesWritten(SendDrainMs);
    transmitterOff();
    return written;
}

void Bootloader::delay(int ms)
{
    Session session(this);
    QElapsedTimer stopwatch;
    stopwatch.start();
    while (stopwatch.elapsed() < ms && !stopping()) {
        QCoreApplication::processEvents();
        QThread::usleep(200); // no need to spin at full speed
    }
}

QByteArray Bootloader::programBlock(const QByteArray &imageBytes)
{
    QByteArray block;
    block.reserve(BlockFrameSize);
    block.append('P');
    block.append(imageBytes.left(BlockSize));
    block.append(BlockSize + 1 - block.size(), char(BlockFill));
    const quint32 crc = cVireoProtocolPC::crc32stm32(
            reinterpret_cast<unsigned char *>(block.data() + 1), BlockSize, true);
    for (int shift = 0; shift < 32; shift += 8)
        block.append(char((crc >> shift) & 0xFF));
    return block;
}

bool Bootloader::waitForData(int ms)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    for (;;) {
        if (stopping())
            return false;
        // Events processed earlier may already have pulled the answer in.
        if (m_port->bytesAvailable() > 0)
            return true;
        const qint64 left = ms - stopwatch.elapsed();
        if (left <= 0)
            return false;
        if (m_port->waitForReadyRead(int(qMin<qint64>(left, WaitSliceMs))))
            return true;
        QCoreApplication::processEvents();
    }
}

bool Bootloader::stopping()
{
    if (m_stopped)
        return true;
    if (m_cancelRequested) {
        stop(Cancelled, tr("Loading cancelled"));
    } else if (m_deviceWait.isValid() && m_deviceDeadline != Unlimited
               && m_deviceWait.hasExpired(m_deviceDeadline)) {
        stop(Failed, tr("No device answered within %1 ms").arg(m_deviceDeadline));
    }
    return m_stopped;
}

void Bootloader::stop(Result result, const QString &message)
{
    qCDebug(lcBootloader) << "load stopped:" << message;
    m_stopped = true;
    m_result = result;
    m_deviceWait.invalidate();
    emit errorLoader(message);
}

QByteArray Bootloader::readAnswer(qint64 maxSize)
{
    return m_port->read(maxSize);
}

bool Bootloader::matches(const QByteArray &answer, const char *text)
{
    return answer.size() == AnswerSize && answer.startsWith(text);
}

void Bootloader::processEvents()
{
    QCoreApplication::processEvents();
}
