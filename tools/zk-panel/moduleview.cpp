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

const QString IdentityGroup = QStringLiteral("identity");
const QString DataGroup = QStringLiteral("data");
const QColor StaleColour(0x9a, 0x98, 0x96);
const QColor EditableBackground(0x4a, 0x55, 0x62);

QString identityText(const BusModule &module)
{
    QString text = QStringLiteral("<b>Address %1 — %2</b><br>%3 · %4 · hardware %5 · firmware %6")
                           .arg(module.address)
                           .arg(ModuleCatalogue::kindDisplayName(module.kind).toHtmlEscaped(),
                                module.type.toHtmlEscaped(), module.modification.toHtmlEscaped(),
                                module.hardwareVersion.toHtmlEscaped(), module.firmwareVersion.toHtmlEscaped());
    if (!module.description.isEmpty())
        text += QStringLiteral("<br>") + module.description.toHtmlEscaped();
    if (!(module.udid == cUDID()))
        text += QStringLiteral("<br>UDID %1").arg(QString::fromLatin1(module.udid.toByteArray().toHex(' ')));
    return text;
}

QString accessText(const PropertyInfo &info)
{
    if (info.type == PropertyInfo::Record)
        return info.access == PropertyInfo::Read ? QObject::tr("read-only record")
                                                 : QObject::tr("record: edit its fields");
    switch (info.access) {
    case PropertyInfo::Read:
        return QObject::tr("read-only");
    case PropertyInfo::Write:
        return QObject::tr("write-only");
    case PropertyInfo::ReadWrite:
        return QObject::tr("editable");
    case PropertyInfo::Switch:
        return QObject::tr("write-only switch");
    }
    return QString();
}

bool isEditable(const PropertyInfo &info)
{
    // A record is written field by field: its own row only shows it.
    return info.isWritable() && info.type != PropertyInfo::Record;
}

// Besides the data record, what changes by itself stands alone: measured
// numbers, relays, a status byte. Flags, modes, texts and byte blocks are set
// by someone and are read once.
bool isLiveType(PropertyInfo::Type type)
{
    return type == PropertyInfo::Float || type == PropertyInfo::FloatList || type == PropertyInfo::Relays
            || type == PropertyInfo::Status;
}

QVariant identityValue(const BusModule &module, const QString &name)
{
    if (name == QLatin1String("type"))
        return module.type;
    if (name == QLatin1String("modification"))
        return module.modification;
    if (name == QLatin1String("hardwareVersion"))
        return module.hardwareVersion;
    if (name == QLatin1String("firmwareVersion"))
        return module.firmwareVersion;
    if (name == QLatin1String("description"))
        return module.description;
    if (name == QLatin1String("udid"))
        return QString::fromLatin1(module.udid.toByteArray().toHex());
    return QVariant();
}

} // namespace

