/*
 * Turns the command line into a SimConfig, and a SimConfig into a populated SimBus. parse declares
 * the options and reads numbers, faults, module specs from --bus and then --module, and loader and
 * discovery settings. Host names are resolved last. parseModuleSpec and readBusFile produce the
 * specs, and splitOptions breaks their option text into key/value pairs. buildBus adds each
 * module, applying its kind's defaults before the spec's own options. describeKinds renders every
 * kind's table for --list-kinds.
 */
#include "simoptions.h"

#include "modulekind.h"
#include "simbus.h"
#include "toolcli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <type_traits>

namespace {

bool parseNumber(const QString &text, quint64 maximum, quint64 *value)
{
    bool ok = false;
    // Base 0 reads a 0x prefix as hex and a leading 0 as octal; the maximum is inclusive.
    const qulonglong number = text.trimmed().toULongLong(&ok, 0);
    if (!ok || number > maximum)
        return false;
    *value = number;
    return true;
}

// An IP address or a host name; of a name's addresses the first IPv4 one,
// as the relay's clients (zk-test) connect over IPv4.
bool parseAddress(const QString &text, QHostAddress *address)
{
    const QString trimmed = text.trimmed();
    if (trimmed == QLatin1String("localhost")) {
        *address = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    if (address->setAddress(trimmed))
        return true;
    // Digits and dots are a mistyped address, never a name: no lookup.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]*$"));
    if (numeric.match(trimmed).hasMatch())
        return false;
    // QHostInfo::fromName blocks until the lookup ends; an unknown name gives no addresses and
    // fails.
    const QList<QHostAddress> found = QHostInfo::fromName(trimmed).addresses();
    if (found.isEmpty())
        return false;
    *address = found.constFirst();
    // The first address stands unless an IPv4 one appears, so an IPv6 result followed by an IPv4
    // one yields the IPv4.
    for (const QHostAddress &candidate : found) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            *address = candidate;
            break;
        }
    }
    return true;
}

QString opName(ModuleKind::Op op)
{
    switch (op) {
    case ModuleKind::Op::Field: return QStringLiteral("field");
    case ModuleKind::Op::Command: return QStringLiteral("command");
    case ModuleKind::Op::StatusBit: return QStringLiteral("status bit");
    case ModuleKind::Op::Relays: return QStringLiteral("relays");
    case ModuleKind::Op::ChannelRead: return QStringLiteral("channel read");
    case ModuleKind::Op::ChannelWrite: return QStringLiteral("channel write");
    case ModuleKind::Op::Table: return QStringLiteral("table");
    }
    return QString();
}

} // namespace

// Splits on commas outside a backslash escape; a backslash takes the next character literally.
// Example: "a=1, b=x\,y ,c" gives (a, "1"), (b, "x,y") and (c, ""). A trailing lone backslash is
// dropped.
QList<QPair<QString, QString>> SimOptions::splitOptions(const QString &text)
{
    QList<QPair<QString, QString>> options;
    QString current;
    bool escaped = false;
    auto flush = [&] {
        const QString item = current.trimmed();
        current.clear();
        // Empty items, as from ",," or a trailing comma, are skipped.
        if (item.isEmpty())
            return;
        // Only the whole item is trimmed, then the key; the value keeps spaces after '=', so "k =
        // v" gives key "k" and value " v". An item without '=' gets an empty value.
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        if (equals < 0)
            options.append({item, QString()});
        else
            options.append({item.left(equals).trimmed(), item.mid(equals + 1)});
    };
    for (QChar c : text) {
        if (escaped) {
            current += c;
            escaped = false;
        } else if (c == QLatin1Char('\\')) {
            escaped = true;
        } else if (c == QLatin1Char(',')) {
            flush();
        } else {
            current += c;
        }
    }
    flush();
    return options;
}

