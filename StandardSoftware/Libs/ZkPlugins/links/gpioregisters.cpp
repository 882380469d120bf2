#include "gpioregisters.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcGpio, "zk.links.gpio", QtWarningMsg)

namespace {

QString configuredPath;
off_t configuredOffset = -1;

} // namespace

void GpioRegisters::setDevicePath(const QString &path)
{
    configuredPath = path;
}

QString GpioRegisters::devicePath()
{
    if (!configuredPath.isEmpty())
        return configuredPath;
    const QString fromEnvironment = qEnvironmentVariable("ZK_GPIO_DEVICE");
    return fromEnvironment.isEmpty() ? QString::fromLatin1(DefaultDevicePath) : fromEnvironment;
}

void GpioRegisters::setMapOffset(off_t offset)
{
    configuredOffset = offset;
}

off_t GpioRegisters::mapOffset()
{
    if (configuredOffset >= 0)
        return configuredOffset;
    const QByteArray fromEnvironment = qgetenv("ZK_GPIO_OFFSET");
    if (!fromEnvironment.isEmpty()) {
        bool ok = false;
        const qlonglong offset = fromEnvironment.toLongLong(&ok, 0); // 0x... or decimal
        if (ok && offset >= 0)
            return off_t(offset);
        qCWarning(lcGpio) << "ignoring ZK_GPIO_OFFSET" << fromEnvironment;
    }
    return DefaultMapOffset;
}

QString GpioRegisters::deviceHint()
{
    return QStringLiteral("without GPIO memory (a PC, zk-sim --pty), point ZK_GPIO_DEVICE at a "
                          "register file of 4096 bytes and set ZK_GPIO_OFFSET=0");
}

void GpioRegisters::fail(const QString &what, int error)
{
    // The perror form, as a console tool prints it; qt_error_string() is the
    // thread-safe strerror (a loader and a bus may map from two threads).
    m_errorString = what + QStringLiteral(": ") + qt_error_string(error);
    qCDebug(lcGpio) << m_errorString;
}

GpioRegisters::GpioRegisters()
{
    const QString pathName = devicePath();
    const QByteArray path = QFile::encodeName(pathName);
    const off_t offset = mapOffset();
    const int fd = ::open(path.constData(), O_RDWR | O_SYNC);
    if (fd < 0) {
        fail(QStringLiteral("can't open ") + pathName, errno);
        return;
    }

    // A plain file standing in for the block must cover the mapping, or the
    // first register access would end the process with SIGBUS instead.
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size < offset + off_t(MapLength)) {
        ::close(fd);
        fail(QStringLiteral("mmap error"), ENXIO);
        return;
    }
    // Read and write only: the register block holds no code, so it is never
    // mapped executable.
    void *block = ::mmap(nullptr, MapLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd,
                         offset);
    if (block == MAP_FAILED) {
        const int mmapError = errno;
        ::close(fd);
        fail(QStringLiteral("mmap error"), mmapError);
        return;
    }
    if (::close(fd) < 0) {
        const int closeError = errno;
        ::munmap(block, MapLength);
        fail(QStringLiteral("couldn't close %1 file descriptor").arg(pathName), closeError);
        return;
    }
    m_registers = static_cast<volatile uint32_t *>(block);
}

GpioRegisters::~GpioRegisters()
{
    // Nothing a caller could do about it: the mapping of a valid block goes
    // with the process at the latest.
    if (m_registers && ::munmap(const_cast<uint32_t *>(m_registers), MapLength) < 0)
        qCWarning(lcGpio) << "munmap (gpio) failed:" << qt_error_string(errno);
}

void GpioRegisters::readRegister(unsigned index, uint32_t *value)
{
    if (!value)
        return;
    *value = m_registers && index < WordCount ? m_registers[index] : 0;
}

void GpioRegisters::writeRegister(unsigned index, int value)
{
    if (m_registers && index < WordCount)
        m_registers[index] = uint32_t(value);
}
void GpioRegisters::setPinMode(unsigned pin, const int &mode)
{
    if (pin >= 40)
        return;
    const unsigned index = GPFSEL0 + pin / 10;
    const unsigned shift = (pin % 10) * 3;
    uint32_t value = 0;
    readRegister(index, &value);
    writeRegister(index, int(value & ~(7u << shift)));
    if (mode == Output) {
        readRegister(index, &value);
        writeRegister(index, int(value | (1u << shift)));
    }
}

bool GpioRegisters::readPin(unsigned pin)
{
    if (pin >= 32)
        return false;
    uint32_t levels = 0;
    readRegister(GPLEV0, &levels);
    return levels & (1u << pin);
}

void GpioRegisters::writePin(unsigned pin, const int &value)
{
    if (pin >= 32)
        return;
    // GPSET0/GPCLR0 act only on bits written as 1, so other pins keep their level.
    writeRegister(value == 1 ? GPSET0 : GPCLR0, int(1u << pin));
}

namespace {

bool reportFailure(const GpioRegisters &gpio, QString *error)
{
    if (gpio.isValid())
        return false;
    if (error)
        *error = gpio.errorString();
    return true;
}

} // namespace

bool transmitterOn(QString *error)
{
    GpioRegisters gpio;
    if (reportFailure(gpio, error))
        return false;
    gpio.setPinMode(TransmitterPin, GpioRegisters::Output);
    gpio.writePin(TransmitterPin, 1);
    return true;
}

bool transmitterOff(QString *error)
{
    GpioRegisters gpio;
    if (reportFailure(gpio, error))
        return false;
    gpio.writePin(TransmitterPin, 0);
    return true;
}
