#ifndef GPIOREGISTERS_H
#define GPIOREGISTERS_H

#include "zkplugins_export.h"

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
 * A failure (no device, a mapping refused) never ends the process: the
 * object is then not valid, its register accesses do nothing (reads give 0),
 * and errorString() says what failed in the perror form. A library inside a
 * panel, a device server or an interpreter must let its caller decide; the
 * console tools print the message and end themselves.
 */
class ZKPLUGINS_EXPORT GpioRegisters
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

    //! The block is mapped: register accesses reach it.
    bool isValid() const { return m_registers != nullptr; }
    /*!
     * Why the block is not mapped, in the perror form: what failed, a colon, a
     * space and the system's error text, e.g. "can't open /dev/gpiomem: No
     * such file or directory". Empty while valid.
     */
    QString errorString() const { return m_errorString; }
    //! Where to point ZK_GPIO_DEVICE on a machine without GPIO memory: for messages to people.
    static QString deviceHint();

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
    void fail(const QString &what, int error);

    volatile uint32_t *m_registers = nullptr;
    QString m_errorString;
};

//! The transceiver's direction pin: high transmits, low receives.
constexpr unsigned TransmitterPin = 24;

//! Makes GPIO 24 an output and drives it high: the transceiver transmits.
//! False, with GpioRegisters::errorString() in \a error, when the block cannot be mapped.
ZKPLUGINS_EXPORT bool transmitterOn(QString *error = nullptr);
//! Drives GPIO 24 low: the transceiver receives. The pin mode is left alone.
//! False, with GpioRegisters::errorString() in \a error, when the block cannot be mapped.
ZKPLUGINS_EXPORT bool transmitterOff(QString *error = nullptr);

#endif // GPIOREGISTERS_H
