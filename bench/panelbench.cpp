// zk-panel's window, offscreen, against a zk-sim started by the calling
// script: the longest stall of the window's thread while it polls the bus or
// loads firmware, and a screenshot. See bench/panel-stall.sh and
// bench/panel-screenshot.sh.

#include "darkpalette.h"
#include "mainwindow.h"
#include "moduleview.h"
#include "plotview.h"
#include "stallprobe.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <cstdio>

namespace {

QTextStream out(stdout);

// Runs the event loop until \a done or \a timeoutMs; false on timeout.
template<typename Condition>
bool waitFor(Condition done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(timeoutMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void runFor(int ms)
{
    waitFor([] { return false; }, ms);
}

bool connectAndScan(MainWindow &window, const QString &host, quint16 port, int modules)
{
    window.connectToRelay(host, port);
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("modules"));
    if (!waitFor([&] { return list->topLevelItemCount() >= modules; }, 20000)) {
        out << "scan found " << list->topLevelItemCount() << " modules, expected " << modules << Qt::endl;
        return false;
    }
    runFor(300); // the constants and first values of the last modules
    return true;
}

void showModule(MainWindow &window, quint8 address)
{
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("modules"));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == QString::number(address))
            list->setCurrentItem(list->topLevelItem(i));
    }
}

void report(const char *what, const StallProbe &probe, double seconds)
{
    out << what << ": longest stall of the window's thread " << QString::number(probe.longestStallMs(), 'f', 1)
        << " ms (of which it ran " << QString::number(probe.busyInLongestStallMs(), 'f', 1)
        << " ms); longest busy stretch " << QString::number(probe.longestBusyMs(), 'f', 1)
        << " ms; stalls over 50 ms: " << probe.stallsOver(50) << "; over 20 ms: " << probe.stallsOver(20)
        << " (" << probe.ticks() << " ticks of 5 ms in " << QString::number(seconds, 'f', 1) << " s)" << Qt::endl;
}

int stallWhilePolling(MainWindow &window, const QString &host, quint16 port, int periodMs, int seconds)
{
    if (!connectAndScan(window, host, port, 8))
        return 1;
    showModule(window, 4);
    window.setPollPeriod(periodMs);
    const qsizetype before = window.history().samples().size();
    StallProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    runFor(seconds * 1000);
    probe.stop();
    const double elapsed = clock.elapsed() / 1000.0;
    const auto samples = window.history().samples();
    int temperaturePoints = 0;
    for (qsizetype i = before; i < samples.size(); ++i)
        temperaturePoints += samples.at(i).address == 4 && samples.at(i).field == QLatin1String("channelValue0[0]");
    out << "polling 8 modules every " << periodMs << " ms for " << seconds << " s: " << temperaturePoints
        << " polls of module 4 (" << QString::number(temperaturePoints / elapsed, 'f', 1) << " per s), "
        << window.findChild<QLabel *>(QStringLiteral("errorShare"))->text() << Qt::endl;
    report("polling", probe, elapsed);
    return 0;
}

int stallWhileLoading(MainWindow &window, const QString &pty, const QString &image)
{
    window.findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(2);
    window.findChild<QLineEdit *>(QStringLiteral("firmwarePort"))->setText(pty);
    window.findChild<QLineEdit *>(QStringLiteral("firmwareFile"))->setText(image);
    window.findChild<QCheckBox *>(QStringLiteral("firmwareInLoader"))->setChecked(true);
    auto *result = window.findChild<QLabel *>(QStringLiteral("firmwareResult"));
    StallProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    window.findChild<QPushButton *>(QStringLiteral("firmwareLoad"))->click();
    const bool finished = waitFor([&] { return !result->text().isEmpty(); }, 600000);
    probe.stop();
    const double elapsed = clock.elapsed() / 1000.0;
    out << "firmware load of " << QFile(image).size() << " bytes: " << (finished ? result->text() : QStringLiteral("timed out"))
        << " in " << QString::number(elapsed, 'f', 1) << " s, progress "
        << window.findChild<QProgressBar *>(QStringLiteral("firmwareProgress"))->value() << " %" << Qt::endl;
    report("firmware load", probe, elapsed);
    return finished && result->text().startsWith(QLatin1String("Firmware written")) ? 0 : 1;
}

