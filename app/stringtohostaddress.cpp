/*
 * Parses dotted-quad text itself so every part is decimal, otherwise falling back to
 * QHostAddress's parser.
 */
#include "stringtohostaddress.h"

#include <QStringList>

QHostAddress stringToHostAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() == 4) {
        quint32 address = 0;
        bool good = true;
        for (const QString &part : parts) {
            address <<= 8;
            bool ok = false;
            // An empty part, as in "1..2.3", fails here and sends the whole text to the fallback.
            const int value = part.toInt(&ok, 10);
            if (ok && value >= 0 && value <= 255)
                address += quint32(value);
            else
                good = false;
        }
        if (good)
            return QHostAddress(address);
    }
    return QHostAddress(text);
}
