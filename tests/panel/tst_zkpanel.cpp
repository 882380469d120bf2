// zk-panel's window driven through its widgets against a real zk-sim: the bus
// work runs on the panel's own threads, so every check waits for the window
// to show what the worker reported.

#include "gpioregisterfile.h"
#include "mainwindow.h"
#include "moduleview.h"
#include "plotchart.h"
#include "plotview.h"
#include "pseudoterminal.h"

#include "propertyinfo.h"
#include "simclient.h"
#include "simprocess.h"

#include <QCheckBox>
#include <QChart>
#include <QXYSeries>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>

#include <QSet>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTime>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QtEndian>

#include <memory>

namespace {

constexpr int ScanTimeoutMs = 15000;
constexpr int ExchangeTimeoutMs = 10000;

QByteArray f32(float value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray imageBytes(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 13 + 5) & 0xFF));
    return bytes;
}

// Points the GPIO at a device that is not there, for the life of the object.
class NoGpio
{
public:
    NoGpio()
        : m_old(qgetenv("ZK_GPIO_DEVICE"))
        , m_wasSet(qEnvironmentVariableIsSet("ZK_GPIO_DEVICE"))
    {
        qputenv("ZK_GPIO_DEVICE", "/nonexistent/gpiomem");
    }
    ~NoGpio()
    {
        if (m_wasSet)
            qputenv("ZK_GPIO_DEVICE", m_old);
        else
            qunsetenv("ZK_GPIO_DEVICE");
    }
    NoGpio(const NoGpio &) = delete;
    NoGpio &operator=(const NoGpio &) = delete;

private:
    QByteArray m_old;
    bool m_wasSet;
};

} // namespace

class TestZkPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scanListsDefaultBus();
    void writtenValueReachesModule_data();
    void writtenValueReachesModule();
    void relaySwitchReachesModule();
    void plotReceivesPointsWhilePolling();
    void recycleAdvancesAndAborts();
    void closingDuringRecycleRestoresRelays();
    void disconnectDuringScan();
    void firmwareLoadReachesFullImage();
    void firmwareLoadCancelled();
    void firmwareLoadWithoutGpio_data();
    void firmwareLoadWithoutGpio();
    void serialWithoutGpio();
    void processTabSaysWhyIdle();
    void plotBreaksDuringOutage();
    void staleAfterDisconnect_data();
    void staleAfterDisconnect();
    void staleDuringOutage();
    void recycleFinishedSaysSo();
    void valueTableSaysWhatEachRowIs();

private:
    template<typename T>
    T *child(const char *name) const
    {
        T *widget = m_window->findChild<T *>(QLatin1String(name));
        if (!widget)
            qWarning("no widget %s", name);
        return widget;
    }
    void startSim(const QStringList &arguments = {});
    void connectAndScan(const QStringList &simArguments = {}, int scanTimeoutMs = 0, int modules = 8);
    ModuleView *showModule(quint8 address);
    void click(const char *button);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<MainWindow> m_window;
};

void TestZkPanel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_sim = std::make_unique<SimProcess>();
    m_window = std::make_unique<MainWindow>();
    m_window->resize(1200, 800);
    m_window->show();
}

void TestZkPanel::cleanup()
{
    // The window first: its worker puts relays back through the still-running simulator.
    m_window.reset();
    if (m_sim->isRunning())
        QCOMPARE(m_sim->stop(), 0);
    m_sim.reset();
    m_dir.reset();
}

void TestZkPanel::startSim(const QStringList &arguments)
{
    QVERIFY2(m_sim->start(arguments), qPrintable(m_sim->startOutput()));
}

void TestZkPanel::click(const char *button)
{
    auto *widget = child<QPushButton>(button);
    QVERIFY(widget);
    QVERIFY(widget->isEnabled());
    QTest::mouseClick(widget, Qt::LeftButton);
}

void TestZkPanel::connectAndScan(const QStringList &simArguments, int scanTimeoutMs, int moduleCount)
{
    startSim(simArguments);
    if (scanTimeoutMs > 0)
        child<QSpinBox>("scanTimeout")->setValue(scanTimeoutMs);
    child<QComboBox>("host")->setCurrentText(m_sim->host().toString());
    child<QSpinBox>("port")->setValue(m_sim->port());
    click("connect");
    // Connecting starts a scan of addresses 0 to 31 by itself.
    auto *modules = child<QTreeWidget>("modules");
    QTRY_COMPARE_WITH_TIMEOUT(modules->topLevelItemCount(), moduleCount, ScanTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("scan")->isEnabled(), ScanTimeoutMs);
}

