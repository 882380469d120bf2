/*
 * Lays out, paints and handles the pointer for a chart's legend. layoutFor places one rectangle
 * per curve for a given width, using the chart's curve names and labels. fitHeight stores that
 * layout in m_entries and fixes the widget's height to match; it runs on construction, on every
 * resize and whenever the chart reports changed curves. Painting, tooltips, hovering and clicks
 * all look entries up in m_entries, so they always see the layout of the last fit. Hovering sets
 * the chart's highlighted curve, a left click toggles the curve's hidden state, and leaving the
 * widget clears the highlight.
 */
#include "chartlegend.h"

#include "plotchart.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int SampleWidth = 26; // the line sample before a label
constexpr int Gap = 6;          // between sample and label
constexpr int Spacing = 14;     // between entries
// Margin applies left and right; the top and the bottom each get half of it.
constexpr int Margin = 4;

} // namespace

ChartLegend::ChartLegend(PlotChart *chart, QWidget *parent)
    : QWidget(parent)
    , m_chart(chart)
{
    setObjectName(QStringLiteral("legend"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(chart, &PlotChart::curvesChanged, this, &ChartLegend::curvesChanged);
    // Fit once now, so that m_entries and the fixed height exist before the first paint or resize.
    curvesChanged();
}

QList<ChartLegend::Entry> ChartLegend::layoutFor(int width) const
{
    QList<Entry> entries;
    if (!m_chart)
        return entries;
    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = metrics.height() + 2;
    // The row is never narrower than a sample plus four average characters, so even a very narrow
    // widget leaves a positive width to elide a label into.
    const int available = std::max(width - 2 * Margin, SampleWidth + Gap + metrics.averageCharWidth() * 4);
    int x = Margin;
    int y = Margin / 2;
    for (const QString &name : m_chart->curveNames()) {
        const QString label = m_chart->curveLabel(name);
        int entryWidth = SampleWidth + Gap + metrics.horizontalAdvance(label);
        QString shown = label;
        if (entryWidth > available) {
            // Alone on its row and still too wide: cut, whole in the tooltip.
            shown = metrics.elidedText(label, Qt::ElideRight, available - SampleWidth - Gap);
            entryWidth = available;
        }
        // Wrap only when the entry is not first on its row, which avoids an empty row. For
        // example, at width 300 (available 292), three entries 100 wide sit at x 4 and 118; the
        // third would reach 232 + 100 = 332 > 296, so it starts a new row.
        if (x > Margin && x + entryWidth > Margin + available) {
            x = Margin;
            y += lineHeight;
        }
        entries.append({name, shown, QRect(x, y, entryWidth, lineHeight)});
        x += entryWidth + Spacing;
    }
    return entries;
}

int ChartLegend::heightFor(int width) const
{
    const QList<Entry> entries = layoutFor(width);
    // With no curves the legend keeps one text line of height instead of collapsing.
    // QRect::bottom() is top + height - 1, hence the + 1.
    const int bottom = entries.isEmpty() ? fontMetrics().height() : entries.last().rect.bottom() + 1;
    return bottom + Margin / 2;
}

QSize ChartLegend::sizeHint() const
{
    return QSize(200, heightFor(width()));
}

void ChartLegend::fitHeight()
{
    m_entries = layoutFor(width());
    const int height = heightFor(width());
    // setFixedHeight sets both the minimum and the maximum height and triggers a relayout, so it
    // is called only when either would change.
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

QSize ChartLegend::minimumSizeHint() const
{
    return QSize(SampleWidth + Gap + fontMetrics().averageCharWidth() * 6, fontMetrics().height() + Margin);
}

QStringList ChartLegend::entries() const
{
    QStringList names;
    for (const Entry &entry : m_entries)
        names.append(entry.name);
    return names;
}

QRect ChartLegend::entryRect(const QString &name) const
{
    for (const Entry &entry : m_entries) {
        if (entry.name == name)
            return entry.rect;
    }
    return QRect();
}

QString ChartLegend::shownLabel(const QString &name) const
{
    for (const Entry &entry : m_entries) {
        if (entry.name == name)
            return entry.label;
    }
    return QString();
}

QString ChartLegend::entryAt(const QPoint &position) const
{
    for (const Entry &entry : m_entries) {
        if (entry.rect.contains(position))
            return entry.name;
    }
    return QString();
}

void ChartLegend::curvesChanged()
{
    fitHeight();
    update();
}

bool ChartLegend::event(QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        // No return here: the resize also goes on to QWidget::event.
        fitHeight();
    } else if (event->type() == QEvent::ToolTip && m_chart) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString name = entryAt(help->pos());
        if (name.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), m_chart->curveDetail(name), this, entryRect(name));
        // Every tooltip event is consumed. The rectangle passed makes the tip close once the
        // pointer leaves that entry.
        return true;
    }
    return QWidget::event(event);
}

void ChartLegend::paintEvent(QPaintEvent *)
{
    if (!m_chart)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(QPalette::WindowText);
    QColor hiddenText = text;
    // Hidden curves get their label drawn at alpha 110 of 255 and their line at 70, on top of the
    // strike-out.
    hiddenText.setAlpha(110);
    for (const Entry &entry : std::as_const(m_entries)) {
        const bool hidden = m_chart->isCurveHidden(entry.name);
        QPen pen = m_chart->curvePen(entry.name);
        if (hidden) {
            QColor faded = pen.color();
            faded.setAlpha(70);
            pen.setColor(faded);
        }
        painter.setPen(pen);
        const int middle = entry.rect.center().y();
        // The + 0.5 puts the one-pixel line on pixel centres, so antialiasing draws it sharp
        // rather than smeared over two rows.
        painter.drawLine(QPointF(entry.rect.left() + 1, middle + 0.5),
                         QPointF(entry.rect.left() + SampleWidth - 1, middle + 0.5));
        QFont font = painter.font();
        font.setBold(entry.name == m_chart->highlighted());
        font.setStrikeOut(hidden);
        painter.setFont(font);
        painter.setPen(hidden ? hiddenText : text);
        painter.drawText(entry.rect.adjusted(SampleWidth + Gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         entry.label);
    }
}

void ChartLegend::mouseMoveEvent(QMouseEvent *event)
{
    const QString name = entryAt(event->position().toPoint());
    // The chart is told only when the entry under the pointer changes, not on every move.
    if (name != m_hovered) {
        m_hovered = name;
        setCursor(name.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        if (m_chart)
            m_chart->setHighlighted(name);
    }
    QWidget::mouseMoveEvent(event);
}

void ChartLegend::mousePressEvent(QMouseEvent *event)
{
    const QString name = entryAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && !name.isEmpty() && m_chart) {
        m_chart->setCurveHidden(name, !m_chart->isCurveHidden(name));
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ChartLegend::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // The highlight is cleared only if this legend set one, so a highlight set from elsewhere
    // survives the pointer passing by.
    if (!m_hovered.isEmpty() && m_chart)
        m_chart->setHighlighted(QString());
    m_hovered.clear();
}
