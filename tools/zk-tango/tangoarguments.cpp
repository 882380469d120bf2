/*
 * Checks what is left of the command line against Tango's options before Tango starts, so a wrong
 * line gets a usage error rather than Tango's own abort. The first argument must be the instance.
 * Each later argument is then classified, and options that take a value skip over it. Finally the
 * option combinations Tango refuses are checked.
 */
#include "tangoarguments.h"

#include "toolcli.h"

#include <QRegularExpression>
#include <QStringList>

bool TangoArguments::check(int argc, char **argv, QString *problem)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    static const QRegularExpression tangoOption(QStringLiteral("^-(nodb|dlist|file=.*|v\\d*|ORB\\w+)$"));
    // A leading "-" word is either a Tango option put before the instance, as in "-nodb zk", which
    // is reported as missing INSTANCE, or an unknown option.
    if (arguments.isEmpty() || arguments.constFirst().startsWith(QLatin1Char('-'))) {
        *problem = arguments.isEmpty() || tangoOption.match(arguments.constFirst()).hasMatch()
                ? QStringLiteral("missing INSTANCE, the first argument")
                : ToolCli::unknownOption(arguments.constFirst());
        return false;
    }

    static const QRegularExpression traceLevel(QStringLiteral("^-v\\d*$"));
    static const QRegularExpression orbOption(QStringLiteral("^-ORB\\w+$"));
    bool noDatabase = false;
    bool fileDatabase = false;
    bool deviceList = false;
    bool endPoint = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // -dlist and every -ORB… option take the next word. A missing word, or one starting with
        // "-", is a missing value, so "-ORBendPoint -nodb" fails.
        if (argument == QLatin1String("-dlist") || orbOption.match(argument).hasMatch()) {
            // Tango takes the next word whatever it is; a missing one ends it with an abort.
            if (i + 1 >= arguments.size() || arguments.at(i + 1).startsWith(QLatin1Char('-'))) {
                *problem = ToolCli::missingValue(argument);
                return false;
            }
            deviceList = deviceList || argument == QLatin1String("-dlist");
            // Only -ORBendPoint counts as an end point; other ORB options just consume their
            // value.
            endPoint = endPoint || argument == QLatin1String("-ORBendPoint");
            ++i;
        } else if (argument.startsWith(QLatin1String("-file="))) {
            // A bare "-file=" is refused; whatever follows "=" is accepted without looking at it.
            if (argument.size() == int(qstrlen("-file="))) {
                *problem = ToolCli::missingValue(QStringLiteral("-file="));
                return false;
            }
            fileDatabase = true;
        } else if (argument == QLatin1String("-nodb")) {
            noDatabase = true;
        } else if (!traceLevel.match(argument).hasMatch()) {
            *problem = argument.startsWith(QLatin1Char('-')) ? ToolCli::unknownOption(argument)
                                                             : ToolCli::unexpectedArgument(argument);
            return false;
        }
    }
    // The combinations Tango refuses with its usage text.
    if (noDatabase && fileDatabase)
        *problem = QStringLiteral("-nodb and -file= exclude each other");
    else if (deviceList && !noDatabase)
        *problem = QStringLiteral("-dlist needs -nodb");
    else if ((noDatabase || fileDatabase) && !endPoint)
        *problem = QStringLiteral("%1 needs -ORBendPoint giop:tcp:HOST:PORT")
                           .arg(noDatabase ? QStringLiteral("-nodb") : QStringLiteral("-file="));
    else
        return true;
    // The first failing check wins. For example, "zk -nodb -dlist ZkModule::zk/a/1" without
    // -ORBendPoint returns false with "-nodb needs -ORBendPoint giop:tcp:HOST:PORT".
    return false;
}
