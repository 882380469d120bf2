#ifndef BOOTLOADER_H
#define BOOTLOADER_H

#include "zkplugins_export.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class BootloaderDialogue;
class GpioRegisters;

class QSerialPort;

/*!
 * Loads a firmware image into a module over the RS485 bus.
 *
 * loadFirmware() commands the modules into their loader (command 11 to bus
 * address 255), then takes the serial port over and conducts the loader's
 * text dialogue: "Init" handshake, "G" information, "C" and "D" to erase,
 * 133-byte "P" blocks with an STM32 CRC each, and "S" to start the new
 * application. It runs synchronously and reports through the signals; events
 * are processed while it waits, so cancel() can end a load from a slot. A slot
 * or a timer may also delete the loader: the load then ends at once, sends
 * nothing more and leaves the transceiver receiving.
 *
 * The image is read and checked (a regular, readable, non-empty file of at
 * most maxImageSize() bytes) before anything goes to the bus, and programmed
 * from memory. What each answer means is decided by BootloaderDialogue; this
 * class moves its commands and answers over the serial port. Every wait sleeps
 * in the event dispatcher.
 *
 * Repetitions that wait for the loader are bounded: the "C" requests of one
 * erase (maxResetRequests()), the "Er" answers to one block (maxBlockErrors()),
 * the erase-and-program restarts after fatal block failures (maxRestarts())
 * and, with waitForDevice(), the handshake by cancel() and an optional
 * deviceDeadline(). A limit or a cancel reports through errorLoader() and ends
 * the load with loaderFinished().
 *
 * A transceiver that cannot be switched (no GPIO memory, a mapping refused)
 * fails the load the same way, with the system's message and where to point
 * ZK_GPIO_DEVICE, before anything is sent; the process goes on.
 */
class ZKPLUGINS_EXPORT Bootloader : public QObject
{
    Q_OBJECT
public:
    // The dialogue's own figures (checked against it where both are known).
    static constexpr qint32 BaudRate = 500000;
    static constexpr int BlockSize = 128;
    static constexpr int BlockFrameSize = 1 + BlockSize + 4; // 'P', image bytes, CRC
    static constexpr int Unlimited = -1;
    static constexpr int DefaultMaxResetRequests = 50;
    static constexpr int DefaultMaxBlockErrors = 10;
    static constexpr int DefaultMaxRestarts = 5;
    //! Larger than the program flash of any module: a bigger file is not an image.
    static constexpr qint64 DefaultMaxImageSize = 1024 * 1024;

    enum Result {
        NotLoaded, //!< no load has run yet, or one is running
        Started,   //!< the image was written and the application answered "Ok"
        Failed,
        Cancelled
    };
    Q_ENUM(Result)

    explicit Bootloader(QObject *parent = nullptr);
    ~Bootloader() override;

    QString portName() const;
    void setPortName(const QString &name);
    bool waitForDevice() const;
    void setWaitForDevice(bool wait);

    //! "C" requests sent in one erase before giving up; at least 1, or Unlimited.
    int maxResetRequests() const;
    void setMaxResetRequests(int requests);
    //! "Er" answers to one block, the last of which counts as a fatal block failure; at least 1, or Unlimited.
    int maxBlockErrors() const;
    void setMaxBlockErrors(int errors);
    //! New erase-and-program attempts after fatal block failures; 0 or more, or Unlimited.
    int maxRestarts() const;
    void setMaxRestarts(int restarts);
    //! With waitForDevice(): how long to repeat the handshake, in ms; Unlimited (default) waits until cancel().
    int deviceDeadline() const;
    void setDeviceDeadline(int ms);

    //! Images larger than this many bytes are refused; at least 1.
    qint64 maxImageSize() const;
    void setMaxImageSize(qint64 bytes);

    //! What the last load (or the one running) moved to the module.
    struct Transfer
    {
        qint64 imageBytes = 0; //!< the image's size; 0 when it was not read
        int blocks = 0;        //!< the image's program blocks
        int blocksWritten = 0; //!< acknowledged in the last erase-and-program attempt
        int blocksSent = 0;    //!< every block sent, repetitions counted
        int blocksRepeated = 0; //!< sent again after "Er", garbage, silence or a restart
    };

    //! How the last load ended.
    Result result() const;
    Transfer lastTransfer() const { return m_transfer; }
    /*!
     * The last load reached the modules: command 11 went out, or a loader
     * answered the handshake. Unless it ended Started, a module then runs no
     * application until a load completes.
     */
    bool applicationStopped() const;

    //! The whole load; the outcome is reported by the signals and result().
    void loadFirmware(const QString &fileName);

    void sendEnterBootloader();
    bool openPort();
    bool initialize();
    QString readLoaderInfo();
    void erase();
    bool programImage(const QString &fileName);
    void startApplication();

    //! Writes \a data with the transceiver switched to transmit; false when
    //! the bytes were not all written within 5 ms, the load was stopped or
    //! the transceiver could not be switched (nothing is written then).
    bool sendRaw(const QByteArray &data);
    //! Processes events until \a ms milliseconds have passed or the load stops.
    void delay(int ms);

    //! The 133-byte program block for up to 128 \a imageBytes.
    static QByteArray programBlock(const QByteArray &imageBytes);

    /*!
     * Reads \a fileName into \a image if it is a regular, readable, non-empty
     * file of at most maxImageSize() bytes; otherwise reports why through
     * errorLoader() and returns false.
     */
    bool readImage(const QString &fileName, QByteArray *image);

public slots:
    //! Ends a running load at its next wait; does nothing between loads.
    void cancel();

signals:
    void loaderProgressChanged(int percent);
    void loaderFinished();
    void restart();
    void infoLoader(const QString &text);
    void errorLoader(const QString &text);

private:
    class Session;

    bool portOpens();
    //! False when the GPIO block cannot be mapped: nothing was switched.
    bool switchTransmitter(bool transmit);
    //! Why the transceiver cannot be switched, with a hint; empty when it can.
    static QString gpioError();
    static QString withHint(const QString &gpioError);
    QString portError() const;
    //! Runs \a dialogue over the port until it ends or the load stops.
    void run(BootloaderDialogue *dialogue);
    //! Emits what \a dialogue has to report, in order; false once a receiver deleted the loader.
    bool dispatch(BootloaderDialogue *dialogue);
    //! The answer to the command \a dialogue sent last.
    QByteArray collectAnswer(const BootloaderDialogue *dialogue);
    //! Sleeps in the event dispatcher until \a done holds, \a ms pass or the load stops.
    bool waitUntil(int ms, const std::function<bool()> &done);
    bool stopping();
    void stop(Result result, const QString &message);
    void processEvents();

    QString m_portName;
    QSerialPort *m_port;
    // Mapped while a dialogue runs: two mappings per block would cost more
    // than the whole rest of the transfer.
    std::unique_ptr<GpioRegisters> m_gpio;
    bool m_waitForDevice = false;
    int m_maxResetRequests = DefaultMaxResetRequests;
    int m_maxBlockErrors = DefaultMaxBlockErrors;
    int m_maxRestarts = DefaultMaxRestarts;
    qint64 m_maxImageSize = DefaultMaxImageSize;
    int m_deviceDeadline = Unlimited;

    Result m_result = NotLoaded;
    Transfer m_transfer;
    int m_highestBlockSent = 0; // blocks 0 to this one less went out at least once
    bool m_running = false;
    bool m_cancelRequested = false;
    bool m_stopped = false;
    bool m_applicationStopped = false;
    QElapsedTimer m_deviceWait; // valid while the handshake waits for a device
};

#endif // BOOTLOADER_H
