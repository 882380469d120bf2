#include "moduleview.h"

#include "plotview.h"
#include "valuetext.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString identityText(const ModuleInfo &info)
{
    QString text = QStringLiteral("<b>Address %1 — %2</b><br>%3 · %4 · hardware %5 · firmware %6")
                           .arg(info.address)
                           .arg(moduleKindName(info.kind).toHtmlEscaped(), info.type.toHtmlEscaped(),
                                info.modification.toHtmlEscaped(), info.hardwareVersion.toHtmlEscaped(),
                                info.firmwareVersion.toHtmlEscaped());
    if (!info.description.isEmpty())
        text += QStringLiteral("<br>") + info.description.toHtmlEscaped();
    if (!info.udid.isEmpty())
        text += QStringLiteral("<br>UDID %1").arg(QString::fromLatin1(info.udid.toHex(' ')));
    return text;
}

} // namespace

ModuleView::ModuleView(const ModuleInfo &info, QWidget *parent)
    : QWidget(parent)
    , m_info(info)
    , m_state(new QLabel(this))
    , m_table(new QTableWidget(0, 3, this))
{
    setObjectName(QStringLiteral("module-%1").arg(info.address));
    auto *layout = new QVBoxLayout(this);
    auto *identity = new QLabel(identityText(info), this);
    identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *header = new QHBoxLayout;
    header->addWidget(identity, 1);
    header->addWidget(m_state);
    layout->addLayout(header);

    if (info.kind == ModuleKind::TempM1) {
        auto *relays = new QHBoxLayout;
        for (int relay = 0; relay < 2; ++relay) {
            auto *button = new QPushButton(this);
            button->setObjectName(QStringLiteral("relay%1").arg(relay));
            button->setCheckable(true);
            button->setMinimumWidth(120);
            connect(button, &QPushButton::clicked, this, [this, relay](bool on) {
                setRelaySwitch(relay, on);
                m_pending.insert(QStringLiteral("relays.relay%1").arg(relay), on ? QStringLiteral("1") : QStringLiteral("0"));
                emit writeRequested(m_info.address, QStringLiteral("relays.relay%1").arg(relay),
                                    on ? QStringLiteral("1") : QStringLiteral("0"));
            });
            m_relaySwitches[relay] = button;
            relays->addWidget(button);
            setRelaySwitch(relay, false);
        }
        relays->addStretch(1);
        layout->addLayout(relays);
    }

    if (info.kind != ModuleKind::Common) {
        const QString title = info.kind == ModuleKind::TempM1 || info.kind == ModuleKind::TempM0
                ? QStringLiteral("Temperatures, module %1").arg(info.address)
                : QStringLiteral("%1, module %2").arg(moduleKindName(info.kind)).arg(info.address);
        m_plot = new PlotView(title, this);
        m_plot->setObjectName(QStringLiteral("plot-%1").arg(info.address));
        layout->addWidget(m_plot, 3);
    }

    m_table->setObjectName(QStringLiteral("values-%1").arg(info.address));
    m_table->setHorizontalHeaderLabels({tr("Value"), tr("Reading (edit to write)"), tr("Write")});
    m_table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ValueColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ResultColumn, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed);
    connect(m_table, &QTableWidget::itemChanged, this, &ModuleView::cellEdited);
    layout->addWidget(m_table, 2);
}

void ModuleView::addRow(const FieldValue &value)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *name = new QTableWidgetItem(value.name);
    name->setFlags(Qt::ItemIsEnabled);
    auto *reading = new QTableWidgetItem;
    reading->setFlags(value.writable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                     : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (value.writable)
        reading->setToolTip(tr("Edit to write this value to the module"));
    auto *result = new QTableWidgetItem;
    result->setFlags(Qt::ItemIsEnabled);
    m_table->setItem(row, NameColumn, name);
    m_table->setItem(row, ValueColumn, reading);
    m_table->setItem(row, ResultColumn, result);
    m_rows.insert(value.name, row);
}

void ModuleView::updateValues(const FieldValues &values, double seconds, bool answered)
{
    m_updating = true;
    for (const FieldValue &value : values) {
        if (!m_rows.contains(value.name))
            addRow(value);
        QTableWidgetItem *item = m_table->item(m_rows.value(value.name), ValueColumn);
        // A value the module does not report shows what was last written to it.
        if (value.value.isValid() && !m_pending.contains(value.name)) {
            const QString text = ValueText::format(value.value);
            if (item->text() != text)
                item->setText(text);
        }
        if (value.name.startsWith(QLatin1String("relays.relay")) && !m_pending.contains(value.name))
            setRelaySwitch(value.name.right(1).toInt(), value.value.toBool());
    }
    m_updating = false;
    ++m_polls;
    if (!answered)
        ++m_unanswered;
    else
        m_lastAnswer = QDateTime::currentDateTime();
    if (m_stale != !answered)
        setStale(!answered);
    else
        showState();
    if (m_plot && answered)
        m_plot->addValues(seconds, values);
    else if (m_plot)
        m_plot->markGap();
}

QString ModuleView::lastAnswerText() const
{
    return m_lastAnswer.isValid() ? tr("last answer %1").arg(m_lastAnswer.toString(QStringLiteral("HH:mm:ss")))
                                  : tr("no answer yet");
}

void ModuleView::showState()
{
    QString state = tr("%n poll(s)", nullptr, m_polls);
    if (m_unanswered > 0)
        state += tr(", <span style='color:#e07070'>%1 unanswered</span>").arg(m_unanswered);
    if (m_stale)
        state = tr("<span style='color:#e0b050'>Stale: %1</span> · ").arg(lastAnswerText()) + state;
    if (m_state->text() != state)
        m_state->setText(state);
}

void ModuleView::setStale(bool stale)
{
    m_stale = stale;
    m_updating = true;
    const QColor colour = stale ? QColor(0x9a, 0x98, 0x96) : palette().color(QPalette::Text);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QTableWidgetItem *item = m_table->item(row, ValueColumn);
        QFont font = item->font();
        font.setItalic(stale);
        item->setFont(font);
        item->setForeground(colour);
        item->setToolTip(stale ? tr("Not current: %1").arg(lastAnswerText())
                               : (item->flags() & Qt::ItemIsEditable) ? tr("Edit to write this value to the module")
                                                                      : QString());
    }
    m_updating = false;
    showState();
}

void ModuleView::cellEdited(QTableWidgetItem *item)
{
    if (m_updating || item->column() != ValueColumn)
        return;
    const QString name = m_table->item(item->row(), NameColumn)->text();
    m_pending.insert(name, item->text());
    m_updating = true;
    m_table->item(item->row(), ResultColumn)->setText(tr("sent…"));
    m_updating = false;
    emit writeRequested(m_info.address, name, item->text());
}

void ModuleView::showWriteResult(const QString &name, const QString &result, bool acknowledged)
{
    m_pending.remove(name);
    const int row = m_rows.value(name, -1);
    if (row >= 0) {
        m_updating = true;
        QTableWidgetItem *item = m_table->item(row, ResultColumn);
        item->setText(result);
        item->setForeground(acknowledged ? QColor(0x8f, 0xd0, 0x8f) : QColor(0xe0, 0x70, 0x70));
        m_updating = false;
    }
}

void ModuleView::setRelaySwitch(int relay, bool on)
{
    if (relay < 0 || relay > 1 || !m_relaySwitches[relay])
        return;
    QPushButton *button = m_relaySwitches[relay];
    button->setChecked(on);
    button->setText(tr("Relay %1: %2").arg(relay).arg(on ? tr("ON") : tr("off")));
}
