#include "processpanel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTime>
#include <QVBoxLayout>

namespace {

constexpr int ProgressFull = 10000;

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
    return quint32(box->value() * 1000.0 + 0.5);
}

QString remainingText(int remainingMs)
{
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
    , m_relayState(new QLabel(this))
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

    m_progress->setRange(0, ProgressFull);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%p %"));
    m_relay->addItem(tr("Relay 0"), 0);
    m_relay->addItem(tr("Relay 1"), 1);

    // Without a module the tab says why in the window's own text colour, rather
    // than leaving greyed-out controls to be guessed at.
    m_notice->setObjectName(QStringLiteral("processNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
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

    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_module->count() == 0)
            return;
        m_stages->clear();
        emit recycleRequested(selectedAddress(), ms(m_heating), ms(m_thermalization), ms(m_cooling));
    });
    connect(m_abort, &QPushButton::clicked, this, [this] {
        if (m_module->count() > 0)
            emit abortRequested(selectedAddress());
    });
    connect(m_relayOff, &QPushButton::clicked, this, [this] {
        if (m_module->count() == 0)
            return;
        emit relayOffRequested(selectedAddress(), m_relay->currentData().toInt(), ms(m_offTime));
    });
    clearModules();
}

quint8 ProcessPanel::selectedAddress() const
{
    return quint8(m_module->currentData().toUInt());
}

void ProcessPanel::clearModules(bool connected)
{
    m_module->clear();
    m_notice->setText(connected ? tr("No temperature module M1 on this bus.\n\nRecycling and relay off-periods "
                                     "run on a temperature module M1; scan again once one is connected.")
                                : tr("Not connected.\n\nRecycling and relay off-periods run on a temperature "
                                     "module M1: connect to a control unit and scan its bus."));
    m_pages->setCurrentWidget(m_notice);
}

void ProcessPanel::addModule(quint8 address)
{
    m_module->addItem(tr("Module %1").arg(address), address);
    m_pages->setCurrentWidget(m_controls);
}

QString ProcessPanel::notice() const
{
    return m_pages->currentWidget() == m_notice ? m_notice->text() : QString();
}

void ProcessPanel::showRecycleStatus(int address, const BusSession::RecycleStatus &status)
{
    Q_UNUSED(address)
    const QString stage = status.running && !status.stage.isEmpty() ? status.stage : tr("Idle");
    if (stage != m_lastStage) {
        const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        // A run that went through to its end says so; an aborted one is just idle again.
        const bool finished = !status.running && m_lastStage == QLatin1String("Finish Recycling");
        m_lastStage = stage;
        const QString text = finished ? (status.failed ? tr("Failed at %1").arg(now) : tr("Finished at %1").arg(now))
                                      : stage;
        m_stage->setText(text);
        m_stages->addItem(QStringLiteral("%1  %2").arg(now, finished ? (status.failed ? tr("Recycle failed")
                                                                                    : tr("Recycle finished"))
                                                                     : stage));
        m_stages->scrollToBottom();
    }
    if (!status.running) {
        m_progress->setValue(0);
        m_remaining->setText(QStringLiteral("—"));
        return;
    }
    m_progress->setValue(qBound(0, int(status.progress * ProgressFull + 0.5), ProgressFull));
    m_remaining->setText(remainingText(int(status.stageRemainingMs)));
}

void ProcessPanel::showRelayOffState(int address, int relay, bool off, qint64 remainingMs)
{
    m_relayState->setText(off ? tr("module %1 relay %2 off, back on in %3").arg(address).arg(relay).arg(remainingText(int(remainingMs)))
                              : tr("module %1 relay %2 on").arg(address).arg(relay));
}