bool SimOptions::parseModuleSpec(const QString &text, ModuleSpec *spec, QString *error)
{
    // ADDR:KIND[:options]; the options may hold further colons.
    const qsizetype first = text.indexOf(QLatin1Char(':'));
    // A spec without any colon names neither an address nor a kind.
    if (first < 0) {
        *error = QStringLiteral("\"%1\" is not ADDR:KIND[:key=value,...]").arg(text);
        return false;
    }
    // Only the first two colons split, so "3:KIND:text=a:b" gives kind KIND and the option
    // text="a:b".
    const qsizetype second = text.indexOf(QLatin1Char(':'), first + 1);
    quint64 address = 0;
    // The modules' address field reaches 0 to 31; 255 is the loader's broadcast.
    if (!parseNumber(text.left(first), MaxModuleAddress, &address)) {
        *error = QStringLiteral("bad bus address \"%1\" (0 to %2: a module address the bus reaches)")
                         .arg(text.left(first)).arg(MaxModuleAddress);
        return false;
    }
    spec->address = quint8(address);
    // Without a second colon, everything after the first colon is the kind, and the spec has no
    // options.
    spec->kind = (second < 0 ? text.mid(first + 1) : text.mid(first + 1, second - first - 1)).trimmed();
    if (!ModuleKind::find(spec->kind)) {
        *error = QStringLiteral("unknown module kind \"%1\"").arg(spec->kind);
        return false;
    }
    spec->options = second < 0 ? QList<QPair<QString, QString>>() : splitOptions(text.mid(second + 1));
    return true;
}

bool SimOptions::readBusFile(const QString &fileName, QList<ModuleSpec> *specs, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read the bus file %1: %2").arg(fileName, file.errorString());
        return false;
    }
    QTextStream in(&file);
    int lineNumber = 0;
    while (!in.atEnd()) {
        ++lineNumber;
        QString line = in.readLine();
        // A '#' anywhere ends the line, so option values read from a bus file cannot contain one.
        // Blank and comment-only lines are skipped but still counted.
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        ModuleSpec spec;
        // The line number starts at 1, and the origin prefixes every error from this line.
        spec.origin = QStringLiteral("%1:%2").arg(fileName).arg(lineNumber);
        if (!parseModuleSpec(line, &spec, error)) {
            *error = spec.origin + QStringLiteral(": ") + *error;
            return false;
        }
        specs->append(spec);
    }
    return true;
}

QList<ModuleSpec> SimOptions::defaultBus()
{
    QList<ModuleSpec> specs;
    // One module per kind at addresses 0, 1, 2 and so on, in the kinds' list order; this bus is
    // used when no --module or --bus is given.
    quint8 address = 0;
    for (const ModuleKind &kind : ModuleKind::all()) {
        ModuleSpec spec;
        spec.address = address++;
        spec.kind = kind.name;
        spec.origin = QStringLiteral("default bus");
        specs.append(spec);
    }
    return specs;
}

bool SimOptions::buildBus(const SimConfig &config, SimBus *bus, QString *error)
{
    bus->setFaults(config.faults);
    const QList<ModuleSpec> specs = config.modules.isEmpty() ? defaultBus() : config.modules;
    for (const ModuleSpec &spec : specs) {
        const ModuleKind *kind = ModuleKind::find(spec.kind);
        // addModule refuses an address already on the bus, so the first spec for an address wins
        // and the run stops at the second.
        if (!kind || !bus->addModule(spec.address, kind)) {
            *error = QStringLiteral("%1: address %2 is taken twice").arg(spec.origin).arg(spec.address);
            return false;
        }
        SimModule *module = bus->module(spec.address);
        // The kind's defaults come first, so an option the spec gives for the same key is applied
        // after them and overrides them.
        const QList<QPair<QString, QString>> options = splitOptions(kind->defaults) + spec.options;
        for (const auto &option : options) {
            if (!module->applyOption(option.first, option.second, error)) {
                *error = spec.origin + QStringLiteral(": ") + *error;
                return false;
            }
        }
    }
    return true;
}

