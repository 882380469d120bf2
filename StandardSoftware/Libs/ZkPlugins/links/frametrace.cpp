/*
 * Writes one debug line per bus frame to the zk.trace logging category. The category is declared
 * with warnings as its lowest enabled level, so its debug lines stay off until a filter rule turns
 * them on. sending() and received() share trace() for the address, command, length and hex bytes,
 * and notSent() writes a shorter line. Each public call checks isEnabled() first, so no text is
 * built while the trace is off.
 */
#include "frametrace.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <ctime>

Q_LOGGING_CATEGORY(lcTrace, FrameTrace::CategoryName, QtWarningMsg)

namespace {

// Microseconds: a round trip on a relay is well under a millisecond.
QByteArray timeOfDay()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Microseconds within the current second, taken from the same time point as the seconds so the
    // fraction matches the printed clock.
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local{};
    // localtime_r fills a struct owned by the caller, so links tracing from separate threads share
    // no static result.
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long long>(micros));
    return QByteArray(text);
}

void trace(const char *direction, quint8 address, quint8 command, quint8 dataLength,
           const quint8 *data)
{
    QByteArray line = timeOfDay() + ' ' + direction + " addr " + QByteArray::number(address)
            + " cmd " + QByteArray::number(command) + " len " + QByteArray::number(dataLength);
    // The bytes are wrapped without copying and printed as space-separated hex, "32 2e 34". A null
    // data pointer with a nonzero length prints only the header.
    if (dataLength > 0 && data)
        line += ": " + QByteArray::fromRawData(reinterpret_cast<const char *>(data), dataLength).toHex(' ');
    qCDebug(lcTrace).noquote() << line;
}

} // namespace

bool FrameTrace::isEnabled()
{
    return lcTrace().isDebugEnabled();
}

QString FrameTrace::enablingRule()
{
    return QLatin1String(CategoryName) + QLatin1String(".debug=true");
}

void FrameTrace::sending(quint8 address, quint8 command, quint8 dataLength, const quint8 *data)
{
    if (isEnabled())
        trace("tx", address, command, dataLength, data);
}

void FrameTrace::notSent(quint8 address, quint8 command)
{
    if (isEnabled())
        qCDebug(lcTrace).noquote() << timeOfDay() + " tx addr " + QByteArray::number(address)
                        + " cmd " + QByteArray::number(command) + " not sent";
}

void FrameTrace::received(quint8 address, quint8 command, quint8 dataLength, const quint8 *data)
{
    if (isEnabled())
        trace("rx", address, command, dataLength, data);
}