ModuleView *TestZkPanel::showModule(quint8 address)
{
    auto *modules = child<QTreeWidget>("modules");
    for (int i = 0; i < modules->topLevelItemCount(); ++i) {
        if (modules->topLevelItem(i)->text(0) == QString::number(address))
            modules->setCurrentItem(modules->topLevelItem(i));
    }
    ModuleView *view = m_window->moduleView(address);
    if (view)
        (void)QTest::qWaitFor([view] { return view->isVisible(); });
    return view;
}

void TestZkPanel::scanListsDefaultBus()
{
    connectAndScan();
    const QList<QPair<QString, QString>> expected{
        {"Module", "ZK5-MODULE"},
        {"SSPD M0", "SSPD-M0"},
        {"SSPD M1", "SSPD-M1"},
        {"Temperature M0", "TEMP-M0"},
        {"Temperature M1", "TEMP-M1"},
        {"Heater M0", "HEATER-M0"},
        {"SIS bias source M0", "SIS-BIAS-M0"},
        {"SIS control line M0", "SIS-CL-M0"},
    };
    auto *modules = child<QTreeWidget>("modules");
    for (int address = 0; address < expected.size(); ++address) {
        const QTreeWidgetItem *item = modules->topLevelItem(address);
        QCOMPARE(item->text(0), QString::number(address));
        QCOMPARE(item->text(1), expected.at(address).first);
        QCOMPARE(item->text(2), expected.at(address).second);
        QCOMPARE(item->text(3), QStringLiteral("2.4.1"));
    }
    QVERIFY(child<QLabel>("linkState")->text().contains(QLatin1String("connected to")));
    // The scan's silent addresses are not errors; every module answered.
    QTRY_VERIFY(child<QLabel>("errorShare")->text().startsWith(QLatin1String("Errors: 0.00 % of")));
}

void TestZkPanel::writtenValueReachesModule_data()
{
    QTest::addColumn<quint8>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint8>("getter");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("heater data value") << quint8(5) << "dataValue" << "7.5" << quint8(17) << f32(7.5f);
    QTest::newRow("SSPD M0 parameter") << quint8(1) << "paramValue2" << "-3.25" << quint8(35) << f32(-3.25f);
    QTest::newRow("temperature M0 value 2") << quint8(3) << "dataValue2" << "21.5" << quint8(19) << f32(21.5f);
    QTest::newRow("SIS control line EEPROM pair") << quint8(7) << "eepromPair1" << "1.5 / -2" << quint8(27)
                                                   << f32(1.5f) + f32(-2.0f);
}

void TestZkPanel::writtenValueReachesModule()
{
    QFETCH(quint8, address);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(quint8, getter);
    QFETCH(QByteArray, expected);

    connectAndScan();
    ModuleView *view = showModule(address);
    QVERIFY(view);
    QTableWidget *table = view->table();
    QTRY_VERIFY(view->row(name) >= 0);
    const int row = view->row(name);
    QTableWidgetItem *item = table->item(row, ModuleView::ValueColumn);
    QVERIFY(item->flags() & Qt::ItemIsEditable);

    // Edited in place, as a person would: open the editor, type, press Return.
    table->setCurrentItem(item);
    table->editItem(item);
    QLineEdit *editor = table->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);

    QTRY_COMPARE_WITH_TIMEOUT(table->item(row, ModuleView::ResultColumn)->text(), QStringLiteral("acknowledged"),
                              ExchangeTimeoutMs);
    SimClient client;
    QVERIFY(client.connectTo(m_sim->host(), m_sim->port()));
    const auto reply = client.request(address, getter);
    QVERIFY(reply);
    QCOMPARE(reply->payload, expected);
}

