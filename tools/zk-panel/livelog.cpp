#include "livelog.h"

#include <unistd.h>

namespace {

constexpr qint64 SyncIntervalMs = 1000;

} // namespace

LiveLog::~LiveLog()
{
    close();
}

bool LiveLog::open(const QString &path, QString *error)
{
    close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    m_lines = 0;
    if (m_file.size() == 0 && (m_file.write(PlotHistory::csvHeader()) < 0 || !m_file.flush())) {
        if (error)
            *error = m_file.errorString();
        m_file.close();
        return false;
    }
    m_sinceSync.start();
    return true;
}

void LiveLog::close()
{
    if (!m_file.isOpen())
        return;
    m_file.flush();
    ::fsync(m_file.handle());
    m_file.close();
}

bool LiveLog::write(const QList<PlotHistory::Sample> &samples, QString *error)
{
    if (!m_file.isOpen() || samples.isEmpty())
        return m_file.isOpen();
    QByteArray lines;
    for (const PlotHistory::Sample &sample : samples)
        lines += PlotHistory::csvLine(sample);
    if (m_file.write(lines) != lines.size() || !m_file.flush()) {
        if (error)
            *error = m_file.errorString();
        m_file.close();
        return false;
    }
    m_lines += samples.size();
    if (m_sinceSync.elapsed() >= SyncIntervalMs) {
        ::fsync(m_file.handle());
        m_sinceSync.restart();
    }
    return true;
}
