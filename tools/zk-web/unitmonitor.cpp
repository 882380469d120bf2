/*
 * Keeps, for one unit, the latest state of each module a BusSession reports. The constructor wires
 * the session's signals to the handlers, start opens the link and replays the modules the session
 * already knows, and each module found gets its own poll subscription. Each poll's updates are
 * split into elements, floats are rounded to their shortest text, and each element is rated
 * against the description, recorded in the history store and kept per module by name. The module
 * map keyed by bus address is the state every handler looks up, and handlers ignore addresses not
 * in it. Polls surface as valuesChanged; link, module, answering and recycle changes surface as
 * unitChanged.
 */
#include "unitmonitor.h"

#include "historystore.h"
#include "valuetext.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMonitor, "zk.web.unit", QtWarningMsg)

namespace {

// How many of a module's last polls its answer share is taken over.
constexpr int ShareWindow = 60;

// A list value is taken apart into its elements, as descriptions name them.
void takeApart(const QString &name, const QVariant &value, QList<QPair<QString, QVariant>> *out)
{
    // A list becomes one element per entry under "name[i]": "channelValue0" holding [1, 2] yields
    // "channelValue0[0]" and "channelValue0[1]".
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        for (qsizetype i = 0; i < list.size(); ++i)
            out->append({QStringLiteral("%1[%2]").arg(name).arg(i), list.at(i)});
        return;
    }
    // A map's fields are added under their own keys, without the value's name in front.
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap fields = value.toMap();
        for (auto field = fields.cbegin(); field != fields.cend(); ++field)
            out->append({field.key(), field.value()});
        return;
    }
    // Anything that is neither a list nor a map is kept whole under its own name.
    out->append({name, value});
}

// A module's 32-bit float travels as a double: 0.85 arrives as
// 0.8500000238. Taken as the shortest text that reads back to the same
// float, it is 0.85 on the page, in the API, the metrics and the history.
QVariant plainNumber(const QVariant &value)
{
    // Only floating values are reformatted; integers, bools and text pass through as they came.
    if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float)
        return value;
    bool ok = false;
    const double shortest = ValueText::format(value).toDouble(&ok);
    // If the formatted text does not read back as a number, the value as received is kept.
    return ok ? QVariant(shortest) : value;
}

} // namespace

// The share is answered polls over polls in the window: 45 answered of the last 60 gives 0.75. An
// empty window gives 0 rather than dividing by zero.
double UnitMonitor::Module::answerShare() const
{
    if (recent.isEmpty())
        return 0.0;
    return double(recent.count(true)) / double(recent.size());
}

