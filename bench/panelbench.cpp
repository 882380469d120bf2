// zk-panel's window, offscreen, against a zk-sim started by the calling
// script: the longest stall of the window's thread while it polls the bus or
// loads firmware, and a screenshot. See bench/panel-stall.sh and
// bench/panel-screenshot.sh. "history" needs no simulator: the memory a
// module's plot keeps for a week of polls.

#include "darkpalette.h"
#include "elidedlabel.h"
#include "mainwindow.h"
#include "moduleview.h"
#include "plotchart.h"
#include "plotview.h"
#include "sampleseries.h"
#include "stallprobe.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTextStream>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>

namespace {

// Shared output of every mode; Qt::endl flushes each line.
QTextStream out(stdout);

// Runs the event loop until \a done or \a timeoutMs; false on timeout.
template<typename Condition>
bool waitFor(Condition done, int timeoutMs)
{
    // The condition is checked before each slice, so one already true returns at once without
    // running events; each slice processes events for at most 10 ms, so the timeout can be
    // overshot by about that much.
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
    // A condition that never holds: this simply runs the event loop for the given time.
    waitFor([] { return false; }, ms);
}

bool connectAndScan(MainWindow &window, const QString &host, quint16 port, int modules)
{
    window.connectToRelay(host, port);
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("modules"));
    // The scan counts as done once the "modules" tree holds at least the expected rows; after 20 s
    // the shortfall is printed and the mode fails.
    if (!waitFor([&] { return list->topLevelItemCount() >= modules; }, 20000)) {
        out << "scan found " << list->topLevelItemCount() << " modules, expected " << modules << Qt::endl;
        return false;
    }
    runFor(300); // the constants and first values of the last modules
    return true;
}

// Selects the row whose first column reads the address in decimal; with no such row the selection
// stays as it was, and with several the last one wins.
void showModule(MainWindow &window, quint8 address)
{
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("modules"));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == QString::number(address))
            list->setCurrentItem(list->topLevelItem(i));
    }
}

// One line per run: the longest stall with how much of it the thread was busy, the longest busy
// stretch, and how many stalls passed 50 and 20 ms.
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
    // Eight modules are expected from the simulator; module 4 is the one measured.
    if (!connectAndScan(window, host, port, 8))
        return 1;
    showModule(window, 4);
    window.setPollPeriod(periodMs);
    // The module's first paint (its charts, its table) is no poll's work.
    runFor(500);
    PlotView *plot = window.moduleView(4)->plot();
    const QString channel = QStringLiteral("channelValue0[0]");
    // Baseline taken after the settling run, so only points added while the probe runs count as
    // polls.
    const int before = plot->pointCount(channel);
    StallProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    runFor(seconds * 1000);
    probe.stop();
    // Measured rather than the requested seconds, since runFor can overshoot; the rate divides by
    // this, e.g. 95 points in 10.0 s give 9.5 per s.
    const double elapsed = clock.elapsed() / 1000.0;
    const int temperaturePoints = plot->pointCount(channel) - before;
    out << "polling 8 modules every " << periodMs << " ms for " << seconds << " s: " << temperaturePoints
        << " polls of module 4 (" << QString::number(temperaturePoints / elapsed, 'f', 1) << " per s), "
        << window.findChild<ElidedLabel *>(QStringLiteral("errorShare"))->text() << Qt::endl;
    report("polling", probe, elapsed);
    return 0;
}

