/*
 * Appends CSV rows to a file that is opened once per run, flushing each write to the operating
 * system and calling fsync at most every SyncIntervalMs. put() is the only path to the file: when
 * a write or flush fails it closes the file, so isOpen() turns false and later write() and note()
 * calls return false.
 */
#include "livelog.h"

#include <QDateTime>

#include <unistd.h>

namespace {

constexpr qint64 SyncIntervalMs = 1000;

} // namespace

LiveLog::~LiveLog()
{
    close();
}

bool LiveLog::open(const QString &path, const QString &about, QString *error)
{
    // Reopening first closes and syncs whatever file was open before.
    close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    m_lines = 0;
    m_sinceSync.start();
    // Every run has its header: an appended one must not pass for the run before it.
    return put(CsvFormat::comment(QStringLiteral("log started"), QDateTime::currentMSecsSinceEpoch(), about)
                       + CsvFormat::header(),
               error);
}

void LiveLog::close()
{
    if (!m_file.isOpen())
        return;
    // Flushed to the operating system, then synced to the disk, then closed.
    m_file.flush();
    ::fsync(m_file.handle());
    m_file.close();
}

bool LiveLog::put(const QByteArray &bytes, QString *error)
{
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        if (error)
            *error = m_file.errorString();
        m_file.close();
        return false;
    }
    // With polls every 200 ms, roughly every fifth put also calls fsync.
    if (m_sinceSync.elapsed() >= SyncIntervalMs) {
        ::fsync(m_file.handle());
        m_sinceSync.restart();
    }
    return true;
}

bool LiveLog::write(const QList<CsvFormat::Row> &rows, QString *error)
{
    // Nothing to write gives true while the file is open; a closed file always gives false.
    if (!m_file.isOpen() || rows.isEmpty())
        return m_file.isOpen();
    QByteArray lines;
    for (const CsvFormat::Row &row : rows)
        lines += CsvFormat::line(row);
    if (!put(lines, error))
        return false;
    // Counts rows, so lines() matches the number of data lines of the run.
    m_lines += rows.size();
    return true;
}

bool LiveLog::note(const QString &text, QString *error)
{
    if (!m_file.isOpen())
        return false;
    return put(CsvFormat::comment(QStringLiteral("note"), QDateTime::currentMSecsSinceEpoch(), text), error);
}
