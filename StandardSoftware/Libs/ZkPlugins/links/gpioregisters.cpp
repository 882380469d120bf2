#include "gpioregisters.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcGpio, "zk.links.gpio", QtWarningMsg)

namespace {

QString configuredPath;
off_t configuredOffset = -1;

[[noreturn]] void fail(const QByteArray &prefix)
{
    std::perror(prefix.constData());
    std::exit(1);
}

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

GpioRegisters::GpioRegisters()
{
    const QByteArray path = QFile::encodeName(devicePath());
    const off_t offset = mapOffset();
    const int fd = ::open(path.constData(), O_RDWR | O_SYNC);
    if (fd < 0)
        fail("can't open " + path);

    // A plain file standing in for the block must cover the mapping, or the
    // first register access would end the process with SIGBUS instead.
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size < offset + off_t(MapLength)) {
        ::close(fd);
        errno = ENXIO;
        fail("mmap error");
    }
    // Read and write only: the register block holds no code, so it is never
    // mapped executable.
    void *block = ::mmap(nullptr, MapLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd,
                         offset);
    if (block == MAP_FAILED) {
        const int mmapError = errno;
        ::close(fd);
        errno = mmapError;
        fail("mmap error");
    }
    if (::close(fd) < 0)
        fail("couldn't close " + path + " file descriptor");
    m_registers = static_cast<volatile uint32_t *>(block);
}

GpioRegisters::~GpioRegisters()
{
    if (::munmap(const_cast<uint32_t *>(m_registers), MapLength) < 0)
        fail("munmap (gpio) failed");
}

void GpioRegisters::readRegister(unsigned index, uint32_t *value)
{
    if (!value)
        return;
    *value = index < WordCount ? m_registers[index] : 0;
}

void GpioRegisters::writeRegister(unsigned index, int value)
{
    if (index < WordCount)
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

void transmitterOn()
{
    GpioRegisters gpio;
    gpio.setPinMode(TransmitterPin, GpioRegisters::Output);
    gpio.writePin(TransmitterPin, 1);
}

void transmitterOff()
{
    GpioRegisters gpio;
    gpio.writePin(TransmitterPin, 0);
}