ModuleView::ModuleView(const BusModule &module, const QList<PropertyInfo> &properties, QWidget *parent)
    : QWidget(parent)
    , m_module(module)
    , m_properties(properties)
    , m_state(new QLabel(this))
    , m_table(new QTableWidget(0, 5, this))
    // It has just answered the scan.
    , m_lastAnswer(QDateTime::currentDateTime())
{
    setObjectName(QStringLiteral("module-%1").arg(module.address));
    bool plotted = false;
    bool ownValues = false;
    for (int i = 0; i < m_properties.size(); ++i) {
        const PropertyInfo &info = m_properties.at(i);
        m_index.insert(info.name, i);
        ownValues = ownValues || info.group != IdentityGroup;
        if (info.isReadable() && info.group == DataGroup)
            m_pollsData = true;
        else if (info.isReadable() && info.group == info.name && isLiveType(info.type))
            m_polledNames.append(info.name);
        plotted = plotted || isPlotted(info);
        if (info.type == PropertyInfo::Relays && m_relaysName.isEmpty())
            m_relaysName = info.name;
    }

    auto *layout = new QVBoxLayout(this);
    auto *identity = new QLabel(identityText(module), this);
    identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *header = new QHBoxLayout;
    header->addWidget(identity, 1);
    header->addWidget(m_state);
    layout->addLayout(header);

    if (!ownValues) {
        m_notice = new QLabel(tr("This module reports only its identity: it has no records of values to show, "
                                 "poll or plot."),
                              this);
        m_notice->setObjectName(QStringLiteral("moduleNotice"));
        m_notice->setWordWrap(true);
        layout->addWidget(m_notice);
    }

    if (!m_relaysName.isEmpty()) {
        auto *relays = new QHBoxLayout;
        for (int relay = 0; relay < 2; ++relay) {
            auto *button = new QPushButton(this);
            button->setObjectName(QStringLiteral("relay%1").arg(relay));
            button->setCheckable(true);
            button->setMinimumWidth(120);
            connect(button, &QPushButton::clicked, this, [this, relay](bool on) {
                setRelaySwitch(relay, on);
                // The other relay is left out of the write: it keeps its state.
                QVariantList value{QVariant(), QVariant()};
                value[relay] = on;
                m_pending.insert(m_relaysName, ValueText::format(value));
                setText(m_relaysName, ValueText::format(value));
                emit writeRequested(address(), m_relaysName, value);
            });
            m_relaySwitches[relay] = button;
            relays->addWidget(button);
            setRelaySwitch(relay, false);
        }
        relays->addStretch(1);
        layout->addLayout(relays);
    }

    if (plotted) {
        m_plot = new PlotView(tr("%1, module %2").arg(kindName()).arg(module.address), this);
        m_plot->setObjectName(QStringLiteral("plot-%1").arg(module.address));
        layout->addWidget(m_plot, 3);
    }

    m_table->setObjectName(QStringLiteral("values-%1").arg(module.address));
    m_table->setHorizontalHeaderLabels({tr("Property"), tr("Reading (edit to write)"), tr("Write"), tr("Access"),
                                        tr("Record")});
    m_table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ValueColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ResultColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(AccessColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(GroupColumn, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed);
    m_updating = true;
    // The module's own values first, its identity at the end.
    for (const PropertyInfo &info : std::as_const(m_properties)) {
        if (info.group != IdentityGroup)
            addRow(info);
    }
    for (const PropertyInfo &info : std::as_const(m_properties)) {
        if (info.group == IdentityGroup)
            addRow(info);
    }
    for (const PropertyInfo &info : std::as_const(m_properties)) {
        if (info.group == IdentityGroup)
            setText(info.name, valueText(info.name, identityValue(module, info.name)));
    }
    m_updating = false;
    connect(m_table, &QTableWidget::itemChanged, this, &ModuleView::cellEdited);
    layout->addWidget(m_table, 2);
    showState();
}

QString ModuleView::kindName() const
{
    return ModuleCatalogue::kindDisplayName(m_module.kind);
}

QString ModuleView::notice() const
{
    return m_notice ? m_notice->text() : QString();
}

const PropertyInfo *ModuleView::property(const QString &name) const
{
    const auto it = m_index.constFind(name);
    return it == m_index.constEnd() ? nullptr : &m_properties.at(*it);
}

bool ModuleView::isPlotted(const PropertyInfo &info) const
{
    const bool polled = info.isReadable() && (info.group == DataGroup || info.group == info.name);
    return polled && (info.type == PropertyInfo::Float || info.type == PropertyInfo::FloatList);
}

QStringList ModuleView::constantReads() const
{
    QStringList reads;
    QStringList groups;
    for (const PropertyInfo &info : m_properties) {
        if (info.group != IdentityGroup && info.group != DataGroup && !m_polledNames.contains(info.name)
            && !groups.contains(info.group))
            groups.append(info.group);
    }
    for (const QString &group : std::as_const(groups)) {
        const PropertyInfo *record = property(group);
        if (record && record->type == PropertyInfo::Record && record->isReadable()) {
            reads.append(group);
            continue;
        }
        for (const PropertyInfo &info : m_properties) {
            if (info.group == group && info.isReadable() && !m_polledNames.contains(info.name))
                reads.append(info.name);
        }
    }
    return reads;
}

QString ModuleView::readBackAfterWrite(const QString &name) const
{
    const PropertyInfo *info = property(name);
    if (!info)
        return QString();
    // The whole record, so that fields the module derives from the write show too.
    const PropertyInfo *record = property(info->group);
    if (record && record->type == PropertyInfo::Record && record->isReadable())
        return record->name;
    return info->isReadable() ? info->name : QString();
}

void ModuleView::addRow(const PropertyInfo &info)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *name = new QTableWidgetItem(info.name);
    name->setFlags(Qt::ItemIsEnabled);
    name->setToolTip(tr("%1, %2").arg(PropertyInfo::typeName(info.type), PropertyInfo::accessName(info.access)));
    auto *reading = new QTableWidgetItem;
    const bool editable = isEditable(info);
    reading->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                               : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (editable)
        reading->setBackground(EditableBackground);
    auto *result = new QTableWidgetItem;
    result->setFlags(Qt::ItemIsEnabled);
    auto *access = new QTableWidgetItem(accessText(info));
    access->setFlags(Qt::ItemIsEnabled);
    if (!info.isReadable())
        access->setToolTip(tr("The module takes this value but never reports it: the row shows what was last "
                              "written from here."));
    auto *group = new QTableWidgetItem(info.group);
    group->setFlags(Qt::ItemIsEnabled);
    m_table->setItem(row, NameColumn, name);
    m_table->setItem(row, ValueColumn, reading);
    m_table->setItem(row, ResultColumn, result);
    m_table->setItem(row, AccessColumn, access);
    m_table->setItem(row, GroupColumn, group);
    m_rows.insert(info.name, row);
    if (info.type == PropertyInfo::Record) {
        int fields = 0;
        for (const PropertyInfo &field : std::as_const(m_properties))
            fields += field.group == info.name && field.name != info.name ? 1 : 0;
        reading->setText(tr("(a record: its %1 fields have rows of their own)").arg(fields));
        reading->setForeground(StaleColour);
    }
}

