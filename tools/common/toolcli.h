#ifndef TOOLCLI_H
#define TOOLCLI_H

#include <QString>

class QCommandLineParser;

/*!
 * The conventions every command-line tool of the package shares (zk-test
 * keeps its own, older ones):
 *
 * - exit status 0 for success, 1 when the work failed at run time (a link
 *   that does not open, a port taken), 2 for a command line the tool does
 *   not understand, before anything reaches a bus or a network;
 * - one line on standard error, starting with the tool's name; a usage
 *   error ends with "; see --help", a run-time failure says why.
 *
 * The wording lives here so that the tools cannot drift apart again.
 */
class ToolCli
{
public:
    enum ExitStatus { Success = 0, Failure = 1, UsageError = 2 };

    //! What QCommandLineParser::parse() refused, in our words:
    //! "unknown option '--bogus'" or "missing value after '--port'".
    static QString parseError(const QCommandLineParser &parser);

    //! "unknown option '--bogus'"; \a option as typed, dashes included.
    static QString unknownOption(const QString &option);
    //! "missing value after '--port'"
    static QString missingValue(const QString &option);
    //! "unexpected argument 'extra'"
    static QString unexpectedArgument(const QString &argument);
    //! "cannot connect to 127.0.0.1 port 9876: connection refused"
    static QString cannotConnect(const QString &target, const QString &reason);
    //! "cannot open /dev/ttyUSB0: no such file or directory"
    static QString cannotOpen(const QString &target, const QString &reason);

    //! "zk-scan: unknown option '--bogus'; see --help"
    static QString usageLine(const QString &tool, const QString &problem);
    //! "zk-scan: cannot connect to ...: connection refused"
    static QString failureLine(const QString &tool, const QString &problem);

    //! Writes usageLine() to standard error; returns UsageError.
    static int usageError(const QString &tool, const QString &problem);
    //! Writes failureLine() to standard error; returns Failure.
    static int failure(const QString &tool, const QString &problem);
    //! Writes \a line and a line feed to standard error at once.
    static void printError(const QString &line);
};

#endif // TOOLCLI_H
