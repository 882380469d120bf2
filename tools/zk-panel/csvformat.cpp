/*
 * Formats the CSV text shared by the live log and the export, always as UTF-8 bytes: UTC
 * timestamps with milliseconds, a comment line, the header and value rows.
 */
#include "csvformat.h"

#include <QDateTime>

namespace {

// Kind names and field names hold no commas; labels may: quote where needed
// so that no text can shift the columns.
QByteArray csvText(const QString &text)
{
    // Text is quoted only when it holds a comma, a double quote or a line break; anything else is
    // written as it is.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text.toUtf8();
    QString quoted = text;
    // Inner quotes are doubled, so a"b is written as "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

} // namespace

QString CsvFormat::timestamp(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

QByteArray CsvFormat::header()
{
    return QByteArrayLiteral("time,address,module,field,label,unit,value\n");
}

QByteArray CsvFormat::comment(const QString &what, qint64 msecsSinceEpoch, const QString &about)
{
    QString text = QStringLiteral("# zk-panel %1 %2").arg(what, timestamp(msecsSinceEpoch));
    if (!about.isEmpty())
        text += QStringLiteral(": ") + about;
    // Line breaks in the comment become spaces, so the comment stays a single line and no text can
    // start a row of its own.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.toUtf8() + '\n';
}

QByteArray CsvFormat::line(const Row &row)
{
    // The ISO timestamp is plain ASCII, so toLatin1 is enough. The address is written as a bare
    // number and never quoted.
    return timestamp(row.msecsSinceEpoch).toLatin1() + ',' + QByteArray::number(row.address) + ','
            + csvText(row.module) + ',' + csvText(row.field) + ',' + csvText(row.label) + ',' + csvText(row.unit)
            + ',' + csvText(row.text) + '\n';
}