void TestZkPanel::relaySwitchReachesModule()
{
    connectAndScan();
    ModuleView *view = showModule(4);
    QVERIFY(view);
    auto *relay1 = view->findChild<QPushButton *>(QStringLiteral("relay1"));
    QVERIFY(relay1);
    // The default module has relay 0 set and relay 1 clear.
    QVERIFY(view->row(QStringLiteral("relays")) >= 0);
    QTRY_COMPARE(view->table()->item(view->row(QStringLiteral("relays")), ModuleView::ValueColumn)->text(),
                 QStringLiteral("true / false"));
    QVERIFY(!relay1->isChecked());
    QTest::mouseClick(relay1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(
            view->table()->item(view->row(QStringLiteral("relays")), ModuleView::ResultColumn)->text(),
            QStringLiteral("acknowledged"), ExchangeTimeoutMs);

    SimClient client;
    QVERIFY(client.connectTo(m_sim->host(), m_sim->port()));
    const auto reply = client.request(4, 42);
    QVERIFY(reply);
    // Only relay 1 was named in the change mask: relay 0 kept its state.
    QCOMPARE(reply->payload, QByteArray::fromHex("03"));
    QTRY_VERIFY(relay1->isChecked());
}

void TestZkPanel::plotReceivesPointsWhilePolling()
{
    connectAndScan();
    child<QSpinBox>("pollPeriod")->setValue(100);
    ModuleView *view = showModule(4);
    QVERIFY(view);
    PlotView *plot = view->plot();
    QVERIFY(plot);
    const QStringList channels{"channelValue0[0]", "channelValue0[1]", "channelValue0[2]", "channelValue0[3]"};
    for (const QString &channel : channels)
        QTRY_VERIFY_WITH_TIMEOUT(plot->pointCount(channel) >= 5, ExchangeTimeoutMs);
    // What is plotted comes from the catalogue: the module's readable numbers that change by themselves.
    const QStringList values3{"channelValue3[0]", "channelValue3[1]", "channelValue3[2]", "channelValue3[3]"};
    QCOMPARE(plot->curveNames(), channels + values3);
    // The charts on screen draw them, one curve per channel, each in a colour of its own.
    QSet<QRgb> colours;
    for (const QString &channel : channels) {
        PlotChart *chart = plot->chartOf(channel);
        QVERIFY(chart);
        QTRY_VERIFY(chart->series(channel).first()->count() >= 5);
        colours.insert(chart->curveColour(channel).rgb());
    }
    QCOMPARE(colours.size(), channels.size());
    // 4.21 and 4.35 share a chart whose axis fits them; 295.1 is drawn apart.
    QCOMPARE(plot->chartOf("channelValue0[0]"), plot->chartOf("channelValue0[1]"));
    QVERIFY(plot->chartOf("channelValue0[0]") != plot->chartOf("channelValue0[3]"));
    // Polling the other seven modules too: the SSPD plot fills as well.
    QTRY_VERIFY(m_window->moduleView(1)->plot()->pointCount(QStringLiteral("dataValue0")) >= 5);

    // CSV: everything since the connection, then a later span only.
    const QString whole = m_dir->filePath(QStringLiteral("whole.csv"));
    QVERIFY(m_window->exportCsv(whole, 0, 1e9));
    QFile wholeFile(whole);
    QVERIFY(wholeFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = wholeFile.readAll().split('\n');
    QCOMPARE(lines.first(), QByteArray("seconds,address,module,field,value"));
    int channel3 = 0;
    double first = -1, last = 0;
    for (const QByteArray &line : lines.mid(1)) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> cells = line.split(',');
        QCOMPARE(cells.size(), 5);
        const double seconds = cells.at(0).toDouble();
        if (first < 0)
            first = seconds;
        last = seconds;
        if (cells.at(1) == "4" && cells.at(3) == "channelValue0[3]") {
            ++channel3;
            QCOMPARE(cells.at(2), QByteArray("Temperature M1"));
            QVERIFY(qAbs(cells.at(4).toDouble() - 295.1) < 0.01);
        }
    }
    QVERIFY(channel3 >= 5);
    QVERIFY(last > first);

    const double middle = (first + last) / 2;
    const QString span = m_dir->filePath(QStringLiteral("span.csv"));
    QVERIFY(m_window->exportCsv(span, middle, last));
    QFile spanFile(span);
    QVERIFY(spanFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> spanLines = spanFile.readAll().trimmed().split('\n');
    QVERIFY(spanLines.size() > 1);
    QVERIFY(spanLines.size() < lines.size());
    for (const QByteArray &line : spanLines.mid(1)) {
        const double seconds = line.split(',').at(0).toDouble();
        QVERIFY2(seconds >= middle - 0.001 && seconds <= last + 0.001, line.constData());
    }
}

void TestZkPanel::recycleAdvancesAndAborts()
{
    // The default bus, with the temperature module slow to answer, so that the
    // polls' timer comes due while a relay control waits for its module.
    QStringList bus;
    for (const char *module : {"0:common", "1:sspd-m0", "2:sspd-m1", "3:temp-m0", "4:temp-m1:delay=20", "5:heater-m0",
                               "6:sis-bias-m0", "7:sis-cl-m0"})
        bus << QStringLiteral("--module") << QLatin1String(module);
    // Generous: a slow module that answers after the scan timeout is missed.
    connectAndScan(bus, 100);
    SimClient client;
    QVERIFY(client.connectTo(m_sim->host(), m_sim->port()));
    const auto statusBefore = client.request(1, 21);
    QVERIFY(statusBefore);
    // Fast polls meet the relay controls' own timed writes, which wait inside timer handlers.
    child<QSpinBox>("pollPeriod")->setValue(50);
    m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(1);
    QCOMPARE(child<QComboBox>("processModule")->currentText(), QStringLiteral("Module 4"));
    child<QDoubleSpinBox>("heatingTime")->setValue(0.3);
    child<QDoubleSpinBox>("thermalizationTime")->setValue(0.3);
    child<QDoubleSpinBox>("coolingTime")->setValue(60);
    click("startRecycle");

    auto *stage = child<QLabel>("recycleStage");
    QTRY_COMPARE_WITH_TIMEOUT(stage->text(), QStringLiteral("Cooling Down"), ExchangeTimeoutMs);
    const auto stages = child<QListWidget>("recycleStages");
    QStringList seen;
    for (int i = 0; i < stages->count(); ++i)
        seen << stages->item(i)->text().section(QLatin1String("  "), 1);
    QCOMPARE(seen, (QStringList{"Starting Recycle", "Saving Params", "Setup SSPD", "Heating", "Thermalization",
                                "Cooling Down"}));
    QTRY_VERIFY(child<QProgressBar>("recycleProgress")->value() > 0);
    QTRY_VERIFY(child<QLabel>("recycleRemaining")->text().endsWith(QLatin1String(" s")));

    click("abortRecycle");
    QTRY_COMPARE_WITH_TIMEOUT(stage->text(), QStringLiteral("Idle"), ExchangeTimeoutMs);
    QVERIFY(stages->item(stages->count() - 2)->text().endsWith(QLatin1String("Process Aborted")));
    QCOMPARE(child<QProgressBar>("recycleProgress")->value(), 0);

    // Both relays back at rest: relay 1 enabled (set), relay 0 enabled (clear).
    const auto relays = client.request(4, 42);
    QVERIFY(relays);
    QCOMPARE(relays->payload, QByteArray::fromHex("02"));
    // The SSPD modules got their protection bit 1 back as it was.
    const auto status = client.request(1, 21);
    QVERIFY(status);
    QCOMPARE(status->payload, statusBefore->payload);
    // No poll ran inside a process's wait and took its answer: every poll was answered.
    for (quint8 address = 0; address < 8; ++address)
        QCOMPARE(m_window->moduleView(address)->unansweredPolls(), 0);
    // Three questions of 20 ms each make a poll of module 4: about ten fit in the run.
    QVERIFY2(m_window->moduleView(4)->polls() > 5, qPrintable(QString::number(m_window->moduleView(4)->polls())));
    QVERIFY(child<QLabel>("errorShare")->text().startsWith(QLatin1String("Errors: 0.00 % of")));
}

void TestZkPanel::closingDuringRecycleRestoresRelays()
{
    connectAndScan();
    m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(1);
    child<QDoubleSpinBox>("heatingTime")->setValue(60);
    click("startRecycle");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("recycleStage")->text(), QStringLiteral("Heating"), ExchangeTimeoutMs);
    SimClient client;
    QVERIFY(client.connectTo(m_sim->host(), m_sim->port()));
    const auto heating = client.request(4, 42);
    QVERIFY(heating);
    QCOMPARE(heating->payload, QByteArray::fromHex("01")); // relay 0 set, relay 1 cleared

    // The worker stops the processes before it deletes the drivers they write through.
    m_window.reset();
    const auto relays = client.request(4, 42);
    QVERIFY(relays);
    QCOMPARE(relays->payload, QByteArray::fromHex("02"));
}

void TestZkPanel::disconnectDuringScan()
{
    startSim();
    child<QSpinBox>("scanTimeout")->setValue(300);
    child<QComboBox>("host")->setCurrentText(m_sim->host().toString());
    child<QSpinBox>("port")->setValue(m_sim->port());
    click("connect");
    auto *modules = child<QTreeWidget>("modules");
    // Module 7 is found, addresses 8 to 31 take 300 ms each: disconnect in the middle.
    QTRY_COMPARE_WITH_TIMEOUT(modules->topLevelItemCount(), 8, ScanTimeoutMs);
    QTest::qWait(200);
    click("disconnect");
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("linkState")->text().contains(QLatin1String("not connected")), 2000);
    QVERIFY(!child<QPushButton>("scan")->isEnabled());

    // And the panel connects and scans again as before.
    child<QSpinBox>("scanTimeout")->setValue(50);
    click("connect");
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("linkState")->text().contains(QLatin1String("connected to")), ScanTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(modules->topLevelItemCount(), 8, ScanTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("scan")->isEnabled(), ScanTimeoutMs);
}

