#ifndef CONTROLUNITDISCOVERY_H
#define CONTROLUNITDISCOVERY_H

#include "zkplugins_export.h"

#include <QString>
#include <QStringList>

/*!
 * One discovery run over the host's local networks.
 *
 * run() broadcasts the query on every network that can carry broadcasts and
 * collects, for the window, the units that connect back to TCP port 9878 and
 * send something. units() lists them as dotted IPv4 texts in the order they
 * answered, the host itself as "127.0.0.1". Unlike availableControlUnits(),
 * a run tells "could not listen" (nothing was sent) from "nobody answered",
 * and its window can be longer for units that answer late.
 *
 * Runs on the calling thread and processes that thread's events while it
 * waits, so the application object must exist. The steps are logged as debug
 * messages of the category "zk.host.discovery", silent unless switched on.
 */
class ZKPLUGINS_EXPORT ControlUnitDiscovery
{
public:
    static constexpr quint16 QueryPort = 9877;
    static constexpr quint16 AnswerPort = 9878;
    static constexpr int DefaultWindowMs = 200;
    static constexpr int MaximumWindowMs = 600000;

    //! Sets the collection window; refuses (and keeps the old one) values
    //! below DefaultWindowMs or above MaximumWindowMs.
    bool setWindow(int milliseconds);
    int window() const { return m_windowMs; }

    //! Runs one discovery. False when the answer server could not listen;
    //! then nothing was broadcast and errorString() says why.
    bool run();

    QStringList units() const { return m_units; }
    QString errorString() const { return m_error; }

private:
    int m_windowMs = DefaultWindowMs;
    QStringList m_units;
    QString m_error;
};

#endif // CONTROLUNITDISCOVERY_H
