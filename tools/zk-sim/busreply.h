#ifndef BUSREPLY_H
#define BUSREPLY_H

#include <QByteArray>

class SimModule;

/*!
 * What the bus made of one request: whether and what to answer, and which
 * faults the transport is to apply to the answer.
 */
struct BusReply
{
    enum Outcome {
        NoModule,       //!< nobody sits at the address
        Lost,           //!< dropped by the loss fault; the module never saw it
        UnknownCommand, //!< the module does not know the code and stays silent
        Answered,
    };

    Outcome outcome = NoModule;
    const SimModule *module = nullptr;
    QByteArray payload;

    int delayMs = 0;
    bool split = false;
    bool misaddress = false;
    bool corrupt = false;
    int dropAfter = 0;          //!< 0 = never
    bool dropCountsModule = false; //!< the limit counts requests to this module, not all requests
};

#endif // BUSREPLY_H
