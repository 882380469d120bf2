#ifndef CSVFORMAT_H
#define CSVFORMAT_H

#include <QByteArray>
#include <QString>

/*!
 * The panel's CSV, alike in the live log and the export: a run begins with a
 * comment line that says when (ISO 8601, UTC), where and what, then the
 * column header; every row holds one value with its clock time, module,
 * property name, the label and unit the unit description gives it (empty
 * when undescribed) and the value as the window's table shows it:
 *
 *     # zk-panel log started 2026-12-17T07:40:11.123Z: tcp://127.0.0.1:9876, description unit.yaml
 *     time,address,module,field,label,unit,value
 *     2026-12-17T07:40:12.031Z,4,Temperature M1,channelValue0[0],Cold plate,K,4.21
 *
 * A run appended to a file that already holds one starts with its own
 * comment and header lines, so where one run ends and the next begins stays
 * visible, also to a program that reads the file.
 */
class CsvFormat
{
public:
    struct Row {
        qint64 msecsSinceEpoch = 0;
        int address = 0;
        QString module;
        QString field; //!< the property, with [n] for an element of a list
        QString label;
        QString unit;
        QString text; //!< the value as the table shows it
    };

    //! "2026-12-17T07:40:11.123Z"
    static QString timestamp(qint64 msecsSinceEpoch);
    static QByteArray header();
    //! "# zk-panel <what> <timestamp>: <about>"
    static QByteArray comment(const QString &what, qint64 msecsSinceEpoch, const QString &about);
    static QByteArray line(const Row &row);
};

#endif // CSVFORMAT_H
