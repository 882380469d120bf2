#include "tempdriverm1.h"

#include "zkdrivertypes.h"

#include "pointtabletransfer.h"
#include "propertycatalogue.h"
#include "propertyregistration.h"

#include "zkvaluecodec.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>

Q_LOGGING_CATEGORY(lcTempM1, "zk.drivers.tempm1", QtWarningMsg)

namespace {

constexpr quint8 Value0Read = 17;
constexpr quint8 Value2Write = 20;
constexpr quint8 Value3Read = 21;
constexpr quint8 ConstantsRead = 26;
constexpr quint8 ConstantsWrite = 27;
constexpr quint8 TablesRead = 40;
constexpr quint8 TablesWrite = 41;
constexpr quint8 RelaysRead = 42;
constexpr quint8 RelaysWrite = 43;
constexpr quint8 SwitcherRead = 44;
constexpr quint8 SwitcherWrite = 45;
constexpr quint8 SettingsRead = 46;
constexpr quint8 SettingsWrite = 47;

constexpr int ValueAttempts = 1;
constexpr int BlockAttempts = 5;
constexpr int TableReadAttempts = 10;
constexpr int TableWriteAttempts = 5;

constexpr int FloatSize = int(sizeof(float));
constexpr int SettingsSize = TempDriverM1::ChannelCount * ChannelSetting::WireSize;
constexpr int ConstantsSize = TempDriverM1::ChannelCount * int(sizeof(ChannelConstants));

using Settings = std::array<ChannelSetting, TempDriverM1::ChannelCount>;
using Constants = std::array<ChannelConstants, TempDriverM1::ChannelCount>;

float floatAt(const QByteArray &bytes, int offset)
{
    return ZkValueCodec<float>::decode(bytes.mid(offset, FloatSize));
}

QByteArray settingsPayload(const ChannelSetting *settings)
{
    QByteArray payload;
    payload.reserve(SettingsSize);
    for (int channel = 0; channel < TempDriverM1::ChannelCount; ++channel)
        payload.append(ZkValueCodec<ChannelSetting>::encode(settings[channel]));
    return payload;
}

QByteArray constantsPayload(const ChannelConstants *constants)
{
    return QByteArray(reinterpret_cast<const char *>(constants), ConstantsSize);
}

QByteArray value2Payload(uint8_t channel, float value)
{
    return QByteArray(1, char(channel)) + ZkValueCodec<float>::encode(value);
}

// The catalogue's exchanges go on from one answer to the next instead of
// waiting. A step ends with done(ok, why) exactly once; why tells since when
// a module is known not to answer. A step whose driver was deleted meanwhile
// only passes the failure on.
using StepDone = std::function<void(bool ok, const QString &why)>;
using Step = std::function<void(StepDone done)>;

// Runs \a step until it succeeds, at most \a attempts times. A module known
// not to answer ends it at once, and so does the deletion of \a owner.
void repeat(const QPointer<QObject> &owner, const Step &step, int attempts, StepDone done)
{
    step([owner, step, attempts, done = std::move(done)](bool ok, const QString &why) {
        if (ok || attempts <= 1 || !owner || !why.isEmpty()) {
            done(ok, why);
            return;
        }
        repeat(owner, step, attempts - 1, done);
    });
}

// Runs stepFor(index) to stepFor(count - 1) one after the other and stops at
// the first that fails; \a done gets its index, or -1 when all succeeded.
void inTurn(const QPointer<QObject> &owner, const std::function<Step(int)> &stepFor, int index, int count,
            std::function<void(int failed, const QString &why)> done)
{
    if (index >= count) {
        done(-1, QString());
        return;
    }
    stepFor(index)([owner, stepFor, index, count, done = std::move(done)](bool ok, const QString &why) {
        if (!ok || !owner) {
            done(index, why);
            return;
        }
        inTurn(owner, stepFor, index + 1, count, done);
    });
}

PropertyError outcome(bool ok)
{
    return ok ? PropertyError::None : PropertyError::NoAnswer;
}

} // namespace

