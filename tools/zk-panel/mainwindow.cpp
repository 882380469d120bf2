#include "mainwindow.h"

#include "availablecontrolunits.h"
#include "buscall.h"
#include "csvexportdialog.h"
#include "firmwarepanel.h"
#include "firmwareworker.h"
#include "moduleview.h"
#include "plotview.h"
#include "processpanel.h"
#include "sessioncaller.h"

#include <QCheckBox>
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
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum LinkKind { TcpRelay, Rs485Serial };
enum ModuleColumn { AddressColumn, KindColumn, TypeColumn, FirmwareColumn, StateColumn, DescriptionColumn };

constexpr int ScanLast = 31;
constexpr int DefaultPollPeriodMs = 1000;

QString writeResultText(BusSession::Error error, const QString &text)
{
    switch (error) {
    case BusSession::NoError:
        return QStringLiteral("acknowledged");
    case BusSession::NoAnswer:
        return QStringLiteral("no answer");
    case BusSession::BadValue:
        return QStringLiteral("not a valid value");
    case BusSession::NotWritable:
        return QStringLiteral("not writable");
    case BusSession::LinkDown:
        return QStringLiteral("link down");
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
{
    qRegisterMetaType<BusModule>();
    qRegisterMetaType<BusSession::State>();
    qRegisterMetaType<BusSession::Statistics>();
    qRegisterMetaType<BusSession::RecycleStatus>();
    qRegisterMetaType<QList<BusSession::ValueUpdate>>();

    setWindowTitle(tr("zk-panel"));
    m_firmwareThread.setObjectName(QStringLiteral("firmware"));
    m_firmware->moveToThread(&m_firmwareThread);
    connect(&m_firmwareThread, &QThread::finished, m_firmware, &QObject::deleteLater);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    auto *bar = new QGroupBox(tr("Control unit"), central);
    buildConnectionBar(bar);
    layout->addWidget(bar);

    auto *splitter = new QSplitter(central);
    splitter->addWidget(buildModuleList());
    m_tabs = new QTabWidget(splitter);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_moduleStack = new QStackedWidget(m_tabs);
    m_noModule = new QLabel(tr("Connect to a control unit and scan its bus; then choose a module."), m_moduleStack);
    m_noModule->setObjectName(QStringLiteral("noModule"));
    m_noModule->setAlignment(Qt::AlignCenter);
    m_moduleStack->addWidget(m_noModule);
    m_processes = new ProcessPanel(m_tabs);
    m_firmwarePanel = new FirmwarePanel(m_tabs);
    m_tabs->addTab(m_moduleStack, tr("Module"));
    m_tabs->addTab(m_processes, tr("Processes"));
    m_tabs->addTab(m_firmwarePanel, tr("Firmware"));
    splitter->addWidget(m_tabs);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 5);
    splitter->setSizes({460, 820});
    layout->addWidget(splitter, 1);
    setCentralWidget(central);

    connectSession();
    connectPanels();
    m_firmwareThread.start();
    showLinkState(BusSession::Down, QString());
    showStatistics(BusSession::Statistics());
}

MainWindow::~MainWindow()
{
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
    m_host->setMinimumContentsLength(14);
    m_port = new QSpinBox(bar);
    m_port->setObjectName(QStringLiteral("port"));
    m_port->setRange(1, 65535);
    m_port->setValue(9876);
    m_serial = new QLineEdit(QStringLiteral("ttyS0"), bar);
    m_serial->setObjectName(QStringLiteral("serialPort"));
    m_serial->setEnabled(false);
    m_find = new QPushButton(tr("Find units"), bar);
    m_find->setObjectName(QStringLiteral("findUnits"));
    m_connect = new QPushButton(tr("Connect"), bar);
    m_connect->setObjectName(QStringLiteral("connect"));
    m_disconnect = new QPushButton(tr("Disconnect"), bar);
    m_disconnect->setObjectName(QStringLiteral("disconnect"));
    m_linkState = new QLabel(bar);
    m_linkState->setObjectName(QStringLiteral("linkState"));
    m_errorShare = new QLabel(bar);
    m_errorShare->setObjectName(QStringLiteral("errorShare"));

    auto *row = new QHBoxLayout(bar);
    row->addWidget(m_linkKind);
    row->addWidget(new QLabel(tr("Host:"), bar));
    row->addWidget(m_host);
    row->addWidget(m_find);
    row->addWidget(new QLabel(tr("Port:"), bar));
    row->addWidget(m_port);
    row->addWidget(new QLabel(tr("Serial:"), bar));
    row->addWidget(m_serial);
    row->addWidget(m_connect);
    row->addWidget(m_disconnect);
    row->addSpacing(12);
    row->addWidget(m_linkState, 1);
    row->addWidget(m_errorShare);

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
        m_find->setEnabled(false);
        statusBar()->showMessage(tr("Looking for control units…"));
        findUnits();
    });
}

