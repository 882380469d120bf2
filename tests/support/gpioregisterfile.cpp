/*
 * Backs a temporary register file with positioned reads and writes, and swaps the GPIO environment
 * variables in and out. The original values are saved once and put back by the destructor.
 */
#include "gpioregisterfile.h"

#include <unistd.h>

GpioRegisterFile::GpioRegisterFile()
{
    // Valid only if open, the full zero write and the flush all succeed, so the file is already a
    // page long when mapped.
    m_valid = m_file.open() && m_file.write(QByteArray(Size, '\0')) == Size && m_file.flush();
}

GpioRegisterFile::~GpioRegisterFile()
{
    // Without install() the environment was never touched, so there is nothing to restore.
    if (!m_installed)
        return;
    if (m_oldDevice.isNull())
        qunsetenv("ZK_GPIO_DEVICE");
    else
        qputenv("ZK_GPIO_DEVICE", m_oldDevice);
    if (m_oldOffset.isNull())
        qunsetenv("ZK_GPIO_OFFSET");
    else
        qputenv("ZK_GPIO_OFFSET", m_oldOffset);
}

void GpioRegisterFile::install()
{
    if (!m_installed) {
        // Saved only on the first install(), so a repeated call cannot record this file's own path
        // as the old value; a null array stands for unset.
        m_oldDevice = qEnvironmentVariableIsSet("ZK_GPIO_DEVICE") ? qgetenv("ZK_GPIO_DEVICE")
                                                                   : QByteArray();
        m_oldOffset = qEnvironmentVariableIsSet("ZK_GPIO_OFFSET") ? qgetenv("ZK_GPIO_OFFSET")
                                                                   : QByteArray();
        m_installed = true;
    }
    qputenv("ZK_GPIO_DEVICE", m_file.fileName().toLocal8Bit());
    qputenv("ZK_GPIO_OFFSET", "0");
}

uint32_t GpioRegisterFile::word(unsigned index) const
{
    // pread sees the page cache the mapping writes into; the file position
    // is left alone.
    uint32_t value = 0;
    // Word 7 is read from byte 28. A short read yields 0.
    if (::pread(m_file.handle(), &value, sizeof value, off_t(index * sizeof value)) != sizeof value)
        return 0;
    return value;
}

void GpioRegisterFile::setWord(unsigned index, uint32_t value)
{
    ::pwrite(m_file.handle(), &value, sizeof value, off_t(index * sizeof value));
}

void GpioRegisterFile::clear()
{
    const QByteArray zeros(Size, '\0');
    ::pwrite(m_file.handle(), zeros.constData(), size_t(zeros.size()), 0);
}
