/*
 * Builds the main window around one BusSession: a connection bar, the list of modules found on the
 * bus, one ModuleView per module in a stack, and the process and firmware tabs. Calls that block
 * on the bus go through blocking() to the SessionCaller's thread, and their results come back
 * queued together with the m_generation they started under, so answers for a link since closed or
 * replaced are dropped. The session's own signals arrive queued too and are ignored while
 * m_disconnected is set. Polling runs on subscriptions kept per address in m_subscriptions,
 * renewed as a whole when the period or the polling switch changes. Each poll updates a view, its
 * row in the list and, when open, the live log.
 */
#include "mainwindow.h"

#include "availablecontrolunits.h"
#include "buscall.h"
#include "csvexportdialog.h"
#include "elidedlabel.h"
#include "firmwarepanel.h"
#include "firmwareworker.h"
#include "moduleview.h"
#include "plotchart.h"
#include "plotview.h"
#include "processpanel.h"
#include "sessioncaller.h"
#include "valuetext.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

enum LinkKind { TcpRelay, Rs485Serial };
// The label (from the unit description) is shown second, once there is one.
enum ModuleColumn { AddressColumn, KindColumn, TypeColumn, FirmwareColumn, StateColumn, DescriptionColumn, LabelColumn };

// The last address a scan asks: 0 to 31, 32 addresses, as the activity text says.
constexpr int ScanLast = 31;
constexpr int DefaultPollPeriodMs = 1000;
// The error share is refreshed every second so that the one-minute window slides on even without
// new statistics.
constexpr int ShareRefreshMs = 1000;
const QSize DefaultSize(1280, 800);

const QColor UpColour(0x8f, 0xd0, 0x8f);
const QColor WaitColour(0xe0, 0xb0, 0x50);
const QColor DownColour(0xe0, 0x70, 0x70);

std::unique_ptr<QSettings> panelSettings()
{
    // The organisation and application names under which the settings are stored.
    return std::make_unique<QSettings>(QStringLiteral("zk-test"), QStringLiteral("zk-panel"));
}