void TestZkPanel::firmwareLoadReachesFullImage()
{
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    gpio.install();
    const QString received = m_dir->filePath(QStringLiteral("received.bin"));
    startSim({QStringLiteral("--loader"), QStringLiteral("--loader-image"), received});
    const QByteArray image = imageBytes(1000);
    const QString firmware = m_dir->filePath(QStringLiteral("firmware.bin"));
    {
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
    }

    m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(2);
    child<QLineEdit>("firmwarePort")->setText(m_sim->ptyPath());
    child<QLineEdit>("firmwareFile")->setText(firmware);
    // Who receives the image is said before anything is sent.
    auto *targets = child<QLabel>("firmwareTargets");
    QVERIFY(targets->text().contains(m_sim->ptyPath()));
    QVERIFY(targets->text().contains(QLatin1String("every module")));
    QVERIFY(targets->text().contains(QLatin1String("address 255")));
    child<QCheckBox>("firmwareInLoader")->setChecked(true);
    QVERIFY(targets->text().contains(QLatin1String("already waiting in its loader")));
    click("firmwareLoad");

    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("firmwareResult")->text(),
                              QStringLiteral("Firmware written, application started"), ExchangeTimeoutMs);
    QCOMPARE(child<QProgressBar>("firmwareProgress")->value(), 100);
    QCOMPARE(child<QProgressBar>("firmwareProgress")->text(), QStringLiteral("Written, application started"));
    QVERIFY(!child<QPlainTextEdit>("firmwareLog")->toPlainText().contains(QLatin1String("Warning")));
    QVERIFY(child<QPushButton>("firmwareLoad")->isEnabled());
    QFile written(received);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Eight blocks; the last one filled up with 0xFF.
    QCOMPARE(written.readAll(), image + QByteArray(1024 - 1000, '\xFF'));
}

