#ifndef PLOTHISTORY_H
#define PLOTHISTORY_H

#include <QByteArray>
#include <QList>
#include <QString>

/*!
 * Every plotted value since the connection was made, for the CSV export.
 * Times are seconds since the connection; samples arrive in time order.
 */
class PlotHistory
{
public:
    struct Sample {
        double seconds;
        quint8 address;
        QString module;
        QString field;
        double value;
        QString text; //!< the value as the window shows it
    };

    //! The CSV header line and one sample's line, each ending in a newline.
    static QByteArray csvHeader();
    static QByteArray csvLine(const Sample &sample);

    void clear() { m_samples.clear(); }
    void add(const Sample &sample) { m_samples.append(sample); }
    const QList<Sample> &samples() const { return m_samples; }
    double lastSeconds() const { return m_samples.isEmpty() ? 0.0 : m_samples.last().seconds; }

    //! One line per sample with \a from <= seconds <= \a to, after a header line.
    QByteArray toCsv(double from, double to) const;
    bool exportCsv(const QString &path, double from, double to, QString *error) const;

private:
    QList<Sample> m_samples;
};

#endif // PLOTHISTORY_H