TempDriverM1::TempDriverM1(QObject *parent)
    : CommonDriver(parent)
    , m_relays(addProperty<DriverProperty<cRelaysStatus>>("relays", RelaysRead, RelaysWrite))
    , m_switcherMode(addProperty<DriverProperty<cmd::enum_ZK5TDM1_SwitcherMode>>(
              "switcherMode", SwitcherRead, SwitcherWrite))
    , m_value3Transfer(addTransfer(Value3Read, NO_COMMAND))
    // Both codes 20: the module's reply to a write is kept as the reply.
    , m_value2Transfer(addTransfer(Value2Write, Value2Write))
    , m_value0Transfer(addTransfer(Value0Read, NO_COMMAND))
    , m_settingsTransfer(addTransfer(SettingsRead, SettingsWrite))
    , m_constantsTransfer(addTransfer(ConstantsRead, ConstantsWrite))
    , m_tableTransfer(addTransfer(TablesRead, TablesWrite))
{
    ZkDriverTypes::registerAll();

    // The channel data has no typed properties: its catalogue entries are
    // made here, one per value the accessors above serve. The tables stay
    // out (400 points, moved with readTablesSync() and writeTablesSync()).
    using Entry = PropertyCatalogue::Entry;
    using Done = Entry::Done;
    using Access = PropertyInfo::Access;
    const auto entry = [](const char *name, const char *group, PropertyInfo::Type type, Access access,
                          const DriverProperty_p *codes) {
        Entry e;
        e.name = QString::fromLatin1(name);
        e.group = QString::fromLatin1(group);
        e.type = type;
        e.access = access;
        e.codes = codes;
        return e;
    };
    const QPointer<QObject> owner(this);
    PropertyCatalogue &list = catalogue();

    // The exchanges the entries are made of, as the synchronous ones do
    // them: a read takes only a reply of the right size, a block goes with
    // its own tries.
    const auto readStep = [this](DriverProperty_p *transfer, const QByteArray &payload, int tries,
                                 std::function<bool(TempDriverM1 *, const QByteArray &)> store) -> Step {
        return [this, transfer, payload, tries, store](StepDone done) {
            const QPointer<TempDriverM1> self(this);
            PointTableTransfer::freshReadAsync(
                    transfer, payload, tries,
                    [self, store, done](bool answered, const QByteArray &reply, const QString &why) {
                        if (!self || !answered) {
                            done(false, why);
                            return;
                        }
                        done(store(self, reply), QString());
                    });
        };
    };
    const auto writeStep = [](DriverProperty_p *transfer, const QByteArray &payload) -> Step {
        return [transfer, payload](StepDone done) {
            transfer->sendAsync(transfer->setterCode(), payload, BlockAttempts, std::move(done));
        };
    };

    // Values 0 and 3: all four channels in one read.
    const auto channelValues = [&](const char *name, DriverProperty_p *transfer, float *values) {
        Entry e = entry(name, "", PropertyInfo::FloatList, PropertyInfo::Read, transfer);
        // The measured values, polled by default: this module has no data record.
        e.live = true;
        const Step read = readStep(transfer, QByteArray(1, char(AllChannels)), ValueAttempts,
                                   [values](TempDriverM1 *driver, const QByteArray &reply) {
                                       return driver->storeValues(reply, values, AllChannels);
                                   });
        e.fetchAsync = [owner, read](int attempts, Done done) {
            repeat(owner, read, attempts, [done](bool ok, const QString &why) { done(outcome(ok), why); });
        };
        e.value = [values] { return PropertyValue::fromFloatList(values, ChannelCount); };
        list.add(std::move(e));
    };
    channelValues("channelValue0", m_value0Transfer, m_channelValue0);
    channelValues("channelValue3", m_value3Transfer, m_channelValue3);

    // Value 2: written channel by channel, never reported.
    {
        Entry e = entry("channelValue2", "", PropertyInfo::FloatList, PropertyInfo::Write, m_value2Transfer);
        e.value = [this] {
            return m_channelValue2Sent ? PropertyValue::fromFloatList(m_channelValue2, ChannelCount) : QVariant();
        };
        e.writeAsync = [this, owner](const QVariant &value, int attempts, Done done) {
            std::array<float, ChannelCount> values{};
            QString why;
            if (!PropertyValue::toFloatList(value, ChannelCount, values.data(), &why)) {
                done(PropertyError::BadValue, why);
                return;
            }
            const auto stepFor = [this, owner, values, attempts](int channel) -> Step {
                const Step write = [this, channel, value = values[size_t(channel)]](StepDone done) {
                    const QPointer<TempDriverM1> self(this);
                    m_value2Transfer->sendAsync(
                            Value2Write, value2Payload(uint8_t(channel), value), ValueAttempts,
                            [self, channel, value, done](bool answered, const QString &why) {
                                if (answered && self)
                                    self->storeValue2(uint8_t(channel), value);
                                done(answered, why);
                            });
                };
                return [owner, write, attempts](StepDone done) { repeat(owner, write, attempts, std::move(done)); };
            };
            inTurn(owner, stepFor, 0, ChannelCount, [done](int failed, const QString &why) {
                if (failed < 0) {
                    done(PropertyError::None, QString());
                    return;
                }
                const QString channel = QStringLiteral("channel %1").arg(failed);
                // A module known not to answer says since when, and the channel.
                done(PropertyError::NoAnswer,
                     why.isEmpty() ? channel : QStringLiteral("%1 (%2)").arg(why, channel));
            });
        };
        list.add(std::move(e));
    }

    // Settings and constants: the module moves all four channels at once, so
    // a field is written by reading the block, changing the field, sending
    // the block back; the other channels keep what the module had. A block
    // the module did not take leaves the driver's copy as it was.
    const Step readSettings = readStep(m_settingsTransfer, QByteArray(), BlockAttempts,
                                       [](TempDriverM1 *driver, const QByteArray &reply) {
                                           return driver->storeSettings(reply);
                                       });
    const auto sendSettings = [this, owner, writeStep](int attempts, const Settings &settings, Done done) {
        Settings before;
        std::copy(m_channelSettings, m_channelSettings + ChannelCount, before.begin());
        std::copy(settings.begin(), settings.end(), m_channelSettings);
        const QPointer<TempDriverM1> self(this);
        repeat(owner, writeStep(m_settingsTransfer, settingsPayload(settings.data())), attempts,
               [self, before, done](bool ok, const QString &why) {
                   if (!ok && self)
                       std::copy(before.begin(), before.end(), self->m_channelSettings);
                   done(outcome(ok), why);
               });
    };
    const auto fetchSettings = [owner, readSettings](int attempts, Done done) {
        repeat(owner, readSettings, attempts, [done](bool ok, const QString &why) { done(outcome(ok), why); });
    };
    const auto settingsMap = [this] {
        QVariantMap map;
        for (int channel = 0; channel < ChannelCount; ++channel) {
            map.insert(QStringLiteral("channelSettingFlag%1").arg(channel), m_channelSettings[channel].flag);
            map.insert(QStringLiteral("channelSettingValue%1").arg(channel),
                       double(m_channelSettings[channel].value));
        }
        return QVariant(map);
    };
    {
        Entry e = entry("channelSettings", "channelSettings", PropertyInfo::Record, PropertyInfo::ReadWrite,
                        m_settingsTransfer);
        e.fetchAsync = fetchSettings;
        e.value = settingsMap;
        e.writeAsync = [settingsMap, sendSettings](const QVariant &value, int attempts, Done done) {
            const QVariantMap fields = value.toMap();
            if (value.typeId() != QMetaType::QVariantMap || fields.keys() != settingsMap().toMap().keys()) {
                done(PropertyError::BadValue,
                     QStringLiteral("a map of channelSettingFlag0..3 and channelSettingValue0..3 expected"));
                return;
            }
            Settings settings;
            for (int channel = 0; channel < ChannelCount; ++channel) {
                const QString flag = QStringLiteral("channelSettingFlag%1").arg(channel);
                const QString setPoint = QStringLiteral("channelSettingValue%1").arg(channel);
                QString fieldWhy;
                ChannelSetting &setting = settings[size_t(channel)];
                if (!PropertyValue::toBool(fields.value(flag), &setting.flag, &fieldWhy)
                    || !PropertyValue::toFloat(fields.value(setPoint), &setting.value, &fieldWhy)) {
                    done(PropertyError::BadValue, QStringLiteral("channel %1: %2").arg(channel).arg(fieldWhy));
                    return;
                }
            }
            sendSettings(attempts, settings, std::move(done));
        };
        list.add(std::move(e));
    }
    for (int channel = 0; channel < ChannelCount; ++channel) {
        for (const bool flagPart : {true, false}) {
            const QByteArray name = (flagPart ? QByteArray("channelSettingFlag") : QByteArray("channelSettingValue"))
                    + QByteArray::number(channel);
            Entry e = entry(name.constData(), "channelSettings",
                            flagPart ? PropertyInfo::Bool : PropertyInfo::Float, PropertyInfo::ReadWrite,
                            m_settingsTransfer);
            e.fetchAsync = fetchSettings;
            e.value = [this, channel, flagPart] {
                const ChannelSetting &setting = m_channelSettings[channel];
                return flagPart ? QVariant(setting.flag) : QVariant(double(setting.value));
            };
            e.writeAsync = [this, owner, channel, flagPart, readSettings, sendSettings](
                                   const QVariant &value, int attempts, Done done) {
                bool flag = false;
                float setPoint = 0.0f;
                QString why;
                if (flagPart ? !PropertyValue::toBool(value, &flag, &why) : !PropertyValue::toFloat(value, &setPoint, &why)) {
                    done(PropertyError::BadValue, why);
                    return;
                }
                const QPointer<TempDriverM1> self(this);
                repeat(owner, readSettings, attempts,
                       [self, channel, flagPart, flag, setPoint, attempts, sendSettings, done](bool ok,
                                                                                              const QString &why) {
                           if (!ok || !self) {
                               done(PropertyError::NoAnswer, why);
                               return;
                           }
                           Settings settings;
                           std::copy(self->m_channelSettings, self->m_channelSettings + ChannelCount,
                                     settings.begin());
                           if (flagPart)
                               settings[size_t(channel)].flag = flag;
                           else
                               settings[size_t(channel)].value = setPoint;
                           sendSettings(attempts, settings, done);
                       });
            };
            list.add(std::move(e));
        }
    }

    const Step readConstants = readStep(m_constantsTransfer, QByteArray(), BlockAttempts,
                                        [](TempDriverM1 *driver, const QByteArray &reply) {
                                            return driver->storeConstants(reply);
                                        });
    const auto sendConstants = [this, owner, writeStep](int attempts, const Constants &constants, Done done) {
        Constants before;
        std::copy(m_channelConstants, m_channelConstants + ChannelCount, before.begin());
        std::copy(constants.begin(), constants.end(), m_channelConstants);
        const QPointer<TempDriverM1> self(this);
        repeat(owner, writeStep(m_constantsTransfer, constantsPayload(constants.data())), attempts,
               [self, before, done](bool ok, const QString &why) {
                   if (!ok && self)
                       std::copy(before.begin(), before.end(), self->m_channelConstants);
                   done(outcome(ok), why);
               });
    };
    const auto fetchConstants = [owner, readConstants](int attempts, Done done) {
        repeat(owner, readConstants, attempts, [done](bool ok, const QString &why) { done(outcome(ok), why); });
    };
    const auto constantsOf = [](const ChannelConstants &c) {
        const float values[] = {c.value0, c.value1, c.value2, c.value3};
        return PropertyValue::fromFloatList(values, 4);
    };
    const auto toConstants = [](const QVariant &value, ChannelConstants *c, QString *why) {
        float values[4] = {};
        if (!PropertyValue::toFloatList(value, 4, values, why))
            return false;
        *c = ChannelConstants{values[0], values[1], values[2], values[3]};
        return true;
    };
    const auto constantsName = [](int channel) { return QStringLiteral("channelConstants%1").arg(channel); };
    {
        Entry e = entry("channelConstants", "channelConstants", PropertyInfo::Record, PropertyInfo::ReadWrite,
                        m_constantsTransfer);
        e.fetchAsync = fetchConstants;
        e.value = [this, constantsOf, constantsName] {
            QVariantMap map;
            for (int channel = 0; channel < ChannelCount; ++channel)
                map.insert(constantsName(channel), constantsOf(m_channelConstants[channel]));
            return QVariant(map);
        };
        e.writeAsync = [toConstants, sendConstants, constantsName](const QVariant &value, int attempts, Done done) {
            const QVariantMap fields = value.toMap();
            if (value.typeId() != QMetaType::QVariantMap || fields.size() != ChannelCount) {
                done(PropertyError::BadValue, QStringLiteral("a map of channelConstants0..3 expected"));
                return;
            }
            Constants constants;
            for (int channel = 0; channel < ChannelCount; ++channel) {
                QString fieldWhy;
                if (!fields.contains(constantsName(channel))
                    || !toConstants(fields.value(constantsName(channel)), &constants[size_t(channel)], &fieldWhy)) {
                    done(PropertyError::BadValue,
                         QStringLiteral("field \"%1\": %2")
                                 .arg(constantsName(channel), fieldWhy.isEmpty() ? QStringLiteral("missing") : fieldWhy));
                    return;
                }
            }
            sendConstants(attempts, constants, std::move(done));
        };
        list.add(std::move(e));
    }
    for (int channel = 0; channel < ChannelCount; ++channel) {
        Entry e = entry(constantsName(channel).toLatin1().constData(), "channelConstants",
                        PropertyInfo::FloatList, PropertyInfo::ReadWrite, m_constantsTransfer);
        e.fetchAsync = fetchConstants;
        e.value = [this, channel, constantsOf] { return constantsOf(m_channelConstants[channel]); };
        e.writeAsync = [this, owner, channel, toConstants, readConstants, sendConstants](
                               const QVariant &value, int attempts, Done done) {
            ChannelConstants changed;
            QString why;
            if (!toConstants(value, &changed, &why)) {
                done(PropertyError::BadValue, why);
                return;
            }
            const QPointer<TempDriverM1> self(this);
            repeat(owner, readConstants, attempts,
                   [self, channel, changed, attempts, sendConstants, done](bool ok, const QString &why) {
                       if (!ok || !self) {
                           done(PropertyError::NoAnswer, why);
                           return;
                       }
                       Constants constants;
                       std::copy(self->m_channelConstants, self->m_channelConstants + ChannelCount,
                                 constants.begin());
                       constants[size_t(channel)] = changed;
                       sendConstants(attempts, constants, done);
                   });
        };
        list.add(std::move(e));
    }
}

