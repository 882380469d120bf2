#ifndef ZKREQUEST_H
#define ZKREQUEST_H

#include <QByteArray>
#include <QtGlobal>

/*!
 * One question for the bus: a frame to send and how to wait for its answer.
 *
 * The answer is the first frame from \c address with \c command that arrives
 * after the frame left, within \c timeoutMs. An unanswered try is sent again
 * until \c attempts tries have gone out; between two tries to one address
 * the address stays quiet for \c quietWindowMs (the late reply of the
 * previous try may still come), while other addresses are asked meanwhile.
 */
struct zkRequest
{
    enum Priority {
        Normal,    //!< a caller waits for it
        Background //!< asked only while no caller waits (rescans, probes); silence is no error
    };

    quint8 address = 0;
    quint8 command = 0;
    QByteArray payload; //!< at most 255 bytes
    int timeoutMs = 500;
    int attempts = 1;
    //! How long the address stays quiet after an unanswered try; -1: the timeout.
    int quietWindowMs = -1;
    //! Fail at once, without sending, while the address is known not to answer.
    bool failFast = false;
    Priority priority = Normal;

    int quietWindow() const { return quietWindowMs >= 0 ? quietWindowMs : timeoutMs; }
};

#endif // ZKREQUEST_H