bool SimOptions::parse(const QStringList &arguments, SimConfig *config, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated ZK5 control unit: a relay server on TCP and, on request, the RS485 line on a "
        "pseudo-terminal, both in front of one simulated module bus."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("host"), QStringLiteral("Address or host name the relay server listens on (default 127.0.0.1)."),
         QStringLiteral("address")},
        {QStringLiteral("port"), QStringLiteral("Relay server port (default 9876; 0 picks a free one)."),
         QStringLiteral("port")},
        {QStringLiteral("module"), QStringLiteral("A module on the bus: ADDR:KIND[:key=value,...]. Repeatable."),
         QStringLiteral("spec")},
        {QStringLiteral("bus"), QStringLiteral("File with one module spec per line (# starts a comment)."),
         QStringLiteral("file")},
        {QStringLiteral("list-kinds"), QStringLiteral("Print every module kind with its codes and settings, then exit.")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the fault decisions (default 1)."), QStringLiteral("n")},
        {QStringLiteral("loss"), QStringLiteral("Share of requests left unanswered, 0 to 1."), QStringLiteral("p")},
        {QStringLiteral("delay"), QStringLiteral("Delay of every reply."), QStringLiteral("ms")},
        {QStringLiteral("split"), QStringLiteral("Write every reply in two or three pieces, 5 ms apart.")},
        {QStringLiteral("misaddress"), QStringLiteral("Share of replies preceded by a copy for another address."),
         QStringLiteral("p")},
        {QStringLiteral("corrupt"), QStringLiteral("Share of packets on the pseudo-terminal with one damaged byte."),
         QStringLiteral("p")},
        {QStringLiteral("drop-after"), QStringLiteral("Close each TCP connection after n requests."),
         QStringLiteral("n")},
        {QStringLiteral("client-buffer"),
         QStringLiteral("Drop a TCP client with more than this many bytes pending (default 1048576)."),
         QStringLiteral("bytes")},
        {QStringLiteral("verbose"), QStringLiteral("Log every frame on standard error.")},
        {QStringLiteral("pty"), QStringLiteral("Also serve the bus on a pseudo-terminal with RS485 framing.")},
        {QStringLiteral("loader"), QStringLiteral("Start the pseudo-terminal in the loader dialogue (implies --pty).")},
        {QStringLiteral("loader-image"),
         QStringLiteral("Write the program blocks the loader accepts to this file (implies --pty)."),
         QStringLiteral("file")},
        {QStringLiteral("loader-info"), QStringLiteral("The loader's answer to \"G\" (implies --pty)."),
         QStringLiteral("text")},
        {QStringLiteral("loader-error-block"),
         QStringLiteral("Answer \"Er\" once to program block n, 1 = first (implies --pty)."),
         QStringLiteral("n")},
        {QStringLiteral("loader-garbage-block"),
         QStringLiteral("Answer garbage once to program block n (implies --pty)."), QStringLiteral("n")},
        {QStringLiteral("discovery"), QStringLiteral("Answer discovery datagrams (UDP 9877, answer on TCP 9878).")},
        {QStringLiteral("discovery-bind"),
         QStringLiteral("Address discovery listens on (default 0.0.0.0, every IPv4 network, where "
                        "zk-discover broadcasts; 127.0.0.1 hears only datagrams sent to it)."),
         QStringLiteral("address")},
        {QStringLiteral("discovery-port"), QStringLiteral("UDP port for discovery (default 9877)."),
         QStringLiteral("port")},
        {QStringLiteral("discovery-answer-port"), QStringLiteral("TCP port answers go to (default 9878)."),
         QStringLiteral("port")},
    });

    if (!parser.parse(arguments)) {
        *error = ToolCli::parseError(parser);
        return false;
    }
    // showHelp and showVersion exit the process, so nothing below runs for them.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    // Positional arguments are refused, and the error names the first one.
    if (!parser.positionalArguments().isEmpty()) {
        *error = ToolCli::unexpectedArgument(parser.positionalArguments().constFirst());
        return false;
    }

    // Leaves target untouched when the option is absent, so SimConfig's defaults stand. Otherwise
    // it checks the value against maximum and converts it to target's own type; e.g. --port 70000
    // fails against 65535.
    auto number = [&](const char *name, quint64 maximum, auto *target) {
        const QString option = QLatin1String(name);
        if (!parser.isSet(option))
            return true;
        quint64 value = 0;
        if (!parseNumber(parser.value(option), maximum, &value)) {
            *error = QStringLiteral("--%1 wants a number up to %2, not \"%3\"").arg(option).arg(maximum)
                    .arg(parser.value(option));
            return false;
        }
        *target = std::remove_pointer_t<decltype(target)>(value);
        return true;
    };
    auto address = [&](const char *name, QHostAddress *target) {
        const QString option = QLatin1String(name);
        if (parser.isSet(option) && !parseAddress(parser.value(option), target)) {
            *error = QStringLiteral("--%1: \"%2\" is not an IP address or a known host name")
                             .arg(option, parser.value(option));
            return false;
        }
        return true;
    };

    // The chain stops at the first bad value, with error naming that option.
    if (!number("port", 65535, &config->port)
            || !number("client-buffer", quint64(1) << 40, &config->clientBufferLimit)
            || !number("seed", 0xFFFFFFFFu, &config->seed)
            || !number("loader-error-block", 1000000, &config->loader.errorBlock)
            || !number("loader-garbage-block", 1000000, &config->loader.garbageBlock)
            || !number("discovery-port", 65535, &config->discoveryPort)
            || !number("discovery-answer-port", 65535, &config->discoveryAnswerPort))
        return false;

    // FaultProfile::setOption checks and stores each fault value and writes error itself; split
    // takes no value and can only be switched on.
    for (const char *fault : {"loss", "delay", "misaddress", "corrupt", "drop-after"}) {
        const QString option = QLatin1String(fault);
        if (parser.isSet(option) && !config->faults.setOption(option, parser.value(option), error))
            return false;
    }
    if (parser.isSet(QStringLiteral("split")))
        config->faults.split = true;

    // The bus file is read before the --module options, so its modules come first, and buildBus
    // rejects the later spec for a repeated address.
    if (parser.isSet(QStringLiteral("bus"))
            && !readBusFile(parser.value(QStringLiteral("bus")), &config->modules, error))
        return false;
    for (const QString &text : parser.values(QStringLiteral("module"))) {
        ModuleSpec spec;
        // The origin quotes the spec text for error messages.
        spec.origin = QStringLiteral("--module %1").arg(text);
        if (!parseModuleSpec(text, &spec, error))
            return false;
        config->modules.append(spec);
    }

    config->verbose = parser.isSet(QStringLiteral("verbose"));
    config->listKinds = parser.isSet(QStringLiteral("list-kinds"));
    config->startInLoader = parser.isSet(QStringLiteral("loader"));
    // --loader turns on the pseudo-terminal without adding a note.
    config->pty = parser.isSet(QStringLiteral("pty")) || config->startInLoader;
    // The loader lives on the pseudo-terminal: its settings would do nothing
    // without it, so they bring it, and say so.
    for (const char *loaderOption : {"loader-image", "loader-info", "loader-error-block", "loader-garbage-block"}) {
        const QString option = QLatin1String(loaderOption);
        // Once pty is set, the condition fails, so only the first loader option that brings the
        // pseudo-terminal adds a note, and none does when --pty or --loader was given.
        if (!config->pty && parser.isSet(option)) {
            config->pty = true;
            config->notes.append(QStringLiteral("--%1 implies --pty").arg(option));
        }
    }
    if (parser.isSet(QStringLiteral("loader-image")))
        config->loader.imagePath = parser.value(QStringLiteral("loader-image"));
    if (parser.isSet(QStringLiteral("loader-info")))
        config->loader.info = parser.value(QStringLiteral("loader-info"));
    config->discovery = parser.isSet(QStringLiteral("discovery"));
    // Addresses last: a name is looked up only for a command line that holds.
    return address("host", &config->host) && address("discovery-bind", &config->discoveryBind);
}

