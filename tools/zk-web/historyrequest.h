#ifndef HISTORYREQUEST_H
#define HISTORYREQUEST_H

#include "historystore.h"

#include <QByteArray>
#include <QString>

class QUrlQuery;

/*!
 * GET /api/history?unit=U&address=A&name=N[&from=T][&to=T][&points=P][&format=csv]:
 * one value's history from T to T (ISO 8601 UTC, "2026-12-17T07:00:00Z", or
 * ms since the epoch; the last hour by default), as JSON or CSV.
 */
struct HistoryRequest
{
    QString unit;
    int address = 0;
    QString name;
    qint64 from = 0;
    qint64 to = 0;
    int points = 4000;
    bool csv = false;

    static constexpr qint64 MaxRangeMs = 400LL * 24 * 3600 * 1000;
    static constexpr int MaxPoints = 20000;

    //! False with why in \a error; \a now fills what is left out.
    static bool parse(const QUrlQuery &query, qint64 now, HistoryRequest *out, QString *error);
    //! A time as given: ISO 8601 (UTC unless it says otherwise) or ms since the epoch.
    static bool parseTime(const QString &text, qint64 *ms);

    //! {"unit", "address", "name", "from", "to", "aggregated", "step",
    //! "points": [[t, value, min, max], ...]} with null for a gap.
    QByteArray json(const HistoryStore::Series &series) const;
    //! time (ISO 8601 UTC),value,quality for raw rows; time,min,mean,max,
    //! samples,unanswered for buckets; empty fields for a gap.
    QByteArray csvText(const HistoryStore::Series &series) const;
};

#endif // HISTORYREQUEST_H