int stallWhileLoading(MainWindow &window, const QString &pty, const QString &image)
{
    // Third tab; the fields below are filled as a user would fill them before pressing the load
    // button.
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
    // Any text in the result label counts as the end of the load; the wait gives up after 600 000
    // ms, ten minutes.
    const bool finished = waitFor([&] { return !result->text().isEmpty(); }, 600000);
    probe.stop();
    const double elapsed = clock.elapsed() / 1000.0;
    out << "firmware load of " << QFile(image).size() << " bytes: " << (finished ? result->text() : QStringLiteral("timed out"))
        << " in " << QString::number(elapsed, 'f', 1) << " s, progress "
        << window.findChild<QProgressBar *>(QStringLiteral("firmwareProgress"))->value() << " %" << Qt::endl;
    report("firmware load", probe, elapsed);
    // Success needs both an ending within the time and a result beginning with "Firmware written";
    // anything else, timeout included, gives 1.
    return finished && result->text().startsWith(QLatin1String("Firmware written")) ? 0 : 1;
}

int screenshot(MainWindow &window, const QString &host, quint16 port, const QString &path, int seconds, int module,
               const QString &wave)
{
    if (!connectAndScan(window, host, port, 8))
        return 1;
    // 200 ms polling for the picture, whatever --period says.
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
            // Written every 250 ms, the value swings between 2.7 and 5.7 with a period of 4π,
            // about 12.6 s.
            window.session()->writeAsync(module, wave, 4.2 + 1.5 * std::sin(t / 2.0));
        });
        writer.start(250);
    }
    runFor(seconds * 1000);
    // Stopped before the grab so nothing more is written.
    writer.stop();
    // Renders the window into a pixmap; the image format follows the suffix of --output.
    if (!window.grab().save(path)) {
        out << "cannot write " << path << Qt::endl;
        return 1;
    }
    out << "saved " << path << Qt::endl;
    return 0;
}

