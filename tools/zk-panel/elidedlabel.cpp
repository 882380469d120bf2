/*
 * Draws one line of text cut to the width it is given, with an optional filled dot before it, and
 * keeps its tooltip in step with what is cut. The size hint asks for room for HintCharacters
 * average characters whatever the text. The minimum asks only for the text or MinimumText,
 * whichever is narrower, so a long text never forces the window wider. shownText() is computed
 * from the current contents width on each call, so paintEvent and updateTip always agree on what
 * is cut. updateTip runs after every change that can alter the cut: text, mark, detail, resize and
 * font.
 */
#include "elidedlabel.h"

#include <QEvent>
#include <QPainter>

namespace {

// Enough to tell what a cut text is about.
const QString MinimumText = QStringLiteral("MMMMMM…");
// What the label asks for, whatever its text: a text that changes with every
// poll must not lay out the window anew each time.
constexpr int HintCharacters = 30;

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent)
    : ElidedLabel(QString(), parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QFrame(parent)
    , m_text(text)
{
    // Fixed vertically: the height is one line of the font plus the margins, as both hints say.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateTip();
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    // The minimum follows the text only while the text is narrower than MinimumText, so the layout
    // is asked again only then; going from "ok" to "not answering" re-lays out, while two texts
    // both wider than MinimumText only repaint.
    const QSize least = minimumSizeHint();
    m_text = text;
    if (minimumSizeHint() != least)
        updateGeometry();
    updateTip();
    update();
}

void ElidedLabel::setColour(const QColor &colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void ElidedLabel::setMark(const QColor &colour)
{
    if (colour == m_mark)
        return;
    // Only turning the mark on or off changes the widths, because the mark takes one line height;
    // a new colour for an existing mark is only a repaint.
    const bool resized = colour.isValid() != m_mark.isValid();
    m_mark = colour;
    if (resized) {
        updateGeometry();
        updateTip();
    }
    update();
}

void ElidedLabel::setDetail(const QString &detail)
{
    m_detail = detail;
    updateTip();
}

int ElidedLabel::markWidth() const
{
    // The mark takes a square as wide as the line is high.
    return m_mark.isValid() ? fontMetrics().height() : 0;
}

int ElidedLabel::textWidth() const
{
    // Clamped at zero, so a label narrower than its mark elides its text to nothing rather than to
    // a negative width.
    return std::max(0, contentsRect().width() - markWidth());
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, textWidth());
}

bool ElidedLabel::isElided() const
{
    return shownText() != m_text;
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(markWidth() + fontMetrics().averageCharWidth() * HintCharacters + margins.left() + margins.right(),
                 fontMetrics().height() + margins.top() + margins.bottom());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // For example a short "OK" asks for its own width, while a long host name asks only for the
    // width of MinimumText.
    const int text = std::min(fontMetrics().horizontalAdvance(m_text), fontMetrics().horizontalAdvance(MinimumText));
    return QSize(markWidth() + text + margins.left() + margins.right() + 1,
                 fontMetrics().height() + margins.top() + margins.bottom());
}

void ElidedLabel::updateTip()
{
    QStringList tip;
    // The whole text is repeated only when it is cut or when a detail follows it; an uncut text
    // with no detail gives an empty tooltip.
    if (!m_text.isEmpty() && (isElided() || !m_detail.isEmpty()))
        tip.append(m_text);
    if (!m_detail.isEmpty())
        tip.append(m_detail);
    setToolTip(tip.join(QLatin1Char('\n')));
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    QRect area = contentsRect();
    if (m_mark.isValid()) {
        const int size = fontMetrics().height();
        const int diameter = size * 6 / 10;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_mark);
        painter.drawEllipse(QRectF(area.left() + (size - diameter) / 2.0, area.center().y() - diameter / 2.0 + 0.5,
                                   diameter, diameter));
        area.setLeft(area.left() + size);
    }
    // An invalid colour falls back to the palette's window text, from the disabled group while the
    // label is disabled.
    painter.setPen(m_colour.isValid() ? m_colour : palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                                                   QPalette::WindowText));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // A new width can change whether the text is cut, and with it the tooltip.
    updateTip();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes both hints and where the text is cut.
        updateGeometry();
        updateTip();
    }
}
