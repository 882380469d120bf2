/*
 * Command-line test of one module on the bus. It builds a link from the options: TCP by default,
 * or RS-485 with -s. It then binds a CommonDriver to that link and a bus address, asks the same
 * read-only string property a set number of times, and reports the share of failed answers. Each
 * attempt rewrites one progress line in place. With --stats, the round-trip times of answered
 * questions go into a RoundTripStats and are summed up after the final line. The link is created
 * first and deleted last, after the driver.
 */
#include "commondriver.h"
#include "frametrace.h"
#include "linkspec.h"
#include "roundtripstats.h"
#include "stringtohostaddress.h"
#include "zkrs485iointerface.h"
#include "zktcpsocketiointerface.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {

// Used when -n is absent, not a number or negative.
constexpr int DefaultAttempts = 10;
// Highest address -a accepts; anything outside 0 to 31 leaves the address at 0.
constexpr int MaxBusAddress = 31;

// Every line goes out at once: the progress line is rewritten in place with \r.
void printLine(const QString &line)
{
    // Converted to the local 8-bit encoding for the terminal; fputs adds no newline, so each text
    // carries its own \r or \r\n.
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// Translation lookups need a context; with no QObject here, every text of this program uses the
// context "main".
QString tr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the parser runs and before any translation lookup.
    QCoreApplication app(argc, argv);
    // zk-test writes only to standard output. The library's categories stay
    // silent even where a configuration file switches them on; QT_LOGGING_RULES
    // and QT_LOGGING_CONF, which a user sets on purpose, still win.
    QLoggingCategory::setFilterRules(QStringLiteral("zk.*=false"));
    QCoreApplication::setApplicationName(QStringLiteral("zk-test"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.3.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Interface test utility for Quarlen's control unit (ZK5)"));
    parser.addHelpOption();
    parser.addVersionOption();

    const QCommandLineOption serialOption(
            { QStringLiteral("s"), QStringLiteral("serial") },
            tr("specify serial port name. Default name is ttyS0."), tr("serial port name"));
    const QCommandLineOption tcpOption(
            { QStringLiteral("t"), QStringLiteral("tcpip") },
            tr("use TCPIP protocol like main protokol. This option is stronger than the -s option"),
            tr("TCPIP address"));
    const QCommandLineOption countOption(
            QStringLiteral("n"), tr("sets the number of attempts. Default value: 10."),
            tr("attempts count"));
    const QCommandLineOption addressOption(
            { QStringLiteral("a"), QStringLiteral("address") },
            tr("device address. Default addres: 0."), tr("address"));
    const QCommandLineOption descOption(
            { QStringLiteral("d"), QStringLiteral("desc") },
            tr("Trying to get a module description. Without specifying this option, the test is "
               "conducted on obtaining the type of module. This option is stronger than the "
               "options -f, -h, -m. The latter, if available, are ignored"));
    const QCommandLineOption firmOption(
            { QStringLiteral("f"), QStringLiteral("firm") },
            tr("Trying to get the module firmware version. Without specifying this option, the "
               "test is conducted on obtaining the type of module. This option is stronger than "
               "the options -h, -m. The latter, if available, are ignored"));
    const QCommandLineOption hardOption(
            { QStringLiteral("H"), QStringLiteral("hard") },
            tr("Trying to get the module hardware version. Without specifying this option, the "
               "test is conducted on obtaining the type of module. This option is stronger than "
               "the options -m. The latter, if available, are ignored"));
    const QCommandLineOption modOption(
            { QStringLiteral("m"), QStringLiteral("mod") },
            tr("Trying to get the module modification. Without specifying this option, the test "
               "is conducted on obtaining the type of module. "));
    parser.addOptions({ serialOption, tcpOption, countOption, addressOption, descOption,
                        firmOption, hardOption, modOption });
    // Long name only: the short options are the established ones.
    const QCommandLineOption statsOption(
            QStringLiteral("stats"),
            tr("After the final line, print the round-trip times of the answered questions "
               "(min, median, p99, max, in ms), the late replies discarded and the stray "
               "frames (frames from the address that answered no question)."));
    parser.addOption(statsOption);
    const QCommandLineOption traceOption(
            QStringLiteral("trace"),
            tr("Print every frame sent and received on standard error: time, direction, "
               "address, command and payload in hex. Standard output stays as it is."));
    parser.addOption(traceOption);
    // Handles --help and --version itself and ends the process on unknown options, so everything
    // below sees only options it declared.
    parser.process(app);
    // The trace alone: the other categories stay as quiet as above.
    if (parser.isSet(traceOption))
        QLoggingCategory::setFilterRules(QStringLiteral("zk.*=false\n") + FrameTrace::enablingRule());

    // The link outlives the driver bound to it. The host falls back as
    // zk-test always did (a text that is no address means 127.0.0.1).
    LinkSpec spec;
    if (parser.isSet(tcpOption) || !parser.isSet(serialOption)) {
        spec.kind = LinkSpec::Tcp;
        spec.host = stringToHostAddress(parser.isSet(tcpOption) ? parser.value(tcpOption)
                                                                : QStringLiteral("127.0.0.1"))
                            .toString();
        spec.port = zkTcpSocketIOInterface::DefaultPort;
    } else {
        spec.kind = LinkSpec::Rs485;
        spec.serialPort = parser.value(serialOption);
    }
    // Ownership is taken by hand from here: the link is deleted explicitly on both ways out, each
    // time after the driver.
    zkIOInterface *link = spec.createLink().release();
    // Null for a TCP link, which makes the transceiver check in the loop apply to serial links
    // only.
    auto *serialLink = qobject_cast<zkRs485IOInterface *>(link);

    int attempts = DefaultAttempts;
    if (parser.isSet(countOption)) {
        bool ok = false;
        // Base 10 only, so a text such as "0x10" is rejected and the default kept.
        const int value = parser.value(countOption).toInt(&ok, 10);
        // A negative count is as meaningless as text: both fall back to the default.
        if (ok && value >= 0)
            attempts = value;
    }

    quint8 address = 0;
    if (parser.isSet(addressOption)) {
        bool ok = false;
        const int value = parser.value(addressOption).toInt(&ok, 10);
        // An out-of-range or unreadable address is dropped silently and 0 stays.
        if (ok && value >= 0 && value <= MaxBusAddress)
            address = quint8(value);
    }

    auto *driver = new CommonDriver;
    driver->setIOInterface(link);
    driver->setAddress(address);

    // Precedence follows the order of the tests: -d over -f over -H over -m, and the module type
    // when none of them is given.
    DriverPropertyReadOnly<QString> *question = driver->type();
    if (parser.isSet(descOption))
        question = driver->description();
    else if (parser.isSet(firmOption))
        question = driver->firmwareVersion();
    else if (parser.isSet(hardOption))
        question = driver->hardwareVersion();
    else if (parser.isSet(modOption))
        question = driver->modification();

    const bool stats = parser.isSet(statsOption);
    RoundTripStats roundTrips;
    int successes = 0;
    for (int i = 0; i < attempts; ++i) {
        // Printed before each question, so the counts are of attempts already finished; e.g. i = 3
        // with 2 successes gives "Progress: 3/10: errors: 1".
        printLine(QStringLiteral("Progress: %1/%2: errors: %3\r").arg(i).arg(attempts).arg(i - successes));
        bool ok = false;
        // ok reports whether this attempt got an answer; the returned value itself is not used.
        question->getValueSync(&ok, 1);
        // Without its transceiver the line cannot carry a single question:
        // the message in the perror form and exit code 1, as zk-test always did.
        if (serialLink && !serialLink->gpioError().isEmpty()) {
            // Checked after every question, so a transceiver fault ends the run at the first
            // attempt that meets it.
            std::fputs(qPrintable(serialLink->gpioError() + QLatin1Char('\n')), stderr);
            delete driver;
            delete link;
            return 1;
        }
        // Only answered questions contribute a time; failed ones count as errors only.
        if (ok) {
            ++successes;
            if (stats)
                roundTrips.add(driver->lastRoundTripNs());
        }
    }

    // Percentage of failed attempts, e.g. 10 attempts with 7 successes give 30.00.
    const double errors = double(attempts - successes) * 100.0 / double(attempts);
    // Same prefix as the progress line with the last count, overwriting it and ending with \r\n so
    // it stays on screen.
    printLine(QStringLiteral("Progress: %1/%1: errors: %2%\r\n")
                      .arg(attempts)
                      .arg(errors, 3, 'f', 2));
    if (stats)
        printLine(QStringLiteral("Round trip: %1; late replies: %2; stray frames: %3\r\n")
                          .arg(roundTrips.summary())
                          .arg(driver->lateReplies())
                          .arg(driver->strayFrames()));
    // Driver first, while the link it uses still exists.
    delete driver;
    delete link;
    return 0;
}