// "1 module", "8 modules": no translation is installed to make plurals of "%n".
QString counted(qint64 count, const QString &one, const QString &many)
{
    // For example counted(1, "module", "modules") gives "1 module", counted(8, ...) "8 modules".
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

QString percent(double share)
{
    // The share is a fraction: 0.0234 becomes "2.3 %".
    return QStringLiteral("%1 %").arg(100.0 * share, 0, 'f', 1);
}

QString writeResultText(BusSession::Error error, const QString &text)
{
    switch (error) {
    case BusSession::NoError:
        return QStringLiteral("acknowledged");
    case BusSession::NoAnswer:
        return QStringLiteral("no answer");
    case BusSession::BadValue:
        // The session says why: "11 is outside the range 0 to 10 K of ...".
        return text.isEmpty() ? QStringLiteral("not a valid value") : text;
    case BusSession::NotWritable:
        return QStringLiteral("not writable");
    case BusSession::LinkDown:
        return QStringLiteral("link down");
    // Any other error is shown in the session's own words.
    default:
        return text;
    }
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_session(std::make_unique<BusSession>())
    , m_caller(std::make_unique<SessionCaller>())
    , m_firmware(new FirmwareWorker)
    , m_shareTimer(new QTimer(this))
{
    // These types travel in queued signals between threads and must be known to the meta-type
    // system first.
    qRegisterMetaType<BusModule>();
    qRegisterMetaType<BusSession::State>();
    qRegisterMetaType<BusSession::ModuleState>();
    qRegisterMetaType<BusSession::Statistics>();
    qRegisterMetaType<BusSession::RecycleStatus>();
    qRegisterMetaType<QList<BusSession::ValueUpdate>>();

    setWindowTitle(tr("zk-panel"));
    m_firmwareThread.setObjectName(QStringLiteral("firmware"));
    // The worker's slots run on the firmware thread; it has no parent here and is deleted by
    // deleteLater once that thread finishes.
    m_firmware->moveToThread(&m_firmwareThread);
    connect(&m_firmwareThread, &QThread::finished, m_firmware, &QObject::deleteLater);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    auto *bar = new QGroupBox(tr("Control unit"), central);
    buildConnectionBar(bar);
    layout->addWidget(bar);

    m_splitter = new QSplitter(central);
    m_splitter->setObjectName(QStringLiteral("mainSplitter"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(buildModuleList());
    m_tabs = new QTabWidget(m_splitter);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_moduleStack = new QStackedWidget(m_tabs);
    m_noModule = new QLabel(tr("Connect to a control unit and scan its bus; then choose a module."), m_moduleStack);
    m_noModule->setObjectName(QStringLiteral("noModule"));
    m_noModule->setAlignment(Qt::AlignCenter);
    m_noModule->setWordWrap(true);
    m_moduleStack->addWidget(m_noModule);
    m_processes = new ProcessPanel(m_tabs);
    m_firmwarePanel = new FirmwarePanel(m_tabs);
    m_tabs->addTab(m_moduleStack, tr("Module"));
    m_tabs->addTab(m_processes, tr("Processes"));
    m_tabs->addTab(m_firmwarePanel, tr("Firmware"));
    m_splitter->addWidget(m_tabs);
    // The module list takes two parts of the width, the tabs five.
    m_splitter->setStretchFactor(0, 2);
    m_splitter->setStretchFactor(1, 5);
    m_splitter->setSizes({460, 820});
    layout->addWidget(m_splitter, 1);
    setCentralWidget(central);

    // Says what happens now; a passing message (a write's result) covers it for a while.
    m_activity = new ElidedLabel(this);
    m_activity->setObjectName(QStringLiteral("activity"));
    statusBar()->addWidget(m_activity, 1);
    buildMenu();

    connectSession();
    connectPanels();
    m_firmwareThread.start();
    // The bar starts as down with zero statistics before the session reports anything.
    showLinkState(BusSession::Down, QString());
    showStatistics(BusSession::Statistics());
    // The last minute moves on also when nothing is asked.
    m_shareTimer->setInterval(ShareRefreshMs);
    connect(m_shareTimer, &QTimer::timeout, this, &MainWindow::refreshShares);
    m_shareTimer->start();
    // Runs last: the values it sets fire the handlers connected above, which use the session, the
    // views and the labels.
    restoreSettings();
}

MainWindow::~MainWindow()
{
    // Saved here as well as in closeEvent, for a window that is destroyed without being closed.
    saveSettings();
    // A load in progress ends at its next wait.
    QMetaObject::invokeMethod(m_firmware, [loader = m_firmware] { loader->cancel(); }, Qt::QueuedConnection);
    m_firmwareThread.quit();
    m_firmwareThread.wait();
    // Closing first makes the blocking calls of the caller's thread return;
    // the session is gone only after that thread: no call returns into it.
    // Closing stops the processes, which put the relays back.
    m_session->close();
    m_caller.reset();
    m_session.reset();
}

void MainWindow::blocking(std::function<void()> job)
{
    // The job runs on the caller's thread; it must not touch widgets, and its results reach the
    // window only through invokeMethod on this.
    m_caller->post(std::move(job));
}

void MainWindow::buildConnectionBar(QWidget *bar)
{
    m_linkKind = new QComboBox(bar);
    m_linkKind->setObjectName(QStringLiteral("linkKind"));
    m_linkKind->addItem(tr("TCP relay"), TcpRelay);
    m_linkKind->addItem(tr("RS485 serial"), Rs485Serial);
    m_host = new QComboBox(bar);
    m_host->setObjectName(QStringLiteral("host"));
    m_host->setEditable(true);
    m_host->addItem(QStringLiteral("127.0.0.1"));
    // A long name scrolls inside the field rather than widening the window.
    m_host->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_host->setMinimumContentsLength(16);
    m_host->setToolTip(tr("The control unit's relay server: a name or an IP address"));
    // The tooltip shows the whole host name, which the field may scroll out of sight.
    connect(m_host, &QComboBox::currentTextChanged, m_host, [this](const QString &text) {
        m_host->setToolTip(text.isEmpty() ? tr("The control unit's relay server: a name or an IP address") : text);
    });
    m_port = new QSpinBox(bar);
    m_port->setObjectName(QStringLiteral("port"));
    // Every TCP port but 0 can be chosen.
    m_port->setRange(1, 65535);
    m_port->setValue(9876);
    m_serial = new QLineEdit(QStringLiteral("ttyS0"), bar);
    m_serial->setObjectName(QStringLiteral("serialPort"));
    // Disabled while the link kind is TCP; the handler on m_linkKind below switches host, port,
    // Find and serial together.
    m_serial->setEnabled(false);
    // Room for "/dev/ttyUSB0", so the name is read, not guessed.
    m_serial->setMinimumWidth(m_serial->fontMetrics().horizontalAdvance(QStringLiteral("/dev/ttyUSB0")) + 16);
    m_find = new QPushButton(tr("Find units"), bar);
    m_find->setObjectName(QStringLiteral("findUnits"));
    m_connect = new QPushButton(tr("Connect"), bar);
    m_connect->setObjectName(QStringLiteral("connect"));
    m_disconnect = new QPushButton(tr("Disconnect"), bar);
    m_disconnect->setObjectName(QStringLiteral("disconnect"));
    m_linkState = new ElidedLabel(bar);
    m_linkState->setObjectName(QStringLiteral("linkState"));
    m_errorShare = new ElidedLabel(bar);
    m_errorShare->setObjectName(QStringLiteral("errorShare"));

    auto *row = new QHBoxLayout;
    row->addWidget(m_linkKind);
    row->addWidget(new QLabel(tr("Host:"), bar));
    row->addWidget(m_host, 2);
    row->addWidget(m_find);
    row->addWidget(new QLabel(tr("Port:"), bar));
    row->addWidget(m_port);
    row->addWidget(new QLabel(tr("Serial:"), bar));
    row->addWidget(m_serial, 1);
    row->addWidget(m_connect);
    row->addWidget(m_disconnect);
    // What the link reports has a line of its own: it can be long.
    auto *state = new QHBoxLayout;
    state->addWidget(m_linkState, 3);
    state->addSpacing(12);
    state->addWidget(m_errorShare, 2);
    auto *rows = new QVBoxLayout(bar);
    rows->addLayout(row);
    rows->addLayout(state);

    // TCP enables host, port and Find; serial enables only the serial field.
    connect(m_linkKind, &QComboBox::currentIndexChanged, this, [this] {
        const bool tcp = m_linkKind->currentData().toInt() == TcpRelay;
        m_host->setEnabled(tcp);
        m_port->setEnabled(tcp);
        m_find->setEnabled(tcp);
        m_serial->setEnabled(!tcp);
    });
    connect(m_connect, &QPushButton::clicked, this, &MainWindow::connectClicked);
    connect(m_disconnect, &QPushButton::clicked, this, &MainWindow::disconnectClicked);
    connect(m_find, &QPushButton::clicked, this, [this] {
        // Find stays disabled until findUnits' result comes back, so only one search runs at a
        // time.
        m_find->setEnabled(false);
        statusBar()->showMessage(tr("Looking for control units…"));
        findUnits();
    });
}

void MainWindow::buildMenu()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    QAction *load = file->addAction(tr("Load &unit description…"), this, &MainWindow::loadDescriptionClicked);
    load->setObjectName(QStringLiteral("loadDescription"));
    load->setToolTip(tr("A YAML file with labels, units, ranges and warning and alarm bounds of the unit's values"));
    m_clearDescription = file->addAction(tr("&Forget the unit description"), this, &MainWindow::clearDescription);
    m_clearDescription->setObjectName(QStringLiteral("clearDescription"));
    // Enabled only while a unit description is loaded, as applyDescription keeps it.
    m_clearDescription->setEnabled(false);
    file->addSeparator();
    QAction *exportAction = file->addAction(tr("&Export plotted values…"), this, &MainWindow::exportClicked);
    exportAction->setObjectName(QStringLiteral("exportAction"));
    m_logAction = file->addAction(tr("&Log polled values to a file…"));
    m_logAction->setObjectName(QStringLiteral("logAction"));
    // Checkable so that its mark follows the log being open; showLogState sets it.
    m_logAction->setCheckable(true);
    connect(m_logAction, &QAction::triggered, this, &MainWindow::logClicked);
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);
}

QWidget *MainWindow::buildModuleList()
{
    auto *box = new QGroupBox(tr("Modules on the bus"));
    m_modules = new QTreeWidget(box);
    m_modules->setObjectName(QStringLiteral("modules"));
    m_modules->setHeaderLabels(
            {tr("Addr"), tr("Kind"), tr("Type"), tr("Firmware"), tr("State"), tr("Description"), tr("Label")});
    // Shown as address, label, kind, state, then the identity texts: the state must not scroll away.
    m_modules->header()->moveSection(LabelColumn, AddressColumn + 1);
    m_modules->header()->moveSection(m_modules->header()->visualIndex(StateColumn),
                                     m_modules->header()->visualIndex(KindColumn) + 1);
    // The label column stays hidden until a description is loaded.
    m_modules->setColumnHidden(LabelColumn, true);
    m_modules->setRootIsDecorated(false);
    m_modules->setAlternatingRowColors(false);
    m_modules->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_scan = new QPushButton(tr("Scan bus"), box);
    m_scan->setObjectName(QStringLiteral("scan"));
    m_scanTimeout = new QSpinBox(box);
    m_scanTimeout->setObjectName(QStringLiteral("scanTimeout"));
    m_scanTimeout->setRange(5, 2000);
    m_scanTimeout->setSuffix(QStringLiteral(" ms"));
    // Both timeouts start at the session's values; their changes go straight to the session.
    m_scanTimeout->setValue(m_session->scanTimeout());
    m_scanTimeout->setToolTip(tr("How long an address may take to answer a scan before it counts as empty"));
    m_timeout = new QSpinBox(box);
    m_timeout->setObjectName(QStringLiteral("timeout"));
    m_timeout->setRange(20, 5000);
    m_timeout->setSuffix(QStringLiteral(" ms"));
    m_timeout->setValue(m_session->timeout());
    m_timeout->setToolTip(tr("How long a module may take to answer a question"));
    m_pollPeriod = new QSpinBox(box);
    m_pollPeriod->setObjectName(QStringLiteral("pollPeriod"));
    m_pollPeriod->setRange(50, 60000);
    m_pollPeriod->setSingleStep(100);
    m_pollPeriod->setSuffix(QStringLiteral(" ms"));
    m_pollPeriod->setValue(DefaultPollPeriodMs);
    m_polling = new QCheckBox(tr("Poll every"), box);
    m_polling->setObjectName(QStringLiteral("polling"));
    m_polling->setChecked(true);
    m_export = new QPushButton(tr("Export CSV…"), box);
    m_export->setObjectName(QStringLiteral("exportCsv"));
    m_logButton = new QPushButton(tr("Log to file…"), box);
    m_logButton->setObjectName(QStringLiteral("logFile"));
    m_logButton->setCheckable(true);
    m_logButton->setToolTip(tr("Append every polled value to a CSV file as it arrives"));

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_scan);
    controls->addWidget(m_scanTimeout);
    controls->addWidget(new QLabel(tr("Timeout"), box));
    controls->addWidget(m_timeout);
    controls->addStretch(1);
    auto *files = new QHBoxLayout;
    files->addWidget(m_polling);
    files->addWidget(m_pollPeriod);
    files->addStretch(1);
    files->addWidget(m_export);
    files->addWidget(m_logButton);
    auto *layout = new QVBoxLayout(box);
    layout->addLayout(controls);
    layout->addWidget(m_modules, 1);
    layout->addLayout(files);

    connect(m_scan, &QPushButton::clicked, this, &MainWindow::scanBus);
    connect(m_scanTimeout, &QSpinBox::valueChanged, this, [this](int ms) { m_session->setScanTimeout(ms); });
    connect(m_timeout, &QSpinBox::valueChanged, this, [this](int ms) { m_session->setTimeout(ms); });
    // Plots get the expected interval in seconds (500 ms gives 0.5), then every subscription is
    // renewed at the new period.
    connect(m_pollPeriod, &QSpinBox::valueChanged, this, [this](int ms) {
        for (ModuleView *view : std::as_const(m_views)) {
            if (view->plot())
                view->plot()->setExpectedInterval(ms / 1000.0);
        }
        resubscribeAll();
    });
    connect(m_polling, &QCheckBox::toggled, this, [this] { resubscribeAll(); });
    connect(m_export, &QPushButton::clicked, this, &MainWindow::exportClicked);
    connect(m_logButton, &QPushButton::clicked, this, &MainWindow::logClicked);
    connect(m_modules, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        // The row's address is stored under Qt::UserRole; no row or no view shows the placeholder.
        ModuleView *view = item ? m_views.value(quint8(item->data(AddressColumn, Qt::UserRole).toUInt())) : nullptr;
        m_moduleStack->setCurrentWidget(view ? static_cast<QWidget *>(view) : m_noModule);
        // Choosing a module brings the Module tab forward.
        if (view)
            m_tabs->setCurrentWidget(m_moduleStack);
    });
    return box;
}