QWidget *MainWindow::buildModuleList()
{
    auto *box = new QGroupBox(tr("Modules on the bus"));
    m_modules = new QTreeWidget(box);
    m_modules->setObjectName(QStringLiteral("modules"));
    m_modules->setHeaderLabels({tr("Addr"), tr("Kind"), tr("Type"), tr("Firmware"), tr("State"), tr("Description")});
    m_modules->setRootIsDecorated(false);
    m_modules->setAlternatingRowColors(false);
    m_modules->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_scan = new QPushButton(tr("Scan bus"), box);
    m_scan->setObjectName(QStringLiteral("scan"));
    m_scanTimeout = new QSpinBox(box);
    m_scanTimeout->setObjectName(QStringLiteral("scanTimeout"));
    m_scanTimeout->setRange(5, 2000);
    m_scanTimeout->setSuffix(QStringLiteral(" ms"));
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
    controls->addSpacing(8);
    controls->addWidget(m_polling);
    controls->addWidget(m_pollPeriod);
    controls->addStretch(1);
    auto *files = new QHBoxLayout;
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
        ModuleView *view = item ? m_views.value(quint8(item->data(AddressColumn, Qt::UserRole).toUInt())) : nullptr;
        m_moduleStack->setCurrentWidget(view ? static_cast<QWidget *>(view) : m_noModule);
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
        if (m_scanning && !m_disconnected)
            statusBar()->showMessage(tr("Scanning the bus: %1 of %2 addresses asked").arg(scanned).arg(total));
    });
    connect(session, &BusSession::valuesPolled, this, &MainWindow::showValues);
    connect(session, &BusSession::recycleChanged, m_processes, &ProcessPanel::showRecycleStatus);
    connect(session, &BusSession::relayOffChanged, m_processes, &ProcessPanel::showRelayOffState);
}

void MainWindow::connectPanels()
{
    connect(m_processes, &ProcessPanel::recycleRequested, this,
            [this](quint8 address, quint32 h, quint32 t, quint32 c) {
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
                QMetaObject::invokeMethod(
                        m_firmware, [loader = m_firmware, port, file, inLoader] { loader->load(port, file, inLoader); },
                        Qt::QueuedConnection);
            });
    connect(m_firmwarePanel, &FirmwarePanel::cancelRequested, this, [this] {
        QMetaObject::invokeMethod(m_firmware, [loader = m_firmware] { loader->cancel(); }, Qt::QueuedConnection);
    });
    connect(m_firmware, &FirmwareWorker::started, m_firmwarePanel, &FirmwarePanel::loadStarted);
    connect(m_firmware, &FirmwareWorker::progressChanged, m_firmwarePanel, &FirmwarePanel::showProgress);
    connect(m_firmware, &FirmwareWorker::info, m_firmwarePanel, &FirmwarePanel::showInfo);
    connect(m_firmware, &FirmwareWorker::error, m_firmwarePanel, &FirmwarePanel::showError);
    connect(m_firmware, &FirmwareWorker::finished, m_firmwarePanel, &FirmwarePanel::loadFinished);
}

