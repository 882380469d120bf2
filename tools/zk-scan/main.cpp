// zk-scan: lists the modules on a control unit's bus, over the TCP relay
// link (-t, default 127.0.0.1) or the RS485 line (-s). Exit status: 0 when at
// least one module answered, 1 when none did (or the link did not open),
// 2 on bad arguments.

#include "busscanner.h"
#include "scanreport.h"
#include "stringtohostaddress.h"
#include "zkrs485iointerface.h"
#include "zktcpsocketiointerface.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr int MaxBusAddress = 31;
constexpr int MaxTimeoutMs = 60000;

enum ExitCode { Found = 0, NoneFound = 1, BadArguments = 2 };

int fail(const QString &message)
{
    std::fprintf(stderr, "zk-scan: %s\n", qPrintable(message));
    return BadArguments;
}

std::optional<int> number(const QString &text, int min, int max)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// "A-B" or a single address "A".
std::optional<std::pair<int, int>> range(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+)(?:-(\\d+))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto first = number(match.captured(1), 0, MaxBusAddress);
    const auto last = match.captured(2).isEmpty() ? first : number(match.captured(2), 0, MaxBusAddress);
    if (!first || !last || *first > *last)
        return std::nullopt;
    return std::make_pair(*first, *last);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zk-scan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Lists the modules on a ZK5 control unit's bus: address, type, modification, "
            "hardware and firmware version, description and UDID."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption tcpOption({QStringLiteral("t"), QStringLiteral("tcpip")},
            QStringLiteral("Relay server address (default 127.0.0.1). Stronger than -s."),
            QStringLiteral("address"));
    const QCommandLineOption portOption({QStringLiteral("p"), QStringLiteral("port")},
            QStringLiteral("Relay server port (default 9876)."), QStringLiteral("port"));
    const QCommandLineOption serialOption({QStringLiteral("s"), QStringLiteral("serial")},
            QStringLiteral("Scan over the RS485 line on this serial port (e.g. ttyS0)."),
            QStringLiteral("serial port name"));
    const QCommandLineOption rangeOption({QStringLiteral("r"), QStringLiteral("range")},
            QStringLiteral("Addresses to ask, FIRST-LAST or one address (default 0-31)."),
            QStringLiteral("range"));
    const QCommandLineOption timeoutOption({QStringLiteral("w"), QStringLiteral("timeout")},
            QStringLiteral("How long an address may take to answer its type before it counts as "
                           "empty, in ms (default %1).").arg(BusScanner::DefaultScanTimeoutMs),
            QStringLiteral("ms"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
            QStringLiteral("Write a JSON array instead of the table."));
    parser.addOptions({tcpOption, portOption, serialOption, rangeOption, timeoutOption, jsonOption});
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return Found;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("zk-scan %s\n", PROJECT_VERSION_STRING);
        return Found;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    std::unique_ptr<zkIOInterface> link;
    QString linkName;
    if (parser.isSet(tcpOption) || !parser.isSet(serialOption)) {
        const QString hostText = parser.isSet(tcpOption) ? parser.value(tcpOption) : QStringLiteral("127.0.0.1");
        const QHostAddress host = stringToHostAddress(hostText);
        if (host.isNull())
            return fail(QStringLiteral("not an IP address: \"%1\"").arg(hostText));
        quint16 port = zkTcpSocketIOInterface::DefaultPort;
        if (parser.isSet(portOption)) {
            const auto value = number(parser.value(portOption), 1, 65535);
            if (!value)
                return fail(QStringLiteral("bad port \"%1\"").arg(parser.value(portOption)));
            port = quint16(*value);
        }
        auto tcp = std::make_unique<zkTcpSocketIOInterface>();
        tcp->setHost(host);
        tcp->setPort(port);
        linkName = QStringLiteral("%1 port %2").arg(host.toString()).arg(port);
        link = std::move(tcp);
    } else {
        auto serial = std::make_unique<zkRs485IOInterface>();
        serial->setPortName(parser.value(serialOption));
        linkName = parser.value(serialOption);
        link = std::move(serial);
    }

    BusScanner scanner(link.get());
    if (parser.isSet(rangeOption)) {
        const auto value = range(parser.value(rangeOption));
        if (!value)
            return fail(QStringLiteral("bad range \"%1\" (FIRST-LAST, 0 to %2)")
                                .arg(parser.value(rangeOption)).arg(MaxBusAddress));
        scanner.setRange(quint8(value->first), quint8(value->second));
    }
    if (parser.isSet(timeoutOption)) {
        const auto value = number(parser.value(timeoutOption), 1, MaxTimeoutMs);
        if (!value)
            return fail(QStringLiteral("bad timeout \"%1\" (1 to %2 ms)")
                                .arg(parser.value(timeoutOption)).arg(MaxTimeoutMs));
        scanner.setScanTimeout(*value);
    }

    scanner.scan();
    const QList<BusModule> modules = scanner.modules();
    if (scanner.lastResult() == BusScanner::LinkFailed)
        std::fprintf(stderr, "zk-scan: cannot open %s\n", qPrintable(linkName));
    else if (modules.isEmpty())
        std::fprintf(stderr, "zk-scan: no module answered on %s\n", qPrintable(linkName));
    const QByteArray report = parser.isSet(jsonOption) ? ScanReport::json(modules) : ScanReport::table(modules);
    if (parser.isSet(jsonOption) || !modules.isEmpty())
        std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    return modules.isEmpty() ? NoneFound : Found;
}