void MainWindow::connectSession()
{
    BusSession *session = m_session.get();
    // The session emits on its own thread: these arrive queued.
    connect(session, &BusSession::stateChanged, this, &MainWindow::showLinkState);
    connect(session, &BusSession::statisticsChanged, this, &MainWindow::showStatistics);
    connect(session, &BusSession::moduleFound, this, &MainWindow::addModule);
    connect(session, &BusSession::scanFinished, this, &MainWindow::scanDone);
    connect(session, &BusSession::scanProgress, this, [this](int scanned, int total) {
        // Progress from a link the user has disconnected is ignored.
        if (m_disconnected)
            return;
        // The session scans by itself once the unit answers: a scan is what happens now.
        m_scanning = scanned < total;
        m_scanned = scanned;
        showActivity();
    });
    connect(session, &BusSession::valuesPolled, this, &MainWindow::showValues);
    connect(session, &BusSession::moduleStateChanged, this, [this](int address) {
        if (ModuleView *view = m_views.value(quint8(address)))
            showModuleState(view);
    });
    // The process panel takes the session's process reports directly.
    connect(session, &BusSession::recycleChanged, m_processes, &ProcessPanel::showRecycleStatus);
    connect(session, &BusSession::relayOffChanged, m_processes, &ProcessPanel::showRelayOffState);
}

void MainWindow::connectPanels()
{
    connect(m_processes, &ProcessPanel::recycleRequested, this,
            [this](quint8 address, quint32 h, quint32 t, quint32 c) {
                // The raw session pointer stays valid inside the job, because the destructor ends
                // the caller's thread before it destroys the session.
                blocking([this, session = m_session.get(), address, h, t, c] {
                    QString error;
                    if (!session->startRecycle(address, h, t, c, &error))
                        QMetaObject::invokeMethod(this, [this, error] {
                            statusBar()->showMessage(tr("Recycle not started: %1").arg(error), 5000);
                        });
                });
            });
    connect(m_processes, &ProcessPanel::abortRequested, this, [this](quint8 address) {
        blocking([session = m_session.get(), address] { session->abortRecycle(address); });
    });
    connect(m_processes, &ProcessPanel::relayOffRequested, this, [this](quint8 address, int relay, quint32 ms) {
        blocking([this, session = m_session.get(), address, relay, ms] {
            QString error;
            if (!session->relayOffFor(address, relay, ms, &error))
                QMetaObject::invokeMethod(this, [this, error] {
                    statusBar()->showMessage(tr("Relay not switched: %1").arg(error), 5000);
                });
        });
    });

    connect(m_firmwarePanel, &FirmwarePanel::loadRequested, this,
            [this](const QString &port, const QString &file, bool inLoader) {
                // The load is queued onto the firmware thread, where it blocks that thread rather
                // than the window.
                QMetaObject::invokeMethod(
                        m_firmware, [loader = m_firmware, port, file, inLoader] { loader->load(port, file, inLoader); },
                        Qt::QueuedConnection);
            });
    connect(m_firmwarePanel, &FirmwarePanel::cancelRequested, this, [this] {
        QMetaObject::invokeMethod(m_firmware, [loader = m_firmware] { loader->cancel(); }, Qt::QueuedConnection);
    });
    // The worker emits on its own thread, so these reach the panel queued.
    connect(m_firmware, &FirmwareWorker::started, m_firmwarePanel, &FirmwarePanel::loadStarted);
    connect(m_firmware, &FirmwareWorker::progressChanged, m_firmwarePanel, &FirmwarePanel::showProgress);
    connect(m_firmware, &FirmwareWorker::info, m_firmwarePanel, &FirmwarePanel::showInfo);
    connect(m_firmware, &FirmwareWorker::error, m_firmwarePanel, &FirmwarePanel::showError);
    connect(m_firmware, &FirmwareWorker::finished, m_firmwarePanel, &FirmwarePanel::loadFinished);
}

