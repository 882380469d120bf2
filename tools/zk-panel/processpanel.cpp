/*
 * Builds a tab that shows either a notice page or the controls for one temperature module, picked
 * in a combo box. Each known address has a Run record in m_runs. showRecycleStatus updates the
 * record for its address, and showRun draws only the selected module's record onto the controls.
 * Start opens a non-blocking question; when it is confirmed, the run is reset and recycleRequested
 * is emitted. Abort and the relay button emit their signals at once. clearModules, addModule and
 * removeModule keep the combo box and m_runs in step and switch between the two pages.
 */
#include "processpanel.h"

#include "elidedlabel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTime>
#include <QVBoxLayout>

namespace {

// The progress bar counts in ten-thousandths, so a reported fraction of 0.4567 becomes 4567 of
// 10000.
constexpr int ProgressFull = 10000;

// A spin box for a time in seconds, from 0 to one day (86400 s), with one decimal and the given
// object name and start value.
QDoubleSpinBox *seconds(QWidget *parent, const QString &name, double value)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0.0, 24 * 3600.0);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" s"));
    box->setValue(value);
    return box;
}

quint32 ms(const QDoubleSpinBox *box)
{
    // Rounds to the nearest millisecond: 1.25 s becomes 1250. The box never goes below 0, so
    // adding 0.5 rounds correctly, and 86400 s (86400000 ms) fits in quint32.
    return quint32(box->value() * 1000.0 + 0.5);
}

QString duration(quint32 ms)
{
    // Picks the unit by size. Under 120 s it shows seconds, with one decimal under 10 s. Under 2 h
    // it shows minutes with one decimal, and above that hours with two. For example, 3600000 ms
    // gives "60.0 min".
    const double seconds = ms / 1000.0;
    if (seconds < 120)
        return QObject::tr("%1 s").arg(seconds, 0, 'f', seconds < 10 ? 1 : 0);
    if (seconds < 2 * 3600)
        return QObject::tr("%1 min").arg(seconds / 60.0, 0, 'f', 1);
    return QObject::tr("%1 h").arg(seconds / 3600.0, 0, 'f', 2);
}

QString remainingText(int remainingMs)
{
    // A negative time means none is known, so a dash is shown.
    if (remainingMs < 0)
        return QStringLiteral("—");
    return QStringLiteral("%1 s").arg(remainingMs / 1000.0, 0, 'f', 1);
}

} // namespace

