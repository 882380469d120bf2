/*
 * Turns QCommandLineParser's refusals and the tools' own problems into short lower-case clauses,
 * puts them in one line that starts with the tool's name, and writes that line to standard error
 * while returning the matching exit status. parseError() feeds the clause builders, and
 * usageError() and failure() combine usageLine() or failureLine() with printError().
 */
#include "toolcli.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cstdio>

namespace {

// Qt's own sentence ("Missing value after '--port'.") as a clause of ours.
QString asClause(QString text)
{
    // Trims the text, drops one trailing full stop and lowers the first letter, so "Missing value
    // after '--port'." becomes "missing value after '--port'"; an empty text stays empty, which is
    // why the index is guarded.
    text = text.trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

} // namespace

QString ToolCli::parseError(const QCommandLineParser &parser)
{
    // Unknown options are checked before errorText(), and only the first one is named, e.g.
    // "bogus" gives "--bogus" and "x" gives "-x".
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        // The parser keeps the name without its dashes: one letter was a
        // short option, anything longer a long one.
        const QString &name = unknown.constFirst();
        return unknownOption((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    const QString text = parser.errorText();
    // Static, so the pattern is compiled once; the capture takes the option between the quotes,
    // dashes included.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '([^']*)'"));
    const QRegularExpressionMatch match = missing.match(text);
    if (match.hasMatch())
        return missingValue(match.captured(1));
    // Any other parser text passes through asClause() unchanged in wording.
    return asClause(text);
}

QString ToolCli::unknownOption(const QString &option)
{
    return QStringLiteral("unknown option '%1'").arg(option);
}

QString ToolCli::missingValue(const QString &option)
{
    return QStringLiteral("missing value after '%1'").arg(option);
}

QString ToolCli::unexpectedArgument(const QString &argument)
{
    return QStringLiteral("unexpected argument '%1'").arg(argument);
}

QString ToolCli::cannotConnect(const QString &target, const QString &reason)
{
    return QStringLiteral("cannot connect to %1: %2").arg(target, reason);
}

QString ToolCli::cannotOpen(const QString &target, const QString &reason)
{
    return QStringLiteral("cannot open %1: %2").arg(target, reason);
}

QString ToolCli::usageLine(const QString &tool, const QString &problem)
{
    return QStringLiteral("%1: %2; see --help").arg(tool, problem);
}

QString ToolCli::failureLine(const QString &tool, const QString &problem)
{
    return QStringLiteral("%1: %2").arg(tool, problem);
}

int ToolCli::usageError(const QString &tool, const QString &problem)
{
    printError(usageLine(tool, problem));
    return UsageError;
}

int ToolCli::failure(const QString &tool, const QString &problem)
{
    printError(failureLine(tool, problem));
    return Failure;
}

void ToolCli::printError(const QString &line)
{
    // The line feed is added before the conversion so that one fwrite carries the whole line, and
    // the flush pushes it out at once.
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