void MainWindow::findUnits()
{
    blocking([this] {
        // Looking for units blocks, so it runs on the caller's thread like the bus calls.
        const QStringList units = availableControlUnits();
        QMetaObject::invokeMethod(this, [this, units] {
            m_find->setEnabled(true);
            const QString typed = m_host->currentText();
            m_host->clear();
            // When none answered the typed host stays as the only entry, so the field is not
            // emptied.
            m_host->addItems(units.isEmpty() ? QStringList{typed} : units);
            statusBar()->showMessage(tr("%1 answered").arg(counted(units.size(), tr("control unit"), tr("control units"))), 5000);
        });
    });
}

void MainWindow::connectClicked()
{
    // The link kind chosen in the bar decides which link is opened.
    if (m_linkKind->currentData().toInt() == TcpRelay)
        connectToRelay(m_host->currentText(), quint16(m_port->value()));
    else
        connectToSerial(m_serial->text());
}

void MainWindow::connectToRelay(const QString &host, quint16 port)
{
    m_linkKind->setCurrentIndex(TcpRelay);
    m_host->setCurrentText(host);
    m_port->setValue(port);
    const QString name = host.trimmed().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host.trimmed())
                                                                   : host.trimmed();
    openSession(QStringLiteral("tcp://%1:%2").arg(name).arg(port), QStringLiteral("%1:%2").arg(host.trimmed()).arg(port));
}

void MainWindow::connectToSerial(const QString &portName)
{
    m_linkKind->setCurrentIndex(Rs485Serial);
    m_serial->setText(portName);
    openSession(QStringLiteral("rs485:%1").arg(portName.trimmed()), portName.trimmed());
}

void MainWindow::openSession(const QString &spec, const QString &text)
{
    // A new generation: results still queued for the previous link no longer apply.
    ++m_generation;
    m_disconnected = false;
    // A new link starts with an empty module list; its scan fills it again.
    clearModules();
    m_linkName = text;
    m_linkSpec = spec;
    m_scanning = true;
    // -1 means no scan progress has come yet, and showActivity then says which addresses will be
    // asked.
    m_scanned = -1;
    // The session counts for its whole life: this connection's count starts here.
    m_errors.clear();
    // The session's totals so far become the baseline for the "since connecting" figures.
    m_statisticsAtOpen = m_statistics;
    m_scan->setEnabled(false);
    m_disconnect->setEnabled(true);
    if (m_log.isOpen())
        m_log.note(tr("connecting to %1").arg(spec));
    showLinkState(BusSession::Connecting, QString());
    // Opening scans the bus as soon as the unit answers; moduleFound() fills the list.
    blocking([this, session = m_session.get(), spec, generation = m_generation] {
        // Closed first, so a link still open is replaced rather than doubled.
        session->close();
        QString error;
        // Success reports itself through stateChanged and the scan signals; only a failure needs
        // handling here.
        if (session->open(spec, &error))
            return;
        QMetaObject::invokeMethod(this, [this, error, generation] {
            // The failure of an earlier attempt is dropped once a newer connect or a disconnect
            // has happened.
            if (generation != m_generation)
                return;
            m_scanning = false;
            m_disconnected = true;
            showLinkState(BusSession::Down, error);
            statusBar()->showMessage(tr("Cannot connect: %1").arg(error), 10000);
        });
    });
}

void MainWindow::disconnectClicked()
{
    // Takes effect in the window at once, whatever the bus is still waiting for.
    ++m_generation;
    m_disconnected = true;
    m_scanning = false;
    // Subscriptions end here at once, before the close runs on the caller's thread.
    unsubscribeAll();
    showLinkState(BusSession::Down, QString());
    m_processes->clearModules(false);
    statusBar()->showMessage(tr("Disconnected"), 5000);
    blocking([session = m_session.get()] { session->close(); });
}

void MainWindow::scanBus()
{
    // No scan while the user has disconnected.
    if (m_disconnected)
        return;
    m_scanning = true;
    m_scanned = -1;
    m_scan->setEnabled(false);
    showActivity();
    blocking([this, session = m_session.get(), generation = m_generation] {
        QString error;
        const QList<BusModule> found = session->scan(&error);
        QMetaObject::invokeMethod(this, [this, found, error, generation] {
            if (generation != m_generation)
                return;
            if (error.isEmpty())
                scanResult(found);
            else
                statusBar()->showMessage(tr("Scan: %1").arg(error), 5000);
            // scanDone runs on success and on error alike, so the scanning state and the Scan
            // button are restored either way.
            scanDone(int(found.size()));
        });
    });
}

void MainWindow::scanResult(const QList<BusModule> &found)
{
    // A module found again keeps its view, its plots and its polls; one gone
    // or replaced by another kind goes.
    QMap<quint8, BusModule> modules;
    for (const BusModule &module : found)
        modules.insert(module.address, module);
    // keys() is a copy, so removing views inside the loop is allowed.
    for (quint8 address : m_views.keys()) {
        const auto it = modules.constFind(address);
        // A module missing from the scan goes, and so does one found at the same address but of
        // another kind, to be added anew below.
        if (it == modules.constEnd() || it->kind != m_views.value(address)->module().kind)
            removeModule(address);
    }
    // Modules the session knew before the scan are not announced again.
    for (const BusModule &module : found)
        addModule(module);
}

void MainWindow::setPollPeriod(int ms)
{
    // A period given from outside also switches polling on.
    m_polling->setChecked(true);
    m_pollPeriod->setValue(ms);
}