void TestZkPanel::firmwareLoadCancelled()
{
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    gpio.install();
    startSim({QStringLiteral("--loader")});
    const QString firmware = m_dir->filePath(QStringLiteral("firmware.bin"));
    {
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(imageBytes(128 * 1024));
    }

    m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(2);
    child<QLineEdit>("firmwarePort")->setText(m_sim->ptyPath());
    child<QLineEdit>("firmwareFile")->setText(firmware);
    child<QCheckBox>("firmwareInLoader")->setChecked(true);
    click("firmwareLoad");
    auto *progress = child<QProgressBar>("firmwareProgress");
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, ExchangeTimeoutMs);
    click("firmwareCancel");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("firmwareResult")->text(), QStringLiteral("Load ended: Cancelled"),
                              ExchangeTimeoutMs);
    QVERIFY(progress->value() < 100);
    // The bar tells how the load ended, and the warning zk-flash gives follows.
    QCOMPARE(progress->text(), QStringLiteral("Cancelled at %1 %").arg(progress->value()));
    QVERIFY(child<QPlainTextEdit>("firmwareLog")->toPlainText().endsWith(
            QLatin1String("Warning: the module has no application until a firmware load completes")));
}

void TestZkPanel::processTabSaysWhyIdle()
{
    auto *tabs = m_window->findChild<QTabWidget *>(QStringLiteral("tabs"));
    tabs->setCurrentIndex(1);
    auto *notice = child<QLabel>("processNotice");
    QVERIFY(notice->isVisible());
    QVERIFY(notice->text().startsWith(QLatin1String("Not connected")));

    connectAndScan({"--module", "0:common", "--module", "1:sspd-m0", "--module", "3:temp-m0"}, 0, 3);
    tabs->setCurrentIndex(1);
    QTRY_VERIFY(notice->text().startsWith(QLatin1String("No temperature module M1")));
    // Said in the window's own readable colours, with no control left disabled to guess from.
    QVERIFY(notice->isVisible());
    QVERIFY(notice->isEnabled());
    QVERIFY(!child<QPushButton>("startRecycle")->isVisible());
    QCOMPARE(notice->palette().color(QPalette::Active, QPalette::WindowText),
             m_window->palette().color(QPalette::Active, QPalette::WindowText));
}

