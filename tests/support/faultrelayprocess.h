#ifndef FAULTRELAYPROCESS_H
#define FAULTRELAYPROCESS_H

#include <QProcess>
#include <QString>
#include <QStringList>

/*!
 * zk-faultrelay run as a child process, in front of a relay on loopback, and
 * driven through its standard input: silence a module, let it speak again,
 * count the connections clients made. Use it from the thread that made it.
 *
 * The relay's standard error goes to this process's, so what it complains
 * about shows in the test log.
 */
class FaultRelayProcess
{
public:
    //! \a program: the zk-faultrelay to run; the one built with the tests by default.
    explicit FaultRelayProcess(const QString &program = defaultProgram());
    ~FaultRelayProcess();

    FaultRelayProcess(const FaultRelayProcess &) = delete;
    FaultRelayProcess &operator=(const FaultRelayProcess &) = delete;

    //! Starts it in front of 127.0.0.1:\a upstreamPort, listening on a free
    //! port of 127.0.0.1; \a arguments are added ("--silence", "5,6").
    bool start(quint16 upstreamPort, const QStringList &arguments = {});
    //! Asks it to quit and waits; its exit code, or -1 when it had to be killed.
    int stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    quint16 port() const { return m_port; }
    //! The link spec of a session through the relay: "tcp://127.0.0.1:PORT".
    QString spec() const;
    //! Why start() or the last command failed.
    QString errorString() const { return m_error; }

    bool silence(int address);
    bool speak(int address);
    //! Client connections accepted since the start; -1 when it did not answer.
    int connections();
    //! Reply frames dropped since the start; -1 when it did not answer.
    qint64 droppedFrames();

    //! Sends one command line and returns the one line answered (empty on failure).
    QString command(const QString &line, int timeoutMs = 5000);

    static QString defaultProgram();

private:
    QString readLine(int timeoutMs);
    //! The number after \a word in the answer to \a line, or -1.
    qint64 number(const QString &line, const QString &word);

    QString m_program;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

#endif // FAULTRELAYPROCESS_H
