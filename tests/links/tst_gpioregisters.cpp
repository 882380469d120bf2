/*
 * Checks GpioRegisters register arithmetic against a GpioRegisterFile, which the file installs in
 * place of the device, by writing words before an access and reading them after. Rows cover
 * pin-mode fields, set and clear words, level reads and register indexes outside the block. They
 * also cover the transmitter helpers and how the device path and map offset are chosen from
 * setters, environment and defaults. The failure rows require a failed mapping to be reported
 * through isValid and errorString, with every later access doing nothing. main forces the C
 * locale, so the system error texts match the expected strings.
 */
#include "gpioregisterfile.h"
#include "gpioregisters.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <cstring>

// Register arithmetic on a file standing in for the GPIO block, and the
// failures, which are reported and never end the process.
class tst_GpioRegisters : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A file that could not be created would make every later word comparison meaningless, so
        // the test stops here.
        m_file.reset(new GpioRegisterFile);
        QVERIFY(m_file->isValid());
        m_file->install();
        // An empty path and an offset of -1 remove any setter override left by an earlier test.
        // The settings test shows the installed file then reaches GpioRegisters through the
        // environment variables.
        GpioRegisters::setDevicePath(QString());
        GpioRegisters::setMapOffset(-1);
    }
    void cleanup() { m_file.reset(); }

    void setPinMode_data()
    {
        QTest::addColumn<unsigned>("pin");
        QTest::addColumn<int>("mode");
        QTest::addColumn<uint>("before");
        QTest::addColumn<unsigned>("changedWord");
        QTest::addColumn<uint>("after");

        // GPFSEL2 bits 12..14 become 001, the other pins keep theirs.
        QTest::newRow("24 output") << 24u << 1 << 0xFFFFFFFFu << 2u << 0xFFFF9FFFu;
        QTest::newRow("24 input") << 24u << 0 << 0xFFFFFFFFu << 2u << 0xFFFF8FFFu;
        // Any mode other than 1 writes 000, like input.
        QTest::newRow("other modes mean input") << 24u << 7 << 0xFFFFFFFFu << 2u << 0xFFFF8FFFu;
        QTest::newRow("24 output from zero") << 24u << 1 << 0u << 2u << 0x1000u;
        // Pin 0 uses bits 0..2. Writing 001 into 0xF leaves 9, so the word becomes 0xFFFFFFF9.
        QTest::newRow("first pin") << 0u << 1 << 0xFFFFFFFFu << 0u << 0xFFFFFFF9u;
        // Pin 9 uses bits 27..29 of word 0. Its 001 is bit 27, which is 0x08000000.
        QTest::newRow("last pin of a register") << 9u << 1 << 0u << 0u << 0x08000000u;
        QTest::newRow("first pin of the next") << 10u << 1 << 0u << 1u << 0x1u;
        // Pin 39 is word 3, bits 27..29. Bits 28 and 29 are cleared and bit 27 stays set, giving
        // 0xCFFFFFFF.
        QTest::newRow("last pin") << 39u << 1 << 0xFFFFFFFFu << 3u << 0xCFFFFFFFu;
        // Pins 40 and up have no function register here: nothing changes.
        QTest::newRow("pin 45 ignored") << 45u << 1 << 0xFFFFFFFFu << 4u << 0xFFFFFFFFu;
        QTest::newRow("pin 40 ignored") << 40u << 0 << 0xFFFFFFFFu << 4u << 0xFFFFFFFFu;
    }
    void setPinMode()
    {
        QFETCH(unsigned, pin);
        QFETCH(int, mode);
        QFETCH(uint, before);
        QFETCH(unsigned, changedWord);
        QFETCH(uint, after);

        // Only the first eight words are prefilled and compared. Any write that strays outside the
        // selected word shows up as a difference from before.
        for (unsigned word = 0; word < 8; ++word)
            m_file->setWord(word, before);
        {
            // The scope ends the object's lifetime before the file is read back.
            GpioRegisters gpio;
            gpio.setPinMode(pin, mode);
        }
        for (unsigned word = 0; word < 8; ++word)
            QCOMPARE(m_file->word(word), word == changedWord ? after : before);
    }

    void writePin_data()
    {
        QTest::addColumn<unsigned>("pin");
        QTest::addColumn<int>("value");
        QTest::addColumn<uint>("set");   // word at 0x1C afterwards
        QTest::addColumn<uint>("clear"); // word at 0x28 afterwards

        QTest::newRow("24 high") << 24u << 1 << 0x1000000u << 0u;
        QTest::newRow("24 low") << 24u << 0 << 0u << 0x1000000u;
        // Any value other than 1 counts as low and goes to the clear word.
        QTest::newRow("other values mean low") << 24u << 2 << 0u << 0x1000000u;
        QTest::newRow("pin 0") << 0u << 1 << 0x1u << 0u;
        QTest::newRow("pin 31") << 31u << 0 << 0u << 0x80000000u;
        // Only pins 0..31 have a bit in these words. Pin 32 touches neither, and the loop below
        // proves that nothing else was written either.
        QTest::newRow("pin 32 ignored") << 32u << 1 << 0u << 0u;
    }
    void writePin()
    {
        QFETCH(unsigned, pin);
        QFETCH(int, value);
        QFETCH(uint, set);
        QFETCH(uint, clear);

        {
            GpioRegisters gpio;
            gpio.writePin(pin, value);
        }
        QCOMPARE(m_file->word(0x1C / 4), set);
        QCOMPARE(m_file->word(0x28 / 4), clear);
        // No other word of the block is touched.
        for (unsigned word = 0; word < 64; ++word) {
            if (word != 0x1C / 4 && word != 0x28 / 4)
                QCOMPARE(m_file->word(word), 0u);
        }
    }

    void readPin_data()
    {
        QTest::addColumn<uint>("levels");
        QTest::addColumn<unsigned>("pin");
        QTest::addColumn<bool>("high");

        QTest::newRow("24 high") << 0x1000000u << 24u << true;
        QTest::newRow("24 low, neighbours high") << 0xFEFFFFFFu << 24u << false;
        QTest::newRow("31") << 0x80000000u << 31u << true;
        // Pin 32 reads low even with every level bit set, because only bits 0..31 of this word
        // exist.
        QTest::newRow("beyond bank 0") << 0xFFFFFFFFu << 32u << false;
    }
    void readPin()
    {
        QFETCH(uint, levels);
        QFETCH(unsigned, pin);
        QFETCH(bool, high);

        m_file->setWord(0x34 / 4, levels);
        GpioRegisters gpio;
        QCOMPARE(gpio.readPin(pin), high);
    }

    void registersOutsideTheBlock()
    {
        GpioRegisters gpio;
        // Indexes at or beyond WordCount are ignored on write, including 1000. The word just past
        // the end stays zero.
        gpio.writeRegister(GpioRegisters::WordCount, 0x55);
        gpio.writeRegister(1000, 0x55);
        QCOMPARE(m_file->word(GpioRegisters::WordCount), 0u);

        m_file->setWord(GpioRegisters::WordCount, 0x66);
        uint32_t value = 0x77;
        // An out-of-range read stores 0 rather than the file's 0x66 and overwrites the caller's
        // 0x77.
        gpio.readRegister(GpioRegisters::WordCount, &value);
        QCOMPARE(value, 0u);
        gpio.readRegister(GpioRegisters::WordCount - 1, nullptr); // no crash

        // -1 converts to the all-ones 32-bit word, showing that WordCount - 1 is still inside the
        // block.
        gpio.writeRegister(GpioRegisters::WordCount - 1, -1);
        QCOMPARE(m_file->word(GpioRegisters::WordCount - 1), 0xFFFFFFFFu);
    }

    void transmitterDirection()
    {
        m_file->setWord(GpioRegisters::GPFSEL2, 0xFFFFFFFF);
        // transmitterOn makes pin 24 an output (the same 0xFFFF9FFF as the setPinMode row) and
        // writes bit 24 to the set word only.
        transmitterOn();
        QCOMPARE(m_file->word(GpioRegisters::GPFSEL2), 0xFFFF9FFFu);
        QCOMPARE(m_file->word(GpioRegisters::GPSET0), 0x1000000u);
        QCOMPARE(m_file->word(GpioRegisters::GPCLR0), 0u);

        // Off leaves the pin mode alone.
        m_file->setWord(GpioRegisters::GPFSEL2, 0xFFFFFFFF);
        transmitterOff();
        QCOMPARE(m_file->word(GpioRegisters::GPFSEL2), 0xFFFFFFFFu);
        QCOMPARE(m_file->word(GpioRegisters::GPCLR0), 0x1000000u);
    }

    void settings()
    {
        // The installed file is what the path and offset resolve to while no setter override is
        // active.
        QCOMPARE(GpioRegisters::devicePath(), m_file->path());
        QCOMPARE(GpioRegisters::mapOffset(), off_t(0));

        qunsetenv("ZK_GPIO_DEVICE");
        qunsetenv("ZK_GPIO_OFFSET");
        // With both variables unset, the built-in device and offset apply.
        QCOMPARE(GpioRegisters::devicePath(), QStringLiteral("/dev/gpiomem"));
        QCOMPARE(GpioRegisters::mapOffset(), off_t(0x3F200000));

        // The offset accepts a 0x-prefixed hex value and a plain decimal value. Text that is not a
        // number falls back to the default rather than to 0.
        qputenv("ZK_GPIO_OFFSET", "0x2000");
        QCOMPARE(GpioRegisters::mapOffset(), off_t(0x2000));
        qputenv("ZK_GPIO_OFFSET", "4096");
        QCOMPARE(GpioRegisters::mapOffset(), off_t(4096));
        qputenv("ZK_GPIO_OFFSET", "page");
        QCOMPARE(GpioRegisters::mapOffset(), off_t(0x3F200000));

        // The setters beat the environment.
        GpioRegisters::setDevicePath(QStringLiteral("/tmp/elsewhere"));
        GpioRegisters::setMapOffset(8192);
        QCOMPARE(GpioRegisters::devicePath(), QStringLiteral("/tmp/elsewhere"));
        QCOMPARE(GpioRegisters::mapOffset(), off_t(8192));
    }

    void mappingOffsetApplies()
    {
        QTemporaryFile twoPages;
        QVERIFY(twoPages.open());
        // The file is two 4096-byte pages, so an offset of 4096 maps the second one.
        QCOMPARE(twoPages.write(QByteArray(8192, '\0')), qint64(8192));
        QVERIFY(twoPages.flush());
        GpioRegisters::setDevicePath(twoPages.fileName());
        GpioRegisters::setMapOffset(4096);

        transmitterOn();

        twoPages.seek(0);
        const QByteArray contents = twoPages.readAll();
        // The first page stays zero, proving the mapping started at the offset. The set word is
        // then read at 4096 + 0x1C.
        QCOMPARE(contents.left(4096), QByteArray(4096, '\0'));
        uint32_t set = 0;
        std::memcpy(&set, contents.constData() + 4096 + 0x1C, sizeof set);
        QCOMPARE(set, 0x1000000u);
    }

    // A failure is the caller's to handle: the object says what failed, its
    // accesses do nothing, and the process goes on.
    void failureIsReported_data()
    {
        QTest::addColumn<QString>("device"); // empty: the default device
        QTest::addColumn<QString>("offset");
        QTest::addColumn<QString>("message");

        // On a machine that has the default device, opening it may succeed, so the missing-device
        // row cannot hold there.
        if (QFile::exists(QStringLiteral("/dev/gpiomem"))) {
            qInfo("this machine has GPIO memory; the default-device row is left out");
        } else {
            QTest::newRow("default device missing")
                    << QString() << QString()
                    << QStringLiteral("can't open /dev/gpiomem: No such file or directory");
        }
        QTest::newRow("given device missing")
                << QStringLiteral("/nonexistent/gpiomem") << QStringLiteral("0")
                << QStringLiteral("can't open /nonexistent/gpiomem: No such file or directory");
        QTest::newRow("device cannot be mapped")
                << QStringLiteral("/dev/null") << QStringLiteral("0")
                << QStringLiteral("mmap error: No such device");
        QTest::newRow("offset not on a page") << QStringLiteral("<file>") << QStringLiteral("100")
                                              << QStringLiteral("mmap error: Invalid argument");
        // A short stand-in file would fault on the first access.
        QTest::newRow("file shorter than the block")
                << QStringLiteral("<file>") << QStringLiteral("4000")
                << QStringLiteral("mmap error: No such device or address");
        QTest::newRow("works") << QStringLiteral("<file>") << QStringLiteral("0") << QString();
    }
    void failureIsReported()
    {
        QFETCH(QString, device);
        QFETCH(QString, offset);
        QFETCH(QString, message);

        qunsetenv("ZK_GPIO_DEVICE");
        qunsetenv("ZK_GPIO_OFFSET");
        // Both variables are cleared first, so a row that leaves a column empty gets the default
        // rather than the previous row's value.
        if (!device.isEmpty())
            qputenv("ZK_GPIO_DEVICE", QFile::encodeName(device == QLatin1String("<file>") ? m_file->path() : device));
        if (!offset.isEmpty())
            qputenv("ZK_GPIO_OFFSET", offset.toLatin1());
        // GPFSEL2 is all ones beforehand, so a successful read returns 0xFFFFFFFF while a failed
        // object returns 0.
        m_file->setWord(GpioRegisters::GPFSEL2, 0xFFFFFFFF);

        {
            GpioRegisters gpio;
            QCOMPARE(gpio.isValid(), message.isEmpty());
            QCOMPARE(gpio.errorString(), message);
            // An object that failed touches nothing and reads nothing.
            uint32_t value = 0x77;
            gpio.readRegister(GpioRegisters::GPFSEL2, &value);
            QCOMPARE(value, message.isEmpty() ? 0xFFFFFFFFu : 0u);
            gpio.writePin(TransmitterPin, 1);
            gpio.setPinMode(TransmitterPin, GpioRegisters::Input);
            // The set word is bit 24 only when the mapping worked. A failed object must not have
            // written anything.
            QCOMPARE(m_file->word(GpioRegisters::GPSET0), message.isEmpty() ? 0x1000000u : 0u);
        }
        for (bool on : { true, false }) {
            QString error = QStringLiteral("untouched");
            // On success the error string is left as it was. On failure it receives the same
            // message the object reported, and both calls return false.
            QCOMPARE(on ? transmitterOn(&error) : transmitterOff(&error), message.isEmpty());
            QCOMPARE(error, message.isEmpty() ? QStringLiteral("untouched") : message);
            // The error argument may be left out.
            QCOMPARE(on ? transmitterOn() : transmitterOff(), message.isEmpty());
        }
        // The transmitterOff calls in the loop write bit 24 to the clear word only when mapping
        // works.
        QCOMPARE(m_file->word(GpioRegisters::GPCLR0), message.isEmpty() ? 0x1000000u : 0u);
        QVERIFY(GpioRegisters::deviceHint().contains(QLatin1String("ZK_GPIO_DEVICE")));
    }

private:
    std::unique_ptr<GpioRegisterFile> m_file;
};

int main(int argc, char **argv)
{
    // The system's error texts in their untranslated form.
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    tst_GpioRegisters test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gpioregisters.moc"