TempDriverM1::~TempDriverM1() = default;

float TempDriverM1::channelValue0(uint8_t channel) const
{
    return isChannel(channel) ? m_channelValue0[channel] : 0.0f;
}

float TempDriverM1::channelValue3(uint8_t channel) const
{
    return isChannel(channel) ? m_channelValue3[channel] : 0.0f;
}

ChannelSetting TempDriverM1::channelSetting(uint8_t channel) const
{
    return isChannel(channel) ? m_channelSettings[channel] : ChannelSetting();
}

void TempDriverM1::setChannelSetting(int channel, const ChannelSetting &setting)
{
    if (isChannel(channel))
        m_channelSettings[channel] = setting;
}

ChannelConstants TempDriverM1::channelConstants(uint8_t channel) const
{
    return isChannel(channel) ? m_channelConstants[channel] : ChannelConstants();
}

void TempDriverM1::setChannelConstants(uint8_t channel, const ChannelConstants &constants)
{
    if (isChannel(channel))
        m_channelConstants[channel] = constants;
}

pair_t<float> TempDriverM1::tablePoint(uint8_t channel, uint8_t index) const
{
    if (!isChannel(channel) || index >= TablePoints)
        return {};
    return m_tables[channel][index];
}

void TempDriverM1::setTablePoint(uint8_t channel, uint8_t index, const pair_t<float> &point)
{
    if (isChannel(channel) && index < TablePoints)
        m_tables[channel][index] = point;
}