void MainWindow::findUnits()
{
    blocking([this] {
        const QStringList units = availableControlUnits();
        QMetaObject::invokeMethod(this, [this, units] {
            m_find->setEnabled(true);
            const QString typed = m_host->currentText();
            m_host->clear();
            m_host->addItems(units.isEmpty() ? QStringList{typed} : units);
            statusBar()->showMessage(tr("%n control unit(s) answered", nullptr, int(units.size())), 5000);
        });
    });
}

void MainWindow::connectClicked()
{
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
    ++m_generation;
    m_disconnected = false;
    m_history.clear();
    clearModules();
    m_linkName = text;
    m_connectedAtMs = QDateTime::currentMSecsSinceEpoch();
    m_scanning = true;
    m_linkState->setText(tr("<span style='color:#e0b050'>●</span> connecting to %1…").arg(text.toHtmlEscaped()));
    m_scan->setEnabled(false);
    m_disconnect->setEnabled(true);
    statusBar()->showMessage(tr("Scanning addresses 0 to %1…").arg(ScanLast));
    // Opening scans the bus as soon as the unit answers; moduleFound() fills the list.
    blocking([this, session = m_session.get(), spec, generation = m_generation] {
        session->close();
        QString error;
        if (session->open(spec, &error))
            return;
        QMetaObject::invokeMethod(this, [this, error, generation] {
            if (generation != m_generation)
                return;
            m_scanning = false;
            m_disconnected = true;
            showLinkState(BusSession::Down, error);
            statusBar()->showMessage(tr("Cannot connect: %1").arg(error));
        });
    });
}

void MainWindow::disconnectClicked()
{
    // Takes effect in the window at once, whatever the bus is still waiting for.
    ++m_generation;
    m_disconnected = true;
    m_scanning = false;
    unsubscribeAll();
    showLinkState(BusSession::Down, QString());
    m_processes->clearModules(false);
    statusBar()->showMessage(tr("Disconnected"), 5000);
    blocking([session = m_session.get()] { session->close(); });
}

void MainWindow::scanBus()
{
    if (m_disconnected)
        return;
    clearModules();
    m_scanning = true;
    m_scan->setEnabled(false);
    statusBar()->showMessage(tr("Scanning addresses 0 to %1…").arg(ScanLast));
    blocking([this, session = m_session.get(), generation = m_generation] {
        QString error;
        const QList<BusModule> found = session->scan(&error);
        QMetaObject::invokeMethod(this, [this, found, error, generation] {
            if (generation != m_generation)
                return;
            // Modules the session knew before the scan are not announced again.
            for (const BusModule &module : found)
                addModule(module);
            if (!error.isEmpty())
                statusBar()->showMessage(tr("Scan: %1").arg(error), 5000);
            scanDone(int(found.size()));
        });
    });
}

void MainWindow::setPollPeriod(int ms)
{
    m_polling->setChecked(true);
    m_pollPeriod->setValue(ms);
}

void MainWindow::showLinkState(BusSession::State state, const QString &reason)
{
    if (m_disconnected && state != BusSession::Down)
        return; // the old link, still reporting after Disconnect
    switch (state) {
    case BusSession::Up:
        m_linkState->setText(tr("<span style='color:#8fd08f'>●</span> connected to %1").arg(m_linkName.toHtmlEscaped()));
        // What nobody polls is as current as the link; the rest waits for its next poll.
        for (ModuleView *view : std::as_const(m_views)) {
            if (!view->pollsData() && view->polledNames().isEmpty()) {
                view->confirmPresent();
                showModuleState(view);
            }
        }
        break;
    case BusSession::Connecting:
        m_linkState->setText(tr("<span style='color:#e0b050'>●</span> connecting to %1…").arg(m_linkName.toHtmlEscaped()));
        break;
    case BusSession::Down:
        m_linkState->setText(m_disconnected
                                     ? tr("<span style='color:#e07070'>●</span> not connected")
                                     : tr("<span style='color:#e07070'>●</span> %1 not reachable%2")
                                               .arg(m_linkName.toHtmlEscaped(),
                                                    reason.isEmpty() ? QString()
                                                                     : QStringLiteral(": ") + reason.toHtmlEscaped()));
        // Nothing was measured while the link was down: values go stale, curves break.
        for (ModuleView *view : std::as_const(m_views)) {
            if (view->plot())
                view->plot()->markGap();
        }
        markStale();
        break;
    }
    m_scan->setEnabled(state == BusSession::Up && !m_scanning && !m_disconnected);
    m_disconnect->setEnabled(!m_disconnected);
}

