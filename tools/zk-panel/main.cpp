/*
 * Parses the command line and answers help, version and usage errors without a window. It then
 * builds the application with the Fusion style and the dark palette, opens the main window and
 * applies the options in order: poll period, unit description, log file, then the link. A failed
 * description or log ends the program with 1 before the window is shown; a bad command line ends
 * it with 2.
 */
#include "darkpalette.h"
#include "mainwindow.h"
#include "paneloptions.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>

namespace {

// The status for a bad command line, kept apart from the 1 that a failed description or log
// returns.
enum ExitCode { BadUsage = 2 };

QStringList argumentList(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    // Read before QApplication: it needs a display, and --help must not.
    const PanelOptions options = PanelOptions::parse(argumentList(argc, argv));
    switch (options.action) {
    case PanelOptions::Action::Error:
        std::fprintf(stderr, "%s\n", qPrintable(options.error));
        return BadUsage;
    case PanelOptions::Action::Help:
        std::fputs(qPrintable(options.text), stdout);
        return 0;
    case PanelOptions::Action::Version:
        std::printf("zk-panel %s\n", PROJECT_VERSION_STRING);
        return 0;
    case PanelOptions::Action::Run:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zk-panel"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_STRING));
    // Fusion draws with the palette's colours on every platform.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());

    // Opens as it was left: host, port, poll period, size and splitters.
    MainWindow window;
    // Only a period given on the command line overrides the one restored from the settings.
    if (options.periodGiven)
        window.setPollPeriod(options.periodMs);
    if (!options.descriptionFile.isEmpty()) {
        QString error;
        if (!window.loadDescription(options.descriptionFile, &error)) {
            std::fprintf(stderr, "zk-panel: cannot load the unit description: %s\n", qPrintable(error));
            return 1;
        }
    }
    // The log is opened after the description and before the link, so its header names the
    // description and says it is not connected yet.
    if (!options.logFile.isEmpty()) {
        QString error;
        if (!window.startLog(options.logFile, &error)) {
            std::fprintf(stderr, "zk-panel: cannot write the log %s: %s\n", qPrintable(options.logFile),
                         qPrintable(error));
            return 1;
        }
    }
    // A host wins when both a host and a serial port are given.
    if (!options.host.isEmpty())
        window.connectToRelay(options.host, quint16(options.port));
    else if (!options.serial.isEmpty())
        window.connectToSerial(options.serial);
    window.show();
    return app.exec();
}
