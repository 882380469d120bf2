/*
 * Shows one bus module: a header with its address, kind, identity and a poll-state line, two relay
 * buttons when it has a relays property, a plot when it has live float values, and a table with
 * one row per property. A caller feeds poll results to updateValues, which sends each answered
 * value through showValue to the row's text and quality colour, adds plot points, counts answers
 * and switches the view between current and stale. Edits in the table go through cellEdited, which
 * parses and range-checks them and emits writeRequested; the row then shows what was sent until
 * showWriteResult clears it. setDescription supplies labels, units, formats and bounds and
 * re-shows the last values with them. Programmatic item changes set m_updating so that cellEdited
 * ignores them, and m_pending, m_refused, m_lastValues and m_qualities are all keyed by property
 * name.
 */
#include "moduleview.h"

#include "elidedlabel.h"
#include "plotchart.h"
#include "plotview.h"
#include "valuetext.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Properties in this group are the module's identity: they go to the end of the table and are
// filled once from the scanned BusModule, never from polls.
const QString IdentityGroup = QStringLiteral("identity");
const QColor StaleColour(0x9a, 0x98, 0x96);
const QColor EditableBackground(0x4a, 0x55, 0x62);
const QColor GoodColour(0x8f, 0xd0, 0x8f);
const QColor BadColour(0xe0, 0x70, 0x70);
const QColor AmberColour(0xe0, 0xb0, 0x50);

// The description is appended only when it is non-empty, so the text never ends in a bare
// separator.
QString identityText(const BusModule &module)
{
    QString text = QStringLiteral("%1 · %2 · hardware %3 · firmware %4")
                           .arg(module.type, module.modification, module.hardwareVersion, module.firmwareVersion);
    if (!module.description.isEmpty())
        text += QStringLiteral(" · ") + module.description;
    return text;
}

QString udidText(const BusModule &module)
{
    // A udid equal to a default cUDID gives no detail text; any other udid is shown as
    // space-separated hex bytes.
    if (module.udid == cUDID())
        return QString();
    return QStringLiteral("UDID %1").arg(QString::fromLatin1(module.udid.toByteArray().toHex(' ')));
}

QString accessText(const PropertyInfo &info)
{
    // Records get their own wording because they are written field by field and are never edited
    // in their own row.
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
    // Reached only for an access value that the switch does not list.
    return QString();
}

bool isEditable(const PropertyInfo &info)
{
    // A record is written field by field: its own row only shows it.
    return info.isWritable() && info.type != PropertyInfo::Record;
}

// Besides what the module measures (the catalogue's live values), relays and
// status bytes change without a write from here (a process switches relays):
// they are polled too. Flags, modes, texts and byte blocks are set by someone
// and are read once.
bool changesByItself(const PropertyInfo &info)
{
    return info.type == PropertyInfo::Relays || info.type == PropertyInfo::Status;
}

QString numberText(double value, const QString &unit)
{
    // Six significant digits in 'g' form: 0.000123456789 gives "0.000123457" and 1234567 gives
    // "1.23457e+06".
    const QString number = QString::number(value, 'g', 6);
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

// "below 1 K" / "above 4.5 K": which bound \a value passed, for a tooltip.
QString boundPassed(const ValueDescription &description, double value, ValueQuality quality)
{
    // Alarm quality is checked against the alarm bounds, and any other quality against the warning
    // bounds. The low bound is tested first, so with warningLow 1 and unit K a value of 0.5 gives
    // "below 1 K". A value inside both bounds gives empty text.
    const bool alarm = quality == ValueQuality::Alarm;
    const std::optional<double> low = alarm ? description.alarmLow : description.warningLow;
    const std::optional<double> high = alarm ? description.alarmHigh : description.warningHigh;
    if (low && value < *low)
        return QObject::tr("below %1").arg(numberText(*low, description.unit));
    if (high && value > *high)
        return QObject::tr("above %1").arg(numberText(*high, description.unit));
    return QString();
}

QColor qualityColour(ValueQuality quality)
{
    switch (quality) {
    case ValueQuality::Alarm:
        return PlotChart::AlarmColour;
    case ValueQuality::Warning:
        return PlotChart::WarningColour;
    case ValueQuality::Valid:
    // Valid and Invalid both give an invalid QColor, which callers take to mean the palette's text
    // colour.
    case ValueQuality::Invalid:
        break;
    }
    return QColor();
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
    // Unlike udidText, the hex here has no separators. An unknown name gives an invalid QVariant,
    // and valueText turns that into empty text.
    if (name == QLatin1String("udid"))
        return QString::fromLatin1(module.udid.toByteArray().toHex());
    return QVariant();
}

} // namespace