void TestZkPanel::recycleFinishedSaysSo()
{
    connectAndScan();
    m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(1);
    QVERIFY(child<QLabel>("processNotice")->isHidden() || !child<QLabel>("processNotice")->isVisible());
    child<QDoubleSpinBox>("heatingTime")->setValue(0.2);
    child<QDoubleSpinBox>("thermalizationTime")->setValue(0.2);
    child<QDoubleSpinBox>("coolingTime")->setValue(0.2);
    click("startRecycle");
    auto *stage = child<QLabel>("recycleStage");
    QTRY_VERIFY_WITH_TIMEOUT(stage->text().startsWith(QLatin1String("Finished at ")), ExchangeTimeoutMs);
    const QTime at = QTime::fromString(stage->text().mid(12), QStringLiteral("HH:mm:ss"));
    QVERIFY(at.isValid());
    QVERIFY(qAbs(at.secsTo(QTime::currentTime())) < 60);
    auto *stages = child<QListWidget>("recycleStages");
    QVERIFY(stages->item(stages->count() - 1)->text().endsWith(QLatin1String("Recycle finished")));
}

void TestZkPanel::plotBreaksDuringOutage()
{
    connectAndScan();
    child<QSpinBox>("pollPeriod")->setValue(100);
    ModuleView *view = showModule(4);
    QVERIFY(view);
    PlotView *plot = view->plot();
    const QString channel = QStringLiteral("channelValue0[0]");
    QTRY_VERIFY_WITH_TIMEOUT(plot->pointCount(channel) >= 5, ExchangeTimeoutMs);
    QCOMPARE(plot->segmentCount(channel), 1);

    // The unit goes away for a while and comes back on the same port.
    const quint16 port = m_sim->port();
    QCOMPARE(m_sim->stop(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!child<QLabel>("linkState")->text().contains(QLatin1String("connected to")),
                             ExchangeTimeoutMs);
    QTest::qWait(1500);
    m_sim = std::make_unique<SimProcess>();
    startSim({QStringLiteral("--port"), QString::number(port)});
    const int before = plot->pointCount(channel);
    QTRY_VERIFY_WITH_TIMEOUT(plot->pointCount(channel) >= before + 5, ScanTimeoutMs);

    // The outage stays empty: the curve is drawn in two pieces, none across it.
    const QList<QList<QPointF>> segments = plot->segments(channel);
    QVERIFY(segments.size() >= 2);
    QVERIFY2(segments.at(1).first().x() - segments.at(0).last().x() >= 1.5,
             qPrintable(QStringLiteral("%1 to %2").arg(segments.at(0).last().x()).arg(segments.at(1).first().x())));
    const QList<QLineSeries *> drawn = plot->chartOf(channel)->series(channel);
    QVERIFY(drawn.size() >= 2);
    for (const QLineSeries *series : drawn) {
        for (int i = 1; i < series->count(); ++i)
            QVERIFY(series->at(i).x() - series->at(i - 1).x() < 1.0);
    }
}

void TestZkPanel::staleAfterDisconnect_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::newRow("clean bus") << QStringList();
    // Under loss the bus thread waits out timeouts; the window must not.
    QTest::newRow("lossy bus") << QStringList{QStringLiteral("--loss"), QStringLiteral("0.5")};
}

void TestZkPanel::staleAfterDisconnect()
{
    QFETCH(QStringList, simArguments);
    startSim(simArguments);
    child<QComboBox>("host")->setCurrentText(m_sim->host().toString());
    child<QSpinBox>("port")->setValue(m_sim->port());
    child<QSpinBox>("pollPeriod")->setValue(50);
    click("connect");
    auto *modules = child<QTreeWidget>("modules");
    QTRY_VERIFY_WITH_TIMEOUT(modules->topLevelItemCount() >= 2, ScanTimeoutMs);
    ModuleView *view = showModule(quint8(modules->topLevelItem(1)->text(0).toUInt()));
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->lastAnswer().isValid(), ScanTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(modules->topLevelItem(1)->text(4), QStringLiteral("answering"), ScanTimeoutMs);

    // At once, before any event reaches the window from the bus thread.
    click("disconnect");
    QVERIFY(child<QLabel>("linkState")->text().contains(QLatin1String("not connected")));
    QVERIFY(!child<QPushButton>("disconnect")->isEnabled());
    const QString expected = QStringLiteral("last answer %1").arg(view->lastAnswer().toString(QStringLiteral("HH:mm:ss")));
    QCOMPARE(modules->topLevelItem(1)->text(4), expected);
    QVERIFY(modules->topLevelItem(1)->font(0).italic());
    QVERIFY(view->isStale());
    QString value = QStringLiteral("type");
    for (const PropertyInfo &info : m_window->session()->properties(view->address())) {
        if (info.type != PropertyInfo::Record && info.isReadable()) {
            value = info.name;
            break;
        }
    }
    QTableWidgetItem *reading = view->table()->item(view->row(value), ModuleView::ValueColumn);
    QVERIFY(reading->font().italic());
    QVERIFY(reading->toolTip().contains(expected));
    // Nothing the old link still reports makes the window look live again.
    const int polls = view->polls();
    QTest::qWait(600);
    QCOMPARE(view->polls(), polls);
    QVERIFY(view->isStale());
    QVERIFY(child<QLabel>("linkState")->text().contains(QLatin1String("not connected")));
}

