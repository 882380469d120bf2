// zk-sim: a simulated ZK5 control unit for developing and testing against
// without bench time. See README.md beside this file.

#include "discoveryresponder.h"
#include "ptyport.h"
#include "relayserver.h"
#include "signalwatcher.h"
#include "simbus.h"
#include "simoptions.h"
#include "toolcli.h"
#include "trafficlog.h"

#include <QCoreApplication>
#include <QTextStream>

#include <memory>

namespace {

// Scripts wait for these lines, so each goes out whole and at once.
void announce(const QString &line)
{
    QTextStream out(stdout);
    // A new QTextStream is made on stdout for each call, and Qt::endl writes the newline and then
    // flushes.
    out << line << Qt::endl;
}

QString hostPort(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]").arg(address.toString()) : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zk-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_STRING));
    // Only applies when the user has not set QT_MESSAGE_PATTERN. Debug and info messages print
    // bare, and warnings and worse get the "zk-sim: " prefix.
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{if-debug}%{message}%{endif}%{if-info}%{message}%{endif}"
                                         "%{if-warning}zk-sim: %{message}%{endif}"
                                         "%{if-critical}zk-sim: %{message}%{endif}"
                                         "%{if-fatal}zk-sim: %{message}%{endif}"));

    const QString tool = QCoreApplication::applicationName();
    SimConfig config;
    QString error;
    if (!SimOptions::parse(QCoreApplication::arguments(), &config, &error))
        return ToolCli::usageError(tool, error);
    // Listing the kinds exits before logging is configured, the bus is built or any socket is
    // opened.
    if (config.listKinds) {
        QTextStream(stdout) << SimOptions::describeKinds();
        return 0;
    }
    TrafficLog::setEnabled(config.verbose);
    // noquote prints each note from parsing as plain text, not as a quoted string.
    for (const QString &note : std::as_const(config.notes))
        qCWarning(zkSim).noquote() << note;

    SimBus bus(config.seed);
    // A module option the kind does not know is a command-line mistake too.
    if (!SimOptions::buildBus(config, &bus, &error))
        return ToolCli::usageError(tool, error);
    // Each module is logged with its own fault settings. The bus-wide settings follow on a
    // separate line, and only when any are set.
    for (const SimModule &module : bus.modules()) {
        const QString faults = module.faults().describe();
        TrafficLog::event(QStringLiteral("bus"), bus.describe(module.address())
                          + (faults.isEmpty() ? QString() : QStringLiteral("  ") + faults));
    }
    if (!config.faults.describe().isEmpty())
        TrafficLog::event(QStringLiteral("bus"), QStringLiteral("faults: ") + config.faults.describe());

    SignalWatcher signalWatcher;
    // Quitting makes app.exec return, so main returns normally and the local objects are destroyed
    // in reverse order of declaration: discovery, then the pty, then the server.
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, [](int signalNumber) {
        TrafficLog::event(QStringLiteral("zk-sim"), QStringLiteral("signal %1, stopping").arg(signalNumber));
        QCoreApplication::quit();
    });

    RelayServer server(&bus);
    server.setBufferLimit(config.clientBufferLimit);
    // The relay server is set up first. If it cannot listen, the program stops before any pty or
    // discovery socket is opened.
    if (!server.listen(config.host, config.port)) {
        return ToolCli::failure(tool, QStringLiteral("cannot listen on %1: %2")
                                              .arg(hostPort(config.host, config.port), server.errorString()));
    }

    std::unique_ptr<PtyPort> pty;
    if (config.pty) {
        // The pty shares the one bus with the relay server, so both see the same modules.
        pty = std::make_unique<PtyPort>(&bus, config.loader);
        if (!pty->open(&error))
            return ToolCli::failure(tool, error);
        // Loader mode is entered before the pty path is announced, so a script that reacts to the
        // announcement finds the port already in loader mode.
        if (config.startInLoader)
            pty->enterLoader();
        announce(QStringLiteral("pty: ") + pty->path());
    }

    std::unique_ptr<DiscoveryResponder> discovery;
    if (config.discovery) {
        discovery = std::make_unique<DiscoveryResponder>();
        if (!discovery->listen(config.discoveryBind, config.discoveryPort, config.discoveryAnswerPort, &error))
            return ToolCli::failure(tool, error);
    }

    // This line comes last, after the pty and discovery are ready, so a script waiting for it can
    // reach everything. It reports the server's own address and port, not the configured ones.
    announce(QStringLiteral("zk-sim: listening on ") + hostPort(server.address(), server.port()));
    return app.exec();
}