pair_t<float> *TempDriverM1::channelTable(uint8_t channel)
{
    return isChannel(channel) ? m_tables[channel] : nullptr;
}

void TempDriverM1::setChannelTable(uint8_t channel, const pair_t<float> *points)
{
    if (!points)
        return;
    for (int index = 0; index < TablePoints; ++index)
        setTablePoint(channel, uint8_t(index), points[index]);
}

bool TempDriverM1::readValues(DriverProperty_p *transfer, float *values, uint8_t channel)
{
    if (channel != AllChannels && !isChannel(channel))
        return false;
    bool ok = false;
    const QByteArray reply = PointTableTransfer::freshRead(transfer, QByteArray(1, char(channel)), ValueAttempts, &ok);
    return ok && storeValues(reply, values, channel);
}

bool TempDriverM1::storeValues(const QByteArray &reply, float *values, uint8_t channel)
{
    const bool all = channel == AllChannels;
    const int expected = all ? ChannelCount * FloatSize : FloatSize;
    if (reply.size() != expected) {
        qCDebug(lcTempM1) << "value reply of" << reply.size() << "bytes, expected" << expected;
        return false;
    }
    if (all) {
        for (int i = 0; i < ChannelCount; ++i)
            values[i] = floatAt(reply, i * FloatSize);
    } else {
        values[channel] = floatAt(reply, 0);
    }
    return true;
}

