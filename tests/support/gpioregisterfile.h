#ifndef GPIOREGISTERFILE_H
#define GPIOREGISTERFILE_H

#include <QTemporaryFile>

#include <cstdint>

/*!
 * A temporary file standing in for the GPIO register block.
 *
 * install() points ZK_GPIO_DEVICE at it with offset 0, for this process and
 * the programs it starts; the destructor restores the previous environment.
 * The file is a page long because mappings start on page boundaries. Unlike
 * the hardware, the file keeps whatever was written last, so GPSET0 and GPCLR0
 * show the last bit pattern written to them.
 */
class GpioRegisterFile
{
public:
    static constexpr int Size = 4096;

    GpioRegisterFile();
    ~GpioRegisterFile();

    bool isValid() const { return m_valid; }
    QString path() const { return m_file.fileName(); }
    void install();

    //! Word \a index as it is in the file now.
    uint32_t word(unsigned index) const;
    void setWord(unsigned index, uint32_t value);
    //! Back to all zero.
    void clear();

private:
    QTemporaryFile m_file;
    bool m_valid = false;
    bool m_installed = false;
    QByteArray m_oldDevice;
    QByteArray m_oldOffset;
};

#endif // GPIOREGISTERFILE_H
