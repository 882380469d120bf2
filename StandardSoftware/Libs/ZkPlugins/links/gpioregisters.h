#ifndef GPIOREGISTERS_H
#define GPIOREGISTERS_H

#include <QString>

#include <cstdint>
#include <sys/types.h>

/*!
 * The GPIO register block of a BCM2835-family board, mapped from the GPIO
 * memory device for the lifetime of the object.
 *
 * The device and the mapping offset default to "/dev/gpiomem" at 0x3F200000.
 * ZK_GPIO_DEVICE and ZK_GPIO_OFFSET in the environment override the defaults,
 * and setDevicePath() / setMapOffset() override both, so that a plain file can
 * stand in for the block where there is no GPIO hardware.
 *
 * Every failure prints the system error in the perror form and ends the
 * process with exit code 1: a transceiver that cannot be switched leaves the
 * bus unusable.
 */
class GpioRegisters
{
public:
    enum Register : unsigned {
        GPFSEL0 = 0,
        GPFSEL1 = 1,
        GPFSEL2 = 2,
        GPFSEL3 = 3,
        GPSET0 = 7,
        GPCLR0 = 10,
        GPLEV0 = 13
    };
    enum PinMode { Input = 0, Output = 1 };

    static constexpr std::size_t MapLength = 180;
    static constexpr unsigned WordCount = MapLength / sizeof(uint32_t);
    static constexpr const char *DefaultDevicePath = "/dev/gpiomem";
    static constexpr off_t DefaultMapOffset = 0x3F200000;

    GpioRegisters();
    ~GpioRegisters();

    GpioRegisters(const GpioRegisters &) = delete;
    GpioRegisters &operator=(const GpioRegisters &) = delete;

    //! Indexes beyond the mapped block read as 0 and are not written.
    void readRegister(unsigned index, uint32_t *value);
    void writeRegister(unsigned index, int value);
    //! Mode 1 makes the pin an output, anything else an input; pins 40 and up are ignored.
    void setPinMode(unsigned pin, const int &mode);
    //! Bank 0 only: pins 0 to 31.
    bool readPin(unsigned pin);
    //! Value 1 drives the pin high, anything else low; bank 0 only.
    void writePin(unsigned pin, const int &value);

    //! An empty path returns to the environment or the default.
    static void setDevicePath(const QString &path);
    static QString devicePath();
    //! A negative offset returns to the environment or the default.
    static void setMapOffset(off_t offset);
    static off_t mapOffset();

private:
    volatile uint32_t *m_registers = nullptr;
};

//! The transceiver's direction pin: high transmits, low receives.
constexpr unsigned TransmitterPin = 24;

//! Makes GPIO 24 an output and drives it high: the transceiver transmits.
void transmitterOn();
//! Drives GPIO 24 low: the transceiver receives. The pin mode is left alone.
void transmitterOff();

#endif // GPIOREGISTERS_H
