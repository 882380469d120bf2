#ifndef SCANREPORT_H
#define SCANREPORT_H

#include "busmodule.h"

#include <QByteArray>
#include <QList>

/*!
 * zk-scan's two output forms for the modules a scan found: an aligned table
 * with a header line and one module a line, or a JSON array of objects. A
 * field the module did not answer is "-" in the table and empty in JSON; the
 * UDID is written as 24 hex digits.
 */
class ScanReport
{
public:
    static QByteArray table(const QList<BusModule> &modules);
    static QByteArray json(const QList<BusModule> &modules);
};

#endif // SCANREPORT_H
