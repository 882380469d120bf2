/*
 * Runs zk-faultrelay under QProcess and drives it over standard input and output, one command line
 * answered by one line. start() launches it and reads its first line to learn the listening port.
 * Every later call goes through command(), which writes a line and blocks in readLine() until a
 * whole line arrives, the deadline passes or the process ends. A failure leaves its reason in
 * m_error and returns an empty string, false or -1.
 */
#include "faultrelayprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

FaultRelayProcess::FaultRelayProcess(const QString &program)
    : m_program(program)
{
}

// Kills at once rather than sending quit, then waits up to 2 s for the process to end.
FaultRelayProcess::~FaultRelayProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

// Empty when the build defines no ZK_FAULTRELAY_PATH, and start() then fails with a message.
QString FaultRelayProcess::defaultProgram()
{
#ifdef ZK_FAULTRELAY_PATH
    return QStringLiteral(ZK_FAULTRELAY_PATH);
#else
    return QString();
#endif
}

// Meaningful only after start() succeeded; before that the port is 0.
QString FaultRelayProcess::spec() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port);
}

bool FaultRelayProcess::start(quint16 upstreamPort, const QStringList &arguments)
{
    m_error.clear();
    if (m_program.isEmpty()) {
        m_error = QStringLiteral("no zk-faultrelay program given");
        return false;
    }
    m_process.setProgram(m_program);
    m_process.setArguments(QStringList{QStringLiteral("--upstream"), QStringLiteral("127.0.0.1:%1").arg(upstreamPort)}
                           + arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    // The port is taken after the last colon, because the greedy host part backtracks: "listening
    // on [::1]:40123" gives 40123.
    static const QRegularExpression listening(QStringLiteral("^listening on [^ ]+:(\\d+)$"));
    const QString line = readLine(10000);
    const QRegularExpressionMatch match = listening.match(line);
    if (!match.hasMatch()) {
        // Any other first line, such as an error from the relay, becomes the reason.
        m_error = line.isEmpty() ? QStringLiteral("zk-faultrelay did not start") : line;
        return false;
    }
    m_port = quint16(match.captured(1).toUInt());
    return true;
}

int FaultRelayProcess::stop()
{
    // Already ended: report how that run ended, without writing anything.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    command(QStringLiteral("quit"));
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

bool FaultRelayProcess::silence(int address)
{
    // Success is judged by the answer's form alone, since error answers begin with "error:".
    return command(QStringLiteral("silence %1").arg(address)).startsWith(QLatin1String("silent "));
}

bool FaultRelayProcess::speak(int address)
{
    return command(QStringLiteral("speak %1").arg(address)).startsWith(QLatin1String("silent "));
}

int FaultRelayProcess::connections()
{
    return int(number(QStringLiteral("connections"), QStringLiteral("connections")));
}

qint64 FaultRelayProcess::droppedFrames()
{
    return number(QStringLiteral("dropped"), QStringLiteral("dropped"));
}

qint64 FaultRelayProcess::number(const QString &line, const QString &word)
{
    const QString reply = command(line);
    const QStringList words = reply.split(QLatin1Char(' '));
    bool ok = false;
    // "connections 3" splits into two words and gives 3. An error answer has more words, so ok
    // stays false and -1 is returned.
    const qint64 value = words.size() == 2 && words.first() == word ? words.last().toLongLong(&ok) : -1;
    if (!ok) {
        m_error = QStringLiteral("\"%1\" answered \"%2\"").arg(line, reply);
        return -1;
    }
    return value;
}

QString FaultRelayProcess::command(const QString &line, int timeoutMs)
{
    if (m_process.state() != QProcess::Running) {
        m_error = QStringLiteral("zk-faultrelay is not running");
        return QString();
    }
    m_process.write((line + QLatin1Char('\n')).toUtf8());
    m_process.waitForBytesWritten(timeoutMs);
    const QString reply = readLine(timeoutMs);
    if (reply.isEmpty())
        m_error = QStringLiteral("no answer to \"%1\"").arg(line);
    return reply;
}

QString FaultRelayProcess::readLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired())
            return QString();
        // At least 1 ms, so a nearly expired deadline never becomes a zero wait; the check above
        // then ends the loop.
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}
