/*
 * Writes the loader's text and progress to the console. Info and error lines first erase the bar,
 * then print, then redraw it, so the bar stays on the last line. Without a terminal, progress
 * becomes sparse plain lines.
 */
#include "flashconsole.h"

#include <unistd.h>

namespace {
constexpr int BarWidth = 40;
constexpr int ProgressStep = 10; // percent between two progress lines without a terminal

void print(std::FILE *stream, const QString &text)
{
    // Flushed at once because the bar is written without a line feed and would otherwise wait in
    // the buffer.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
} // namespace

FlashConsole::FlashConsole(QObject *parent)
    : QObject(parent)
    , m_interactive(::isatty(STDOUT_FILENO))
{
}

FlashConsole::~FlashConsole() = default;

void FlashConsole::showInfo(const QString &text)
{
    hideBar();
    print(stdout, text + QLatin1Char('\n'));
    drawBar();
}

void FlashConsole::showError(const QString &text)
{
    // The loader sends empty errors as separators before its real message.
    if (text.isEmpty())
        return;
    hideBar();
    print(stderr, text + QLatin1Char('\n'));
    drawBar();
}

void FlashConsole::showProgress(int percent)
{
    // The loader reports 100 twice at the end; once is enough.
    if (percent == m_percent)
        return;
    m_percent = qBound(0, percent, 100);
    if (!m_interactive) {
        // Prints the first value, 100, and any value at least 10 above the last printed one: after
        // 10, a 17 is skipped and a 20 is printed.
        if (m_printedPercent >= 0 && m_percent < 100 && m_percent < m_printedPercent + ProgressStep)
            return;
        m_printedPercent = m_percent;
        print(stdout, QStringLiteral("Progress: %1%\n").arg(m_percent));
        return;
    }
    drawBar();
}

void FlashConsole::finish()
{
    if (m_barShown) {
        print(stdout, QStringLiteral("\n"));
        m_barShown = false;
    }
    m_finished = true;
}

void FlashConsole::hideBar()
{
    if (m_barShown) {
        // A carriage return followed by the erase-to-end-of-line sequence clears the bar before
        // other text uses the line.
        print(stdout, QStringLiteral("\r\033[K"));
        m_barShown = false;
    }
}

void FlashConsole::drawBar()
{
    if (!m_interactive || m_percent < 0 || m_finished)
        return;
    // Integer division: 37 % gives 14 '#' and 26 '-', with the percentage right-aligned in three
    // columns.
    const int filled = m_percent * BarWidth / 100;
    print(stdout, QStringLiteral("\r[%1%2] %3%")
                          .arg(QString(filled, QLatin1Char('#')))
                          .arg(QString(BarWidth - filled, QLatin1Char('-')))
                          .arg(m_percent, 3));
    m_barShown = true;
}
