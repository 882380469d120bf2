#ifndef METRICSTEXT_H
#define METRICSTEXT_H

#include <QByteArray>
#include <QList>

class UnitMonitor;

/*!
 * The units in Prometheus's text format (version 0.0.4), for /metrics:
 * zk_value per value answered in the last poll (labels link, address, kind,
 * property, and label and unit where the description gives them),
 * zk_link_up, zk_module_answering, and the session's counters
 * zk_questions_total, zk_errors_total, zk_late_replies_total and
 * zk_stray_frames_total. A value left unanswered is left out, so that a
 * graph shows a gap rather than the last value held.
 */
namespace MetricsText {

QByteArray render(const QList<const UnitMonitor *> &units);
//! A label value with backslash, double quote and newline escaped.
QByteArray escapeLabel(const QString &text);

} // namespace MetricsText

#endif // METRICSTEXT_H
