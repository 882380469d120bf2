#ifndef FLASHCONSOLE_H
#define FLASHCONSOLE_H

#include <QObject>
#include <QString>

#include <cstdio>

/*!
 * Shows a firmware load on a terminal: the loader's messages line by line,
 * errors on standard error, and a progress bar kept on the last line. When
 * standard output is not a terminal the progress comes as plain lines
 * instead, at most one per 10 percent (and 100 % once), so that a log of a
 * large image stays short.
 */
class FlashConsole : public QObject
{
    Q_OBJECT
public:
    explicit FlashConsole(QObject *parent = nullptr);
    ~FlashConsole() override;

public slots:
    void showInfo(const QString &text);
    void showError(const QString &text);
    void showProgress(int percent);
    //! Ends the bar line for good; later messages go on lines of their own.
    void finish();

private:
    void hideBar();
    void drawBar();

    bool m_interactive;
    bool m_barShown = false;
    bool m_finished = false;
    int m_percent = -1;
    int m_printedPercent = -1; // the last progress line written without a terminal
};

#endif // FLASHCONSOLE_H
