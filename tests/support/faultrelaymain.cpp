// zk-faultrelay: a relay in front of zk-sim (or a unit) that counts the
// connections made to it and can make modules fall silent, for the tests and
// benches of how a client copes with one module that stops answering.
//
//   zk-faultrelay --upstream [HOST:]PORT [--host ADDR] [--port N] [--silence A,B,...]
//
// Prints "listening on HOST:PORT" once it listens, then takes one command a
// line on standard input and answers each with one line on standard output:
//   silence A[,B...]   -> "silent A,B"    replies from these addresses are dropped
//   speak A[,B...]     -> "silent ..."    they pass again ("silent none" when none is silent)
//   connections        -> "connections N" client connections accepted since the start
//   dropped            -> "dropped N"     reply frames dropped since the start
//   quit               -> "bye"           and exits
// The end of standard input ends it too, so it never outlives what drives it.

#include "faultrelay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

void answer(const QString &line)
{
    // Whoever drives the relay waits for each line: out at once.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

//! "5" or "5,6,7" into addresses 0 to 255; false on anything else.
bool parseAddresses(const QString &text, QList<int> *addresses)
{
    addresses->clear();
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const int address = part.trimmed().toInt(&ok, 0);
        if (!ok || address < 0 || address > 255)
            return false;
        addresses->append(address);
    }
    return !addresses->isEmpty();
}

QString silentText(const FaultRelay &relay)
{
    QStringList addresses;
    for (int address : relay.silentAddresses())
        addresses.append(QString::number(address));
    return QStringLiteral("silent ") + (addresses.isEmpty() ? QStringLiteral("none") : addresses.join(QLatin1Char(',')));
}

//! One command line; false once the relay is to end.
bool command(FaultRelay *relay, const QString &line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString &verb = words.first();
    if ((verb == QLatin1String("silence") || verb == QLatin1String("speak")) && words.size() == 2) {
        QList<int> addresses;
        if (!parseAddresses(words.at(1), &addresses)) {
            answer(QStringLiteral("error: bad address list \"%1\" (0 to 255, comma separated)").arg(words.at(1)));
            return true;
        }
        for (int address : std::as_const(addresses)) {
            if (verb == QLatin1String("silence"))
                relay->silence(quint8(address));
            else
                relay->speak(quint8(address));
        }
        answer(silentText(*relay));
    } else if (verb == QLatin1String("connections") && words.size() == 1) {
        answer(QStringLiteral("connections %1").arg(relay->connectionCount()));
    } else if (verb == QLatin1String("dropped") && words.size() == 1) {
        answer(QStringLiteral("dropped %1").arg(relay->droppedFrames()));
    } else if (verb == QLatin1String("quit") && words.size() == 1) {
        answer(QStringLiteral("bye"));
        return false;
    } else {
        answer(QStringLiteral("error: unknown command \"%1\" (silence A, speak A, connections, dropped, quit)")
                       .arg(line.simplified()));
    }
    return true;
}

bool parseUpstream(const QString &text, QHostAddress *host, quint16 *port)
{
    QString hostText = QStringLiteral("127.0.0.1");
    QString portText = text;
    const int colon = int(text.lastIndexOf(QLatin1Char(':')));
    if (colon >= 0) {
        hostText = text.left(colon);
        portText = text.mid(colon + 1);
        if (hostText.startsWith(QLatin1Char('[')) && hostText.endsWith(QLatin1Char(']')))
            hostText = hostText.mid(1, hostText.size() - 2);
    }
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    if (!ok || number == 0 || number > 65535 || !host->setAddress(hostText))
        return false;
    *port = quint16(number);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zk-faultrelay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("A relay in front of a relay: counts connections, drops the replies of chosen addresses."));
    parser.addHelpOption();
    const QCommandLineOption upstream(QStringLiteral("upstream"), QStringLiteral("The relay to pass frames to."),
                                      QStringLiteral("[HOST:]PORT"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Where to listen (default 127.0.0.1)."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (default 0: any free)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption silence(QStringLiteral("silence"), QStringLiteral("Addresses silent from the start."),
                                     QStringLiteral("A,B,..."));
    parser.addOptions({upstream, host, port, silence});
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "zk-faultrelay: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    QHostAddress upstreamHost;
    quint16 upstreamPort = 0;
    if (!parseUpstream(parser.value(upstream), &upstreamHost, &upstreamPort)) {
        std::fprintf(stderr, "zk-faultrelay: --upstream [HOST:]PORT is needed, with a numeric host\n");
        return 2;
    }
    QHostAddress listenHost;
    bool portOk = false;
    const uint listenPort = parser.value(port).toUInt(&portOk);
    if (!listenHost.setAddress(parser.value(host)) || !portOk || listenPort > 65535) {
        std::fprintf(stderr, "zk-faultrelay: bad --host or --port\n");
        return 2;
    }

    FaultRelay relay;
    relay.setUpstream(upstreamHost, upstreamPort);
    if (parser.isSet(silence)) {
        QList<int> addresses;
        if (!parseAddresses(parser.value(silence), &addresses)) {
            std::fprintf(stderr, "zk-faultrelay: bad --silence list \"%s\"\n", qPrintable(parser.value(silence)));
            return 2;
        }
        for (int address : std::as_const(addresses))
            relay.silence(quint8(address));
    }
    if (!relay.listen(listenHost, quint16(listenPort))) {
        std::fprintf(stderr, "zk-faultrelay: cannot listen on %s:%u: %s\n", qPrintable(listenHost.toString()),
                     listenPort, qPrintable(relay.errorString()));
        return 1;
    }

    // Commands come in lines of any length, in reads of any size.
    QByteArray input;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            return;
        if (got <= 0) {
            stdinNotifier.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        input.append(chunk, qsizetype(got));
        qsizetype end;
        while ((end = input.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(input.left(end));
            input.remove(0, end + 1);
            if (!command(&relay, line)) {
                stdinNotifier.setEnabled(false);
                QCoreApplication::quit();
                return;
            }
        }
    });

    const QString shown = relay.address().protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]").arg(relay.address().toString()) : relay.address().toString();
    answer(QStringLiteral("listening on %1:%2").arg(shown).arg(relay.port()));
    return app.exec();
}