bool ModuleView::isEditing() const
{
    // The view's editor is a child of its viewport while it is open.
    const QList<QWidget *> children = m_table->viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (const QWidget *child : children) {
        if (child->isVisible())
            return true;
    }
    return false;
}

void ModuleView::setText(const QString &name, const QString &text)
{
    const int row = m_rows.value(name, -1);
    if (row < 0)
        return;
    QTableWidgetItem *item = m_table->item(row, ValueColumn);
    if (item->text() == text)
        return;
    // A reading arriving while the user types into it would replace the typed text.
    if (m_table->currentItem() == item && isEditing())
        return;
    const bool updating = m_updating;
    m_updating = true;
    item->setText(text);
    m_updating = updating;
}

QString ModuleView::valueText(const QString &name, const QVariant &value) const
{
    if (!value.isValid())
        return QString();
    const PropertyInfo *info = property(name);
    if (info && info->type == PropertyInfo::Status) {
        // The byte and the names of the bits set in it.
        const uint byte = value.toUInt();
        QStringList bits;
        for (int bit = 0; bit < 8; ++bit) {
            if (byte >> bit & 1)
                bits.append(QStringLiteral("bit%1").arg(bit));
        }
        return QStringLiteral("0x%1: %2")
                .arg(byte, 2, 16, QLatin1Char('0'))
                .arg(bits.isEmpty() ? tr("no bit set") : bits.join(QLatin1String(", ")));
    }
    return ValueText::format(value);
}