bool TempDriverM1::storeSettings(const QByteArray &reply)
{
    if (reply.size() != SettingsSize)
        return false;
    for (int i = 0; i < ChannelCount; ++i) {
        m_channelSettings[i] = ZkValueCodec<ChannelSetting>::decode(
                reply.mid(i * ChannelSetting::WireSize, ChannelSetting::WireSize));
    }
    return true;
}

bool TempDriverM1::storeConstants(const QByteArray &reply)
{
    if (reply.size() != ConstantsSize)
        return false;
    std::memcpy(static_cast<void *>(m_channelConstants), reply.constData(), ConstantsSize);
    return true;
}

void TempDriverM1::storeValue2(uint8_t channel, float value)
{
    for (int i = 0; i < ChannelCount; ++i) {
        if (channel == AllChannels || channel == i)
            m_channelValue2[i] = value;
    }
    m_channelValue2Sent = true;
}

bool TempDriverM1::readChannelValue0Sync()
{
    return readValues(m_value0Transfer, m_channelValue0, AllChannels);
}

bool TempDriverM1::readChannelValue0Sync(uint8_t channel)
{
    // 0xFF is the wire's "all channels", not a channel a caller may name here.
    return isChannel(channel) && readValues(m_value0Transfer, m_channelValue0, channel);
}

