// zk-panel's window driven through its widgets against a real zk-sim: the bus
// work runs on the panel's own threads, so every check waits for the window
// to show what the worker reported.

#include "chartlegend.h"
#include "elidedlabel.h"
#include "faultrelayprocess.h"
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
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTcpServer>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>

#include <QSet>
#include <QRegularExpression>
#include <QDir>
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

#include <algorithm>
#include <limits>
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
    void initTestCase();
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
    void windowKeepsItsSize_data();
    void windowKeepsItsSize();
    void statusSaysWhatHappensNow();
    void lossyBusLooksLossy();
    void silentModuleMarkedNotAnswering();
    void recycleAsksFirst();
    void firmwareLoadNeedsAnImage_data();
    void firmwareLoadNeedsAnImage();
    void refusedWriteClearedByReading();
    void settingsRemembered();
    void descriptionGivesMeaning();
    void badDescriptionRefused_data();
    void badDescriptionRefused();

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
    //! Answers the question Start recycling asks: \a start, or cancel.
    void answerRecycle(bool start);
    //! Every control of the window is whole, on screen and inside the window.
    void checkGeometry(const QSize &size);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<MainWindow> m_window;
};

void TestZkPanel::initTestCase()
{
    // The style zk-panel draws with: its sizes are what the geometry checks measure.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

void TestZkPanel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // What the window remembers goes to this test's own directory, fresh each time.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->filePath(QStringLiteral("config")));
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

void TestZkPanel::answerRecycle(bool start)
{
    QMessageBox *question = nullptr;
    QTRY_VERIFY((question = m_window->findChild<QMessageBox *>(QStringLiteral("recycleConfirmation"))) != nullptr);
    QTRY_VERIFY(question->isVisible());
    auto *button = question->findChild<QPushButton *>(QLatin1String(start ? "confirmRecycle" : "cancelRecycle"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(!m_window->findChild<QMessageBox *>(QStringLiteral("recycleConfirmation")));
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
    QVERIFY(child<ElidedLabel>("linkState")->text().contains(QLatin1String("connected to")));
    // The scan's silent addresses are not errors; every module answered.
    QTRY_VERIFY(child<ElidedLabel>("errorShare")->text().startsWith(QLatin1String("Errors in the last minute: 0.0 % of")));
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

    // CSV: all the history kept, then a later span only; clock times in UTC.
    const qint64 connectedBy = QDateTime::currentMSecsSinceEpoch();
    const QString whole = m_dir->filePath(QStringLiteral("whole.csv"));
    QVERIFY(m_window->exportCsv(whole, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()));
    QFile wholeFile(whole);
    QVERIFY(wholeFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = wholeFile.readAll().split('\n');
    QVERIFY2(lines.first().startsWith("# zk-panel export 20"), lines.first().constData());
    QCOMPARE(lines.at(1), QByteArray("time,address,module,field,label,unit,value"));
    int channel3 = 0;
    qint64 first = -1, last = 0;
    for (const QByteArray &line : lines.mid(2)) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> cells = line.split(',');
        QCOMPARE(cells.size(), 7);
        const QDateTime time = QDateTime::fromString(QString::fromLatin1(cells.at(0)), Qt::ISODateWithMs);
        QVERIFY2(time.isValid() && cells.at(0).endsWith('Z'), line.constData());
        QCOMPARE(time.timeSpec(), Qt::UTC);
        const qint64 ms = time.toMSecsSinceEpoch();
        QVERIFY(ms <= QDateTime::currentMSecsSinceEpoch() && ms > connectedBy - 60000);
        QVERIFY(ms >= last);
        if (first < 0)
            first = ms;
        last = ms;
        if (cells.at(1) == "4" && cells.at(3) == "channelValue0[3]") {
            ++channel3;
            QCOMPARE(cells.at(2), QByteArray("Temperature M1"));
            QVERIFY(qAbs(cells.at(6).toDouble() - 295.1) < 0.01);
        }
    }
    QVERIFY(channel3 >= 5);
    QVERIFY(last > first);

    const qint64 middle = (first + last) / 2;
    const QString span = m_dir->filePath(QStringLiteral("span.csv"));
    QVERIFY(m_window->exportCsv(span, middle, last));
    QFile spanFile(span);
    QVERIFY(spanFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> spanLines = spanFile.readAll().trimmed().split('\n');
    QVERIFY(spanLines.size() > 2);
    QVERIFY(spanLines.size() < lines.size());
    for (const QByteArray &line : spanLines.mid(2)) {
        const qint64 ms = QDateTime::fromString(QString::fromLatin1(line.split(',').at(0)), Qt::ISODateWithMs)
                                  .toMSecsSinceEpoch();
        QVERIFY2(ms >= middle && ms <= last, line.constData());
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
    answerRecycle(true);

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

    QVERIFY(child<QPushButton>("abortRecycle")->isEnabled());
    QVERIFY(!child<QPushButton>("startRecycle")->isEnabled());
    const int progressed = child<QProgressBar>("recycleProgress")->value();
    click("abortRecycle");
    QTRY_COMPARE_WITH_TIMEOUT(stage->text(), QStringLiteral("Idle"), ExchangeTimeoutMs);
    QVERIFY(stages->item(stages->count() - 2)->text().endsWith(QLatin1String("Process Aborted")));
    // The bar stays where the run stopped and says so; nothing is left to abort.
    auto *progress = child<QProgressBar>("recycleProgress");
    QVERIFY(progress->value() >= progressed && progress->value() > 0);
    QCOMPARE(progress->text(), QStringLiteral("Aborted at %1 %").arg(progress->value() * 100 / progress->maximum()));
    QVERIFY(!child<QPushButton>("abortRecycle")->isEnabled());
    QVERIFY(child<QPushButton>("startRecycle")->isEnabled());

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
    QVERIFY(child<ElidedLabel>("errorShare")->text().startsWith(QLatin1String("Errors in the last minute: 0.0 % of")));
}

void TestZkPanel::closingDuringRecycleRestoresRelays()
{
    connectAndScan();
    m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(1);
    child<QDoubleSpinBox>("heatingTime")->setValue(60);
    click("startRecycle");
    answerRecycle(true);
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
    QTRY_VERIFY_WITH_TIMEOUT(child<ElidedLabel>("linkState")->text().contains(QLatin1String("not connected")), 2000);
    QVERIFY(!child<QPushButton>("scan")->isEnabled());

    // And the panel connects and scans again as before.
    child<QSpinBox>("scanTimeout")->setValue(50);
    click("connect");
    QTRY_VERIFY_WITH_TIMEOUT(child<ElidedLabel>("linkState")->text().contains(QLatin1String("connected to")), ScanTimeoutMs);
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
    answerRecycle(true);
    auto *stage = child<QLabel>("recycleStage");
    QTRY_VERIFY_WITH_TIMEOUT(stage->text().startsWith(QLatin1String("Finished at ")), ExchangeTimeoutMs);
    // The bar shows the run's end, not an empty bar.
    auto *progress = child<QProgressBar>("recycleProgress");
    QCOMPARE(progress->value(), progress->maximum());
    QCOMPARE(progress->text(), QStringLiteral("Finished"));
    QVERIFY(!child<QPushButton>("abortRecycle")->isEnabled());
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
    QTRY_VERIFY_WITH_TIMEOUT(!child<ElidedLabel>("linkState")->text().contains(QLatin1String("connected to")),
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
    // No line drawn across the outage (the drawing thins out what a pixel
    // holds, so points within one piece may lie far apart on a long span).
    const double outageFrom = segments.at(0).last().x();
    const double outageTo = segments.at(1).first().x();
    for (const QLineSeries *series : drawn) {
        for (int i = 1; i < series->count(); ++i)
            QVERIFY(!(series->at(i - 1).x() <= outageFrom && series->at(i).x() >= outageTo));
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
    QVERIFY(child<ElidedLabel>("linkState")->text().contains(QLatin1String("not connected")));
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
    QVERIFY(child<ElidedLabel>("linkState")->text().contains(QLatin1String("not connected")));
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
    // Answering again (the polls lost as the link went are in its last minute's share).
    QTRY_VERIFY_WITH_TIMEOUT(modules->topLevelItem(4)->text(4).startsWith(QLatin1String("answering")), ScanTimeoutMs);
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
    const QByteArray csv = m_window->csv(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    QVERIFY(csv.contains(",1,SSPD M0,dataValue1,,,0.85\n"));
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

    auto *linkState = child<ElidedLabel>("linkState");
    QTRY_VERIFY_WITH_TIMEOUT(linkState->text().contains(QLatin1String("can't open /nonexistent/gpiomem")),
                             ScanTimeoutMs);
    QVERIFY2(linkState->text().contains(QLatin1String("ZK_GPIO_DEVICE")), qPrintable(linkState->text()));
    QTest::qWait(200);
    QVERIFY(m_window->isVisible());
    QCOMPARE(child<QTreeWidget>("modules")->topLevelItemCount(), 0);
    QVERIFY(pty.read(100).isEmpty());
}

void TestZkPanel::checkGeometry(const QSize &size)
{
    // A passing message hides the activity for a few seconds: the activity is what is checked.
    m_window->statusBar()->clearMessage();
    QTest::qWait(50); // layouts settle after a change of text
    // The window kept the size it was given: nothing reported pushed it wider.
    QCOMPARE(m_window->size(), size);
    const QRect screen = m_window->screen()->geometry();
    QVERIFY2(screen.width() >= 1600 && screen.height() >= 1000,
             qPrintable(QStringLiteral("screen %1x%2").arg(screen.width()).arg(screen.height())));
    QVERIFY(m_window->minimumSizeHint().width() <= 1600);
    QVERIFY(m_window->minimumSizeHint().height() <= 1000);
    QVERIFY(m_window->frameGeometry().width() <= 1600 && m_window->frameGeometry().height() <= 1000);

    QList<const char *> names{"linkKind", "host",     "findUnits", "port",    "serialPort", "connect",
                              "disconnect", "linkState", "errorShare", "scan",  "scanTimeout", "timeout",
                              "polling",  "pollPeriod", "exportCsv", "logFile", "modules",    "tabs", "activity"};
    QList<QWidget *> controls;
    for (const char *name : names)
        controls.append(child<QWidget>(name));
    // And those of the module shown, if any.
    auto *stack = m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->currentWidget();
    for (const char *name : {"moduleState", "moduleTitle", "plotTitle", "plotSpan", "logAxis", "followLive"}) {
        for (QWidget *widget : stack->findChildren<QWidget *>(QLatin1String(name))) {
            if (widget->isVisible())
                controls.append(widget);
        }
    }
    const QRect inside = m_window->rect();
    for (QWidget *control : std::as_const(controls)) {
        QVERIFY(control);
        const QString name = control->objectName();
        // A message that came in the meantime covers the activity for a few seconds.
        if (name == QLatin1String("activity") && !m_window->statusBar()->currentMessage().isEmpty())
            continue;
        QVERIFY2(control->isVisible(), qPrintable(name));
        const QRect rect(control->mapTo(m_window.get(), QPoint(0, 0)), control->size());
        QVERIFY2(inside.contains(rect), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside %6x%7")
                                                           .arg(name)
                                                           .arg(rect.x())
                                                           .arg(rect.y())
                                                           .arg(rect.width())
                                                           .arg(rect.height())
                                                           .arg(inside.width())
                                                           .arg(inside.height())));
        // Whole: no control squeezed below what it needs to be read ("yS0").
        const QSize least = control->minimumSizeHint();
        QVERIFY2(!least.isValid() || (control->width() >= least.width() && control->height() >= least.height()),
                 qPrintable(QStringLiteral("%1 is %2 wide, needs %3").arg(name).arg(control->width()).arg(least.width())));
    }
    // Long texts are cut, and whole in their tooltips.
    for (const char *name : {"linkState", "errorShare", "activity"}) {
        auto *label = child<ElidedLabel>(name);
        if (label->isElided())
            QVERIFY2(label->toolTip().contains(label->text()), name);
    }
}

void TestZkPanel::windowKeepsItsSize_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("refused connect") << "refused";
    QTest::newRow("unit killed and back") << "outage";
    QTest::newRow("long host name") << "long host";
}

void TestZkPanel::windowKeepsItsSize()
{
    QFETCH(QString, what);
    const QSize size(1280, 800);
    m_window->resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    checkGeometry(size);
    auto *linkState = child<ElidedLabel>("linkState");
    if (what == QLatin1String("refused")) {
        // A port nobody listens on: zk-panel -t 127.0.0.1 -p <port>.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        server.close();
        m_window->connectToRelay(QStringLiteral("127.0.0.1"), port);
        QTRY_VERIFY_WITH_TIMEOUT(linkState->text().contains(QLatin1String("not reachable")), ExchangeTimeoutMs);
        QVERIFY(linkState->text().contains(QLatin1String("refused")));
        checkGeometry(size);
    } else if (what == QLatin1String("outage")) {
        connectAndScan();
        child<QSpinBox>("pollPeriod")->setValue(100);
        ModuleView *view = showModule(4);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->polls() > 3, ExchangeTimeoutMs);
        checkGeometry(size);
        const quint16 port = m_sim->port();
        QCOMPARE(m_sim->stop(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(linkState->text().contains(QLatin1String("not reachable")), ExchangeTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(view->unansweredPolls() > 0 || view->isStale(), ExchangeTimeoutMs);
        checkGeometry(size);
        m_sim = std::make_unique<SimProcess>();
        startSim({QStringLiteral("--port"), QString::number(port)});
        QTRY_VERIFY_WITH_TIMEOUT(!view->isStale(), ScanTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(linkState->text().contains(QLatin1String("connected to")), ScanTimeoutMs);
        checkGeometry(size);
    } else {
        const QString host = QStringLiteral("control-unit-") + QString(160, QLatin1Char('x')) + QStringLiteral(".invalid");
        child<QComboBox>("host")->setCurrentText(host);
        click("connect");
        QVERIFY(linkState->text().contains(host));
        checkGeometry(size);
        QVERIFY(linkState->isElided());
        QVERIFY(child<QComboBox>("host")->toolTip().contains(host));
        // However the name lookup ends.
        QTest::qWait(1000);
        checkGeometry(size);
    }
}

void TestZkPanel::statusSaysWhatHappensNow()
{
    auto *activity = child<ElidedLabel>("activity");
    QCOMPARE(activity->text(), QStringLiteral("Not connected"));
    // A unit that refuses: no scan runs, and the status bar does not claim one.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();
    m_window->connectToRelay(QStringLiteral("127.0.0.1"), port);
    QTRY_VERIFY_WITH_TIMEOUT(activity->text().startsWith(QLatin1String("Waiting for 127.0.0.1:")), ExchangeTimeoutMs);
    QTest::qWait(300);
    QVERIFY2(!activity->text().contains(QLatin1String("Scanning")), qPrintable(activity->text()));

    // Once the scan is over, the polls are what happens.
    connectAndScan();
    QTRY_COMPARE_WITH_TIMEOUT(activity->text(), QStringLiteral("Polling 8 modules every 1000 ms"), ExchangeTimeoutMs);
    // A passing message does not stay: the status bar comes back to the activity.
    QVERIFY(m_window->statusBar()->currentMessage().isEmpty()
            || m_window->statusBar()->currentMessage().startsWith(QLatin1String("Scan finished")));
    child<QCheckBox>("polling")->setChecked(false);
    QCOMPARE(activity->text(), QStringLiteral("8 modules on the bus; polling is off"));
    click("disconnect");
    QCOMPARE(activity->text(), QStringLiteral("Not connected"));
}

void TestZkPanel::lossyBusLooksLossy()
{
    // A third of the questions unanswered; each call has two tries, so most polls still get through.
    startSim({QStringLiteral("--loss"), QStringLiteral("0.3"), QStringLiteral("--seed"), QStringLiteral("11")});
    child<QSpinBox>("pollPeriod")->setValue(100);
    // A lost question costs its timeout and as much again: short ones keep the test short.
    child<QSpinBox>("timeout")->setValue(100);
    child<QComboBox>("host")->setCurrentText(m_sim->host().toString());
    child<QSpinBox>("port")->setValue(m_sim->port());
    click("connect");
    auto *modules = child<QTreeWidget>("modules");
    QTRY_VERIFY_WITH_TIMEOUT(modules->topLevelItemCount() >= 3, ScanTimeoutMs);
    // The error share is the last minute's, and it shows the loss.
    auto errorShare = [this] {
        const QString text = child<ElidedLabel>("errorShare")->text();
        return text.section(QLatin1String(": "), 1).section(QLatin1String(" %"), 0, 0).toDouble();
    };
    QTRY_VERIFY_WITH_TIMEOUT(errorShare() >= 10.0, 20000);
    // Modules that lose polls say so in the list.
    const QRegularExpression lossy(QStringLiteral("^(answering \\d\\d? %|not answering)$"));
    auto lossyModules = [&] {
        int count = 0;
        for (int i = 0; i < modules->topLevelItemCount(); ++i)
            count += lossy.match(modules->topLevelItem(i)->text(4)).hasMatch() ? 1 : 0;
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lossyModules() >= 1, 20000);
    // And the module's own line tells its share of the minute.
    for (int i = 0; i < modules->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = modules->topLevelItem(i);
        if (!lossy.match(item->text(4)).hasMatch())
            continue;
        ModuleView *view = m_window->moduleView(quint8(item->text(0).toUInt()));
        QVERIFY(view->answerShare(QDateTime::currentMSecsSinceEpoch()) < 1.0);
        QVERIFY(item->toolTip(4).contains(QLatin1String("of the polls of the last minute")));
        break;
    }
}

void TestZkPanel::silentModuleMarkedNotAnswering()
{
    // A module that falls silent is the session's "not answering", with the
    // time it went silent, in the list; its neighbours are not; it is taken
    // back once it answers again.
    startSim();
    FaultRelayProcess relay;
    QVERIFY2(relay.start(m_sim->port()), qPrintable(relay.errorString()));
    child<QSpinBox>("pollPeriod")->setValue(100);
    child<QSpinBox>("timeout")->setValue(100);
    child<QComboBox>("host")->setCurrentText(QStringLiteral("127.0.0.1"));
    child<QSpinBox>("port")->setValue(relay.port());
    click("connect");
    auto *modules = child<QTreeWidget>("modules");
    QTRY_COMPARE_WITH_TIMEOUT(modules->topLevelItemCount(), 8, ScanTimeoutMs);
    QVERIFY(showModule(3));
    auto row = [modules](int address) -> QTreeWidgetItem * {
        for (int i = 0; i < modules->topLevelItemCount(); ++i) {
            if (modules->topLevelItem(i)->text(0) == QString::number(address))
                return modules->topLevelItem(i);
        }
        return nullptr;
    };
    QVERIFY(row(3) && row(1));

    QVERIFY(relay.silence(3));
    const QRegularExpression since(QStringLiteral("^not answering since (\\d\\d:\\d\\d:\\d\\d)$"));
    QTRY_VERIFY_WITH_TIMEOUT(since.match(row(3)->text(4)).hasMatch(), 15000);
    // Since when: moments ago (on a clock that may have passed midnight meanwhile).
    const QTime silentSince = QTime::fromString(since.match(row(3)->text(4)).captured(1), QStringLiteral("HH:mm:ss"));
    QVERIFY(silentSince.isValid());
    int ago = silentSince.secsTo(QTime::currentTime());
    if (ago < 0)
        ago += 24 * 3600;
    QVERIFY2(ago <= 20, qPrintable(row(3)->text(4)));
    QCOMPARE(row(3)->foreground(4).color(), PlotChart::AlarmColour);
    QVERIFY2(!row(1)->text(4).startsWith(QLatin1String("not answering")), qPrintable(row(1)->text(4)));

    QVERIFY(relay.speak(3));
    QTRY_VERIFY_WITH_TIMEOUT(!row(3)->text(4).startsWith(QLatin1String("not answering")), 15000);
    QVERIFY(row(3)->foreground(4).color() != PlotChart::AlarmColour);
    relay.stop();
}

void TestZkPanel::recycleAsksFirst()
{
    connectAndScan();
    m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(1);
    // Nothing runs: nothing to abort.
    QVERIFY(!child<QPushButton>("abortRecycle")->isEnabled());
    child<QDoubleSpinBox>("heatingTime")->setValue(5);
    child<QDoubleSpinBox>("thermalizationTime")->setValue(90);
    child<QDoubleSpinBox>("coolingTime")->setValue(1800);
    click("startRecycle");
    auto *question = m_window->findChild<QMessageBox *>(QStringLiteral("recycleConfirmation"));
    QTRY_VERIFY(question && question->isVisible());
    // It says what will run, for how long, on which module.
    QVERIFY(question->text().contains(QLatin1String("module 4")));
    for (const char *part : {"Heating 5.0 s", "thermalization 90 s", "cooling 30.0 min", "31.6 min in all"})
        QVERIFY2(question->informativeText().contains(QLatin1String(part)), qPrintable(question->informativeText()));
    answerRecycle(false);
    // Cancelled: nothing started.
    QTest::qWait(700);
    QCOMPARE(child<QLabel>("recycleStage")->text(), QStringLiteral("Idle"));
    QCOMPARE(child<QListWidget>("recycleStages")->count(), 0);
    QVERIFY(!child<QPushButton>("abortRecycle")->isEnabled());

    click("startRecycle");
    answerRecycle(true);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("recycleStage")->text(), QStringLiteral("Heating"), ExchangeTimeoutMs);
    QVERIFY(child<QPushButton>("abortRecycle")->isEnabled());
    QVERIFY(!child<QPushButton>("startRecycle")->isEnabled());
    click("abortRecycle");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("recycleStage")->text(), QStringLiteral("Idle"), ExchangeTimeoutMs);
    QVERIFY(!child<QPushButton>("abortRecycle")->isEnabled());
}

void TestZkPanel::firmwareLoadNeedsAnImage_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("file"); // "" none, else a name in the test's directory
    QTest::addColumn<QByteArray>("content"); // written to it; "dir" makes a directory
    QTest::addColumn<QString>("why");

    QTest::newRow("nothing chosen") << "/dev/ttyS0" << "" << QByteArray() << "Choose a firmware image to load.";
    QTest::newRow("no such file") << "/dev/ttyS0" << "missing.bin" << QByteArray() << "There is no file";
    QTest::newRow("a directory") << "/dev/ttyS0" << "images" << QByteArray("dir") << "is not a file";
    QTest::newRow("an empty file") << "/dev/ttyS0" << "empty.bin" << QByteArray("") << "is empty";
    QTest::newRow("no port") << "" << "firmware.bin" << QByteArray(300, 'x') << "Name the serial port";
    QTest::newRow("an image") << "/dev/ttyS0" << "firmware.bin" << QByteArray(300, 'x') << "";
}

void TestZkPanel::firmwareLoadNeedsAnImage()
{
    QFETCH(QString, port);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    QString path;
    if (!file.isEmpty()) {
        path = m_dir->filePath(file);
        if (content == "dir") {
            QVERIFY(QDir().mkpath(path));
        } else if (!content.isNull()) {
            QFile image(path);
            QVERIFY(image.open(QIODevice::WriteOnly));
            image.write(content);
        }
    }
    m_window->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentIndex(2);
    auto *load = child<QPushButton>("firmwareLoad");
    auto *reason = child<QLabel>("firmwareWhy");
    // Nothing chosen yet, from the start.
    QVERIFY(!load->isEnabled());
    QVERIFY(reason->isVisible());
    child<QLineEdit>("firmwarePort")->setText(port);
    child<QLineEdit>("firmwareFile")->setText(path);
    QCOMPARE(load->isEnabled(), why.isEmpty());
    QCOMPARE(reason->isVisible(), !why.isEmpty());
    QVERIFY2(reason->text().contains(why), qPrintable(reason->text()));
}

void TestZkPanel::refusedWriteClearedByReading()
{
    connectAndScan();
    child<QSpinBox>("pollPeriod")->setValue(100);
    ModuleView *heater = showModule(5);
    QVERIFY(heater);
    const int row = heater->row(QStringLiteral("dataValue"));
    QVERIFY(row >= 0);
    QTableWidgetItem *value = heater->table()->item(row, ModuleView::ValueColumn);
    QTableWidgetItem *result = heater->table()->item(row, ModuleView::ResultColumn);
    QTRY_VERIFY_WITH_TIMEOUT(!value->text().isEmpty(), ExchangeTimeoutMs);
    const QString reading = value->text();
    value->setText(QStringLiteral("warm"));
    QCOMPARE(result->text(), QStringLiteral("not a valid float"));
    // The next poll puts the module's value back, and the complaint goes with the text it was about.
    QTRY_COMPARE_WITH_TIMEOUT(value->text(), reading, ExchangeTimeoutMs);
    QCOMPARE(result->text(), QString());
}

void TestZkPanel::settingsRemembered()
{
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    child<QComboBox>("host")->setCurrentText(QStringLiteral("192.0.2.7"));
    child<QSpinBox>("port")->setValue(12345);
    child<QSpinBox>("pollPeriod")->setValue(250);
    child<QLineEdit>("serialPort")->setText(QStringLiteral("ttyUSB3"));
    m_window->resize(1100, 700);
    auto *splitter = child<QSplitter>("mainSplitter");
    splitter->setSizes({300, 780});
    QTRY_COMPARE(m_window->size(), QSize(1100, 700));
    const QList<int> sizes = splitter->sizes();

    m_window.reset();
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("config/zk-test/zk-panel.conf"))));
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(child<QComboBox>("host")->currentText(), QStringLiteral("192.0.2.7"));
    QCOMPARE(child<QSpinBox>("port")->value(), 12345);
    QCOMPARE(child<QSpinBox>("pollPeriod")->value(), 250);
    QCOMPARE(child<QLineEdit>("serialPort")->text(), QStringLiteral("ttyUSB3"));
    QTRY_COMPARE(m_window->size(), QSize(1100, 700));
    QCOMPARE(child<QSplitter>("mainSplitter")->sizes(), sizes);
}

void TestZkPanel::descriptionGivesMeaning()
{
    // zk-sim's temperature module M0 reads 4.21 in dataValue0: past a warning bound at 4.
    const QString path = m_dir->filePath(QStringLiteral("unit.yaml"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("unit: Test cryostat\n"
                   "modules:\n"
                   "  3:\n"
                   "    kind: TEMP-M0\n"
                   "    label: Sample stage\n"
                   "    values:\n"
                   "      dataValue0: {label: Stage 1, unit: K, format: \"%.3f\", warning: [null, 4.0], alarm: [null, 6]}\n"
                   "      dataValue2: {label: Stage 2, unit: K, range: [0, 10]}\n"
                   "      dataValue5: {label: Room, unit: K}\n");
    }
    QString error;
    QVERIFY2(m_window->loadDescription(path, &error), qPrintable(error));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("zk-panel — Test cryostat"));
    connectAndScan();
    child<QSpinBox>("pollPeriod")->setValue(100);
    ModuleView *view = showModule(3);
    QVERIFY(view);
    auto *modules = child<QTreeWidget>("modules");
    // The module is marked in the list, with its label.
    QTRY_COMPARE_WITH_TIMEOUT(modules->topLevelItem(3)->text(4), QStringLiteral("warning: Stage 1"), ExchangeTimeoutMs);
    QCOMPARE(modules->topLevelItem(3)->foreground(4).color(), PlotChart::WarningColour);
    QCOMPARE(modules->topLevelItem(3)->text(6), QStringLiteral("Sample stage"));
    QCOMPARE(modules->topLevelItem(4)->text(4), QStringLiteral("answering"));

    // The table: label, unit, the file's format, the value coloured with the bound it passed.
    QTableWidget *table = view->table();
    const int row = view->row(QStringLiteral("dataValue0"));
    QVERIFY(!table->isColumnHidden(ModuleView::LabelColumn));
    QCOMPARE(table->item(row, ModuleView::LabelColumn)->text(), QStringLiteral("Stage 1"));
    QCOMPARE(table->item(row, ModuleView::UnitColumn)->text(), QStringLiteral("K"));
    QTableWidgetItem *reading = table->item(row, ModuleView::ValueColumn);
    QTRY_COMPARE(reading->text(), QStringLiteral("4.210"));
    QCOMPARE(reading->foreground().color(), PlotChart::WarningColour);
    QVERIFY2(reading->toolTip().contains(QLatin1String("above 4 K")), qPrintable(reading->toolTip()));

    // The plot: values of one unit on one chart, titled with it, labels in the legend, the bounds drawn.
    PlotView *plot = view->plot();
    QTRY_VERIFY_WITH_TIMEOUT(plot->pointCount(QStringLiteral("dataValue5")) >= 2, ExchangeTimeoutMs);
    PlotChart *kelvin = plot->chartOf(QStringLiteral("dataValue0"));
    QCOMPARE(plot->chartOf(QStringLiteral("dataValue5")), kelvin);
    QCOMPARE(kelvin->valueTitle(), QStringLiteral("K"));
    QCOMPARE(kelvin->curveLabel(QStringLiteral("dataValue0")), QStringLiteral("Stage 1"));
    QVERIFY(plot->legendOf(kelvin)->entries().contains(QStringLiteral("dataValue5")));
    QList<double> bounds;
    for (const PlotChart::Bound &bound : kelvin->bounds())
        bounds.append(bound.value);
    std::sort(bounds.begin(), bounds.end());
    QCOMPARE(bounds, (QList<double>{4.0, 6.0}));
    // Undescribed values keep their names.
    QVERIFY(plot->chartOf(QStringLiteral("dataValue1")) != kelvin);
    QCOMPARE(plot->chartOf(QStringLiteral("dataValue1"))->curveLabel(QStringLiteral("dataValue1")),
             QStringLiteral("dataValue1"));

    // The CSV says what each value is.
    const QByteArray csv = m_window->csv(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    QVERIFY(csv.contains(",3,Temperature M0,dataValue0,Stage 1,K,4.21\n"));
    QVERIFY(csv.contains(",3,Temperature M0,dataValue1,,,1.534\n"));

    // A write outside the range is refused here, with the reason; the module never hears of it.
    const int setpoint = view->row(QStringLiteral("dataValue2"));
    table->item(setpoint, ModuleView::ValueColumn)->setText(QStringLiteral("11"));
    const QString refused = table->item(setpoint, ModuleView::ResultColumn)->text();
    QVERIFY2(refused.contains(QLatin1String("outside the range 0 to 10")), qPrintable(refused));
    SimClient client;
    QVERIFY(client.connectTo(m_sim->host(), m_sim->port()));
    const auto held = client.request(3, 19);
    QVERIFY(held);
    QCOMPARE(held->payload, f32(4.2f));

    // Forgotten: names again, and nothing marked.
    m_window->clearDescription();
    QVERIFY(table->isColumnHidden(ModuleView::LabelColumn));
    QTRY_COMPARE(modules->topLevelItem(3)->text(4), QStringLiteral("answering"));
    // The charts are made anew without units: ask the curve's chart of now.
    QTRY_VERIFY(plot->chartOf(QStringLiteral("dataValue0")));
    QCOMPARE(plot->chartOf(QStringLiteral("dataValue0"))->curveLabel(QStringLiteral("dataValue0")),
             QStringLiteral("dataValue0"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("zk-panel"));
}

void TestZkPanel::badDescriptionRefused_data()
{
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown key") << QByteArray("modules:\n  3:\n    values:\n      dataValue0: {colour: red}\n")
                                 << "unit.yaml:4";
    QTest::newRow("not YAML") << QByteArray("modules: [\n") << "unit.yaml";
}

void TestZkPanel::badDescriptionRefused()
{
    QFETCH(QByteArray, yaml);
    QFETCH(QString, error);
    const QString path = m_dir->filePath(QStringLiteral("unit.yaml"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(yaml);
    }
    QString why;
    QVERIFY(!m_window->loadDescription(path, &why));
    QVERIFY2(why.contains(error), qPrintable(why));
    // Nothing of it applied.
    QVERIFY(m_window->description().isEmpty());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("zk-panel"));
}

QTEST_MAIN(TestZkPanel)
#include "tst_zkpanel.moc"
