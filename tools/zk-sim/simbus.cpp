/*
 * Keeps the simulated modules in a map by bus address and turns one request into a BusReply. It
 * finds the module and combines the module's fault settings with the bus-wide ones. It draws the
 * fault decisions from the seeded generator, then lets the module answer. describe and commandName
 * give log text for any address, with or without a module.
 */
#include "simbus.h"

SimBus::SimBus(quint32 seed)
    : m_random(seed)
{
}

bool SimBus::addModule(quint8 address, const ModuleKind *kind)
{
    if (m_modules.contains(address))
        return false;
    m_modules.insert(address, SimModule(address, kind));
    return true;
}

SimModule *SimBus::module(quint8 address)
{
    auto it = m_modules.find(address);
    return it == m_modules.end() ? nullptr : &it.value();
}

BusReply SimBus::request(quint8 address, quint8 command, const QByteArray &payload)
{
    BusReply reply;
    SimModule *target = module(address);
    // With no module at the address, the default reply goes back and no numbers are drawn.
    if (!target)
        return reply;
    reply.module = target;

    const FaultProfile faults = target->faults().overriding(m_faults);
    // Always draw the same numbers per request, so that one fault setting does not
    // shift the decisions of another between runs with the same seed.
    const double lossDraw = m_random.generateDouble();
    const double misaddressDraw = m_random.generateDouble();
    const double corruptDraw = m_random.generateDouble();

    reply.dropAfter = faults.dropAfter.value_or(0);
    // True only when the module itself sets drop-after, not when the count comes from the bus-wide
    // faults.
    reply.dropCountsModule = target->faults().dropAfter.has_value();
    // Loss is settled before the module sees the request, so a lost write leaves the module's
    // state unchanged.
    if (lossDraw < faults.loss.value_or(0.0)) {
        reply.outcome = BusReply::Lost;
        return reply;
    }
    const std::optional<QByteArray> answer = target->handle(command, payload);
    // A command code the module's kind does not know is reported as such, with no delay or split
    // decided.
    if (!answer) {
        reply.outcome = BusReply::UnknownCommand;
        return reply;
    }
    reply.outcome = BusReply::Answered;
    reply.payload = *answer;
    reply.delayMs = faults.delayMs.value_or(0);
    reply.split = faults.split.value_or(false);
    reply.misaddress = misaddressDraw < faults.misaddress.value_or(0.0);
    reply.corrupt = corruptDraw < faults.corrupt.value_or(0.0);
    return reply;
}

QString SimBus::describe(quint8 address) const
{
    auto it = m_modules.constFind(address);
    if (it == m_modules.constEnd())
        return QStringLiteral("addr %1 (none)").arg(address);
    return QStringLiteral("addr %1 %2").arg(address).arg(it->kind().name);
}

QString SimBus::commandName(quint8 address, quint8 command) const
{
    auto it = m_modules.constFind(address);
    if (it == m_modules.constEnd())
        return QStringLiteral("command %1").arg(command);
    return it->kind().commandName(command);
}
