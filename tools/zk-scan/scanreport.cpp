/*
 * Turns scanned bus modules into printable reports: an aligned text table or a JSON array. Both
 * forms are generated from one shared column list, with any field a module never answered shown as
 * "-" in the table and as null in JSON. The remaining functions build the standard-error notes
 * that follow a scan. addressList() compresses address runs for them, lateNote() suggests a probe
 * timeout from late answers, and completenessNote() counts the identity fields still missing.
 */
#include "scanreport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <array>

namespace {

// One report column: its table heading, its JSON key, how to read its text from a module, and
// which answered-bit it depends on.
struct Column
{
    const char *title;
    const char *key;
    QString (*value)(const BusModule &);
    quint8 field; // the BusModule::Field it shows; 0 for what is always known
};

QString udidText(const BusModule &m)
{
    // The UDID is shown as lowercase hex of its bytes.
    return QString::fromLatin1(m.udid.toByteArray().toHex());
}

bool known(const Column &column, const BusModule &module)
{
    // A field counts as known when the column needs no answer or when the module's answered mask
    // holds the column's bit.
    return column.field == 0 || (module.answered & column.field) != 0;
}

// One table drives both forms, so a column cannot be in one and missing in the other.
const std::array<Column, 7> columns = {{
    {"ADDR", "address", [](const BusModule &m) { return QString::number(m.address); }, 0},
    {"TYPE", "type", [](const BusModule &m) { return m.type; }, BusModule::Type},
    {"MODIFICATION", "modification", [](const BusModule &m) { return m.modification; },
     BusModule::Modification},
    {"HARDWARE", "hardwareVersion", [](const BusModule &m) { return m.hardwareVersion; },
     BusModule::HardwareVersion},
    {"FIRMWARE", "firmwareVersion", [](const BusModule &m) { return m.firmwareVersion; },
     BusModule::FirmwareVersion},
    {"DESCRIPTION", "description", [](const BusModule &m) { return m.description; },
     BusModule::Description},
    {"UDID", "udid", udidText, BusModule::Udid},
}};

} // namespace

// The header row goes into the same row list as the modules, so column widths also cover the
// headings.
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
            QString text = known(column, module) ? column.value(module).simplified() : QString();
            // Unknown and empty values both show as "-", so no cell is blank and the columns stay
            // readable when split on whitespace.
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
            // Every column except the last is padded to its width plus two spaces, so lines carry
            // no trailing blanks. "ADDR" over addresses up to "31", for example, gives a
            // six-character column.
            line += last ? row.at(int(i)) : row.at(int(i)).leftJustified(widths[i] + 2);
        }
        out += line + QLatin1Char('\n');
    }
    return out.toUtf8();
}

// The address is written as a JSON number, and the loop starts at column 1 so the address column
// is not inserted a second time as text.
QByteArray ScanReport::json(const QList<BusModule> &modules)
{
    QJsonArray array;
    for (const BusModule &module : modules) {
        QJsonObject object;
        object.insert(QStringLiteral("address"), int(module.address));
        for (size_t i = 1; i < columns.size(); ++i) {
            const Column &column = columns[i];
            object.insert(QString::fromLatin1(column.key),
                          known(column, module) ? QJsonValue(column.value(module)) : QJsonValue());
        }
        object.insert(QStringLiteral("complete"), module.complete);
        // A non-negative lateAnswerMs marks a module that answered only after the probe timeout.
        object.insert(QStringLiteral("late"), module.lateAnswerMs >= 0);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Collapses runs of consecutive addresses. For example, [1, 2, 3, 5, 7, 8] gives "1-3, 5, 7-8".
// Only neighbours that differ by exactly one merge, and an empty list gives empty text.
QString ScanReport::addressList(const QList<int> &addresses)
{
    QStringList parts;
    for (qsizetype i = 0; i < addresses.size();) {
        qsizetype end = i;
        while (end + 1 < addresses.size() && addresses.at(end + 1) == addresses.at(end) + 1)
            ++end;
        parts << (end == i ? QString::number(addresses.at(i))
                           : QStringLiteral("%1-%2").arg(addresses.at(i)).arg(addresses.at(end)));
        i = end + 1;
    }
    return parts.join(QStringLiteral(", "));
}

// Returns empty text when no module answered late, so main() prints nothing.
QString ScanReport::lateNote(const QList<BusModule> &modules, int timeoutMs, int maxTimeoutMs)
{
    QList<int> late;
    int longest = 0;
    for (const BusModule &module : modules) {
        if (module.lateAnswerMs < 0)
            continue;
        late << module.address;
        longest = std::max(longest, module.lateAnswerMs);
    }
    if (late.isEmpty())
        return QString();
    // Twice the slowest answer seen, in round tens: room for a busier bus.
    const int suggested = std::min(maxTimeoutMs, (2 * longest + 9) / 10 * 10);
    return QStringLiteral("%1 after the %2 ms probe timeout: %3 %4; try -w %5")
            .arg(late.size() == 1 ? QStringLiteral("a module answered") : QStringLiteral("modules answered"))
            .arg(timeoutMs)
            .arg(late.size() == 1 ? QStringLiteral("address") : QStringLiteral("addresses"))
            .arg(addressList(late))
            .arg(suggested);
}

// Returns empty text when every question was answered, possibly on a later try.
QString ScanReport::completenessNote(const QList<BusModule> &modules,
                                     const BusScanner::Statistics &statistics, int tries)
{
    if (statistics.unanswered == 0)
        return QString();
    int missing = 0;
    QList<int> incomplete;
    for (const BusModule &module : modules) {
        int fields = 0;
        // Each answered-bit from Type up to Udid that is not set counts as one missing field for
        // that module.
        for (quint8 bit = BusModule::Type; bit <= BusModule::Udid; bit <<= 1)
            fields += (module.answered & bit) ? 0 : 1;
        if (fields > 0)
            incomplete << module.address;
        missing += fields;
    }
    const QString asked = QStringLiteral("%1 of %2 questions to the modules found went unanswered")
                                  .arg(statistics.unanswered)
                                  .arg(statistics.questions);
    const QString silent = QStringLiteral("an address silent for %1 %2 counts as empty (raise --tries on a lossy bus)")
                                   .arg(tries)
                                   .arg(tries == 1 ? QStringLiteral("try") : QStringLiteral("tries"));
    // Nothing is missing although questions went unanswered, which means repeated tries recovered
    // every answer; the note reports only the count.
    if (missing == 0)
        return QStringLiteral("%1 and were asked again; %2").arg(asked, silent);
    // For example, two modules missing three fields in total give "incomplete: 3 answers missing
    // (addresses 4, 9); …", followed by the question count and the tries advice.
    return QStringLiteral("incomplete: %1 %2 missing (%3 %4); %5; %6")
            .arg(missing)
            .arg(missing == 1 ? QStringLiteral("answer") : QStringLiteral("answers"))
            .arg(incomplete.size() == 1 ? QStringLiteral("address") : QStringLiteral("addresses"))
            .arg(addressList(incomplete), asked, silent);
}
