#include "plothistory.h"

#include <QSaveFile>

namespace {

// Kind names and field names hold no commas today; quote anyway so a module
// text can never shift the columns.
QByteArray csvText(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')))
        return text.toUtf8();
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

} // namespace

QByteArray PlotHistory::csvHeader()
{
    return QByteArrayLiteral("seconds,address,module,field,value\n");
}

QByteArray PlotHistory::csvLine(const Sample &sample)
{
    // The table's text: the file and the window never disagree on a value.
    return QByteArray::number(sample.seconds, 'f', 3) + ',' + QByteArray::number(sample.address) + ','
            + csvText(sample.module) + ',' + csvText(sample.field) + ',' + csvText(sample.text) + '\n';
}

QByteArray PlotHistory::toCsv(double from, double to) const
{
    QByteArray csv = csvHeader();
    for (const Sample &sample : m_samples) {
        if (sample.seconds < from || sample.seconds > to)
            continue;
        csv += csvLine(sample);
    }
    return csv;
}

bool PlotHistory::exportCsv(const QString &path, double from, double to, QString *error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(toCsv(from, to)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
