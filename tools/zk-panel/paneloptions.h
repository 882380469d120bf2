#ifndef PANELOPTIONS_H
#define PANELOPTIONS_H

#include <QString>
#include <QStringList>

/*!
 * zk-panel's command line, read before any QApplication exists: --help and
 * --version must print on a machine without a display, and a bad value must
 * end the program with one line, not start a window that quietly uses a
 * fallback.
 *
 * Qt's own window-system options (-platform, -display, -style, ...) are left
 * to QApplication and not checked here.
 */
class PanelOptions
{
public:
    enum class Action { Run, Help, Version, Error };

    static constexpr int DefaultPort = 9876;
    static constexpr int DefaultPeriodMs = 1000;
    static constexpr int MinPeriodMs = 50;
    static constexpr int MaxPeriodMs = 60000;

    //! \a arguments with the program name first, as argv gives them.
    static PanelOptions parse(const QStringList &arguments);

    Action action = Action::Run;
    QString error;   //!< one line, for Action::Error
    QString text;    //!< what --help or --version print
    QString host;    //!< -t: connect to this relay at start
    int port = DefaultPort;
    QString serial;  //!< -s: open this RS485 port at start
    int periodMs = DefaultPeriodMs;
    bool periodGiven = false; //!< --period was given: it wins over the remembered period
    QString logFile; //!< --log: write every polled value here
    QString descriptionFile; //!< --description: the unit description to load at start
};

#endif // PANELOPTIONS_H