QString SimOptions::describeKinds()
{
    QString text;
    QTextStream out(&text);
    for (const ModuleKind &kind : ModuleKind::all()) {
        out << kind.name << "\n";
        for (const ModuleKind::Entry &entry : kind.entries) {
            // NoCode shows as '-', so an entry with no setter prints set -.
            const QString get = entry.getter == ModuleKind::NoCode ? QStringLiteral("-") : QString::number(entry.getter);
            const QString set = entry.setter == ModuleKind::NoCode ? QStringLiteral("-") : QString::number(entry.setter);
            // The name is left-aligned in 20 columns and the codes right-aligned in 3, so the
            // columns line up.
            out << "  " << QStringLiteral("%1 get %2 set %3  %4")
                   .arg(QLatin1String(entry.name), -20).arg(get, 3).arg(set, 3).arg(opName(entry.op));
            if (entry.block >= 0) {
                const ModuleKind::Block &block = kind.blocks.at(entry.block);
                const QString name = QLatin1String(block.name);
                // Ranges are inclusive: a field at offset 4 of length 2 prints [4..5], and any
                // other sized entry prints its whole block as [0..size-1].
                if (block.size == 0)
                    out << " " << name << " (text)";
                else if (entry.op == ModuleKind::Op::StatusBit)
                    out << QStringLiteral(" %1[%2] bit %3").arg(name).arg(entry.offset).arg(entry.arg);
                else if (entry.op == ModuleKind::Op::Field && entry.length > 0)
                    out << QStringLiteral(" %1[%2..%3]").arg(name).arg(entry.offset).arg(entry.offset + entry.length - 1);
                else
                    out << QStringLiteral(" %1[0..%2]").arg(name).arg(block.size - 1);
            }
            out << "\n";
        }
        // The defaults are printed as the raw option text, in the form splitOptions reads.
        out << "  defaults: " << kind.defaults << "\n\n";
    }
    return text;
}