UnitMonitor::UnitMonitor(const Settings &settings, const UnitDescription &description, HistoryStore *history,
                         QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_description(description)
    , m_history(history)
    , m_session(std::make_unique<BusSession>())
{
    BusSession *session = m_session.get();
    // The handlers are connected here, so they are in place before start opens the session.
    connect(session, &BusSession::stateChanged, this, &UnitMonitor::onStateChanged);
    connect(session, &BusSession::moduleFound, this, &UnitMonitor::onModuleFound);
    connect(session, &BusSession::valuesPolled, this, &UnitMonitor::onValuesPolled);
    connect(session, &BusSession::recycleChanged, this, &UnitMonitor::onRecycleChanged);
    connect(session, &BusSession::moduleStateChanged, this, &UnitMonitor::onModuleStateChanged);
    // Statistics are only cached for the getter; no signal of this class is emitted for them.
    connect(session, &BusSession::statisticsChanged, this,
            [this](const BusSession::Statistics &statistics) { m_statistics = statistics; });
    // The session checks writes against the described ranges too.
    m_session->setDescription(m_description);
}

// The session is closed explicitly before the unique_ptr destroys it.
UnitMonitor::~UnitMonitor()
{
    // The session's signals already queued to us are dropped with us.
    m_session->close();
}

bool UnitMonitor::start(QString *error)
{
    if (!m_session->open(m_settings.link, error))
        return false;
    // State and reason are read directly, because the handler only sees later changes.
    m_state = m_session->state();
    m_reason = m_session->stateReason();
    // Modules the session knows at open are replayed through the handler. A repeat of a known
    // module is harmless: the handler then only refreshes its info.
    for (const BusModule &module : m_session->modules())
        onModuleFound(module);
    return true;
}

QString UnitMonitor::title() const
{
    // Falls back to the configured id when the description names no unit.
    return m_description.unitName().isEmpty() ? m_settings.id : m_description.unitName();
}

const UnitMonitor::Module *UnitMonitor::module(int address) const
{
    const auto found = m_modules.find(address);
    // The pointer stays valid until that address is erased, which happens only when another kind
    // of module appears there.
    return found == m_modules.end() ? nullptr : &found->second;
}

ValueDescription UnitMonitor::describe(int address, const QString &name) const
{
    const Module *found = module(address);
    // With no module at the address, the description is asked as for ModuleKind::Common.
    return m_description.value(address, name, found ? found->info.kind : ModuleKind::Common);
}

std::optional<double> UnitMonitor::number(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::SChar:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

void UnitMonitor::onStateChanged(BusSession::State state, const QString &reason)
{
    m_state = state;
    m_reason = reason;
    qCDebug(lcMonitor) << m_settings.id << "link" << state << reason;
    emit unitChanged();
}

void UnitMonitor::onModuleFound(const BusModule &found)
{
    auto existing = m_modules.find(found.address);
    if (existing != m_modules.end()) {
        // The kind is compared before info is overwritten, since the overwrite replaces it.
        const bool sameKind = existing->second.info.kind == found.kind;
        existing->second.info = found;
        // The same kind keeps its subscription, values and answer history; only the info is
        // refreshed.
        if (sameKind)
            return;
        // Another module now answers at this address: start it afresh.
        m_session->unsubscribe(existing->second.subscription);
        // After the erase, control falls through and the module is built anew, so the old kind's
        // values are dropped.
        m_modules.erase(existing);
    }
    Module module;
    module.info = found;
    // Whether it answers is the session's word (a few unanswered questions
    // in a row, not one lost poll), from the scan that found it on.
    const BusSession::ModuleHealth health = m_session->moduleHealth(found.address);
    module.answering = health.state == BusSession::Answering;
    // Without a valid time from the session, the module counts as answering, or not, from now.
    module.answeringSince = health.since.isValid() ? health.since.toMSecsSinceEpoch()
                                                   : QDateTime::currentMSecsSinceEpoch();
    // The entry must exist before subscribe, which stores the subscription through operator[].
    m_modules.emplace(found.address, module);
    subscribe(found);
    emit unitChanged();
}

void UnitMonitor::subscribe(const BusModule &module)
{
    // No names: the module's live values, as the library picks them.
    m_modules[module.address].subscription = m_session->subscribe(module.address, {}, m_settings.pollMs);
}

void UnitMonitor::onValuesPolled(const QList<BusSession::ValueUpdate> &updates)
{
    if (updates.isEmpty())
        return;
    // The first update's address stands for the whole list.
    const int address = updates.constFirst().address;
    const auto found = m_modules.find(address);
    // Updates for an address no longer in the map, such as one erased on a kind change, are
    // dropped.
    if (found == m_modules.end())
        return;
    Module &module = found->second;

    bool anyAnswered = false; // for the share of answered polls
    QList<QPair<QString, QVariant>> elements;
    for (const BusSession::ValueUpdate &update : updates) {
        elements.clear();
        if (update.answered) {
            anyAnswered = true;
            takeApart(update.name, update.value, &elements);
        } else {
            // An unanswered list: each element it had is unanswered now.
            const QString prefix = update.name + QLatin1Char('[');
            // With "channelValue0[0]" to "[2]" known, an unanswered "channelValue0" marks all
            // three elements.
            for (const Value &known : std::as_const(module.values)) {
                if (known.name.startsWith(prefix))
                    elements.append({known.name, QVariant()});
            }
            // With no known element, as for a scalar or a list never answered, the name itself is
            // marked.
            if (elements.isEmpty())
                elements.append({update.name, QVariant()});
        }
        for (const auto &element : std::as_const(elements)) {
            Value value;
            value.name = element.first;
            value.value = plainNumber(element.second);
            // An answered update whose element is an invalid variant still counts as unanswered.
            value.answered = update.answered && element.second.isValid();
            value.time = update.msecsSinceEpoch;
            // Quality comes from the description's bounds for this element's name and the module's
            // kind.
            value.quality = m_description.value(address, value.name, module.info.kind).quality(value.value, value.answered);
            const std::optional<double> numeric = number(value.value);
            // Text is shown but not recorded; an unanswered poll is recorded as a gap.
            if (m_history && (numeric || !value.answered))
                m_history->append(m_settings.id, address, value.name, value.time, numeric, int(value.quality));
            // A search by name keeps values in the order first polled and replaces a known one in
            // place.
            auto slot = std::find_if(module.values.begin(), module.values.end(),
                                     [&value](const Value &known) { return known.name == value.name; });
            if (slot == module.values.end())
                module.values.append(value);
            else
                *slot = value;
        }
    }

    // lastPoll is taken from the first update's timestamp.
    module.lastPoll = updates.constFirst().msecsSinceEpoch;
    // One entry per poll, counted as answered if any of its updates was; the oldest is dropped
    // past ShareWindow.
    module.recent.append(anyAnswered);
    if (module.recent.size() > ShareWindow)
        module.recent.removeFirst();
    emit valuesChanged(address);
}

void UnitMonitor::onModuleStateChanged(int address, BusSession::ModuleState state, const QDateTime &since)
{
    const auto found = m_modules.find(address);
    if (found == m_modules.end())
        return;
    Module &module = found->second;
    const bool answering = state == BusSession::Answering;
    // An unchanged state neither resets answeringSince nor emits, so that time marks the last
    // flip.
    if (module.answering == answering)
        return;
    module.answering = answering;
    module.answeringSince = since.isValid() ? since.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    emit unitChanged();
}

void UnitMonitor::onRecycleChanged(int address, const BusSession::RecycleStatus &status)
{
    const auto found = m_modules.find(address);
    if (found == m_modules.end())
        return;
    // Every status report is stored and announced; the status is not compared with the one before.
    found->second.recycle = status;
    emit unitChanged();
}
