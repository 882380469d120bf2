#include "scanreport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <array>

namespace {

struct Column
{
    const char *title;
    const char *key;
    QString (*value)(const BusModule &);
};

QString udidText(const BusModule &m)
{
    return m.udid == cUDID() && !m.complete ? QString() : QString::fromLatin1(m.udid.toByteArray().toHex());
}

// One table drives both forms, so a column cannot be in one and missing in the other.
const std::array<Column, 7> columns = {{
    {"ADDR", "address", [](const BusModule &m) { return QString::number(m.address); }},
    {"TYPE", "type", [](const BusModule &m) { return m.type; }},
    {"MODIFICATION", "modification", [](const BusModule &m) { return m.modification; }},
    {"HARDWARE", "hardwareVersion", [](const BusModule &m) { return m.hardwareVersion; }},
    {"FIRMWARE", "firmwareVersion", [](const BusModule &m) { return m.firmwareVersion; }},
    {"DESCRIPTION", "description", [](const BusModule &m) { return m.description; }},
    {"UDID", "udid", udidText},
}};

} // namespace

QByteArray ScanReport::table(const QList<BusModule> &modules)
{
    QList<QStringList> rows;
    QStringList header;
    for (const Column &column : columns)
        header << QString::fromLatin1(column.title);
    rows << header;
    for (const BusModule &module : modules) {
        QStringList row;
        for (const Column &column : columns) {
            // Line breaks or tabs in a module's text would break the alignment.
            QString text = column.value(module).simplified();
            row << (text.isEmpty() ? QStringLiteral("-") : text);
        }
        rows << row;
    }

    std::array<int, columns.size()> widths{};
    for (const QStringList &row : rows) {
        for (size_t i = 0; i < columns.size(); ++i)
            widths[i] = std::max(widths[i], int(row.at(int(i)).size()));
    }
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (size_t i = 0; i < columns.size(); ++i) {
            const bool last = i + 1 == columns.size();
            line += last ? row.at(int(i)) : row.at(int(i)).leftJustified(widths[i] + 2);
        }
        out += line + QLatin1Char('\n');
    }
    return out.toUtf8();
}

QByteArray ScanReport::json(const QList<BusModule> &modules)
{
    QJsonArray array;
    for (const BusModule &module : modules) {
        QJsonObject object;
        object.insert(QStringLiteral("address"), int(module.address));
        for (size_t i = 1; i < columns.size(); ++i)
            object.insert(QString::fromLatin1(columns[i].key), columns[i].value(module));
        object.insert(QStringLiteral("complete"), module.complete);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