int screenshot(MainWindow &window, const QString &host, quint16 port, const QString &path, int seconds, int module,
               const QString &wave)
{
    if (!connectAndScan(window, host, port, 8))
        return 1;
    window.setPollPeriod(200);
    showModule(window, quint8(module));
    // zk-sim's values stay put unless written: a settable one written as a
    // slow wave makes a curve that moves (an outage made by the calling
    // script then shows as a gap in it).
    QTimer writer;
    if (!wave.isEmpty()) {
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&writer, &QTimer::timeout, &window, [&window, &clock, module, wave] {
            const double t = clock.elapsed() / 1000.0;
            window.session()->writeAsync(module, wave, 4.2 + 1.5 * std::sin(t / 2.0));
        });
        writer.start(250);
    }
    runFor(seconds * 1000);
    writer.stop();
    if (!window.grab().save(path)) {
        out << "cannot write " << path << Qt::endl;
        return 1;
    }
    out << "saved " << path << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("zk-panel bench: idle | stall | firmware | screenshot"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("stall, firmware or screenshot"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("relay host"), QStringLiteral("address"),
                                  QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("relay port"), QStringLiteral("port"),
                                  QStringLiteral("9876"));
    const QCommandLineOption period(QStringLiteral("period"), QStringLiteral("poll period, ms"), QStringLiteral("ms"),
                                    QStringLiteral("100"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("how long"), QStringLiteral("s"),
                                     QStringLiteral("10"));
    const QCommandLineOption pty(QStringLiteral("pty"), QStringLiteral("loader line"), QStringLiteral("path"));
    const QCommandLineOption image(QStringLiteral("image"), QStringLiteral("firmware image"), QStringLiteral("file"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("PNG to write"), QStringLiteral("file"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("window size"), QStringLiteral("WxH"),
                                  QStringLiteral("1280x800"));
    const QCommandLineOption module(QStringLiteral("module"), QStringLiteral("module shown in a screenshot"),
                                    QStringLiteral("address"), QStringLiteral("4"));
    const QCommandLineOption wave(QStringLiteral("wave"),
                                  QStringLiteral("settable property of that module written as a slow wave"),
                                  QStringLiteral("name"));
    parser.addOptions({host, port, period, seconds, pty, image, output, size, module, wave});
    parser.process(app);

    const QStringList wh = parser.value(size).split(QLatin1Char('x'));
    MainWindow window;
    window.resize(wh.value(0).toInt(), wh.value(1).toInt());
    window.show();

    const QString mode = parser.positionalArguments().value(0);
    if (mode == QLatin1String("idle")) {
        // The same window doing nothing: what the machine alone costs the probe.
        StallProbe probe;
        probe.start();
        runFor(parser.value(seconds).toInt() * 1000);
        probe.stop();
        report("idle window", probe, parser.value(seconds).toDouble());
        return 0;
    }
    const auto relayPort = quint16(parser.value(port).toUInt());
    if (mode == QLatin1String("stall"))
        return stallWhilePolling(window, parser.value(host), relayPort, parser.value(period).toInt(),
                                 parser.value(seconds).toInt());
    if (mode == QLatin1String("firmware"))
        return stallWhileLoading(window, parser.value(pty), parser.value(image));
    if (mode == QLatin1String("screenshot"))
        return screenshot(window, parser.value(host), relayPort, parser.value(output), parser.value(seconds).toInt(),
                          parser.value(module).toInt(), parser.value(wave));
    parser.showHelp(2);
}