void MainWindow::showStatistics(const BusSession::Statistics &statistics)
{
    m_errorShare->setText(tr("Errors: %1 % of %2 questions")
                                  .arg(100.0 * statistics.errorShare(), 0, 'f', 2)
                                  .arg(statistics.questions));
}

void MainWindow::clearModules()
{
    unsubscribeAll();
    m_modules->clear();
    m_moduleStack->setCurrentWidget(m_noModule);
    for (ModuleView *view : std::as_const(m_views)) {
        m_moduleStack->removeWidget(view);
        view->deleteLater();
    }
    m_views.clear();
    m_processes->clearModules(true);
}

void MainWindow::addModule(const BusModule &module)
{
    if (m_disconnected || m_views.contains(module.address))
        return;
    auto *item = new QTreeWidgetItem(m_modules);
    item->setText(AddressColumn, QString::number(module.address));
    item->setData(AddressColumn, Qt::UserRole, module.address);
    item->setText(KindColumn, ModuleCatalogue::kindDisplayName(module.kind));
    item->setText(TypeColumn, module.type);
    item->setText(FirmwareColumn, module.firmwareVersion);
    item->setText(StateColumn, tr("answering")); // it has just answered the scan
    item->setText(DescriptionColumn, module.description);
    item->setToolTip(DescriptionColumn, module.description);
    m_modules->sortItems(AddressColumn, Qt::AscendingOrder);

    auto *view = new ModuleView(module, m_session->properties(module.address), m_moduleStack);
    connect(view, &ModuleView::writeRequested, this, &MainWindow::write);
    if (view->plot())
        view->plot()->setExpectedInterval(m_pollPeriod->value() / 1000.0);
    m_moduleStack->addWidget(view);
    m_views.insert(module.address, view);
    if (module.kind == ModuleKind::TempM1)
        m_processes->addModule(module.address);
    subscribe(view);
    for (const QString &name : view->constantReads())
        readOnce(module.address, name);
}

void MainWindow::scanDone(int found)
{
    if (m_disconnected)
        return;
    m_scanning = false;
    m_scan->setEnabled(m_session->state() == BusSession::Up);
    statusBar()->showMessage(tr("Scan finished: %n module(s)", nullptr, found));
    if (m_modules->topLevelItemCount() > 0 && !m_modules->currentItem())
        m_modules->setCurrentItem(m_modules->topLevelItem(0));
}

void MainWindow::subscribe(ModuleView *view)
{
    if (!m_polling->isChecked() || m_disconnected)
        return;
    const int period = m_pollPeriod->value();
    // The data record in one question; the values that stand alone each in one.
    if (view->pollsData())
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
}

double MainWindow::secondsOf(qint64 msecsSinceEpoch) const
{
    return double(msecsSinceEpoch - m_connectedAtMs) / 1000.0;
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
    for (const BusSession::ValueUpdate &update : updates)
        at = std::max(at, update.msecsSinceEpoch);
    const double seconds = secondsOf(at);
    const QList<ModuleView::Sample> plotted = view->updateValues(updates, seconds);
    showModuleState(view);
    QList<PlotHistory::Sample> samples;
    for (const ModuleView::Sample &sample : plotted) {
        samples.append({seconds, quint8(view->address()), view->kindName(), sample.field, sample.value, sample.text});
        m_history.add(samples.last());
    }
    QString error;
    if (m_log.isOpen() && !m_log.write(samples, &error)) {
        statusBar()->showMessage(tr("Logging stopped: %1").arg(error));
        showLogState();
    }
}

