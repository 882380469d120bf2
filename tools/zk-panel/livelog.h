#ifndef LIVELOG_H
#define LIVELOG_H

#include "plothistory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>

/*!
 * Every polled value written to a CSV file as it arrives, for runs too long
 * to export afterwards. The lines are those of the CSV export; a file that
 * already holds lines is appended to, with no second header.
 *
 * Each poll's lines reach the operating system before the window goes on, so
 * a crash or a kill of the window loses nothing already shown; the file is
 * synced to the disk at most once a second, so that a crash of the machine
 * loses at most the last second.
 */
class LiveLog
{
public:
    LiveLog() = default;
    ~LiveLog();

    bool open(const QString &path, QString *error);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    qint64 lines() const { return m_lines; }

    //! Writes one line per sample; false (and the log closed) when the file fails.
    bool write(const QList<PlotHistory::Sample> &samples, QString *error = nullptr);

private:
    QFile m_file;
    qint64 m_lines = 0;
    QElapsedTimer m_sinceSync;
};

#endif // LIVELOG_H
