#ifndef SCANREPORT_H
#define SCANREPORT_H

#include "busmodule.h"
#include "busscanner.h"

#include <QByteArray>
#include <QList>

/*!
 * zk-scan's two output forms for the modules a scan found: an aligned table
 * with a header line and one module a line, or a JSON array of objects. A
 * field the module did not answer is "-" in the table and null in JSON (an
 * empty string is an empty answer); the UDID is written as 24 hex digits.
 * JSON adds "complete" (every question answered) and "late" (the type came
 * only after the scan timeout).
 */
class ScanReport
{
public:
    static QByteArray table(const QList<BusModule> &modules);
    static QByteArray json(const QList<BusModule> &modules);

    //! Which modules answered only after the scan timeout \a timeoutMs and
    //! which timeout (at most \a maxTimeoutMs) would do; empty when none.
    static QString lateNote(const QList<BusModule> &modules, int timeoutMs, int maxTimeoutMs);
    //! How complete the list is when questions to the modules went
    //! unanswered, with \a tries per question; empty when none did.
    static QString completenessNote(const QList<BusModule> &modules,
                                    const BusScanner::Statistics &statistics, int tries);
    //! "0-3, 5, 9-10".
    static QString addressList(const QList<int> &addresses);
};

#endif // SCANREPORT_H