void ModuleView::showValue(const QString &name, const QVariant &value)
{
    const PropertyInfo *info = property(name);
    if (!info || !value.isValid())
        return;
    if (info->type == PropertyInfo::Record) {
        const QVariantMap fields = value.toMap();
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            showValue(it.key(), it.value());
    }
    // A value being written shows what was sent until the module answers;
    // a record is shown by its fields.
    if (m_pending.contains(name) || info->type == PropertyInfo::Record)
        return;
    setText(name, valueText(name, value));
    if (name == m_relaysName)
        showRelays(value);
}

void ModuleView::showRelays(const QVariant &value)
{
    const QVariantList relays = value.toList();
    for (int relay = 0; relay < 2 && relay < relays.size(); ++relay)
        setRelaySwitch(relay, relays.at(relay).toBool());
}

QList<ModuleView::Sample> ModuleView::updateValues(const QList<BusSession::ValueUpdate> &updates, double seconds)
{
    QList<Sample> samples;
    bool answered = false;
    for (const BusSession::ValueUpdate &update : updates) {
        if (!update.answered)
            continue;
        answered = true;
        showValue(update.name, update.value);
        const PropertyInfo *info = property(update.name);
        if (!info || !isPlotted(*info))
            continue;
        if (info->type == PropertyInfo::Float) {
            samples.append({update.name, update.value.toDouble(), valueText(update.name, update.value)});
        } else {
            const QVariantList list = update.value.toList();
            for (int i = 0; i < list.size(); ++i)
                samples.append({QStringLiteral("%1[%2]").arg(update.name).arg(i), list.at(i).toDouble(),
                                ValueText::format(list.at(i))});
        }
    }
    ++m_polls;
    if (!answered)
        ++m_unanswered;
    else
        m_lastAnswer = QDateTime::currentDateTime();
    if (m_stale != !answered)
        setStale(!answered);
    else
        showState();
    if (m_plot && answered) {
        for (const Sample &sample : std::as_const(samples))
            m_plot->addPoint(sample.field, seconds, sample.value);
        m_plot->refresh();
    } else if (m_plot) {
        m_plot->markGap();
    }
    return samples;
}

void ModuleView::confirmPresent()
{
    m_lastAnswer = QDateTime::currentDateTime();
    setStale(false);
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
    const bool updating = m_updating;
    m_updating = true;
    const QColor colour = stale ? StaleColour : palette().color(QPalette::Text);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QTableWidgetItem *item = m_table->item(row, ValueColumn);
        const PropertyInfo *info = property(m_table->item(row, NameColumn)->text());
        if (info && info->type == PropertyInfo::Record)
            continue;
        QFont font = item->font();
        font.setItalic(stale);
        item->setFont(font);
        item->setForeground(colour);
        item->setToolTip(stale ? tr("Not current: %1").arg(lastAnswerText())
                               : (item->flags() & Qt::ItemIsEditable) ? tr("Edit to write this value to the module")
                                                                      : QString());
    }
    m_updating = updating;
    showState();
}

void ModuleView::cellEdited(QTableWidgetItem *item)
{
    if (m_updating || item->column() != ValueColumn)
        return;
    const QString name = m_table->item(item->row(), NameColumn)->text();
    const PropertyInfo *info = property(name);
    if (!info)
        return;
    QString text = item->text();
    // The status byte is shown with its bits: what counts is the number before them.
    if (info->type == PropertyInfo::Status)
        text = text.section(QLatin1Char(':'), 0, 0);
    QVariant value;
    if (!ValueText::parse(text, info->type, &value)) {
        showWriteResult(name, tr("not a valid %1").arg(PropertyInfo::typeName(info->type)), false);
        return;
    }
    m_pending.insert(name, item->text());
    m_updating = true;
    m_table->item(item->row(), ResultColumn)->setText(tr("sent…"));
    m_table->item(item->row(), ResultColumn)->setForeground(palette().color(QPalette::Text));
    m_updating = false;
    emit writeRequested(address(), name, value);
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