ProcessPanel::ProcessPanel(QWidget *parent)
    : QWidget(parent)
    , m_pages(new QStackedWidget(this))
    , m_notice(new QLabel(m_pages))
    , m_controls(new QWidget(m_pages))
    , m_module(new QComboBox(this))
    , m_heating(seconds(this, QStringLiteral("heatingTime"), 600))
    , m_thermalization(seconds(this, QStringLiteral("thermalizationTime"), 1200))
    , m_cooling(seconds(this, QStringLiteral("coolingTime"), 1800))
    , m_start(new QPushButton(tr("Start recycling"), this))
    , m_abort(new QPushButton(tr("Abort"), this))
    , m_stage(new QLabel(tr("Idle"), this))
    , m_remaining(new QLabel(QStringLiteral("—"), this))
    , m_progress(new QProgressBar(this))
    , m_stages(new QListWidget(this))
    , m_relay(new QComboBox(this))
    , m_offTime(seconds(this, QStringLiteral("offTime"), 10))
    , m_relayOff(new QPushButton(tr("Switch off for"), this))
    , m_relayState(new ElidedLabel(this))
{
    m_module->setObjectName(QStringLiteral("processModule"));
    m_start->setObjectName(QStringLiteral("startRecycle"));
    m_abort->setObjectName(QStringLiteral("abortRecycle"));
    m_stage->setObjectName(QStringLiteral("recycleStage"));
    m_remaining->setObjectName(QStringLiteral("recycleRemaining"));
    m_progress->setObjectName(QStringLiteral("recycleProgress"));
    m_stages->setObjectName(QStringLiteral("recycleStages"));
    m_relay->setObjectName(QStringLiteral("offRelay"));
    m_relayOff->setObjectName(QStringLiteral("relayOff"));
    m_relayState->setObjectName(QStringLiteral("relayOffState"));

    // Progress is kept per run in the same 0..ProgressFull scale and copied to the bar as it is.
    m_progress->setRange(0, ProgressFull);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%p %"));
    // The relay number is stored as item data and read back by the relay-off handler.
    m_relay->addItem(tr("Relay 0"), 0);
    m_relay->addItem(tr("Relay 1"), 1);

    // Without a module the tab says why in the window's own text colour, rather
    // than leaving greyed-out controls to be guessed at.
    m_notice->setObjectName(QStringLiteral("processNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    // The notice is added first, so it is also the page shown before any module is added.
    m_pages->addWidget(m_notice);
    m_pages->addWidget(m_controls);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pages);

    auto *layout = new QVBoxLayout(m_controls);
    auto *moduleRow = new QFormLayout;
    moduleRow->addRow(tr("Temperature module M1:"), m_module);
    layout->addLayout(moduleRow);

    auto *recycle = new QGroupBox(tr("Temperature recycling"), m_controls);
    auto *form = new QFormLayout(recycle);
    form->addRow(tr("Heating:"), m_heating);
    form->addRow(tr("Thermalization:"), m_thermalization);
    form->addRow(tr("Cooling:"), m_cooling);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_abort);
    buttons->addStretch(1);
    form->addRow(buttons);
    form->addRow(tr("Stage:"), m_stage);
    form->addRow(tr("Remaining in stage:"), m_remaining);
    form->addRow(tr("Progress:"), m_progress);
    form->addRow(tr("Stages:"), m_stages);
    layout->addWidget(recycle);

    auto *offPeriod = new QGroupBox(tr("Relay off-period"), m_controls);
    auto *offRow = new QHBoxLayout(offPeriod);
    offRow->addWidget(m_relay);
    offRow->addWidget(m_relayOff);
    offRow->addWidget(m_offTime);
    offRow->addWidget(m_relayState, 1);
    layout->addWidget(offPeriod);
    layout->addStretch(1);

    m_abort->setToolTip(tr("Ends the running recycle: the relays go back to rest and the SSPD modules get their "
                           "settings back"));
    connect(m_start, &QPushButton::clicked, this, &ProcessPanel::confirmRecycle);
    // A new selection redraws every control from that module's Run.
    connect(m_module, &QComboBox::currentIndexChanged, this, &ProcessPanel::showRun);
    connect(m_abort, &QPushButton::clicked, this, [this] {
        // With no module the combo box has no data to read, so nothing is emitted.
        if (m_module->count() > 0)
            emit abortRequested(selectedAddress());
    });
    connect(m_relayOff, &QPushButton::clicked, this, [this] {
        if (m_module->count() == 0)
            return;
        emit relayOffRequested(selectedAddress(), m_relay->currentData().toInt(), ms(m_offTime));
    });
    // Starts on the "Not connected" notice, since connected defaults to false.
    clearModules();
}

quint8 ProcessPanel::selectedAddress() const
{
    // The address is the item data given by addModule; an empty combo box yields 0.
    return quint8(m_module->currentData().toUInt());
}

