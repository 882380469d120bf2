#ifndef ELIDEDLABEL_H
#define ELIDEDLABEL_H

#include <QColor>
#include <QFrame>
#include <QString>

/*!
 * One line of plain text that never widens its window: it asks for room for
 * the whole text but makes do with a few characters, ending in "…" when cut,
 * and then carries the whole text as its tooltip.
 *
 * Status texts carry what the world reports (a host name, a link's reason, a
 * module's description): a QLabel would grow to fit them, push its window
 * past the screen and keep it there after the text got short again.
 *
 * Its size hint does not follow its text, so a text that changes with every
 * poll costs a repaint, not a new layout of the window; layouts give it room
 * by their stretch.
 *
 * An optional mark, a filled circle in its own colour, stands before the text
 * (the link's state light).
 */
class ElidedLabel : public QFrame
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    //! The text as drawn now: the whole text, or its start and "…".
    QString shownText() const;
    bool isElided() const;

    //! Text colour; invalid: the palette's.
    void setColour(const QColor &colour);
    QColor colour() const { return m_colour; }
    //! The mark before the text; invalid: none.
    void setMark(const QColor &colour);
    QColor mark() const { return m_mark; }
    //! Tooltip shown after the whole text (or alone when nothing is cut).
    void setDetail(const QString &detail);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int markWidth() const;
    int textWidth() const;
    void updateTip();

    QString m_text;
    QString m_detail;
    QColor m_colour;
    QColor m_mark;
};

#endif // ELIDEDLABEL_H
