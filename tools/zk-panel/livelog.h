#ifndef LIVELOG_H
#define LIVELOG_H

#include "csvformat.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>

/*!
 * Every polled value written to a CSV file as it arrives, for runs too long
 * to export afterwards, in CsvFormat. Each open starts a run: a file that
 * already holds runs is appended to, after the new run's comment and header
 * lines.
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

    //! Opens \a path for appending and starts a run described by \a about.
    bool open(const QString &path, const QString &about, QString *error);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    qint64 lines() const { return m_lines; }

    //! Writes one line per row; false (and the log closed) when the file fails.
    bool write(const QList<CsvFormat::Row> &rows, QString *error = nullptr);
    //! A comment line within the run ("connected to ..."), timed now.
    bool note(const QString &text, QString *error = nullptr);

private:
    bool put(const QByteArray &bytes, QString *error);

    QFile m_file;
    qint64 m_lines = 0;
    QElapsedTimer m_sinceSync;
};

#endif // LIVELOG_H