void ProcessPanel::confirmRecycle()
{
    // Only one question is open at a time; another click on Start while it is open does nothing.
    if (m_module->count() == 0 || m_confirmation)
        return;
    const quint8 address = selectedAddress();
    // The times are read here, so changing the spin boxes while the question is open does not
    // change what is requested.
    const quint32 heating = ms(m_heating), thermalization = ms(m_thermalization), cooling = ms(m_cooling);
    // Not exec(): the window keeps showing the bus while the question is open.
    m_confirmation = new QMessageBox(QMessageBox::Question, tr("Start recycling"),
                                     tr("Start temperature recycling on module %1?").arg(address), QMessageBox::NoButton,
                                     this);
    m_confirmation->setObjectName(QStringLiteral("recycleConfirmation"));
    m_confirmation->setInformativeText(
            tr("Heating %1, thermalization %2, cooling %3: %4 in all.\n\nThe module starts heating at once, and the "
               "SSPD modules on the bus get their protection set until the run ends.")
                    .arg(duration(heating), duration(thermalization), duration(cooling),
                         duration(heating + thermalization + cooling)));
    // The button pointer is captured below to tell Start from Cancel when the box closes.
    QPushButton *start = m_confirmation->addButton(tr("Start recycling"), QMessageBox::AcceptRole);
    start->setObjectName(QStringLiteral("confirmRecycle"));
    m_confirmation->addButton(QMessageBox::Cancel)->setObjectName(QStringLiteral("cancelRecycle"));
    // Cancel is the default, so pressing Enter does not start heating.
    m_confirmation->setDefaultButton(QMessageBox::Cancel);
    // The box deletes itself when closed; the finished handler clears m_confirmation so the
    // pointer is never used after that.
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_confirmation, &QMessageBox::finished, this, [this, start, address, heating, thermalization, cooling] {
        // clickedButton is read before the pointer is cleared. A reject() from clearModules leaves
        // it as something other than start, so no run is requested.
        const bool confirmed = m_confirmation->clickedButton() == start;
        m_confirmation = nullptr;
        // The module may have gone while the question was open, through removeModule or
        // clearModules; then nothing is requested.
        if (!confirmed || m_module->findData(address) < 0)
            return;
        Run &run = m_runs[address];
        run.stages.clear();
        run.progress = 0;
        run.progressFormat = QStringLiteral("%p %");
        // The emptied stage list and bar are drawn before the request goes out, so statuses that
        // follow start from a clean record.
        showRun();
        emit recycleRequested(address, heating, thermalization, cooling);
    });
    // open() returns at once, so the window keeps updating while the question is shown.
    m_confirmation->open();
}

void ProcessPanel::clearModules(bool connected)
{
    // Rejecting fires the finished handler, which sees no confirmation and requests nothing.
    if (m_confirmation)
        m_confirmation->reject();
    m_runs.clear();
    m_module->clear();
    m_notice->setText(connected ? tr("No temperature module M1 on this bus.\n\nRecycling and relay off-periods "
                                     "run on a temperature module M1; scan again once one is connected.")
                                : tr("Not connected.\n\nRecycling and relay off-periods run on a temperature "
                                     "module M1: connect to a control unit and scan its bus."));
    m_pages->setCurrentWidget(m_notice);
}

void ProcessPanel::addModule(quint8 address)
{
    // insert replaces any earlier Run for the same address, so that address's stages and progress
    // start afresh.
    m_runs.insert(address, Run());
    m_module->addItem(tr("Module %1").arg(address), address);
    // The first module added moves the tab from the notice to the controls.
    m_pages->setCurrentWidget(m_controls);
    showRun();
}

void ProcessPanel::removeModule(quint8 address)
{
    const int index = m_module->findData(address);
    if (index >= 0)
        m_module->removeItem(index);
    m_runs.remove(address);
    // When the last module goes, the notice says that the bus has no such module, not that it is
    // unconnected.
    if (m_module->count() == 0)
        clearModules(true);
    else
        showRun();
}

QString ProcessPanel::notice() const
{
    // Empty whenever the controls page is shown.
    return m_pages->currentWidget() == m_notice ? m_notice->text() : QString();
}