bool TempDriverM1::readChannelValue3Sync()
{
    return readValues(m_value3Transfer, m_channelValue3, AllChannels);
}

bool TempDriverM1::readChannelValue3Sync(uint8_t channel)
{
    return isChannel(channel) && readValues(m_value3Transfer, m_channelValue3, channel);
}

bool TempDriverM1::setChannelValue2Sync(uint8_t channel, float value)
{
    if (!isChannel(channel) && channel != AllChannels)
        return false;
    bool ok = false;
    // The driver is still there after an answered exchange: the answer proves it.
    m_value2Transfer->sendSync(Value2Write, value2Payload(channel, value), &ok, ValueAttempts);
    if (ok)
        storeValue2(channel, value);
    return ok;
}

bool TempDriverM1::setChannelValue2Sync(float value)
{
    return setChannelValue2Sync(AllChannels, value);
}

bool TempDriverM1::readChannelSettingsSync()
{
    bool ok = false;
    const QByteArray reply =
            PointTableTransfer::freshRead(m_settingsTransfer, QByteArray(), BlockAttempts, &ok);
    return ok && storeSettings(reply);
}

bool TempDriverM1::writeChannelSettingsSync()
{
    bool ok = false;
    m_settingsTransfer->sendSync(SettingsWrite, settingsPayload(m_channelSettings), &ok, BlockAttempts);
    return ok;
}

bool TempDriverM1::readChannelConstantsSync()
{
    bool ok = false;
    const QByteArray reply =
            PointTableTransfer::freshRead(m_constantsTransfer, QByteArray(), BlockAttempts, &ok);
    return ok && storeConstants(reply);
}

bool TempDriverM1::writeChannelConstantsSync()
{
    bool ok = false;
    m_constantsTransfer->sendSync(ConstantsWrite, constantsPayload(m_channelConstants), &ok, BlockAttempts);
    return ok;
}

bool TempDriverM1::readTablesSync()
{
    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (!PointTableTransfer::read(m_tableTransfer, QByteArray(1, char(channel)),
                                      m_tables[channel], TablePoints, TableReadAttempts))
            return false;
    }
    return true;
}

bool TempDriverM1::writeTablesSync()
{
    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (!PointTableTransfer::write(m_tableTransfer, QByteArray(1, char(channel)),
                                       m_tables[channel], TablePoints, TableWriteAttempts))
            return false;
    }
    return true;
}