void MainWindow::showLinkState(BusSession::State state, const QString &reason)
{
    if (m_disconnected && state != BusSession::Down)
        return; // the old link, still reporting after Disconnect
    m_state = state;
    m_stateReason = reason;
    switch (state) {
    case BusSession::Up:
        m_linkState->setText(tr("connected to %1").arg(m_linkName));
        m_linkState->setMark(UpColour);
        // What nobody polls is as current as the link; the rest waits for its next poll.
        for (ModuleView *view : std::as_const(m_views)) {
            // A view that polls nothing can only be confirmed by the link being up.
            if (!view->pollsLive() && view->polledNames().isEmpty()) {
                view->confirmPresent();
                showModuleState(view);
            }
        }
        break;
    case BusSession::Connecting:
        m_linkState->setText(tr("connecting to %1…").arg(m_linkName));
        m_linkState->setMark(WaitColour);
        break;
    case BusSession::Down:
        // After Disconnect it says "not connected"; while the link is still wanted it names the
        // unreachable host and the reason.
        m_linkState->setText(m_disconnected ? (reason.isEmpty() ? tr("not connected") : tr("not connected: %1").arg(reason))
                                            : tr("%1 not reachable%2")
                                                      .arg(m_linkName,
                                                           reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        m_linkState->setMark(DownColour);
        // Nothing was measured while the link was down: values go stale, curves break.
        for (ModuleView *view : std::as_const(m_views)) {
            if (view->plot())
                view->plot()->markGap();
        }
        markStale();
        break;
    }
    // Scan is offered only with the link up, no scan running and the user still connected.
    m_scan->setEnabled(state == BusSession::Up && !m_scanning && !m_disconnected);
    m_disconnect->setEnabled(!m_disconnected);
    showActivity();
}

void MainWindow::showStatistics(const BusSession::Statistics &statistics)
{
    // Counted since the session opened; what matters is the last minute's.
    const bool restarted = statistics.questions < m_statistics.questions || statistics.errors < m_statistics.errors;
    const BusSession::Statistics before = restarted ? BusSession::Statistics() : m_statistics;
    if (restarted)
        m_statisticsAtOpen = BusSession::Statistics();
    // Only the increase since the previous statistics goes into the one-minute window.
    m_errors.add(QDateTime::currentMSecsSinceEpoch(), statistics.questions - before.questions,
                 statistics.errors - before.errors);
    m_statistics = statistics;
    refreshShares();
}

void MainWindow::refreshShares()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const quint64 questions = m_errors.count(now);
    const double share = m_errors.failedShare(now);
    m_errorShare->setText(tr("Errors in the last minute: %1 of %2")
                                  .arg(percent(share), counted(qint64(questions), tr("question"), tr("questions"))));
    // 5 % or more shows red, any share above zero amber, and none the palette's colour.
    m_errorShare->setColour(share >= 0.05 ? DownColour : share > 0.0 ? WaitColour : QColor());
    BusSession::Statistics connection;
    // Since connecting means the session's totals minus those at openSession.
    connection.questions = m_statistics.questions - m_statisticsAtOpen.questions;
    connection.errors = m_statistics.errors - m_statisticsAtOpen.errors;
    m_errorShare->setDetail(tr("Since connecting: %1 of %2 questions unanswered; %3 late replies, %4 stray frames")
                                    .arg(percent(connection.errorShare()))
                                    .arg(connection.questions)
                                    .arg(m_statistics.lateReplies - m_statisticsAtOpen.lateReplies)
                                    .arg(m_statistics.strayFrames - m_statisticsAtOpen.strayFrames));
    // Answer shares age every second, so each row is redrawn; only a visible view refreshes its
    // own state.
    for (ModuleView *view : std::as_const(m_views)) {
        showModuleState(view);
        if (view->isVisible())
            view->refreshState();
    }
}

QString MainWindow::activity() const
{
    return m_activity->text();
}

void MainWindow::showActivity()
{
    // The cases are checked in order of importance: disconnected, connecting, down, scanning,
    // polling off, polling.
    QString text;
    if (m_disconnected) {
        text = tr("Not connected");
    } else if (m_state == BusSession::Connecting) {
        text = tr("Connecting to %1…").arg(m_linkName);
    } else if (m_state == BusSession::Down) {
        text = tr("Waiting for %1 to answer; the connection is tried again by itself").arg(m_linkName);
    } else if (m_scanning) {
        text = m_scanned < 0 ? tr("Scanning the bus, addresses 0 to %1…").arg(ScanLast)
                             : tr("Scanning the bus: %1 of %2 addresses asked").arg(m_scanned).arg(ScanLast + 1);
    } else if (!m_polling->isChecked()) {
        text = tr("%1 on the bus; polling is off").arg(counted(m_views.size(), tr("module"), tr("modules")));
    } else {
        text = tr("Polling %1 every %2 ms")
                       .arg(counted(m_views.size(), tr("module"), tr("modules")))
                       .arg(m_pollPeriod->value());
    }
    if (m_log.isOpen())
        text += tr("; logging to %1").arg(QFileInfo(m_log.path()).fileName());
    m_activity->setText(text);
}

void MainWindow::clearModules()
{
    // Subscriptions end before their views go.
    unsubscribeAll();
    m_modules->clear();
    m_moduleStack->setCurrentWidget(m_noModule);
    for (ModuleView *view : std::as_const(m_views)) {
        m_moduleStack->removeWidget(view);
        // Deleted from the event loop, after the call now running has returned.
        view->deleteLater();
    }
    m_views.clear();
    m_processes->clearModules(true);
}

void MainWindow::removeModule(quint8 address)
{
    // An address can hold two subscriptions, the live values and the standalone ones, and both
    // end.
    for (int id : m_subscriptions.values(address))
        m_session->unsubscribe(id);
    m_subscriptions.remove(address);
    for (int i = 0; i < m_modules->topLevelItemCount(); ++i) {
        // The row is found by the address stored under Qt::UserRole.
        if (m_modules->topLevelItem(i)->data(AddressColumn, Qt::UserRole).toInt() == address) {
            delete m_modules->takeTopLevelItem(i);
            break;
        }
    }
    ModuleView *view = m_views.take(address);
    // No view means nothing else was built for this address.
    if (!view)
        return;
    if (m_moduleStack->currentWidget() == view)
        m_moduleStack->setCurrentWidget(m_noModule);
    m_moduleStack->removeWidget(view);
    view->deleteLater();
    m_processes->removeModule(address);
}

void MainWindow::addModule(const BusModule &module)
{
    // A module already listed, or one reported after Disconnect, is not added again.
    if (m_disconnected || m_views.contains(module.address))
        return;
    // Filled before it joins the list: each change of a listed item sizes the columns anew.
    auto *item = new QTreeWidgetItem;
    item->setText(AddressColumn, QString::number(module.address));
    // The address under Qt::UserRole is how rows are found again later.
    item->setData(AddressColumn, Qt::UserRole, module.address);
    item->setText(KindColumn, ModuleCatalogue::kindDisplayName(module.kind));
    item->setText(TypeColumn, module.type);
    item->setText(FirmwareColumn, module.firmwareVersion);
    item->setText(StateColumn, tr("answering")); // it has just answered the scan
    item->setText(DescriptionColumn, module.description);
    item->setToolTip(DescriptionColumn, module.description);
    item->setText(LabelColumn, m_description.moduleLabel(module.address));
    // Every column starts in the list's text colour; showModuleState later changes it only where
    // it differs.
    for (int column = 0; column < m_modules->columnCount(); ++column)
        item->setForeground(column, m_modules->palette().color(QPalette::Text));
    m_modules->addTopLevelItem(item);
    // Resorted so that rows stay in address order whatever order modules are found in.
    m_modules->sortItems(AddressColumn, Qt::AscendingOrder);

    auto *view = new ModuleView(module, m_session->properties(module.address), m_moduleStack);
    view->setDescription(m_description);
    connect(view, &ModuleView::writeRequested, this, &MainWindow::write);
    if (view->plot())
        view->plot()->setExpectedInterval(m_pollPeriod->value() / 1000.0);
    // Every module's plot and table share the height alike; the last one moved sets it.
    if (!m_moduleSplitterState.isEmpty())
        view->splitter()->restoreState(m_moduleSplitterState);
    // Moving any view's splitter updates the shared state, which later views and the saved
    // settings take.
    connect(view->splitter(), &QSplitter::splitterMoved, this,
            [this, view] { m_moduleSplitterState = view->splitter()->saveState(); });
    m_moduleStack->addWidget(view);
    m_views.insert(module.address, view);
    // What a kind can run comes from the catalogue.
    if (ModuleCatalogue::processes(module.kind).contains(QLatin1String("recycle")))
        m_processes->addModule(module.address);
    subscribe(view);
    // Constant values are read once when the module is added and are never polled.
    for (const QString &name : view->constantReads())
        readOnce(module.address, name);
    showActivity();
}

void MainWindow::scanDone(int found)
{
    if (m_disconnected)
        return;
    m_scanning = false;
    m_scan->setEnabled(m_session->state() == BusSession::Up);
    statusBar()->showMessage(tr("Scan finished: %1").arg(counted(found, tr("module"), tr("modules"))), 5000);
    if (m_modules->topLevelItemCount() > 0 && !m_modules->currentItem())
        m_modules->setCurrentItem(m_modules->topLevelItem(0));
    showActivity();
}

void MainWindow::subscribe(ModuleView *view)
{
    // No subscriptions while polling is off or disconnected; resubscribeAll creates them again
    // once both allow it.
    if (!m_polling->isChecked() || m_disconnected)
        return;
    const int period = m_pollPeriod->value();
    // The live values (a data record in one question); the values that stand alone each in one.
    if (view->pollsLive())
        m_subscriptions.insert(view->address(), m_session->subscribe(view->address(), {}, period));
    if (!view->polledNames().isEmpty())
        m_subscriptions.insert(view->address(), m_session->subscribe(view->address(), view->polledNames(), period));
}

void MainWindow::unsubscribeAll()
{
    for (int id : std::as_const(m_subscriptions))
        m_session->unsubscribe(id);
    m_subscriptions.clear();
}

void MainWindow::resubscribeAll()
{
    unsubscribeAll();
    for (ModuleView *view : std::as_const(m_views))
        subscribe(view);
    showActivity();
}

void MainWindow::showValues(const QList<BusSession::ValueUpdate> &updates)
{
    if (m_disconnected || updates.isEmpty())
        return;
    // One poll is of one module.
    ModuleView *view = m_views.value(quint8(updates.first().address));
    if (!view)
        return;
    qint64 at = 0;
    // The poll's time is the latest of its updates' times, and every row logged carries it.
    for (const BusSession::ValueUpdate &update : updates)
        at = std::max(at, update.msecsSinceEpoch);
    // While the link is down no module could answer: that is the link's failure, not the module's.
    const QList<ModuleView::Sample> plotted = view->updateValues(updates, at, m_state == BusSession::Up);
    showModuleState(view);
    if (!m_log.isOpen() || plotted.isEmpty())
        return;
    QList<CsvFormat::Row> rows;
    for (const ModuleView::Sample &sample : plotted)
        rows.append({at, view->address(), view->kindName(), sample.field, view->labelOf(sample.field),
                     view->unitOf(sample.field), sample.text});
    QString error;
    if (!m_log.write(rows, &error)) {
        // The message has no timeout and stays until replaced; the failed write already closed the
        // log, so showLogState clears the button and the action.
        statusBar()->showMessage(tr("Logging stopped: %1").arg(error));
        showLogState();
    }
}

void MainWindow::readOnce(int address, const QString &name)
{
    const std::shared_ptr<BusCall> call = m_session->readAsync(address, name);
    // A weak pointer, because a callback holding the call's own shared pointer would keep the call
    // alive by itself.
    const std::weak_ptr<BusCall> weak = call;
    call->onFinished([this, weak, address, name, generation = m_generation] {
        const std::shared_ptr<BusCall> done = weak.lock();
        // A read that failed is dropped without a message.
        if (!done || done->error() != BusSession::NoError)
            return;
        const QVariant value = done->result();
        QMetaObject::invokeMethod(this, [this, address, name, value, generation] {
            // A value from an earlier link's generation is dropped.
            if (generation != m_generation)
                return;
            if (ModuleView *view = m_views.value(quint8(address)))
                view->showValue(name, value);
        });
    });
}

void MainWindow::write(int address, const QString &name, const QVariant &value)
{
    const std::shared_ptr<BusCall> call = m_session->writeAsync(address, name, value);
    const std::weak_ptr<BusCall> weak = call;
    call->onFinished([this, weak, address, name, generation = m_generation] {
        const std::shared_ptr<BusCall> done = weak.lock();
        if (!done)
            return;
        const BusSession::Error error = done->error();
        const QString text = writeResultText(error, done->errorString());
        QMetaObject::invokeMethod(this, [this, address, name, error, text, generation] {
            if (generation != m_generation)
                return;
            ModuleView *view = m_views.value(quint8(address));
            if (!view)
                return;
            // The result shows at the field and, for five seconds, in the status bar.
            view->showWriteResult(name, text, error == BusSession::NoError);
            statusBar()->showMessage(tr("Module %1, %2: %3").arg(address).arg(name, text), 5000);
            // What the module holds now, also what it derived from the write.
            const QString readBack = view->readBackAfterWrite(name);
            // Read back only after an acknowledged write, and only the field the view names.
            if (error == BusSession::NoError && !readBack.isEmpty())
                readOnce(address, readBack);
        });
    });
}

void MainWindow::markStale()
{
    for (ModuleView *view : std::as_const(m_views)) {
        // setStale is called only on a change; every row is redrawn regardless.
        if (!view->isStale())
            view->setStale(true);
        showModuleState(view);
    }
}

void MainWindow::showModuleState(ModuleView *view)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < m_modules->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_modules->topLevelItem(i);
        // Only the row of this view's address is touched, then the loop ends.
        if (item->data(AddressColumn, Qt::UserRole).toInt() != view->address())
            continue;
        const double share = view->answerShare(now);
        // A negative share means no figure; 0.95 counts as lossy, 1.0 does not.
        const bool lossy = share >= 0.0 && share < 1.0;
        // A value past its bounds says most; then a module that stopped, then one that loses polls.
        const QString bounds = view->isStale() ? QString() : view->boundsText();
        const ValueQuality quality = view->worstQuality();
        // The session's own verdict: calls to it fail at once until a probe is answered.
        const BusSession::ModuleHealth health = m_session->moduleHealth(view->address());
        // Its values are stale too (its polls fail); while the link is down
        // that says more than the silence of one module.
        const bool silent = health.state == BusSession::NotAnswering && m_session->state() == BusSession::Up;
        // The text shown is, in order: the bounds text, then "not answering since", then the last
        // answer of a stale view, then the answer text.
        const QString text = !bounds.isEmpty() ? bounds
                : silent ? tr("not answering since %1").arg(health.since.toString(QStringLiteral("HH:mm:ss")))
                : view->isStale() ? view->lastAnswerText()
                                  : view->answerText(now);
        QStringList tip;
        if (!bounds.isEmpty())
            tip.append(bounds);
        if (share >= 0.0)
            tip.append(tr("Answered %1 of the polls of the last minute").arg(percent(share)));
        item->setToolTip(StateColumn, tip.join(QLatin1Char('\n')));
        const QColor plain = view->isStale() ? QColor(0x9a, 0x98, 0x96) : m_modules->palette().color(QPalette::Text);
        const QColor state = !bounds.isEmpty() ? (quality == ValueQuality::Alarm ? PlotChart::AlarmColour
                                                                                   : PlotChart::WarningColour)
                : silent ? PlotChart::AlarmColour
                : view->isStale() || lossy ? WaitColour
                                           : plain;
        // Set only on a change: each change resizes the columns to their contents, and this runs
        // every second for every view.
        if (item->text(StateColumn) != text)
            item->setText(StateColumn, text);
        for (int column = 0; column < m_modules->columnCount(); ++column) {
            QFont font = item->font(column);
            const bool bold = column == StateColumn && !bounds.isEmpty();
            // Font and colour, likewise, are set only when they differ.
            if (font.italic() != view->isStale() || font.bold() != bold) {
                font.setItalic(view->isStale());
                font.setBold(bold);
                item->setFont(column, font);
            }
            const QColor colour = column == StateColumn ? state : plain;
            if (item->foreground(column).color() != colour)
                item->setForeground(column, colour);
        }
        return;
    }
}