void ProcessPanel::showRecycleStatus(int address, const BusSession::RecycleStatus &status)
{
    // Statuses for addresses that were never added, or were removed, are ignored.
    if (!m_runs.contains(address))
        return;
    Run &run = m_runs[address];
    // The earlier running flag is kept so that a run that just stopped can be told from one that
    // was already idle.
    const bool wasRunning = run.status.running;
    run.status = status;
    // A running status with no stage name, or any status that is not running, shows as "Idle".
    const QString stage = status.running && !status.stage.isEmpty() ? status.stage : tr("Idle");
    // Only a stage change adds a list entry; repeated statuses with the same stage only update
    // progress below.
    if (stage != run.lastStage) {
        const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        // A run that went through to its end says so; an aborted one is just idle again.
        const bool finished = !status.running && run.lastStage == QLatin1String("Finish Recycling");
        // Aborted means the last listed entry ends with that stage name, since joining with
        // newlines makes only the last entry the end of the text.
        const bool aborted = !status.running && run.stages.join(QLatin1Char('\n')).endsWith(QLatin1String("Process Aborted"));
        run.lastStage = stage;
        // For example, if "Finish Recycling" was the last stage and a status that is not running
        // arrives, the label reads "Finished at HH:mm:ss", or "Failed at ..." when failed is set.
        run.stageText = finished ? (status.failed ? tr("Failed at %1").arg(now) : tr("Finished at %1").arg(now)) : stage;
        run.stages.append(QStringLiteral("%1  %2").arg(now, finished ? (status.failed ? tr("Recycle failed")
                                                                                     : tr("Recycle finished"))
                                                                      : stage));
        // The bar keeps how the run ended: full when it went through, where it stopped otherwise.
        if (finished && !status.failed) {
            run.progress = ProgressFull;
            run.progressFormat = tr("Finished");
        } else if (finished) {
            run.progressFormat = tr("Failed at %p %");
        } else if (aborted || (wasRunning && !status.running)) {
            run.progressFormat = tr("Aborted at %p %");
        }
    }
    if (status.running) {
        // Rounds and clamps: 0.4567 gives 4567, 1.2 gives 10000 and a negative value gives 0. The
        // plain format is restored while running.
        run.progress = qBound(0, int(status.progress * ProgressFull + 0.5), ProgressFull);
        run.progressFormat = QStringLiteral("%p %");
    }
    // Runs of modules that are not selected are updated without being drawn.
    if (address == selectedAddress())
        showRun();
}

void ProcessPanel::showRun()
{
    const auto it = m_runs.constFind(selectedAddress());
    const bool known = m_module->count() > 0 && it != m_runs.constEnd();
    // With no module, or no record for the selection, a default Run (Idle, empty, 0) is drawn. The
    // record is copied.
    const Run run = known ? *it : Run();
    const bool running = known && run.status.running;
    // Start is enabled only for a known idle module, and Abort only while its run is running.
    m_start->setEnabled(known && !running);
    m_abort->setEnabled(running);
    m_stage->setText(run.stageText);
    m_remaining->setText(running ? remainingText(int(run.status.stageRemainingMs)) : QStringLiteral("—"));
    m_progress->setValue(run.progress);
    m_progress->setFormat(run.progressFormat);
    // Stage entries are only appended or all cleared, so a change in count or in the last entry is
    // enough to detect a change. The list is rebuilt only then, which keeps the user's scroll
    // position otherwise.
    if (m_stages->count() != run.stages.size()
        || (m_stages->count() > 0 && m_stages->item(m_stages->count() - 1)->text() != run.stages.last())) {
        m_stages->clear();
        m_stages->addItems(run.stages);
        m_stages->scrollToBottom();
    }
}

void ProcessPanel::showRelayOffState(int address, int relay, bool off, qint64 remainingMs)
{
    // Shows whichever module and relay reported last, whatever module is selected.
    m_relayState->setText(off ? tr("module %1 relay %2 off, back on in %3").arg(address).arg(relay).arg(remainingText(int(remainingMs)))
                              : tr("module %1 relay %2 on").arg(address).arg(relay));
}
