#ifndef SIMOPTIONS_H
#define SIMOPTIONS_H

#include "simconfig.h"

#include <QStringList>

class QCommandLineParser;
class SimBus;

/*!
 * The simulator's command line: options, module specifications
 * ("ADDR:KIND[:key=value,...]", on the command line or one per line of a bus
 * file) and the bus built from them.
 */
class SimOptions
{
public:
    static constexpr quint64 MaxModuleAddress = 31;

    //! Fills \a config from \a arguments; false with \a error on a bad option.
    static bool parse(const QStringList &arguments, SimConfig *config, QString *error);

    static bool parseModuleSpec(const QString &text, ModuleSpec *spec, QString *error);
    static bool readBusFile(const QString &fileName, QList<ModuleSpec> *specs, QString *error);

    //! "a=1,b,c=x\,y" into pairs; a backslash keeps the next character literal.
    static QList<QPair<QString, QString>> splitOptions(const QString &text);

    //! Adds the modules of \a config (or the default bus) to \a bus.
    static bool buildBus(const SimConfig &config, SimBus *bus, QString *error);

    //! The default bus: address 0 holds a common module, 1 to 7 one of every other kind.
    static QList<ModuleSpec> defaultBus();

    //! Kinds, codes and entry names, for --list-kinds.
    static QString describeKinds();
};

#endif // SIMOPTIONS_H
