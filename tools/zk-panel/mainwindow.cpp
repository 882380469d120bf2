#include "mainwindow.h"

#include "busworker.h"
#include "csvexportdialog.h"
#include "firmwarepanel.h"
#include "firmwareworker.h"
#include "moduleview.h"
#include "plotview.h"
#include "processpanel.h"
#include "valuetext.h"

#include <QCheckBox>
#include <QComboBox>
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

} // namespace

template<typename Call>
void MainWindow::toBus(Call call)
{
    QMetaObject::invokeMethod(m_bus, std::move(call), Qt::QueuedConnection);
}

template<typename Call>
void MainWindow::toLoader(Call call)
{
    QMetaObject::invokeMethod(m_firmware, std::move(call), Qt::QueuedConnection);
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_bus(new BusWorker)
    , m_firmware(new FirmwareWorker)
{
    qRegisterMetaType<ModuleInfo>();
    qRegisterMetaType<FieldValues>();

    setWindowTitle(tr("zk-panel"));
    m_busThread.setObjectName(QStringLiteral("bus"));
    m_firmwareThread.setObjectName(QStringLiteral("firmware"));
    m_bus->moveToThread(&m_busThread);
    m_firmware->moveToThread(&m_firmwareThread);
    connect(&m_busThread, &QThread::finished, m_bus, &QObject::deleteLater);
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

    connectWorkers();
    m_busThread.start();
    m_firmwareThread.start();
    showLinkState(false, tr("not connected"));
    showStatistics(0, 0);
}

MainWindow::~MainWindow()
{
    // A scan or load in progress ends at its next wait; then the threads stop
    // and the workers are deleted on their own threads.
    toBus([bus = m_bus] { bus->disconnectLink(); });
    toLoader([loader = m_firmware] { loader->cancel(); });
    m_busThread.quit();
    m_firmwareThread.quit();
    m_busThread.wait();
    m_firmwareThread.wait();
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
        toBus([bus = m_bus] { bus->findUnits(); });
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
    m_scanTimeout->setValue(BusWorker::DefaultScanTimeoutMs);
    m_scanTimeout->setToolTip(tr("How long an address may take to answer before it counts as empty"));
    m_pollPeriod = new QSpinBox(box);
    m_pollPeriod->setObjectName(QStringLiteral("pollPeriod"));
    m_pollPeriod->setRange(50, 60000);
    m_pollPeriod->setSingleStep(100);
    m_pollPeriod->setSuffix(QStringLiteral(" ms"));
    m_pollPeriod->setValue(BusWorker::DefaultPollPeriodMs);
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
    controls->addSpacing(8);
    controls->addWidget(m_polling);
    controls->addWidget(m_pollPeriod);
    controls->addStretch(1);
    controls->addWidget(m_export);
    controls->addWidget(m_logButton);
    auto *layout = new QVBoxLayout(box);
    layout->addLayout(controls);
    layout->addWidget(m_modules, 1);

    connect(m_scan, &QPushButton::clicked, this, &MainWindow::scanBus);
    connect(m_pollPeriod, &QSpinBox::valueChanged, this, [this](int ms) {
        for (ModuleView *view : std::as_const(m_views)) {
            if (view->plot())
                view->plot()->setExpectedInterval(ms / 1000.0);
        }
        toBus([bus = m_bus, ms] { bus->setPollPeriod(ms); });
    });
    connect(m_polling, &QCheckBox::toggled, this, [this](bool on) {
        toBus([bus = m_bus, on] { bus->setPolling(on); });
    });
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

void MainWindow::connectWorkers()
{
    m_bus->setPolling(m_polling->isChecked());
    connect(m_bus, &BusWorker::linkStateChanged, this, &MainWindow::showLinkState);
    connect(m_bus, &BusWorker::statistics, this, &MainWindow::showStatistics);
    connect(m_bus, &BusWorker::scanStarted, this, &MainWindow::scanStarted);
    connect(m_bus, &BusWorker::moduleFound, this, &MainWindow::addModule);
    connect(m_bus, &BusWorker::scanProgress, this, [this](int scanned, int total) {
        statusBar()->showMessage(tr("Scanning the bus: %1 of %2 addresses asked").arg(scanned).arg(total));
    });
    connect(m_bus, &BusWorker::scanFinished, this, [this](int found) {
        m_scan->setEnabled(true);
        statusBar()->showMessage(tr("Scan finished: %n module(s)", nullptr, found));
        if (m_modules->topLevelItemCount() > 0 && !m_modules->currentItem())
            m_modules->setCurrentItem(m_modules->topLevelItem(0));
    });
    connect(m_bus, &BusWorker::valuesUpdated, this, &MainWindow::showValues);
    connect(m_bus, &BusWorker::writeFinished, this,
            [this](quint8 address, const QString &name, const QString &result, bool acknowledged) {
                if (ModuleView *view = m_views.value(address))
                    view->showWriteResult(name, result, acknowledged);
                statusBar()->showMessage(tr("Module %1, %2: %3").arg(address).arg(name, result), 5000);
            });
    connect(m_bus, &BusWorker::recycleStateChanged, m_processes, &ProcessPanel::showRecycleState);
    connect(m_bus, &BusWorker::recycleProgress, m_processes, &ProcessPanel::showRecycleProgress);
    connect(m_bus, &BusWorker::relayOffStateChanged, m_processes, &ProcessPanel::showRelayOffState);
    connect(m_bus, &BusWorker::unitsFound, this, [this](const QStringList &units) {
        m_find->setEnabled(true);
        const QString typed = m_host->currentText();
        m_host->clear();
        m_host->addItems(units.isEmpty() ? QStringList{typed} : units);
        statusBar()->showMessage(tr("%n control unit(s) answered", nullptr, int(units.size())), 5000);
    });
    connect(m_bus, &BusWorker::message, this, [this](const QString &text) { statusBar()->showMessage(text, 5000); });

    connect(m_processes, &ProcessPanel::recycleRequested, this,
            [this](quint8 address, quint32 h, quint32 t, quint32 c) {
                toBus([bus = m_bus, address, h, t, c] { bus->startRecycle(address, h, t, c); });
            });
    connect(m_processes, &ProcessPanel::abortRequested, this, [this] { toBus([bus = m_bus] { bus->abortRecycle(); }); });
    connect(m_processes, &ProcessPanel::relayOffRequested, this, [this](quint8 address, int relay, quint32 ms) {
        toBus([bus = m_bus, address, relay, ms] { bus->relayOffPeriod(address, relay, ms); });
    });

    connect(m_firmwarePanel, &FirmwarePanel::loadRequested, this,
            [this](const QString &port, const QString &file, bool inLoader) {
                toLoader([loader = m_firmware, port, file, inLoader] { loader->load(port, file, inLoader); });
            });
    connect(m_firmwarePanel, &FirmwarePanel::cancelRequested, this,
            [this] { toLoader([loader = m_firmware] { loader->cancel(); }); });
    connect(m_firmware, &FirmwareWorker::started, m_firmwarePanel, &FirmwarePanel::loadStarted);
    connect(m_firmware, &FirmwareWorker::progressChanged, m_firmwarePanel, &FirmwarePanel::showProgress);
    connect(m_firmware, &FirmwareWorker::info, m_firmwarePanel, &FirmwarePanel::showInfo);
    connect(m_firmware, &FirmwareWorker::error, m_firmwarePanel, &FirmwarePanel::showError);
    connect(m_firmware, &FirmwareWorker::finished, m_firmwarePanel, &FirmwarePanel::loadFinished);
}

void MainWindow::connectClicked()
{
    if (m_linkKind->currentData().toInt() == TcpRelay)
        connectToRelay(m_host->currentText(), quint16(m_port->value()));
    else
        connectToSerial(m_serial->text());
}

void MainWindow::disconnectClicked()
{
    // Takes effect in the window at once, whatever the bus is still waiting for.
    m_disconnected = true;
    m_scanAfterConnect = false;
    showLinkState(false, tr("not connected"));
    m_processes->clearModules(false);
    statusBar()->showMessage(tr("Disconnected"), 5000);
    toBus([bus = m_bus] { bus->disconnectLink(); });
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
        if (item->data(AddressColumn, Qt::UserRole).toUInt() != view->info().address)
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

void MainWindow::connectToRelay(const QString &host, quint16 port)
{
    m_disconnected = false;
    m_linkKind->setCurrentIndex(TcpRelay);
    m_host->setCurrentText(host);
    m_port->setValue(port);
    m_history.clear();
    m_scanAfterConnect = true;
    m_linkState->setText(tr("connecting to %1:%2…").arg(host).arg(port));
    toBus([bus = m_bus, host, port] { bus->connectTcp(host, port); });
}

void MainWindow::connectToSerial(const QString &portName)
{
    m_disconnected = false;
    m_linkKind->setCurrentIndex(Rs485Serial);
    m_serial->setText(portName);
    m_history.clear();
    m_scanAfterConnect = true;
    m_linkState->setText(tr("opening %1…").arg(portName));
    toBus([bus = m_bus, portName] { bus->connectSerial(portName); });
}

void MainWindow::scanBus()
{
    m_scan->setEnabled(false);
    statusBar()->showMessage(tr("Scanning addresses 0 to %1…").arg(ScanLast));
    toBus([bus = m_bus, timeout = m_scanTimeout->value()] { bus->scan(0, ScanLast, timeout); });
}

void MainWindow::setPollPeriod(int ms)
{
    m_polling->setChecked(true);
    m_pollPeriod->setValue(ms);
}

void MainWindow::showLinkState(bool connected, const QString &text)
{
    if (m_disconnected && connected)
        return; // the old link, still reporting after Disconnect
    // Nothing was measured while the link was down: the curves break there.
    if (!connected) {
        for (ModuleView *view : std::as_const(m_views)) {
            if (view->plot())
                view->plot()->markGap();
        }
        markStale();
    }
    m_connected = connected;
    m_linkState->setText(connected ? tr("<span style='color:#8fd08f'>●</span> %1").arg(text.toHtmlEscaped())
                                   : tr("<span style='color:#e07070'>●</span> %1").arg(text.toHtmlEscaped()));
    m_scan->setEnabled(connected);
    m_disconnect->setEnabled(connected);
    if (connected && m_scanAfterConnect) {
        m_scanAfterConnect = false;
        scanBus();
    }
    if (!connected) {
        m_scanAfterConnect = false;
    }
}

void MainWindow::showStatistics(qint64 questions, qint64 failures)
{
    const double share = questions > 0 ? 100.0 * double(failures) / double(questions) : 0.0;
    m_errorShare->setText(tr("Errors: %1 % of %2 questions").arg(share, 0, 'f', 2).arg(questions));
}

void MainWindow::scanStarted()
{
    if (m_disconnected)
        return;
    m_modules->clear();
    m_moduleStack->setCurrentWidget(m_noModule);
    for (ModuleView *view : std::as_const(m_views)) {
        m_moduleStack->removeWidget(view);
        view->deleteLater();
    }
    m_views.clear();
    m_processes->clearModules(true);
}

void MainWindow::addModule(const ModuleInfo &info)
{
    if (m_disconnected)
        return;
    auto *item = new QTreeWidgetItem(m_modules);
    item->setText(AddressColumn, QString::number(info.address));
    item->setData(AddressColumn, Qt::UserRole, info.address);
    item->setText(KindColumn, moduleKindName(info.kind));
    item->setText(TypeColumn, info.type);
    item->setText(FirmwareColumn, info.firmwareVersion);
    item->setText(StateColumn, tr("no answer yet"));
    item->setText(DescriptionColumn, info.description);
    item->setToolTip(DescriptionColumn, info.description);

    auto *view = new ModuleView(info, m_moduleStack);
    connect(view, &ModuleView::writeRequested, this, [this](quint8 address, const QString &name, const QString &text) {
        toBus([bus = m_bus, address, name, text] { bus->writeValue(address, name, text); });
    });
    if (view->plot())
        view->plot()->setExpectedInterval(m_pollPeriod->value() / 1000.0);
    m_moduleStack->addWidget(view);
    m_views.insert(info.address, view);
    if (info.kind == ModuleKind::TempM1)
        m_processes->addModule(info.address);
}

void MainWindow::showValues(quint8 address, const FieldValues &values, double seconds, bool answered)
{
    ModuleView *view = m_views.value(address);
    if (!view || m_disconnected)
        return;
    view->updateValues(values, seconds, answered);
    showModuleState(view);
    if (!answered)
        return;
    const QString module = moduleKindName(view->info().kind);
    QList<PlotHistory::Sample> samples;
    for (const FieldValue &value : values) {
        if (value.plotted && value.value.canConvert<double>()) {
            samples.append({seconds, address, module, value.name, value.value.toDouble(),
                            ValueText::format(value.value)});
            m_history.add(samples.last());
        }
    }
    QString error;
    if (m_log.isOpen() && !m_log.write(samples, &error)) {
        statusBar()->showMessage(tr("Logging stopped: %1").arg(error));
        showLogState();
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
