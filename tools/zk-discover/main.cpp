// zk-discover: lists the control units that answer on the local networks,
// one address per line. The discovery's own progress goes to the debug log.

#include "availablecontrolunits.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    const QStringList units = availableControlUnits();
    for (const QString &unit : units)
        std::printf("%s\n", qPrintable(unit));
    return 0;
}
