#ifndef FAKEUNIT_H
#define FAKEUNIT_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

/*!
 * A control unit at the far end of the test network.
 *
 * Its thread leaves for a network namespace of its own, listens there for
 * discovery datagrams on UDP port 9877 and answers the first one after each
 * expect() with the scripted connections to TCP port 9878. Plain blocking
 * sockets, so the answers go out while the host is busy in its own loop. An
 * answer can also be made from the host's namespace, standing for the host's
 * own unit service.
 */
class FakeUnit
{
public:
    struct Answer
    {
        enum Side { FromUnit, FromHost };

        Side side = FromUnit;
        QByteArray source;  //!< bound before connecting; empty leaves it to the routing
        QByteArray target;  //!< empty: the sender of the datagram
        QByteArray payload; //!< empty: connect and say nothing
    };

    struct Datagram
    {
        QByteArray payload;
        QByteArray sender;
    };

    FakeUnit();
    ~FakeUnit();
    FakeUnit(const FakeUnit &) = delete;
    FakeUnit &operator=(const FakeUnit &) = delete;

    //! Must be called from the host's namespace, which answers FromHost return to.
    bool start(QString *error);
    //! Path of the unit's network namespace, for moving an interface there.
    QString namespacePath() const;

    //! Answers the next datagram with \a answers. Closes the connections of
    //! earlier answers and forgets earlier datagrams and errors.
    void expect(const QList<Answer> &answers);
    QList<Datagram> datagrams() const;
    QStringList errors() const;

private:
    void run(std::promise<QString> *started);
    void answer(const QList<Answer> &answers, const QByteArray &sender);
    int connectTo(const Answer &answer, const QByteArray &target, QString *error);
    void closeConnections();

    std::thread m_thread;
    int m_stopFd = -1;
    int m_hostNamespace = -1;
    int m_unitNamespace = -1;
    int m_udp = -1;
    pid_t m_tid = 0;

    mutable std::mutex m_mutex;
    bool m_armed = false;
    QList<Answer> m_answers;
    QList<Datagram> m_datagrams;
    QStringList m_errors;
    std::vector<int> m_connections;
};

#endif // FAKEUNIT_H
