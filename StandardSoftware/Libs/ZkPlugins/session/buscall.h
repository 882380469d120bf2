#ifndef BUSCALL_H
#define BUSCALL_H

#include "bussession.h"
#include "zkplugins_export.h"

#include <QString>
#include <QVariant>

/*!
 * A call handed to a BusSession that has not returned yet: a read or a write
 * by name. Shared between the caller and the session's thread; every
 * function may be called from any thread.
 */
class ZKPLUGINS_EXPORT BusCall
{
public:
    virtual ~BusCall();

    //! Waits up to \a ms (-1: for ever); true once finished.
    virtual bool wait(int ms = -1) = 0;
    virtual bool isFinished() const = 0;
    //! Ends the call: a queued call is dropped, a running one makes no
    //! further tries; it finishes with Cancelled unless already finished.
    virtual void cancel() = 0;
    //! After finishing: the value read (invalid on failure or for a write).
    virtual QVariant result() const = 0;
    virtual BusSession::Error error() const = 0;
    virtual QString errorString() const = 0;
    //! Runs \a callback once, on the session's thread (or at once when already finished).
    virtual void onFinished(std::function<void()> callback) = 0;
};

#endif // BUSCALL_H