bool MainWindow::startLog(const QString &path, QString *error)
{
    // logAbout describes the link and the description for the run's header line.
    const bool opened = m_log.open(path, logAbout(), error);
    showLogState();
    return opened;
}

QString MainWindow::logAbout() const
{
    QString about = m_disconnected || m_linkSpec.isEmpty() ? tr("not connected yet") : m_linkSpec;
    if (!m_description.isEmpty())
        about += tr(", unit description %1").arg(m_description.path());
    return about;
}

void MainWindow::stopLog()
{
    m_log.close();
    showLogState();
}

void MainWindow::logClicked(bool on)
{
    if (!on) {
        stopLog();
        return;
    }
    // An existing file is appended to, not overwritten, so no overwrite question is asked.
    const QString path = QFileDialog::getSaveFileName(this, tr("Log polled values to"),
                                                      QDir::home().filePath(QStringLiteral("zk-panel-log.csv")),
                                                      tr("CSV files (*.csv)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    QString error;
    if (path.isEmpty()) {
        // A cancelled dialog: showLogState unchecks the button and action that the click checked.
        showLogState();
    } else if (!startLog(path, &error)) {
        // A failed open has already been shown by startLog's call to showLogState.
        QMessageBox::warning(this, tr("Log polled values"), tr("Could not open %1: %2").arg(path, error));
    }
}

void MainWindow::showLogState()
{
    const bool open = m_log.isOpen();
    m_logButton->setChecked(open);
    m_logAction->setChecked(open);
    // The file's name is in the tooltip and the status bar: a long one must not widen the window.
    m_logButton->setText(open ? tr("Stop logging") : tr("Log to file…"));
    m_logButton->setToolTip(open ? tr("Appending every polled value to %1; click to stop").arg(m_log.path())
                                 : tr("Append every polled value to a CSV file as it arrives"));
    showActivity();
}

QByteArray MainWindow::csv(qint64 fromMs, qint64 toMs) const
{
    // Histories are kept in seconds, the bounds given in milliseconds.
    const double from = double(fromMs) / 1000.0;
    const double to = double(toMs) / 1000.0;
    QList<CsvFormat::Row> rows;
    for (const ModuleView *view : m_views) {
        const PlotView *plot = view->plot();
        if (!plot)
            continue;
        for (const QString &field : plot->curveNames()) {
            const QString label = view->labelOf(field);
            const QString unit = view->unitOf(field);
            for (const SampleSeries::Point &point : plot->history(field)->points(from, to))
                rows.append({qint64(std::llround(point.seconds * 1000.0)), view->address(), view->kindName(), field,
                             label, unit, ValueText::format(point.value)});
        }
    }
    // In time order, a poll's values together.
    std::stable_sort(rows.begin(), rows.end(), [](const CsvFormat::Row &a, const CsvFormat::Row &b) {
        return a.msecsSinceEpoch != b.msecsSinceEpoch ? a.msecsSinceEpoch < b.msecsSinceEpoch : a.address < b.address;
    });
    QByteArray bytes = CsvFormat::comment(
            tr("export"), QDateTime::currentMSecsSinceEpoch(),
            tr("%1; values older than an hour are the least and the greatest of each minute").arg(logAbout()));
    bytes += CsvFormat::header();
    for (const CsvFormat::Row &row : std::as_const(rows))
        bytes += CsvFormat::line(row);
    return bytes;
}

bool MainWindow::exportCsv(const QString &path, qint64 fromMs, qint64 toMs, QString *error) const
{
    // QSaveFile writes to a temporary file and replaces the file at path only on commit, so a
    // failed export leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv(fromMs, toMs)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void MainWindow::exportClicked()
{
    double first = 0.0, last = 0.0;
    bool any = false;
    for (const ModuleView *view : std::as_const(m_views)) {
        if (!view->plot())
            continue;
        for (const QString &field : view->plot()->curveNames()) {
            const SampleSeries *history = view->plot()->history(field);
            if (history->isEmpty())
                continue;
            // The earliest and latest times over every non-empty history; any marks the first one
            // found.
            first = any ? std::min(first, history->firstSeconds()) : history->firstSeconds();
            last = any ? std::max(last, history->lastSeconds()) : history->lastSeconds();
            any = true;
        }
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // With no history at all both ends of the range are now.
    CsvExportDialog dialog(any ? qint64(first * 1000.0) : now, any ? qint64(last * 1000.0) : now, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString error;
    if (exportCsv(dialog.path(), dialog.fromMs(), dialog.toMs(), &error))
        statusBar()->showMessage(tr("Saved %1").arg(dialog.path()), 5000);
    else
        QMessageBox::warning(this, tr("Export plotted values"), tr("Could not save %1: %2").arg(dialog.path(), error));
}

void MainWindow::restoreSettings()
{
    const std::unique_ptr<QSettings> settings = panelSettings();
    const QString host = settings->value(QStringLiteral("connection/host")).toString();
    if (!host.isEmpty())
        m_host->setCurrentText(host);
    // The stored port, or the current value when none is stored.
    m_port->setValue(settings->value(QStringLiteral("connection/port"), m_port->value()).toInt());
    m_serial->setText(settings->value(QStringLiteral("connection/serial"), m_serial->text()).toString());
    m_linkKind->setCurrentIndex(
            std::clamp(settings->value(QStringLiteral("connection/kind"), int(TcpRelay)).toInt(), 0, 1));
    m_pollPeriod->setValue(settings->value(QStringLiteral("polling/period"), DefaultPollPeriodMs).toInt());
    m_polling->setChecked(settings->value(QStringLiteral("polling/on"), true).toBool());
    m_splitter->restoreState(settings->value(QStringLiteral("window/splitter")).toByteArray());
    m_moduleSplitterState = settings->value(QStringLiteral("window/moduleSplitter")).toByteArray();
    // No stored geometry, or one that cannot be restored, gives the default size.
    if (!restoreGeometry(settings->value(QStringLiteral("window/geometry")).toByteArray()))
        resize(DefaultSize);
    // A geometry saved on another screen layout is brought back within the available area.
    fitToScreen();
}

void MainWindow::saveSettings() const
{
    const std::unique_ptr<QSettings> settings = panelSettings();
    settings->setValue(QStringLiteral("connection/host"), m_host->currentText().trimmed());
    settings->setValue(QStringLiteral("connection/port"), m_port->value());
    settings->setValue(QStringLiteral("connection/serial"), m_serial->text().trimmed());
    settings->setValue(QStringLiteral("connection/kind"), m_linkKind->currentIndex());
    settings->setValue(QStringLiteral("polling/period"), m_pollPeriod->value());
    settings->setValue(QStringLiteral("polling/on"), m_polling->isChecked());
    settings->setValue(QStringLiteral("window/splitter"), m_splitter->saveState());
    // An empty state is not written, so an earlier saved one stays.
    if (!m_moduleSplitterState.isEmpty())
        settings->setValue(QStringLiteral("window/moduleSplitter"), m_moduleSplitterState);
    // Only a window that was on screen has a geometry worth keeping.
    if (m_shown)
        settings->setValue(QStringLiteral("window/geometry"), saveGeometry());
}

void MainWindow::fitToScreen()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The frame is not known before the window is shown: leave room for one.
    const QSize room = available.size() - QSize(16, 40);
    if (isMaximized() || isFullScreen())
        return;
    // On a 1366 by 768 area the room is 1350 by 728, and a 1280 by 800 window becomes 1280 by 728;
    // the minimum is bounded too so it never exceeds the room.
    const QSize size = this->size().boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room));
    if (size != this->size())
        resize(size);
    QPoint position = pos();
    // The window's right edge is kept within the area; std::max keeps the range valid for a window
    // wider than the area.
    position.setX(std::clamp(position.x(), available.left(), std::max(available.left(), available.right() - width())));
    position.setY(std::clamp(position.y(), available.top(), std::max(available.top(), available.bottom() - height())));
    if (position != pos())
        move(position);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // From now on saveSettings stores the geometry.
    m_shown = true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveSettings();
    QMainWindow::closeEvent(event);
}

bool MainWindow::loadDescription(const QString &path, QString *error)
{
    UnitDescription description;
    QString why;
    if (!UnitDescription::load(path, &description, &why)) {
        if (error)
            *error = why;
        return false;
    }
    m_description = description;
    applyDescription();
    // Modules already known to the session are checked against the description; any mismatch keeps
    // the message for 20 seconds instead of 5.
    const QStringList mismatches = m_description.kindMismatches(m_session->modules());
    statusBar()->showMessage(mismatches.isEmpty()
                                     ? tr("Unit description %1 loaded").arg(QFileInfo(path).fileName())
                                     : tr("Unit description loaded, but: %1").arg(mismatches.join(QLatin1String("; "))),
                             mismatches.isEmpty() ? 5000 : 20000);
    if (m_log.isOpen())
        m_log.note(tr("unit description %1").arg(path));
    return true;
}

void MainWindow::clearDescription()
{
    m_description = UnitDescription();
    applyDescription();
    if (m_log.isOpen())
        m_log.note(tr("no unit description"));
}

void MainWindow::applyDescription()
{
    // The session checks writes and rates qualities by it; the views show it.
    m_session->setDescription(m_description);
    for (ModuleView *view : std::as_const(m_views)) {
        view->setDescription(m_description);
        showModuleState(view);
    }
    // The label column is shown only while a description is loaded.
    m_modules->setColumnHidden(LabelColumn, m_description.isEmpty());
    for (int i = 0; i < m_modules->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_modules->topLevelItem(i);
        item->setText(LabelColumn, m_description.moduleLabel(item->data(AddressColumn, Qt::UserRole).toInt()));
    }
    m_clearDescription->setEnabled(!m_description.isEmpty());
    const QString unit = m_description.unitName();
    // The window's title names the unit when the description gives one.
    setWindowTitle(unit.isEmpty() ? tr("zk-panel") : tr("zk-panel — %1").arg(unit));
}

void MainWindow::loadDescriptionClicked()
{
    // The dialog opens at the last description's path, or at home when none was loaded.
    const QString path = QFileDialog::getOpenFileName(this, tr("Unit description"),
                                                      m_description.path().isEmpty() ? QDir::homePath()
                                                                                     : m_description.path(),
                                                      tr("Unit descriptions (*.yaml *.yml);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!loadDescription(path, &error))
        QMessageBox::warning(this, tr("Unit description"), tr("The file was not loaded:\n%1").arg(error));
}
