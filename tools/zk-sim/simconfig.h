#ifndef SIMCONFIG_H
#define SIMCONFIG_H

#include "faultprofile.h"
#include "loaderdialogue.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

//! One module of the bus as given by --module or a line of the --bus file.
struct ModuleSpec
{
    quint8 address = 0;
    QString kind;
    QList<QPair<QString, QString>> options; //!< key=value, in the order given
    QString origin;                          //!< where it was given, for messages
};

//! Everything the command line asks of one simulator run.
struct SimConfig
{
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 9876;
    qint64 clientBufferLimit = 1024 * 1024;

    QList<ModuleSpec> modules; //!< empty: the default bus
    quint32 seed = 1;
    FaultProfile faults;

    bool verbose = false;
    bool listKinds = false;
    //! What the command line implied without saying it, told on start.
    QStringList notes;

    bool pty = false;
    bool startInLoader = false;
    LoaderDialogue::Options loader;

    //! Broadcasts arrive only at a socket bound to the any-address (or to
    //! the broadcast address itself), so that is where discovery listens.
    bool discovery = false;
    QHostAddress discoveryBind = QHostAddress(QHostAddress::AnyIPv4);
    quint16 discoveryPort = 9877;
    quint16 discoveryAnswerPort = 9878;
};

#endif // SIMCONFIG_H
