/*
 * Renders the units' current state in Prometheus's text exposition format. render walks every unit
 * and module once, appending each sample line to the buffer of its family, then writes each
 * family's HELP and TYPE lines followed by that buffer, in the order of Families. The buffer index
 * used for each metric must equal that metric's position in Families, or its samples would land
 * under another family's header. labelText, number and escapeLabel build the label set and the
 * value field of each line.
 */
#include "metricstext.h"

#include "unitmonitor.h"

#include <QLocale>

#include <cmath>
#include <iterator>

namespace {

using Labels = QList<QPair<QByteArray, QString>>;

// Builds the braced part of a sample line, e.g. {{"link","a"},{"address","3"}} gives
// {link="a",address="3"}; an empty list gives {}.
QByteArray labelText(const Labels &labels)
{
    QByteArray out = "{";
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (i > 0)
            out += ',';
        out += labels[i].first + "=\"" + MetricsText::escapeLabel(labels[i].second) + '"';
    }
    return out + '}';
}

// Prometheus spells non-finite values NaN, +Inf and -Inf; any other value uses the shortest text
// that reads back to the same double, e.g. 2.5 gives "2.5".
QByteArray number(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

struct Family
{
    const char *name;
    const char *type;
    const char *help;
};

// The order here fixes both the output order and each family's buffer index in render: 0 zk_value,
// 1 zk_link_up, 2 zk_module_answering, then the four counters from 3 to 6.
constexpr Family Families[] = {
    {"zk_value", "gauge", "A value polled from a module, as last answered."},
    {"zk_link_up", "gauge", "1 while the link to the control unit is up."},
    {"zk_module_answering", "gauge", "1 while the module answers, 0 once it is not answering (a few questions in a row left unanswered)."},
    {"zk_questions_total", "counter", "Questions asked on the link."},
    {"zk_errors_total", "counter", "Questions left unanswered."},
    {"zk_late_replies_total", "counter", "Replies that came after their question timed out."},
    {"zk_stray_frames_total", "counter", "Frames that answered no question."},
};

} // namespace

namespace MetricsText {

// Works on the UTF-8 bytes; the bytes of a multi-byte character never equal these three ASCII
// characters, so they pass through unchanged. E.g. a"b becomes a\"b.
QByteArray escapeLabel(const QString &text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray render(const QList<const UnitMonitor *> &units)
{
    // One block per family, as the format wants every sample of a family together.
    QByteArray blocks[std::size(Families)];
    for (const UnitMonitor *unit : units) {
        const QString link = unit->link();
        for (const auto &entry : unit->modules()) {
            const UnitMonitor::Module &module = entry.second;
            const QString address = QString::number(module.info.address);
            const QString kind = ModuleCatalogue::kindName(module.info.kind);
            for (const UnitMonitor::Value &value : module.values) {
                // Skips values that were not answered and values that UnitMonitor::number cannot
                // turn into a number.
                if (!value.answered)
                    continue;
                const std::optional<double> numeric = UnitMonitor::number(value.value);
                if (!numeric)
                    continue;
                Labels labels{{"link", link}, {"address", address}, {"kind", kind}, {"property", value.name}};
                const ValueDescription description = unit->describe(module.info.address, value.name);
                if (!description.label.isEmpty())
                    labels.append({"label", description.label});
                if (!description.unit.isEmpty())
                    labels.append({"unit", description.unit});
                blocks[0] += "zk_value" + labelText(labels) + ' ' + number(*numeric) + '\n';
            }
            // A module whose polls ask nothing has shown neither way.
            if (module.lastPoll == 0)
                continue;
            blocks[2] += "zk_module_answering" + labelText({{"link", link}, {"address", address}, {"kind", kind}}) + ' '
                    + (module.answering ? "1" : "0") + '\n';
        }
        const QByteArray linkLabel = labelText({{"link", link}});
        const BusSession::Statistics statistics = unit->statistics();
        // Written for each unit whether or not it has modules; only the Up state gives 1, so both
        // Connecting and Down give 0.
        blocks[1] += "zk_link_up" + linkLabel + (unit->state() == BusSession::Up ? " 1\n" : " 0\n");
        // The counters are written as integers straight from the session's statistics.
        blocks[3] += "zk_questions_total" + linkLabel + ' ' + QByteArray::number(statistics.questions) + '\n';
        blocks[4] += "zk_errors_total" + linkLabel + ' ' + QByteArray::number(statistics.errors) + '\n';
        blocks[5] += "zk_late_replies_total" + linkLabel + ' ' + QByteArray::number(statistics.lateReplies) + '\n';
        blocks[6] += "zk_stray_frames_total" + linkLabel + ' ' + QByteArray::number(statistics.strayFrames) + '\n';
    }
    QByteArray out;
    for (std::size_t i = 0; i < std::size(Families); ++i) {
        out += QByteArray("# HELP ") + Families[i].name + ' ' + Families[i].help + '\n';
        out += QByteArray("# TYPE ") + Families[i].name + ' ' + Families[i].type + '\n';
        out += blocks[i];
    }
    return out;
}

} // namespace MetricsText
