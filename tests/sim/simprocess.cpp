/*
 * Runs the simulator as a child QProcess and learns where it listens by reading its standard
 * output line by line. start() stores the "pty:" path, the host and the port it finds, and
 * collects every other line for startOutput(). stop() sends SIGTERM and returns the exit code. The
 * destructor kills any child that is still running.
 */
#include "simprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <csignal>

SimProcess::~SimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString SimProcess::program()
{
    // The path is a macro fixed at build time.
    return QStringLiteral(ZK_SIM_PATH);
}

bool SimProcess::start(const QStringList &arguments)
{
    QStringList all = arguments;
    // "--port 0" lets the simulator choose its own port, which the listening line then reports.
    if (!all.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << QStringLiteral("0");
    m_process.setProgram(program());
    m_process.setArguments(all);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_startOutput = m_process.errorString();
        return false;
    }

    static const QRegularExpression listening(QStringLiteral("^zk-sim: listening on \\[?([^\\]]+)\\]?:(\\d+)$"));
    const QDeadlineTimer deadline(10000);
    QByteArray pending;
    while (!deadline.hasExpired()) {
        // Waits only when no whole line is buffered, because a read can bring part of a line. An
        // exited child ends the loop.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("pty: "))) {
                m_ptyPath = line.mid(5);
                continue;
            }
            const QRegularExpressionMatch match = listening.match(line);
            if (match.hasMatch()) {
                m_host = QHostAddress(match.captured(1));
                m_port = quint16(match.captured(2).toUInt());
                return true;
            }
            // Lines that are neither a pty line nor the listening line are kept, so a failed start
            // can show them.
            m_startOutput += line + QLatin1Char('\n');
        }
    }
    // On timeout or exit, standard error is added so the failure message carries the simulator's
    // own complaint.
    m_startOutput += QString::fromUtf8(m_process.readAllStandardError());
    return false;
}

int SimProcess::stop()
{
    // An already exited child reports its last exit, or -1 if it crashed.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}