void MainWindow::readOnce(int address, const QString &name)
{
    const std::shared_ptr<BusCall> call = m_session->readAsync(address, name);
    const std::weak_ptr<BusCall> weak = call;
    call->onFinished([this, weak, address, name, generation = m_generation] {
        const std::shared_ptr<BusCall> done = weak.lock();
        if (!done || done->error() != BusSession::NoError)
            return;
        const QVariant value = done->result();
        QMetaObject::invokeMethod(this, [this, address, name, value, generation] {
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
            view->showWriteResult(name, text, error == BusSession::NoError);
            statusBar()->showMessage(tr("Module %1, %2: %3").arg(address).arg(name, text), 5000);
            // What the module holds now, also what it derived from the write.
            const QString readBack = view->readBackAfterWrite(name);
            if (error == BusSession::NoError && !readBack.isEmpty())
                readOnce(address, readBack);
        });
    });
}

void MainWindow::markStale()
{
    for (ModuleView *view : std::as_const(m_views)) {
        if (!view->isStale())
            view->setStale(true);
        showModuleState(view);
    }
}

void MainWindow::showModuleState(ModuleView *view)
{
    for (int i = 0; i < m_modules->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_modules->topLevelItem(i);
        if (item->data(AddressColumn, Qt::UserRole).toInt() != view->address())
            continue;
        const QString text = view->isStale() ? view->lastAnswerText() : tr("answering");
        if (item->text(StateColumn) == text)
            return;
        item->setText(StateColumn, text);
        const QColor colour = view->isStale() ? QColor(0x9a, 0x98, 0x96) : m_modules->palette().color(QPalette::Text);
        for (int column = 0; column < m_modules->columnCount(); ++column) {
            QFont font = item->font(column);
            font.setItalic(view->isStale());
            item->setFont(column, font);
            item->setForeground(column, colour);
        }
        item->setForeground(StateColumn, view->isStale() ? QColor(0xe0, 0xb0, 0x50) : colour);
        return;
    }
}

bool MainWindow::startLog(const QString &path, QString *error)
{
    const bool opened = m_log.open(path, error);
    showLogState();
    return opened;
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
    const QString path = QFileDialog::getSaveFileName(this, tr("Log polled values to"),
                                                      QDir::home().filePath(QStringLiteral("zk-panel-log.csv")),
                                                      tr("CSV files (*.csv)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    QString error;
    if (path.isEmpty()) {
        showLogState();
    } else if (!startLog(path, &error)) {
        QMessageBox::warning(this, tr("Log polled values"), tr("Could not open %1: %2").arg(path, error));
    }
}

void MainWindow::showLogState()
{
    m_logButton->setChecked(m_log.isOpen());
    m_logButton->setText(m_log.isOpen() ? tr("Logging to %1").arg(QFileInfo(m_log.path()).fileName())
                                        : tr("Log to file…"));
    m_logButton->setToolTip(m_log.isOpen() ? tr("Appending every polled value to %1; click to stop").arg(m_log.path())
                                           : tr("Append every polled value to a CSV file as it arrives"));
}

bool MainWindow::exportCsv(const QString &path, double from, double to, QString *error) const
{
    return m_history.exportCsv(path, from, to, error);
}

void MainWindow::exportClicked()
{
    CsvExportDialog dialog(m_history.lastSeconds(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString error;
    if (exportCsv(dialog.path(), dialog.from(), dialog.to(), &error))
        statusBar()->showMessage(tr("Saved %1").arg(dialog.path()), 5000);
    else
        QMessageBox::warning(this, tr("Export plotted values"), tr("Could not save %1: %2").arg(dialog.path(), error));
}