ModuleView::ModuleView(const BusModule &module, const QList<PropertyInfo> &properties, QWidget *parent)
    : QWidget(parent)
    , m_module(module)
    , m_properties(properties)
    , m_state(new ElidedLabel(this))
    , m_splitter(new QSplitter(Qt::Vertical, this))
    , m_table(new QTableWidget(0, 7, this))
    // It has just answered the scan.
    , m_lastAnswer(QDateTime::currentDateTime())
{
    setObjectName(QStringLiteral("module-%1").arg(module.address));
    bool plotted = false;
    bool ownValues = false;
    // Builds the name-to-position index and sorts each readable property into one of two kinds.
    // Live ones are polled as a set. Ones that are not live are polled by name only when they
    // stand alone (group equals name, so not a field of a record) and change by themselves.
    for (int i = 0; i < m_properties.size(); ++i) {
        const PropertyInfo &info = m_properties.at(i);
        m_index.insert(info.name, i);
        // Stays false only when every property is in the identity group, which is the case the
        // notice below explains.
        ownValues = ownValues || info.group != IdentityGroup;
        if (info.isReadable() && info.live)
            m_pollsLive = true;
        else if (info.isReadable() && info.group == info.name && changesByItself(info))
            m_polledNames.append(info.name);
        plotted = plotted || isPlotted(info);
        // Only the first Relays property drives the two switch buttons.
        if (info.type == PropertyInfo::Relays && m_relaysName.isEmpty())
            m_relaysName = info.name;
    }

    auto *layout = new QVBoxLayout(this);
    auto *title = new ElidedLabel(tr("Address %1 — %2").arg(module.address).arg(kindName()), this);
    title->setObjectName(QStringLiteral("moduleTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *identity = new ElidedLabel(identityText(module), this);
    identity->setObjectName(QStringLiteral("moduleIdentity"));
    identity->setDetail(udidText(module));
    m_state->setObjectName(QStringLiteral("moduleState"));
    auto *header = new QHBoxLayout;
    header->addWidget(title, 1);
    header->addWidget(m_state, 1);
    layout->addLayout(header);
    layout->addWidget(identity);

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
        // The number of switches is fixed at two; setRelaySwitch and showRelays keep to the same
        // range.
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
                // Marking the value pending stops showValue from overwriting the buttons and row
                // with an older reading until showWriteResult clears it.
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

    m_splitter->setObjectName(QStringLiteral("moduleSplitter"));
    m_splitter->setChildrenCollapsible(false);
    if (plotted) {
        m_plot = new PlotView(tr("%1, module %2").arg(kindName()).arg(module.address), m_splitter);
        m_plot->setObjectName(QStringLiteral("plot-%1").arg(module.address));
        m_splitter->addWidget(m_plot);
    }

    m_table->setObjectName(QStringLiteral("values-%1").arg(module.address));
    // Labels follow the column enum order. The moveSection calls below change only the visual
    // order, so code keeps addressing cells by logical column.
    m_table->setHorizontalHeaderLabels({tr("Property"), tr("Reading (edit to write)"), tr("Write"), tr("Access"),
                                        tr("Record"), tr("Label"), tr("Unit")});
    // The label after the name, the unit after the reading.
    m_table->horizontalHeader()->moveSection(LabelColumn, NameColumn + 1);
    // The visual index is looked up here because the first move may have shifted where ValueColumn
    // appears.
    m_table->horizontalHeader()->moveSection(UnitColumn, m_table->horizontalHeader()->visualIndex(ValueColumn) + 1);
    m_table->horizontalHeader()->setSectionResizeMode(LabelColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(UnitColumn, QHeaderView::ResizeToContents);
    // Label and unit stay hidden until a description arrives, and describeRows shows them.
    m_table->setColumnHidden(LabelColumn, true);
    m_table->setColumnHidden(UnitColumn, true);
    m_table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ValueColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ResultColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(AccessColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(GroupColumn, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed);
    // The cells are filled with m_updating set, and itemChanged is connected only afterwards, so
    // building the table never reaches cellEdited as if it were a user edit.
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
    // Identity rows get their values now, since they are never polled.
    for (const PropertyInfo &info : std::as_const(m_properties)) {
        if (info.group == IdentityGroup)
            setText(info.name, valueText(info.name, identityValue(module, info.name)));
    }
    m_updating = false;
    connect(m_table, &QTableWidget::itemChanged, this, &ModuleView::cellEdited);
    // Room for the header and three rows, so the splitter cannot squeeze the table to nothing.
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height() + 3 * m_table->verticalHeader()->defaultSectionSize());
    m_splitter->addWidget(m_table);
    if (m_plot) {
        // The charts first, about two thirds of the height: the table scrolls.
        m_splitter->setStretchFactor(0, 3);
        m_splitter->setStretchFactor(1, 2);
        m_splitter->setSizes({640, 360});
    }
    layout->addWidget(m_splitter, 1);
    // Fills the state label before any poll, e.g. "0 polls".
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

// Returns null for a name that is not among the properties, and every caller checks for that. The
// pointer points into m_properties.
const PropertyInfo *ModuleView::property(const QString &name) const
{
    const auto it = m_index.constFind(name);
    return it == m_index.constEnd() ? nullptr : &m_properties.at(*it);
}

QString ModuleView::labelOf(const QString &field) const
{
    // Without a description the label is empty rather than whatever an empty description would
    // return.
    return m_description.isEmpty() ? QString() : m_description.value(address(), field, m_module.kind).label;
}

QString ModuleView::unitOf(const QString &field) const
{
    return m_description.isEmpty() ? QString() : m_description.value(address(), field, m_module.kind).unit;
}

bool ModuleView::isPlotted(const PropertyInfo &info) const
{
    // Only live, readable single floats and float lists are plotted; FloatPair values are shown in
    // the table only.
    return info.live && info.isReadable() && (info.type == PropertyInfo::Float || info.type == PropertyInfo::FloatList);
}

// Clearing the described set makes every curve, including ones not plotted yet, pick up the new
// labels and bounds.
void ModuleView::setDescription(const UnitDescription &description)
{
    m_description = description;
    m_describedCurves.clear();
    describeRows();
    if (m_plot) {
        for (const QString &field : m_plot->curveNames())
            describeCurve(field);
    }
    // What is shown already, in the new format and quality.
    for (auto it = m_lastValues.cbegin(); it != m_lastValues.cend(); ++it)
        showValue(it.key(), it.value());
}

// Fills the label, unit and bounds tooltip of every row from the description; the columns are
// shown only when a description is present.
void ModuleView::describeRows()
{
    const bool described = !m_description.isEmpty();
    m_table->setColumnHidden(LabelColumn, !described);
    m_table->setColumnHidden(UnitColumn, !described);
    // The previous flag is restored rather than cleared, because this can run inside another
    // section that already set it.
    const bool updating = m_updating;
    m_updating = true;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const ValueDescription value = m_description.value(address(), it.key(), m_module.kind);
        m_table->item(it.value(), LabelColumn)->setText(described ? value.label : QString());
        m_table->item(it.value(), UnitColumn)->setText(described ? value.unit : QString());
        QStringList bounds;
        // A missing side reads "any": with only rangeHigh 10 and unit V the tooltip says "writes
        // from any to 10 V".
        if (value.hasRange())
            bounds.append(tr("writes from %1 to %2").arg(value.rangeLow ? numberText(*value.rangeLow, value.unit) : tr("any"),
                                                         value.rangeHigh ? numberText(*value.rangeHigh, value.unit)
                                                                         : tr("any")));
        if (value.hasWarning())
            bounds.append(tr("warning outside %1 to %2")
                                  .arg(value.warningLow ? numberText(*value.warningLow, value.unit) : tr("any"),
                                       value.warningHigh ? numberText(*value.warningHigh, value.unit) : tr("any")));
        if (value.hasAlarm())
            bounds.append(tr("alarm outside %1 to %2")
                                  .arg(value.alarmLow ? numberText(*value.alarmLow, value.unit) : tr("any"),
                                       value.alarmHigh ? numberText(*value.alarmHigh, value.unit) : tr("any")));
        m_table->item(it.value(), LabelColumn)->setToolTip(bounds.join(QLatin1String("; ")));
    }
    m_updating = updating;
}

void ModuleView::describeCurve(const QString &field)
{
    // The field is marked even without a plot, so updateValues does not try to describe it again
    // on every poll.
    m_describedCurves.insert(field);
    if (!m_plot)
        return;
    const ValueDescription value = m_description.value(address(), field, m_module.kind);
    PlotView::CurveInfo info;
    info.label = value.label;
    // An element that has only its list's label is told apart by its index: "Heater [2]".
    const qsizetype bracket = field.indexOf(QLatin1Char('['));
    // bracket > 0 needs a name before the '[': with "heater[2]" and "heater" both labelled
    // "Heater", the curve is named "Heater [2]".
    if (bracket > 0 && !value.label.isEmpty()
        && m_description.value(address(), field.left(bracket), m_module.kind).label == value.label)
        info.label = QStringLiteral("%1 %2").arg(value.label, field.mid(bracket));
    info.unit = value.unit;
    const QString name = info.label.isEmpty() ? field : info.label;
    // Each set bound becomes a plot line with text such as "warning below 1 K (Heater)"; an unset
    // side adds nothing.
    const auto bound = [&](const std::optional<double> &at, bool alarm, const char *side) {
        if (!at)
            return;
        const QString kind = alarm ? tr("alarm") : tr("warning");
        info.bounds.append({*at, alarm, tr("%1 %2 %3 (%4)").arg(kind, tr(side), numberText(*at, value.unit), name)});
    };
    bound(value.warningLow, false, QT_TR_NOOP("below"));
    bound(value.warningHigh, false, QT_TR_NOOP("above"));
    bound(value.alarmLow, true, QT_TR_NOOP("below"));
    bound(value.alarmHigh, true, QT_TR_NOOP("above"));
    QStringList detail;
    if (!value.unit.isEmpty())
        detail.append(tr("in %1").arg(value.unit));
    // The detail drops the " (name)" suffix, giving for example "in K; warning below 1 K".
    for (const PlotChart::Bound &b : std::as_const(info.bounds))
        detail.append(b.text.section(QLatin1String(" ("), 0, 0));
    info.detail = detail.join(QLatin1String("; "));
    m_plot->setCurveInfo(field, info);
}

ValueQuality ModuleView::worstQuality() const
{
    // Alarm ends the search at once, and Invalid counts the same as Valid.
    ValueQuality worst = ValueQuality::Valid;
    for (const ValueQuality quality : m_qualities) {
        if (quality == ValueQuality::Alarm)
            return quality;
        if (quality == ValueQuality::Warning)
            worst = quality;
    }
    return worst;
}

QString ModuleView::boundsText() const
{
    const ValueQuality worst = worstQuality();
    if (worst == ValueQuality::Valid)
        return QString();
    QStringList names;
    // Lists, in property order, every property whose quality equals the worst one found.
    for (const PropertyInfo &info : m_properties) {
        if (m_qualities.value(info.name, ValueQuality::Valid) == worst)
            names.append(m_description.value(address(), info.name, m_module.kind).displayName());
    }
    return QStringLiteral("%1: %2").arg(qualityName(worst), names.join(QLatin1String(", ")));
}

// Stores the row's quality and shows it as bold text, a colour and a tooltip listing the bounds
// passed; rows that are not in the table are ignored.
void ModuleView::showQuality(const QString &name, const QVariant &value, ValueQuality quality)
{
    const int row = m_rows.value(name, -1);
    if (row < 0)
        return;
    m_qualities.insert(name, quality);
    QTableWidgetItem *item = m_table->item(row, ValueColumn);
    const bool updating = m_updating;
    m_updating = true;
    // Each change of an item is a change of the table's model: only what differs.
    QFont font = item->font();
    if (font.bold() != (quality == ValueQuality::Warning || quality == ValueQuality::Alarm)) {
        font.setBold(!font.bold());
        item->setFont(font);
    }
    // While the view is stale the quality is stored but not painted; setStale repaints it from
    // m_qualities once answers return.
    if (!m_stale) {
        const QColor colour = qualityColour(quality);
        const QColor wanted = colour.isValid() ? colour : palette().color(QPalette::Text);
        // A new item has no foreground brush, so the NoBrush test makes the first call set the
        // colour even when it already matches.
        if (item->foreground().color() != wanted || item->foreground().style() == Qt::NoBrush)
            item->setForeground(wanted);
        QString tip = (item->flags() & Qt::ItemIsEditable) ? tr("Edit to write this value to the module") : QString();
        if (colour.isValid()) {
            const ValueDescription described = m_description.value(address(), name, m_module.kind);
            QStringList passed;
            // Each element of a list is checked on its own: [0.5, 2] with warningLow 1 K gives
            // "0.5 K is below 1 K".
            const QVariantList numbers = value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
            for (const QVariant &number : numbers) {
                const QString text = boundPassed(described, number.toDouble(), quality);
                if (!text.isEmpty())
                    passed.append(tr("%1 is %2").arg(numberText(number.toDouble(), described.unit), text));
            }
            tip = tr("%1: %2").arg(qualityName(quality), passed.join(QLatin1String(", ")));
        }
        if (item->toolTip() != tip)
            item->setToolTip(tip);
    }
    m_updating = updating;
}

// Lists what to read once rather than poll: readable, non-identity properties that are neither
// live nor polled by name, gathered by group. A group whose record is readable and not live is
// read as the whole record; otherwise its qualifying fields are listed one by one.
QStringList ModuleView::constantReads() const
{
    QStringList reads;
    QStringList groups;
    const auto polled = [this](const PropertyInfo &info) { return info.live || m_polledNames.contains(info.name); };
    for (const PropertyInfo &info : m_properties) {
        // Groups are collected without duplicates and in the order they are first met.
        if (info.group != IdentityGroup && info.isReadable() && !polled(info) && !groups.contains(info.group))
            groups.append(info.group);
    }
    for (const QString &group : std::as_const(groups)) {
        const PropertyInfo *record = property(group);
        if (record && record->type == PropertyInfo::Record && record->isReadable() && !record->live) {
            reads.append(group);
            continue;
        }
        for (const PropertyInfo &info : m_properties) {
            if (info.group == group && info.isReadable() && !polled(info) && info.type != PropertyInfo::Record)
                reads.append(info.name);
        }
    }
    return reads;
}

QString ModuleView::readBackAfterWrite(const QString &name) const
{
    // Gives the readable record that holds the written property if there is one, else the property
    // itself if readable, else empty text for nothing to read.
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
    // Each row gets seven items, so later item() lookups on any column of it never return null.
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *name = new QTableWidgetItem(info.name);
    // The name is also stored in UserRole, and rows are looked up by that, not by the shown text.
    name->setData(Qt::UserRole, info.name);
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
    for (int column : {LabelColumn, UnitColumn}) {
        auto *cell = new QTableWidgetItem;
        cell->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(row, column, cell);
    }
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

// Puts the reading text into a row unless it is unchanged or the user is typing in that very cell.
void ModuleView::setText(const QString &name, const QString &text)
{
    const int row = m_rows.value(name, -1);
    if (row < 0)
        return;
    QTableWidgetItem *item = m_table->item(row, ValueColumn);
    // Skipping equal text avoids a model change, and keeps a refused entry on screen until a
    // different reading arrives.
    if (item->text() == text)
        return;
    // A reading arriving while the user types into it would replace the typed text.
    if (m_table->currentItem() == item && isEditing())
        return;
    const bool updating = m_updating;
    m_updating = true;
    item->setText(text);
    m_updating = updating;
    // The module's reading replaced what was refused: that complaint is over.
    if (m_refused.remove(name))
        setResult(row, QString(), QColor());
}

void ModuleView::setResult(int row, const QString &text, const QColor &colour)
{
    QTableWidgetItem *item = m_table->item(row, ResultColumn);
    const bool updating = m_updating;
    m_updating = true;
    item->setText(text);
    // An invalid colour resets to the palette's text colour rather than leaving the last result
    // colour.
    item->setForeground(colour.isValid() ? colour : palette().color(QPalette::Text));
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
    // The lab's format (or the catalogue's) for numbers, once a unit is described.
    if (info && !m_description.isEmpty()
        && (info->type == PropertyInfo::Float || info->type == PropertyInfo::FloatPair
            || info->type == PropertyInfo::FloatList))
        return m_description.value(address(), name, m_module.kind).formatValue(value);
    // Everything else, and floats before a description arrives, use the plain ValueText format.
    return ValueText::format(value);
}

void ModuleView::showValue(const QString &name, const QVariant &value)
{
    const PropertyInfo *info = property(name);
    if (!info || !value.isValid())
        return;
    // A record's value is a map of its fields, and each field is shown through its own row; the
    // record's own row keeps its placeholder.
    if (info->type == PropertyInfo::Record) {
        const QVariantMap fields = value.toMap();
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            showValue(it.key(), it.value());
    }
    // A value being written shows what was sent until the module answers;
    // a record is shown by its fields.
    if (m_pending.contains(name) || info->type == PropertyInfo::Record)
        return;
    // Kept so that setDescription can re-show it later with the new format and quality.
    m_lastValues.insert(name, value);
    setText(name, valueText(name, value));
    showQuality(name, value, m_description.quality(address(), name, m_module.kind, value, true));
    if (name == m_relaysName)
        showRelays(value);
}

void ModuleView::showRelays(const QVariant &value)
{
    const QVariantList relays = value.toList();
    // Only the first two entries are used; a shorter list leaves the other button as it was.
    for (int relay = 0; relay < 2 && relay < relays.size(); ++relay)
        setRelaySwitch(relay, relays.at(relay).toBool());
}

QList<ModuleView::Sample> ModuleView::updateValues(const QList<BusSession::ValueUpdate> &updates,
                                                   qint64 msecsSinceEpoch, bool linkUp)
{
    // Plot points use seconds since the epoch as their x value.
    const double seconds = double(msecsSinceEpoch) / 1000.0;
    QList<Sample> samples;
    bool answered = false;
    for (const BusSession::ValueUpdate &update : updates) {
        // A value the module did not answer leaves its row, the plot and the samples unchanged.
        if (!update.answered)
            continue;
        answered = true;
        showValue(update.name, update.value);
        const PropertyInfo *info = property(update.name);
        if (!info || !isPlotted(*info))
            continue;
        // The log keeps the value whole, whatever the display format.
        if (info->type == PropertyInfo::Float) {
            samples.append({update.name, update.value.toDouble(), ValueText::format(update.value)});
        } else {
            // A list becomes one sample per element named by index: "heater" with [1.0, 2.5] gives
            // heater[0] and heater[1].
            const QVariantList list = update.value.toList();
            for (int i = 0; i < list.size(); ++i)
                samples.append({QStringLiteral("%1[%2]").arg(update.name).arg(i), list.at(i).toDouble(),
                                ValueText::format(list.at(i))});
        }
    }
    ++m_polls;
    // Each value asked counts: a poll that came back with some of its values
    // missing was not answered in full.
    if (linkUp) {
        const auto missing = std::count_if(updates.cbegin(), updates.cend(),
                                           [](const BusSession::ValueUpdate &update) { return !update.answered; });
        m_answers.add(msecsSinceEpoch, quint64(updates.size()), quint64(missing));
    }
    // m_unanswered counts polls with no answered value at all, so a partly answered poll still
    // refreshes the last answer time.
    if (!answered)
        ++m_unanswered;
    else
        m_lastAnswer = QDateTime::currentDateTime();
    // setStale already calls showState, so the state is shown exactly once either way.
    if (m_stale != !answered)
        setStale(!answered);
    else
        showState();
    if (m_plot && answered) {
        for (const Sample &sample : std::as_const(samples)) {
            m_plot->addPoint(sample.field, seconds, sample.value);
            if (!m_describedCurves.contains(sample.field))
                describeCurve(sample.field);
        }
        m_plot->refresh();
    } else if (m_plot) {
        // A poll with no answer breaks the curves instead of joining across the silence.
        m_plot->markGap();
    }
    return samples;
}

void ModuleView::confirmPresent()
{
    // Marks the module present outside a poll and clears staleness without counting a poll.
    m_lastAnswer = QDateTime::currentDateTime();
    setStale(false);
}

QString ModuleView::lastAnswerText() const
{
    return m_lastAnswer.isValid() ? tr("last answer %1").arg(m_lastAnswer.toString(QStringLiteral("HH:mm:ss")))
                                  : tr("no answer yet");
}

QString ModuleView::answerText(qint64 msecsSinceEpoch) const
{
    // A negative share, which showState also treats as nothing to show, counts as answering, and
    // so does a full share; 0.875 gives "answering 87 %", rounded down.
    const double share = answerShare(msecsSinceEpoch);
    if (share < 0.0 || share >= 1.0)
        return tr("answering");
    if (share <= 0.0)
        return tr("not answering");
    return tr("answering %1 %").arg(int(std::floor(share * 100.0)));
}

void ModuleView::refreshState()
{
    showState();
}

void ModuleView::showState()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // E.g. "12 polls, 2 unanswered · 83 % answered in the last minute", led by "Stale: last answer
    // …" while stale.
    QString state = m_polls == 1 ? tr("1 poll") : tr("%1 polls").arg(m_polls);
    if (m_unanswered > 0)
        state += tr(", %1 unanswered").arg(m_unanswered);
    const double share = answerShare(now);
    if (share >= 0.0)
        state += tr(" · %1 % answered in the last minute").arg(int(std::floor(share * 100.0)));
    if (m_stale)
        state = tr("Stale: %1 · ").arg(lastAnswerText()) + state;
    m_state->setText(state);
    // Amber while stale, red when some recent polls went unanswered, and the label's default
    // colour otherwise.
    m_state->setColour(m_stale ? AmberColour : (share >= 0.0 && share < 1.0) ? BadColour : QColor());
}

void ModuleView::setStale(bool stale)
{
    m_stale = stale;
    const bool updating = m_updating;
    m_updating = true;
    // Repaints every value cell except record rows: italic and grey with the last answer time
    // while stale, or the stored quality colour again when current.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QTableWidgetItem *item = m_table->item(row, ValueColumn);
        const QString name = m_table->item(row, NameColumn)->data(Qt::UserRole).toString();
        const PropertyInfo *info = property(name);
        if (info && info->type == PropertyInfo::Record)
            continue;
        QFont font = item->font();
        font.setItalic(stale);
        item->setFont(font);
        const QColor quality = qualityColour(m_qualities.value(name, ValueQuality::Valid));
        item->setForeground(stale ? StaleColour : quality.isValid() ? quality : palette().color(QPalette::Text));
        item->setToolTip(stale ? tr("Not current: %1").arg(lastAnswerText())
                               : (item->flags() & Qt::ItemIsEditable) ? tr("Edit to write this value to the module")
                                                                      : QString());
    }
    m_updating = updating;
    showState();
}

void ModuleView::cellEdited(QTableWidgetItem *item)
{
    // m_updating marks changes made by this class; only user edits of the reading column go on.
    if (m_updating || item->column() != ValueColumn)
        return;
    const QString name = m_table->item(item->row(), NameColumn)->data(Qt::UserRole).toString();
    const PropertyInfo *info = property(name);
    if (!info)
        return;
    QString text = item->text();
    // The status byte is shown with its bits: what counts is the number before them.
    if (info->type == PropertyInfo::Status)
        text = text.section(QLatin1Char(':'), 0, 0);
    QVariant value;
    // Parsing follows the property's type; the bad text stays in the cell and is marked refused.
    if (!ValueText::parse(text, info->type, &value)) {
        // Nothing is sent; the typed text stays to be fixed, until the module's reading replaces it.
        showWriteResult(name, tr("not a valid %1").arg(PropertyInfo::typeName(info->type)), false);
        m_refused.insert(name);
        return;
    }
    QString why;
    // The description's range is checked before anything is sent, so an out-of-range value never
    // reaches the bus.
    if (!m_description.accepts(address(), name, m_module.kind, value, &why)) {
        // Outside the lab's range: said here, and the module is never asked.
        showWriteResult(name, why, false);
        m_refused.insert(name);
        return;
    }
    m_refused.remove(name);
    // The typed text is kept pending, so showValue does not overwrite it with a reading until the
    // write's result arrives.
    m_pending.insert(name, item->text());
    setResult(item->row(), tr("sent…"), QColor());
    emit writeRequested(address(), name, value);
}

void ModuleView::showWriteResult(const QString &name, const QString &result, bool acknowledged)
{
    // Ending the pending state lets the next reading replace what was sent, whether or not the
    // module acknowledged it.
    m_pending.remove(name);
    const int row = m_rows.value(name, -1);
    if (row >= 0) {
        setResult(row, result, acknowledged ? GoodColour : BadColour);
        m_table->item(row, ResultColumn)->setToolTip(result);
    }
}

void ModuleView::setRelaySwitch(int relay, bool on)
{
    // Ignored when the module has no relays property (no buttons were made) or the index is
    // outside the two switches.
    if (relay < 0 || relay > 1 || !m_relaySwitches[relay])
        return;
    QPushButton *button = m_relaySwitches[relay];
    button->setChecked(on);
    button->setText(tr("Relay %1: %2").arg(relay).arg(on ? tr("ON") : tr("off")));
}
