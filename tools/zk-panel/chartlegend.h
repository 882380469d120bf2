#ifndef CHARTLEGEND_H
#define CHARTLEGEND_H

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

class PlotChart;

/*!
 * The legend of a PlotChart, below it: an entry per curve with a sample of
 * the curve's line (colour and style) and its label, in rows that wrap to the
 * width, so every label is whole unless one alone is wider than the chart
 * (then it ends in "…" and its tooltip holds it whole).
 *
 * Clicking an entry hides or shows its curve; the pointer on an entry
 * highlights the curve in the chart, which tells apart curves that lie on
 * one another.
 *
 * Its height follows its width by hand rather than as a height-for-width
 * widget: a scroll area would otherwise size the charts' area by their size
 * hints and scroll when everything fits.
 */
class ChartLegend : public QWidget
{
    Q_OBJECT
public:
    explicit ChartLegend(PlotChart *chart, QWidget *parent = nullptr);

    PlotChart *chart() const { return m_chart; }
    //! Curve names in the order shown.
    QStringList entries() const;
    //! Where the entry of \a name is drawn, or an empty rectangle.
    QRect entryRect(const QString &name) const;
    //! The label as drawn, "…" where it was cut.
    QString shownLabel(const QString &name) const;

    //! The height the entries take at \a width.
    int heightFor(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Entry {
        QString name;
        QString label; // as drawn
        QRect rect;
    };
    QList<Entry> layoutFor(int width) const;
    QString entryAt(const QPoint &position) const;
    void curvesChanged();
    void fitHeight();

    QPointer<PlotChart> m_chart;
    QList<Entry> m_entries;
    QString m_hovered;
};

#endif // CHARTLEGEND_H
