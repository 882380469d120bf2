#ifndef UNITMONITOR_H
#define UNITMONITOR_H

#include "bussession.h"
#include "unitdescription.h"
#include "valuedescription.h"
#include "valuequality.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>

class HistoryStore;

/*!
 * One control unit as zk-web watches it: its bus session, a subscription
 * per module found, the last value of everything polled (lists taken apart
 * into their elements, "channelValue0[2]"), whether each module answers and
 * how often it did lately, and every value handed to the history store.
 * Lives on the main thread; the session's signals reach it queued.
 */
class UnitMonitor : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QString id;              //!< the unit's name in URLs, metrics and the history
        QString link;            //!< "tcp://HOST[:PORT]" or "rs485:PORT"
        QString descriptionPath; //!< empty: no description
        int pollMs = 1000;
    };

    //! One value as last polled.
    struct Value
    {
        QString name;
        QVariant value; //!< invalid when unanswered
        bool answered = false;
        ValueQuality quality = ValueQuality::Invalid;
        qint64 time = 0; //!< ms since the epoch, UTC
    };

    struct Module
    {
        BusModule info;
        int subscription = 0;
        QList<Value> values; //!< in the order first polled
        qint64 lastPoll = 0;
        bool answering = false;
        qint64 answeringSince = 0; //!< when answering last changed
        QList<bool> recent;        //!< the last polls, answered or not
        BusSession::RecycleStatus recycle;
        double answerShare() const;
    };

    UnitMonitor(const Settings &settings, const UnitDescription &description, HistoryStore *history,
                QObject *parent = nullptr);
    ~UnitMonitor() override;

    //! Opens the session; false with the reason for a link that does not parse.
    bool start(QString *error);

    QString id() const { return m_settings.id; }
    //! The description's unit name, else the id.
    QString title() const;
    QString link() const { return m_settings.link; }
    int pollMs() const { return m_settings.pollMs; }
    BusSession *session() const { return m_session.get(); }
    const UnitDescription &description() const { return m_description; }
    BusSession::State state() const { return m_state; }
    QString stateReason() const { return m_reason; }
    BusSession::Statistics statistics() const { return m_statistics; }
    const std::map<int, Module> &modules() const { return m_modules; }
    const Module *module(int address) const;
    //! What the description says of value \a name of the module at \a address.
    ValueDescription describe(int address, const QString &name) const;

    //! Numbers, bools as 0 and 1; nothing for text.
    static std::optional<double> number(const QVariant &value);

signals:
    //! A module's values after a poll.
    void valuesChanged(int address);
    //! The link state, a module found, a module's answering or a recycle changed.
    void unitChanged();

private:
    void onStateChanged(BusSession::State state, const QString &reason);
    void onModuleFound(const BusModule &module);
    void onValuesPolled(const QList<BusSession::ValueUpdate> &updates);
    void onRecycleChanged(int address, const BusSession::RecycleStatus &status);
    void onModuleStateChanged(int address, BusSession::ModuleState state, const QDateTime &since);
    void subscribe(const BusModule &module);

    Settings m_settings;
    UnitDescription m_description;
    HistoryStore *m_history;
    std::unique_ptr<BusSession> m_session;
    BusSession::State m_state = BusSession::Connecting;
    QString m_reason;
    BusSession::Statistics m_statistics;
    std::map<int, Module> m_modules;
};

#endif // UNITMONITOR_H
