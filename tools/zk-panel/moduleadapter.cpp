/*
 * Builds a ModuleAdapter for each module kind by handing TableAdapter three things over the
 * driver: a list of rows, a poll function and a constants-read function. Each row names a group
 * and a value, carries a flag, and holds a reader and a writer; either of these may be empty. A
 * poll reads the records that change by themselves, and the constants read fetches the slower
 * ones. The rows then turn the driver's cached values into FieldValues and route a write by name
 * to one driver setter. create() picks the builder by ModuleKind and falls back to the common
 * adapter.
 */
#include "moduleadapter.h"

#include "commondriver.h"
#include "heaterdriverm0.h"
#include "sisbiassourcedriverm0.h"
#include "siscontrollinedriverm0.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tableadapter.h"
#include "tempdriverm0.h"
#include "tempdriverm1.h"

namespace {

using WriteResult = ModuleAdapter::WriteResult;

// One attempt per poll: a missed answer shows in the error share, and the
// next period asks again anyway.
template<typename Driver>
bool readData(Driver &driver)
{
    // The result is whatever getValueSync leaves in ok; it starts false, so a call that does not
    // set it counts as no answer.
    bool ok = false;
    driver.data()->getValueSync(&ok, 1);
    return ok;
}

// Reads a single property with one attempt, for records that the constants read fetches one by
// one.
template<typename Property>
bool readOnce(Property *property)
{
    bool ok = false;
    property->getValueSync(&ok, 1);
    return ok;
}

// Constants read for kinds whose slower records are just the eeprom constant record.
template<typename Driver>
bool readEeprom(Driver &driver)
{
    return readOnce(driver.eepromConst());
}

template<typename Driver>
bool readEepromAndAux(Driver &driver)
{
    // The && stops at the first failure: if the eeprom record is unanswered, the aux flag is not
    // asked at all and the read reports false.
    return readOnce(driver.eepromConst()) && readOnce(driver.auxFlag());
}

// Takes no rows and null poll and constants functions. It serves the Common kind and every kind
// that create() finds no builder for.
std::unique_ptr<ModuleAdapter> common(const ModuleInfo &info, zkIOInterface *link)
{
    return std::make_unique<TableAdapter<CommonDriver>>(link, info.address, QList<TableAdapter<CommonDriver>::Row>{},
                                                        nullptr, nullptr);
}

// Both SSPD kinds share their table; M1 adds a fourth data value and two
// constants, slotted in where they sit in the module's records.
template<typename D>
std::unique_ptr<ModuleAdapter> sspd(const ModuleInfo &info, zkIOInterface *link,
                                    const QList<typename TableAdapter<D>::Row> &moreData,
                                    const QList<typename TableAdapter<D>::Row> &moreEeprom)
{
    using A = TableAdapter<D>;
    QList<typename A::Row> rows{
        A::field("data", "value0", &D::dataValue0, true),
        A::field("data", "value1", &D::dataValue1, true),
        A::field("data", "value2", &D::dataValue2, true),
    };
    // For M1 this puts value3 straight after value2 and ahead of status. moreEeprom likewise lands
    // after pair3 and before the aux flag.
    rows += moreData;
    rows += {
        A::field("data", "status", &D::status),
        A::field("data", "statusBit1", &D::statusBit1),
        A::field("data", "statusBit2", &D::statusBit2),
        A::field("data", "statusBit3", &D::statusBit3),
        A::field("data", "statusBit4", &D::statusBit4),
        A::field("data", "statusBit5", &D::statusBit5),
        A::field("data", "statusBit6", &D::statusBit6),
        A::field("params", "value0", &D::paramValue0),
        A::field("params", "value1", &D::paramValue1),
        A::field("params", "value2", &D::paramValue2),
        A::field("params", "value3", &D::paramValue3),
        A::field("params", "number", &D::paramNumber),
        A::field("eeprom", "pair0", &D::eepromPair0),
        A::field("eeprom", "pair1", &D::eepromPair1),
        A::field("eeprom", "pair2", &D::eepromPair2),
        A::field("eeprom", "pair3", &D::eepromPair3),
    };
    rows += moreEeprom;
    rows += A::field("aux", "flag", &D::auxFlag);
    // Constants are read in three steps (params, the eeprom constant, then the aux flag), each
    // with one attempt, and the first one unanswered ends the read with false.
    return std::make_unique<A>(link, info.address, rows, readData<D>, [](D &d) {
        return readOnce(d.params()) && readOnce(d.eepromConst()) && readOnce(d.auxFlag());
    });
}

std::unique_ptr<ModuleAdapter> sspdM0(const ModuleInfo &info, zkIOInterface *link)
{
    // M0 adds no rows, so its table is exactly the shared one.
    return sspd<SspdDriverM0>(info, link, {}, {});
}

std::unique_ptr<ModuleAdapter> sspdM1(const ModuleInfo &info, zkIOInterface *link)
{
    using A = TableAdapter<SspdDriverM1>;
    using D = SspdDriverM1;
    // These rows are the only difference from M0. The poll and constants functions stay those of
    // sspd().
    return sspd<D>(info, link, {A::field("data", "value3", &D::dataValue3, true)},
                   {
                           A::field("eeprom", "pair4", &D::eepromPair4),
                           A::field("eeprom", "value0", &D::eepromValue0),
                   });
}

std::unique_ptr<ModuleAdapter> tempM0(const ModuleInfo &info, zkIOInterface *link)
{
    using A = TableAdapter<TempDriverM0>;
    using D = TempDriverM0;
    QList<A::Row> rows{
        A::field("data", "value0", &D::dataValue0, true),
        A::field("data", "value1", &D::dataValue1, true),
        A::field("data", "value2", &D::dataValue2, true),
        A::field("data", "value3", &D::dataValue3, true),
        A::field("data", "value4", &D::dataValue4, true),
        A::field("data", "value5", &D::dataValue5, true),
        A::field("data", "flag", &D::dataFlag),
        A::field("eeprom", "pair0", &D::eepromPair0),
        A::field("eeprom", "pair1", &D::eepromPair1),
        A::field("eeprom", "pair2", &D::eepromPair2),
        A::field("eeprom", "pair3", &D::eepromPair3),
        A::field("eeprom", "pair4", &D::eepromPair4),
        A::field("eeprom", "pair5", &D::eepromPair5),
    };
    // The constants read covers only the eeprom record; no params or aux flag are fetched for this
    // kind.
    return std::make_unique<A>(link, info.address, rows, readData<D>, readEeprom<D>);
}

std::unique_ptr<ModuleAdapter> tempM1(const ModuleInfo &info, zkIOInterface *link)
{
    using A = TableAdapter<TempDriverM1>;
    using D = TempDriverM1;
    // Rows are built in loops over the channels, with the channel captured by value. For i = 1 the
    // prefix is "ch1.", which gives "ch1.value0". A row's braces hold group, name, flag, reader
    // and writer, and {} leaves that part empty.
    QList<A::Row> rows;
    for (int i = 0; i < D::ChannelCount; ++i) {
        const auto channel = uint8_t(i);
        const QString prefix = QStringLiteral("ch%1.").arg(i);
        rows.append({QStringLiteral("channels"), prefix + QLatin1String("value0"), true,
                     [channel](D &d) { return QVariant(double(d.channelValue0(channel))); }, {}});
    }
    for (int i = 0; i < D::ChannelCount; ++i) {
        const auto channel = uint8_t(i);
        const QString prefix = QStringLiteral("ch%1.").arg(i);
        // value3 has a reader only. value2 below has a writer only, so it can be set but its value
        // is never read back.
        rows.append({QStringLiteral("channels"), prefix + QLatin1String("value3"), false,
                     [channel](D &d) { return QVariant(double(d.channelValue3(channel))); }, {}});
        rows.append({QStringLiteral("channels"), prefix + QLatin1String("value2"), false, {},
                     [channel](D &d, const QString &text) {
                         float value = 0;
                         // A text that does not parse as a float returns BadValue before anything
                         // is sent to the module.
                         if (!ValueText::parse(text, &value))
                             return WriteResult::BadValue;
                         return d.setChannelValue2Sync(channel, value) ? WriteResult::Acknowledged
                                                                       : WriteResult::NoAnswer;
                     }});
    }
    for (int i = 0; i < cRelaysStatus::RelayCount; ++i) {
        // The reader takes bit i of the relays' cached value. The write uses
        // ModuleAdapter::WriteAttempts tries, while the channel setters leave the retries to the
        // driver.
        rows.append({QStringLiteral("relays"), QStringLiteral("relays.relay%1").arg(i), false,
                     [i](D &d) { return QVariant(d.relays()->currentValue()[i]); },
                     [i](D &d, const QString &text) {
                         bool on = false;
                         if (!ValueText::parse(text, &on))
                             return WriteResult::BadValue;
                         // Names only this relay in the change mask: the other keeps its state.
                         const cRelaysStatus value(uint8_t(1u << i), on ? uint8_t(1u << i) : uint8_t(0));
                         bool ok = false;
                         d.relays()->setValueSync(value, &ok, ModuleAdapter::WriteAttempts);
                         return ok ? WriteResult::Acknowledged : WriteResult::NoAnswer;
                     }});
    }
    for (int i = 0; i < D::ChannelCount; ++i) {
        const auto channel = uint8_t(i);
        const QString prefix = QStringLiteral("settings%1.").arg(i);
        // The module takes the four settings in one record: change one, send all.
        auto writeSetting = [channel](bool flagPart) {
            return [channel, flagPart](D &d, const QString &text) {
                // Starts from the cached setting, so the part not being changed is sent as it
                // stands.
                ChannelSetting setting = d.channelSetting(channel);
                // flagPart chooses which part the text is parsed into. A parse failure returns
                // before the cached setting is touched.
                if (flagPart ? !ValueText::parse(text, &setting.flag) : !ValueText::parse(text, &setting.value))
                    return WriteResult::BadValue;
                // The old setting is kept so that, when the module does not acknowledge, the local
                // copy goes back to it rather than holding a value the module never took.
                const ChannelSetting before = d.channelSetting(channel);
                d.setChannelSetting(channel, setting);
                if (d.writeChannelSettingsSync())
                    return WriteResult::Acknowledged;
                d.setChannelSetting(channel, before);
                return WriteResult::NoAnswer;
            };
        };
        rows.append({QStringLiteral("settings"), prefix + QLatin1String("flag"), false,
                     [channel](D &d) { return QVariant(d.channelSetting(channel).flag); }, writeSetting(true)});
        rows.append({QStringLiteral("settings"), prefix + QLatin1String("value"), false,
                     [channel](D &d) { return QVariant(double(d.channelSetting(channel).value)); },
                     writeSetting(false)});
    }
    for (int i = 0; i < D::ChannelCount; ++i) {
        const auto channel = uint8_t(i);
        // The four constants of a channel are shown as one read-only text. Values 1.5, 0, 2 and 3
        // show as "1.5, 0, 2, 3".
        rows.append({QStringLiteral("constants"), QStringLiteral("constants%1").arg(i), false,
                     [channel](D &d) {
                         const ChannelConstants c = d.channelConstants(channel);
                         return QVariant(QStringLiteral("%1, %2, %3, %4")
                                                 .arg(c.value0)
                                                 .arg(c.value1)
                                                 .arg(c.value2)
                                                 .arg(c.value3));
                     },
                     {}});
    }
    auto poll = [](D &d) {
        bool relaysOk = false;
        // The && skips the value3 read when value0 is unanswered.
        const bool values = d.readChannelValue0Sync() && d.readChannelValue3Sync();
        // The relays are asked even when the channel reads failed, so their state stays current.
        // The poll reports true only when all three answered.
        d.relays()->getValueSync(&relaysOk, 1);
        return values && relaysOk;
    };
    return std::make_unique<A>(link, info.address, rows, poll,
                               [](D &d) { return d.readChannelSettingsSync() && d.readChannelConstantsSync(); });
}

std::unique_ptr<ModuleAdapter> heaterM0(const ModuleInfo &info, zkIOInterface *link)
{
    using A = TableAdapter<HeaterDriverM0>;
    using D = HeaterDriverM0;
    QList<A::Row> rows{
        A::field("data", "value", &D::dataValue, true),
        A::field("data", "setting0", &D::dataSetting0),
        A::field("data", "setting1", &D::dataSetting1),
        A::field("eeprom", "pair0", &D::eepromPair0),
        A::field("eeprom", "pair1", &D::eepromPair1),
        A::field("eeprom", "value0", &D::eepromValue0),
        A::field("eeprom", "value1", &D::eepromValue1),
        A::field("eeprom", "value2", &D::eepromValue2),
        A::field("eeprom", "value3", &D::eepromValue3),
    };
    // Like tempM0, this kind's constants read covers the eeprom record alone.
    return std::make_unique<A>(link, info.address, rows, readData<D>, readEeprom<D>);
}

std::unique_ptr<ModuleAdapter> sisBiasM0(const ModuleInfo &info, zkIOInterface *link)
{
    using A = TableAdapter<SisBiasSourceDriverM0>;
    using D = SisBiasSourceDriverM0;
    QList<A::Row> rows{
        A::field("data", "value0", &D::dataValue0, true),
        A::field("data", "value1", &D::dataValue1, true),
        A::field("data", "flag", &D::dataFlag),
        A::field("data", "setting", &D::dataSetting),
        A::field("eeprom", "pair0", &D::eepromPair0),
        A::field("eeprom", "pair1", &D::eepromPair1),
        A::field("eeprom", "pair2", &D::eepromPair2),
        A::field("eeprom", "pair3", &D::eepromPair3),
        A::field("eeprom", "pair4", &D::eepromPair4),
        A::field("eeprom", "pair5", &D::eepromPair5),
        A::field("eeprom", "value0", &D::eepromValue0),
        A::field("eeprom", "value1", &D::eepromValue1),
        A::field("eeprom", "value2", &D::eepromValue2),
        A::field("aux", "flag", &D::auxFlag),
    };
    // The aux flag is part of the table, so the constants read fetches it along with the eeprom
    // record.
    return std::make_unique<A>(link, info.address, rows, readData<D>, readEepromAndAux<D>);
}

std::unique_ptr<ModuleAdapter> sisControlLineM0(const ModuleInfo &info, zkIOInterface *link)
{
    using A = TableAdapter<SisControlLineDriverM0>;
    using D = SisControlLineDriverM0;
    QList<A::Row> rows{
        A::field("data", "value", &D::dataValue, true),
        A::field("data", "flag", &D::dataFlag),
        A::field("eeprom", "pair0", &D::eepromPair0),
        A::field("eeprom", "pair1", &D::eepromPair1),
        A::field("eeprom", "pair2", &D::eepromPair2),
        A::field("eeprom", "value0", &D::eepromValue0),
        A::field("aux", "flag", &D::auxFlag),
    };
    // Same poll and constants functions as the SIS bias source, over a shorter table.
    return std::make_unique<A>(link, info.address, rows, readData<D>, readEepromAndAux<D>);
}

} // namespace

std::unique_ptr<ModuleAdapter> ModuleAdapter::create(const ModuleInfo &info, zkIOInterface *link)
{
    using Factory = std::unique_ptr<ModuleAdapter> (*)(const ModuleInfo &, zkIOInterface *);
    // The table is static, so it is built once and shared by every call.
    static const struct {
        ModuleKind kind;
        Factory factory;
    } factories[] = {
        {ModuleKind::Common, common},
        {ModuleKind::SspdM0, sspdM0},
        {ModuleKind::SspdM1, sspdM1},
        {ModuleKind::TempM0, tempM0},
        {ModuleKind::TempM1, tempM1},
        {ModuleKind::HeaterM0, heaterM0},
        {ModuleKind::SisBiasM0, sisBiasM0},
        {ModuleKind::SisControlLineM0, sisControlLineM0},
    };
    // A linear search that returns on the first entry whose kind matches.
    for (const auto &entry : factories) {
        if (entry.kind == info.kind)
            return entry.factory(info, link);
    }
    // A kind with no builder still gets an adapter: the common one, with no rows of its own.
    return common(info, link);
}