// Resident memory of this process in KiB, from the kernel's own count.
qint64 residentKiB()
{
    // Linux only: without /proc the result is -1, as it is when no VmRSS line is found.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // MultilineOption lets ^ match at the start of every line inside the whole file.
    const QRegularExpression line(QStringLiteral("^VmRSS:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A temperature module M1's eight plotted values polled every \a periodMs for
// \a days: what its plot keeps, and what drawing a week of it costs.
int historyMemory(int days, int periodMs)
{
    const QStringList names{"channelValue0[0]", "channelValue0[1]", "channelValue0[2]", "channelValue0[3]",
                            "channelValue3[0]", "channelValue3[1]", "channelValue3[2]", "channelValue3[3]"};
    const qint64 before = residentKiB();
    PlotView view(QStringLiteral("Temperature M1, module 4"));
    view.setExpectedInterval(periodMs / 1000.0);
    // Back-dated so the last poll falls at about the current time.
    const double start = double(QDateTime::currentSecsSinceEpoch()) - days * 86400.0;
    // 64-bit so that days × 86 400 × 1000 cannot wrap: 30 days would be 2 592 000 000 ms, beyond
    // int. With the defaults, 7 days every 1000 ms, it is 604 800 polls, 4 838 400 points over the
    // eight names.
    const qint64 polls = qint64(days) * 86400 * 1000 / periodMs;
    QElapsedTimer clock;
    clock.start();
    for (qint64 poll = 0; poll < polls; ++poll) {
        const double seconds = start + double(poll) * periodMs / 1000.0;
        // Each curve is offset by its index and swings ±0.5 on a sine with a period of 1200π s,
        // about an hour, so the curves stay apart and change slowly.
        for (int i = 0; i < names.size(); ++i)
            view.addPoint(names.at(i), seconds, 4.2 + i + 0.5 * std::sin(seconds / 600.0 + i));
    }
    const double addSeconds = clock.elapsed() / 1000.0;
    const qint64 after = residentKiB();
    qint64 bytes = 0;
    qint64 points = 0;
    for (const QString &name : names) {
        // What the plot keeps, summed over the eight curves, to set against the naive figure
        // printed next.
        bytes += view.history(name)->memoryBytes();
        points += view.pointCount(name);
    }
    out << days << " days of " << names.size() << " values every " << periodMs << " ms (" << polls
        << " polls): " << points << " points kept, " << QString::number(bytes / 1048576.0, 'f', 2)
        << " MiB of points; resident memory grew by " << QString::number((after - before) / 1024.0, 'f', 1)
        << " MiB; adding took " << QString::number(addSeconds, 'f', 1) << " s" << Qt::endl;
    // The naive cost: every poll of every curve stored as one SampleSeries::Point.
    out << "as they came, the points alone would take "
        << QString::number(double(polls) * names.size() * sizeof(SampleSeries::Point) / 1048576.0, 'f', 1)
        << " MiB" << Qt::endl;

    // Shown and sized so the refresh has a real chart to draw; processEvents then lets that
    // drawing happen inside the timed stretch.
    view.resize(1000, 700);
    view.show();
    view.setWindowSeconds(7 * 86400.0);
    clock.restart();
    view.refresh();
    QCoreApplication::processEvents();
    // Count of the first series in the first curve's chart, i.e. the points actually handed to the
    // chart for the week.
    out << "drawing the week: " << clock.elapsed() << " ms, at most "
        << view.chartOf(names.first())->series(names.first()).first()->count() << " points per curve drawn"
        << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // A fixed style and palette, so screenshots look the same whatever the desktop's theme.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("zk-panel bench: idle | stall | firmware | screenshot | history "
                                                     "(--seconds is then the days, --period the poll period)"));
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
    const QCommandLineOption description(QStringLiteral("description"), QStringLiteral("unit description to load"),
                                         QStringLiteral("file"));
    parser.addOptions({host, port, period, seconds, pty, image, output, size, module, wave, description});
    parser.process(app);

    // Not the user's remembered window: the bench's own, empty settings.
    QTemporaryDir settings;
    // Redirected before the window is built, so whatever it stores goes to the temporary
    // directory, which is removed when main returns.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // E.g. "1280x800" gives 1280 and 800; a missing part reads as empty text and so as 0.
    const QStringList wh = parser.value(size).split(QLatin1Char('x'));
    MainWindow window;
    window.resize(wh.value(0).toInt(), wh.value(1).toInt());
    if (parser.isSet(description)) {
        QString error;
        // A description that fails to load ends the bench with 1 and its error text.
        if (!window.loadDescription(parser.value(description), &error)) {
            out << error << Qt::endl;
            return 1;
        }
    }
    window.show();

    const QString mode = parser.positionalArguments().value(0);
    // History draws its own PlotView, so the main window is hidden; the isSet checks keep its
    // defaults at 7 days and 1000 ms instead of the options' 10 and 100.
    if (mode == QLatin1String("history")) {
        window.hide();
        return historyMemory(parser.isSet(seconds) ? parser.value(seconds).toInt() : 7,
                             parser.isSet(period) ? parser.value(period).toInt() : 1000);
    }
    if (mode == QLatin1String("idle")) {
        // The same window doing nothing: what the machine alone costs the probe.
        StallProbe probe;
        probe.start();
        runFor(parser.value(seconds).toInt() * 1000);
        probe.stop();
        // The requested seconds, not measured ones, are reported here.
        report("idle window", probe, parser.value(seconds).toDouble());
        return 0;
    }
    // Port text read as unsigned and narrowed to 16 bits.
    const auto relayPort = quint16(parser.value(port).toUInt());
    if (mode == QLatin1String("stall"))
        return stallWhilePolling(window, parser.value(host), relayPort, parser.value(period).toInt(),
                                 parser.value(seconds).toInt());
    if (mode == QLatin1String("firmware"))
        return stallWhileLoading(window, parser.value(pty), parser.value(image));
    if (mode == QLatin1String("screenshot"))
        return screenshot(window, parser.value(host), relayPort, parser.value(output), parser.value(seconds).toInt(),
                          parser.value(module).toInt(), parser.value(wave));
    // Unknown or missing mode: help is printed and the process exits with code 2, so this call
    // does not return.
    parser.showHelp(2);
}