void TestZkPanel::staleDuringOutage()
{
    connectAndScan();
    child<QSpinBox>("pollPeriod")->setValue(100);
    ModuleView *view = showModule(4);
    QVERIFY(view);
    auto *modules = child<QTreeWidget>("modules");
    QTRY_COMPARE_WITH_TIMEOUT(modules->topLevelItem(4)->text(4), QStringLiteral("answering"), ScanTimeoutMs);

    const quint16 port = m_sim->port();
    QCOMPARE(m_sim->stop(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(view->isStale(), ExchangeTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(modules->topLevelItem(4)->text(4).startsWith(QLatin1String("last answer ")),
                             ExchangeTimeoutMs);
    // Every module, not only the one shown.
    for (int i = 0; i < modules->topLevelItemCount(); ++i)
        QTRY_VERIFY(modules->topLevelItem(i)->text(4).startsWith(QLatin1String("last answer ")));

    m_sim = std::make_unique<SimProcess>();
    startSim({QStringLiteral("--port"), QString::number(port)});
    QTRY_VERIFY_WITH_TIMEOUT(!view->isStale(), ScanTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(modules->topLevelItem(4)->text(4), QStringLiteral("answering"), ScanTimeoutMs);
    QVERIFY(!view->table()->item(0, ModuleView::ValueColumn)->font().italic());
}

void TestZkPanel::valueTableSaysWhatEachRowIs()
{
    connectAndScan();
    child<QSpinBox>("pollPeriod")->setValue(100);
    // Every property of every module's catalogue has its row.
    for (quint8 address = 0; address < 8; ++address) {
        ModuleView *view = m_window->moduleView(address);
        const QList<PropertyInfo> properties = m_window->session()->properties(address);
        QVERIFY(!properties.isEmpty());
        QCOMPARE(view->table()->rowCount(), properties.size());
        for (const PropertyInfo &info : properties)
            QVERIFY2(view->row(info.name) >= 0, qPrintable(info.name));
    }

    ModuleView *sspd = showModule(1);
    QTableWidget *table = sspd->table();
    auto cell = [table, sspd](const char *name, int column) {
        return table->item(sspd->row(QLatin1String(name)), column);
    };
    // What each row is, in words, and only editable rows can be edited.
    QCOMPARE(cell("dataValue1", ModuleView::AccessColumn)->text(), QStringLiteral("read-only"));
    QVERIFY(!(cell("dataValue1", ModuleView::ValueColumn)->flags() & Qt::ItemIsEditable));
    QCOMPARE(cell("paramValue2", ModuleView::AccessColumn)->text(), QStringLiteral("editable"));
    QVERIFY(cell("paramValue2", ModuleView::ValueColumn)->flags() & Qt::ItemIsEditable);
    QCOMPARE(cell("statusBit1", ModuleView::AccessColumn)->text(), QStringLiteral("write-only switch"));
    QVERIFY(cell("statusBit1", ModuleView::ValueColumn)->flags() & Qt::ItemIsEditable);
    QVERIFY(cell("statusBit1", ModuleView::AccessColumn)->toolTip().contains(QLatin1String("never reports")));
    QCOMPARE(cell("params", ModuleView::GroupColumn)->text(), QStringLiteral("params"));
    // The status byte with the names of its bits; zk-sim's module 1 has 0x03.
    QTRY_COMPARE_WITH_TIMEOUT(cell("status", ModuleView::ValueColumn)->text(), QStringLiteral("0x03: bit0, bit1"),
                              ExchangeTimeoutMs);
    // Records read once after the scan fill their fields.
    QTRY_VERIFY_WITH_TIMEOUT(!cell("paramValue0", ModuleView::ValueColumn)->text().isEmpty(), ExchangeTimeoutMs);
    QCOMPARE(cell("type", ModuleView::ValueColumn)->text(), QStringLiteral("SSPD-M0"));

    // The table and the CSV say the same for a value.
    QTRY_COMPARE_WITH_TIMEOUT(cell("dataValue1", ModuleView::ValueColumn)->text(), QStringLiteral("0.85"),
                              ExchangeTimeoutMs);
    const QByteArray csv = m_window->history().toCsv(0, 1e9);
    QVERIFY(csv.contains(",1,SSPD M0,dataValue1,0.85\n"));
    QVERIFY(!csv.contains("0.850000"));

    // A module with nothing but its identity says so.
    ModuleView *common = showModule(0);
    QVERIFY(common->notice().contains(QLatin1String("only its identity")));
    QVERIFY(common->findChild<QLabel *>(QStringLiteral("moduleNotice"))->isVisible());
    QVERIFY(!common->plot());
    QCOMPARE(common->table()->item(common->row(QStringLiteral("type")), ModuleView::ValueColumn)->text(),
             QStringLiteral("ZK5-MODULE"));
    QVERIFY(m_window->moduleView(4)->notice().isEmpty());

    // A status byte typed back as shown is taken; a bad value is refused without a write.
    showModule(1);
    QTableWidgetItem *status = cell("status", ModuleView::ValueColumn);
    status->setText(QStringLiteral("0x05: bit0, bit2"));
    QTRY_COMPARE_WITH_TIMEOUT(cell("status", ModuleView::ResultColumn)->text(), QStringLiteral("acknowledged"),
                              ExchangeTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(cell("status", ModuleView::ValueColumn)->text(), QStringLiteral("0x05: bit0, bit2"),
                              ExchangeTimeoutMs);
    cell("paramValue1", ModuleView::ValueColumn)->setText(QStringLiteral("warm"));
    QCOMPARE(cell("paramValue1", ModuleView::ResultColumn)->text(), QStringLiteral("not a valid float"));
}

// The load runs on the panel's loader thread: a missing GPIO block is an
// error in the log and a failed load, and the window stays.
void TestZkPanel::firmwareLoadWithoutGpio_data()
{
    QTest::addColumn<bool>("inLoader");
    QTest::newRow("commands the loader") << false;
    QTest::newRow("module already in its loader") << true;
}

void TestZkPanel::firmwareLoadWithoutGpio()
{
    QFETCH(bool, inLoader);
    const NoGpio noGpio;
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const QString firmware = m_dir->filePath(QStringLiteral("firmware.bin"));
    {
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(imageBytes(300));
    }

    m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(2);
    child<QLineEdit>("firmwarePort")->setText(pty.slaveName());
    child<QLineEdit>("firmwareFile")->setText(firmware);
    child<QCheckBox>("firmwareInLoader")->setChecked(inLoader);
    click("firmwareLoad");

    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("firmwareResult")->text(), QStringLiteral("Load ended: Failed"),
                              ExchangeTimeoutMs);
    const QString log = child<QPlainTextEdit>("firmwareLog")->toPlainText();
    QVERIFY2(log.contains(QLatin1String("can't open /nonexistent/gpiomem")), qPrintable(log));
    QVERIFY(log.contains(QLatin1String("ZK_GPIO_DEVICE")));
    QVERIFY(m_window->isVisible());
    QVERIFY(child<QPushButton>("firmwareLoad")->isEnabled());
    QVERIFY(pty.read(100).isEmpty());
}

// zk-panel -s PORT on a machine without GPIO memory: the link state says why
// nothing gets through, and the window stays.
void TestZkPanel::serialWithoutGpio()
{
    const NoGpio noGpio;
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    child<QSpinBox>("scanTimeout")->setValue(50);
    m_window->connectToSerial(pty.slaveName());

    auto *linkState = child<QLabel>("linkState");
    QTRY_VERIFY_WITH_TIMEOUT(linkState->text().contains(QLatin1String("can't open /nonexistent/gpiomem")),
                             ScanTimeoutMs);
    QVERIFY2(linkState->text().contains(QLatin1String("ZK_GPIO_DEVICE")), qPrintable(linkState->text()));
    QTest::qWait(200);
    QVERIFY(m_window->isVisible());
    QCOMPARE(child<QTreeWidget>("modules")->topLevelItemCount(), 0);
    QVERIFY(pty.read(100).isEmpty());
}

QTEST_MAIN(TestZkPanel)
#include "tst_zkpanel.moc"
