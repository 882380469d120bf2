/*
 * Drives the temperature module, model 1, whose values come per channel. Only relays and
 * switcherMode are typed properties. Everything else goes over raw transfers through synchronous
 * methods that fill member arrays: values 0 and 3, value 2, channel settings, channel constants
 * and the per-channel point tables. The constructor builds catalogue entries by hand that wrap
 * those methods with retry loops, value getters and writers. Settings and constants move as whole
 * blocks for all channels, so writing one field reads the block, changes it and sends it back. A
 * failed send puts the cached block back as it was.
 */
#include "tempdriverm1.h"

#include "zkdrivertypes.h"

#include "pointtabletransfer.h"
#include "propertycatalogue.h"
#include "propertyregistration.h"

#include "zkvaluecodec.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <cstring>

// QtWarningMsg as the default level keeps the qCDebug() messages of this category off unless the
// category is enabled.
Q_LOGGING_CATEGORY(lcTempM1, "zk.drivers.tempm1", QtWarningMsg)

namespace {

// Module command codes for the raw transfers and the two typed properties.
constexpr quint8 Value0Read = 17;
// Used as both the get and the set code of the value2 transfer.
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

// Inner attempt counts, passed down to freshRead(), sendSync() and PointTableTransfer. They
// multiply with the catalogue's own attempts: a fetch with 2 attempts runs
// readChannelSettingsSync() up to twice, each time passing BlockAttempts (5) down.
constexpr int ValueAttempts = 1;
constexpr int BlockAttempts = 5;
constexpr int TableReadAttempts = 10;
constexpr int TableWriteAttempts = 5;

// Value replies are cut into slices of this size, one float per channel.
constexpr int FloatSize = int(sizeof(float));
// Settings are sized by their encoded WireSize, since they go through ZkValueCodec.
constexpr int SettingsSize = TempDriverM1::ChannelCount * ChannelSetting::WireSize;
// Constants are sized by the in-memory struct, since they are copied raw with memcpy in both
// directions.
constexpr int ConstantsSize = TempDriverM1::ChannelCount * int(sizeof(ChannelConstants));

// Decodes the FloatSize bytes that start at offset. Channel i sits at i * FloatSize, so with
// 4-byte floats channel 2 starts at byte 8.
float floatAt(const QByteArray &bytes, int offset)
{
    return ZkValueCodec<float>::decode(bytes.mid(offset, FloatSize));
}

// Reads stay honest only if they see this exchange's reply: a frame with
// another code also ends the wait, and would leave an older reply in place.

} // namespace

// Each transfer is built from (get code, set code). Values 0 and 3 can only be read, and settings,
// constants and tables have both codes.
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
    // Registers the Zk value types before the typed properties or entries carry them.
    ZkDriverTypes::registerAll();

    // The channel data has no typed properties: its catalogue entries are
    // made here, one per value the accessors above serve. The tables stay
    // out (400 points, moved with readTablesSync() and writeTablesSync()).
    using Entry = PropertyCatalogue::Entry;
    using Access = PropertyInfo::Access;
    // Builds a catalogue entry from fixed Latin-1 names. codes points at the transfer whose codes
    // the entry reports. The fetch, value and write handlers are added by the caller.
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
    // Every exchange waits with events processed: whatever runs meanwhile may
    // delete this driver. An answered exchange proves it alive; after an
    // unanswered one, nothing of it is touched unless it still is.
    const auto tries = [this](int attempts, const std::function<bool()> &exchange) {
        // Tries up to attempts exchanges and returns true at the first success. The QPointer is
        // checked before each try. With attempts 3 and two failures, the third exchange decides
        // the result. With 0 or fewer attempts, no exchange runs and the result is false.
        const QPointer<TempDriverM1> self(this);
        for (int i = 0; i < attempts && self; ++i) {
            if (exchange())
                return true;
        }
        return false;
    };
    // The stored handlers below capture this, tries and copies of the helpers, never the
    // constructor's locals by reference. So they stay valid after the constructor returns.
    PropertyCatalogue &list = catalogue();

    // Values 0 and 3: all four channels in one read, the measured values
    // (polled by default: this module has no data record).
    const auto channelValues = [&](const char *name, DriverProperty_p *transfer, float *values,
                                   bool (TempDriverM1::*read)()) {
        // Stored entries copy read, values and tries, because the [&] capture of channelValues
        // holds only during construction.
        Entry e = entry(name, "", PropertyInfo::FloatList, PropertyInfo::Read, transfer);
        e.live = true;
        // The member pointer names the overload without parameters, which reads all channels at
        // once.
        e.fetch = [this, tries, read](int attempts) { return tries(attempts, [this, read] { return (this->*read)(); }); };
        e.value = [values] { return PropertyValue::fromFloatList(values, ChannelCount); };
        list.add(std::move(e));
    };
    // Value 0 and value 3 share one entry shape and differ only in transfer, array and read
    // method.
    channelValues("channelValue0", m_value0Transfer, m_channelValue0, &TempDriverM1::readChannelValue0Sync);
    channelValues("channelValue3", m_value3Transfer, m_channelValue3, &TempDriverM1::readChannelValue3Sync);

    // Value 2: written channel by channel, never reported.
    {
        // Until a write has been acknowledged, the value is an empty QVariant, since the module
        // never reports value 2.
        Entry e = entry("channelValue2", "", PropertyInfo::FloatList, PropertyInfo::Write, m_value2Transfer);
        e.value = [this] {
            return m_channelValue2Sent ? PropertyValue::fromFloatList(m_channelValue2, ChannelCount) : QVariant();
        };
        // Parses the list first, so a bad value costs no exchange. It then sends channel by
        // channel and stops at the first channel left unanswered. For example, if channel 2 fails,
        // channels 0 and 1 are already written and cached, and why reads "channel 2".
        e.write = [this, tries](const QVariant &value, int attempts, QString *why) {
            float values[ChannelCount] = {};
            if (!PropertyValue::toFloatList(value, ChannelCount, values, why))
                return PropertyError::BadValue;
            for (int channel = 0; channel < ChannelCount; ++channel) {
                // values is captured by reference, which holds because each exchange finishes
                // inside this call.
                if (!tries(attempts, [this, channel, &values] {
                        return setChannelValue2Sync(uint8_t(channel), values[channel]);
                    })) {
                    if (why)
                        *why = QStringLiteral("channel %1").arg(channel);
                    return PropertyError::NoAnswer;
                }
            }
            return PropertyError::None;
        };
        list.add(std::move(e));
    }

    // Settings and constants: the module moves all four channels at once, so
    // a field is written by reading the block, changing the field, sending
    // the block back; the other channels keep what the module had.
    const auto readSettings = [this, tries](int attempts) {
        return tries(attempts, [this] { return readChannelSettingsSync(); });
    };
    // writeChannelSettingsSync() sends the cached array, so the new settings are installed there
    // first and the old ones kept aside. If no try succeeds, the old settings go back, but only if
    // the driver still exists.
    const auto sendSettings = [this, tries](int attempts, const ChannelSetting *settings) {
        ChannelSetting before[ChannelCount];
        std::copy(m_channelSettings, m_channelSettings + ChannelCount, before);
        std::copy(settings, settings + ChannelCount, m_channelSettings);
        const QPointer<TempDriverM1> self(this);
        if (tries(attempts, [this] { return writeChannelSettingsSync(); }))
            return PropertyError::None;
        if (self)
            std::copy(before, before + ChannelCount, m_channelSettings);
        return PropertyError::NoAnswer;
    };
    // Yields one flag key and one value key per channel, so four channels give eight keys. The set
    // point is widened to double.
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
        // The record entry reads and writes all channel settings as one map.
        Entry e = entry("channelSettings", "channelSettings", PropertyInfo::Record, PropertyInfo::ReadWrite,
                        m_settingsTransfer);
        e.fetch = readSettings;
        e.value = settingsMap;
        e.write = [settingsMap, sendSettings](const QVariant &value, int attempts, QString *why) {
            const QVariantMap fields = value.toMap();
            // QVariantMap keys come back sorted, so this comparison needs the exact key set of
            // settingsMap whatever the order of insertion. A missing or extra key, or a value that
            // is not a map, is rejected before any exchange.
            if (value.typeId() != QMetaType::QVariantMap || fields.keys() != settingsMap().toMap().keys()) {
                if (why)
                    *why = QStringLiteral("a map of channelSettingFlag0..3 and channelSettingValue0..3 expected");
                return PropertyError::BadValue;
            }
            ChannelSetting settings[ChannelCount];
            for (int channel = 0; channel < ChannelCount; ++channel) {
                const QString flag = QStringLiteral("channelSettingFlag%1").arg(channel);
                const QString setPoint = QStringLiteral("channelSettingValue%1").arg(channel);
                QString fieldWhy;
                // fieldWhy collects the reason from toBool() or toFloat(), and the message
                // prefixes it with the channel.
                if (!PropertyValue::toBool(fields.value(flag), &settings[channel].flag, &fieldWhy)
                    || !PropertyValue::toFloat(fields.value(setPoint), &settings[channel].value, &fieldWhy)) {
                    if (why)
                        *why = QStringLiteral("channel %1: %2").arg(channel).arg(fieldWhy);
                    return PropertyError::BadValue;
                }
            }
            return sendSettings(attempts, settings);
        };
        list.add(std::move(e));
    }
    // Adds one flag entry and one value entry per channel, all in the channelSettings group.
    // fromLatin1 copies the name inside entry(), so the temporary QByteArray is safe.
    for (int channel = 0; channel < ChannelCount; ++channel) {
        for (const bool flagPart : {true, false}) {
            const QByteArray name = (flagPart ? QByteArray("channelSettingFlag") : QByteArray("channelSettingValue"))
                    + QByteArray::number(channel);
            Entry e = entry(name.constData(), "channelSettings",
                            flagPart ? PropertyInfo::Bool : PropertyInfo::Float, PropertyInfo::ReadWrite,
                            m_settingsTransfer);
            e.fetch = readSettings;
            // Serves the cached settings as last read or written, without an exchange.
            e.value = [this, channel, flagPart] {
                const ChannelSetting &setting = m_channelSettings[channel];
                return flagPart ? QVariant(setting.flag) : QVariant(double(setting.value));
            };
            // Parses before any exchange. It then reads the block fresh so other channels keep the
            // module's values, and changes one field in a copy. For example, writing 25 to
            // channelSettingValue1 reads all settings, sets settings[1].value to 25 and sends the
            // whole block. If the read fails, the result is NoAnswer and nothing is sent.
            e.write = [this, channel, flagPart, readSettings, sendSettings](const QVariant &value, int attempts,
                                                                         QString *why) {
                bool flag = false;
                float setPoint = 0.0f;
                if (flagPart ? !PropertyValue::toBool(value, &flag, why) : !PropertyValue::toFloat(value, &setPoint, why))
                    return PropertyError::BadValue;
                if (!readSettings(attempts))
                    return PropertyError::NoAnswer;
                ChannelSetting settings[ChannelCount];
                std::copy(m_channelSettings, m_channelSettings + ChannelCount, settings);
                if (flagPart)
                    settings[channel].flag = flag;
                else
                    settings[channel].value = setPoint;
                return sendSettings(attempts, settings);
            };
            list.add(std::move(e));
        }
    }

    // Each try rereads the whole constants block into the cache, but only when the size matches.
    const auto readConstants = [this, tries](int attempts) {
        return tries(attempts, [this] { return readChannelConstantsSync(); });
    };
    // Same swap and restore as sendSettings, because writeChannelConstantsSync() sends the cached
    // array.
    const auto sendConstants = [this, tries](int attempts, const ChannelConstants *constants) {
        ChannelConstants before[ChannelCount];
        std::copy(m_channelConstants, m_channelConstants + ChannelCount, before);
        std::copy(constants, constants + ChannelCount, m_channelConstants);
        const QPointer<TempDriverM1> self(this);
        if (tries(attempts, [this] { return writeChannelConstantsSync(); }))
            return PropertyError::None;
        if (self)
            std::copy(before, before + ChannelCount, m_channelConstants);
        return PropertyError::NoAnswer;
    };
    // A channel's constants appear as a list of exactly four floats, value0 to value3.
    const auto constantsOf = [](const ChannelConstants &c) {
        const float values[] = {c.value0, c.value1, c.value2, c.value3};
        return PropertyValue::fromFloatList(values, 4);
    };
    // A list that toFloatList() cannot turn into four floats is rejected, and *c is left
    // untouched.
    const auto toConstants = [](const QVariant &value, ChannelConstants *c, QString *why) {
        float values[4] = {};
        if (!PropertyValue::toFloatList(value, 4, values, why))
            return false;
        *c = ChannelConstants{values[0], values[1], values[2], values[3]};
        return true;
    };
    const auto constantsName = [](int channel) { return QStringLiteral("channelConstants%1").arg(channel); };
    {
        // The record entry is a map of channelConstants0 onwards, one four-float list per channel.
        Entry e = entry("channelConstants", "channelConstants", PropertyInfo::Record, PropertyInfo::ReadWrite,
                        m_constantsTransfer);
        e.fetch = readConstants;
        e.value = [this, constantsOf, constantsName] {
            QVariantMap map;
            for (int channel = 0; channel < ChannelCount; ++channel)
                map.insert(constantsName(channel), constantsOf(m_channelConstants[channel]));
            return QVariant(map);
        };
        e.write = [toConstants, sendConstants, constantsName](const QVariant &value, int attempts, QString *why) {
            const QVariantMap fields = value.toMap();
            // The size check alone lets a misnamed key through, so each expected key is also
            // looked up. For example, four keys with one misspelt gives "field
            // "channelConstants3": missing", because fieldWhy stays empty when contains() fails.
            if (value.typeId() != QMetaType::QVariantMap || fields.size() != ChannelCount) {
                if (why)
                    *why = QStringLiteral("a map of channelConstants0..3 expected");
                return PropertyError::BadValue;
            }
            ChannelConstants constants[ChannelCount];
            for (int channel = 0; channel < ChannelCount; ++channel) {
                QString fieldWhy;
                if (!fields.contains(constantsName(channel))
                    || !toConstants(fields.value(constantsName(channel)), &constants[channel], &fieldWhy)) {
                    if (why)
                        *why = QStringLiteral("field \"%1\": %2")
                                       .arg(constantsName(channel),
                                            fieldWhy.isEmpty() ? QStringLiteral("missing") : fieldWhy);
                    return PropertyError::BadValue;
                }
            }
            return sendConstants(attempts, constants);
        };
        list.add(std::move(e));
    }
    // One four-float entry per channel. The Latin-1 temporary lives until entry() has copied it.
    for (int channel = 0; channel < ChannelCount; ++channel) {
        Entry e = entry(constantsName(channel).toLatin1().constData(), "channelConstants",
                        PropertyInfo::FloatList, PropertyInfo::ReadWrite, m_constantsTransfer);
        e.fetch = readConstants;
        e.value = [this, channel, constantsOf] { return constantsOf(m_channelConstants[channel]); };
        // Read-modify-write: the block is reread so the other channels keep the module's
        // constants, then only this channel's constants are replaced and the block is sent.
        e.write = [this, channel, toConstants, readConstants, sendConstants](const QVariant &value, int attempts,
                                                                          QString *why) {
            ChannelConstants changed;
            if (!toConstants(value, &changed, why))
                return PropertyError::BadValue;
            if (!readConstants(attempts))
                return PropertyError::NoAnswer;
            ChannelConstants constants[ChannelCount];
            std::copy(m_channelConstants, m_channelConstants + ChannelCount, constants);
            constants[channel] = changed;
            return sendConstants(attempts, constants);
        };
        list.add(std::move(e));
    }
}

TempDriverM1::~TempDriverM1() = default;

// A channel that isChannel rejects yields 0.0f. Otherwise the result is the cache from the last
// successful read.
float TempDriverM1::channelValue0(uint8_t channel) const
{
    return isChannel(channel) ? m_channelValue0[channel] : 0.0f;
}

float TempDriverM1::channelValue3(uint8_t channel) const
{
    return isChannel(channel) ? m_channelValue3[channel] : 0.0f;
}

// Returns a default-constructed ChannelSetting for a rejected channel.
ChannelSetting TempDriverM1::channelSetting(uint8_t channel) const
{
    return isChannel(channel) ? m_channelSettings[channel] : ChannelSetting();
}

// Changes only the cache. writeChannelSettingsSync() is what sends it, and a rejected channel is
// ignored.
void TempDriverM1::setChannelSetting(int channel, const ChannelSetting &setting)
{
    if (isChannel(channel))
        m_channelSettings[channel] = setting;
}

ChannelConstants TempDriverM1::channelConstants(uint8_t channel) const
{
    return isChannel(channel) ? m_channelConstants[channel] : ChannelConstants();
}

// Changes only the cache, to be sent by writeChannelConstantsSync(). A rejected channel is
// ignored.
void TempDriverM1::setChannelConstants(uint8_t channel, const ChannelConstants &constants)
{
    if (isChannel(channel))
        m_channelConstants[channel] = constants;
}

// A rejected channel, or an index of TablePoints or more, yields a default pair.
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

// Returns the channel's row of TablePoints points for in-place editing, or nullptr for a rejected
// channel.
pair_t<float> *TempDriverM1::channelTable(uint8_t channel)
{
    return isChannel(channel) ? m_tables[channel] : nullptr;
}

// Reads exactly TablePoints entries from points. A null pointer does nothing, and a rejected
// channel makes every setTablePoint() call a no-op.
void TempDriverM1::setChannelTable(uint8_t channel, const pair_t<float> *points)
{
    if (!points)
        return;
    for (int index = 0; index < TablePoints; ++index)
        setTablePoint(channel, uint8_t(index), points[index]);
}

// Sends the channel byte, or AllChannels for all, and checks the reply size. Only then does it
// decode into values, so a failed or wrong-sized reply leaves the cache untouched.
bool TempDriverM1::readValues(DriverProperty_p *transfer, float *values, uint8_t channel)
{
    const bool all = channel == AllChannels;
    if (!all && !isChannel(channel))
        return false;
    bool ok = false;
    // A single try, with ValueAttempts at 1; callers repeat through tries().
    const QByteArray reply = PointTableTransfer::freshRead(transfer, QByteArray(1, char(channel)), ValueAttempts, &ok);
    if (!ok)
        return false;
    // For all channels, one float per channel (16 bytes for four 4-byte floats); for one channel,
    // a single float.
    const int expected = all ? ChannelCount * FloatSize : FloatSize;
    if (reply.size() != expected) {
        qCDebug(lcTempM1) << "value reply of" << reply.size() << "bytes, expected" << expected;
        return false;
    }
    if (all) {
        for (int i = 0; i < ChannelCount; ++i)
            values[i] = floatAt(reply, i * FloatSize);
    } else {
        // A single-channel reply updates only that channel's slot.
        values[channel] = floatAt(reply, 0);
    }
    return true;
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

// As for value 0, AllChannels is refused here, and isChannel is checked before any exchange.
bool TempDriverM1::readChannelValue3Sync(uint8_t channel)
{
    return isChannel(channel) && readValues(m_value3Transfer, m_channelValue3, channel);
}

// Accepts AllChannels as well as a single channel. The payload is the channel byte followed by the
// encoded float. Only an acknowledged send updates the cache and sets m_channelValue2Sent. For
// example, AllChannels with 5.0 sets every cached value to 5.0.
bool TempDriverM1::setChannelValue2Sync(uint8_t channel, float value)
{
    if (!isChannel(channel) && channel != AllChannels)
        return false;
    const QByteArray payload = QByteArray(1, char(channel)) + ZkValueCodec<float>::encode(value);
    bool ok = false;
    m_value2Transfer->sendSync(Value2Write, payload, &ok, ValueAttempts);
    if (ok) {
        for (int i = 0; i < ChannelCount; ++i) {
            if (channel == AllChannels || channel == i)
                m_channelValue2[i] = value;
        }
        m_channelValue2Sent = true;
    }
    return ok;
}

// Sends one value to every channel in a single exchange.
bool TempDriverM1::setChannelValue2Sync(float value)
{
    return setChannelValue2Sync(AllChannels, value);
}

// Sends an empty request, then requires exactly SettingsSize bytes. Each channel is decoded from
// its own WireSize slice, and any failure leaves the cache as it was.
bool TempDriverM1::readChannelSettingsSync()
{
    bool ok = false;
    const QByteArray reply =
            PointTableTransfer::freshRead(m_settingsTransfer, QByteArray(), BlockAttempts, &ok);
    if (!ok || reply.size() != SettingsSize)
        return false;
    for (int i = 0; i < ChannelCount; ++i) {
        m_channelSettings[i] = ZkValueCodec<ChannelSetting>::decode(
                reply.mid(i * ChannelSetting::WireSize, ChannelSetting::WireSize));
    }
    return true;
}

// Encodes the cached settings in channel order, one WireSize slice each, so the block matches what
// readChannelSettingsSync() decodes.
bool TempDriverM1::writeChannelSettingsSync()
{
    QByteArray payload;
    payload.reserve(SettingsSize);
    for (const ChannelSetting &setting : m_channelSettings)
        payload.append(ZkValueCodec<ChannelSetting>::encode(setting));
    bool ok = false;
    m_settingsTransfer->sendSync(SettingsWrite, payload, &ok, BlockAttempts);
    return ok;
}

// The reply is copied byte for byte into the struct array, so the module's layout must equal
// ChannelConstants' in-memory layout. The size must equal ConstantsSize exactly, or nothing is
// copied.
bool TempDriverM1::readChannelConstantsSync()
{
    bool ok = false;
    const QByteArray reply =
            PointTableTransfer::freshRead(m_constantsTransfer, QByteArray(), BlockAttempts, &ok);
    if (!ok || reply.size() != ConstantsSize)
        return false;
    std::memcpy(static_cast<void *>(m_channelConstants), reply.constData(), ConstantsSize);
    return true;
}

// Sends the cached constants as their raw in-memory bytes, mirroring the memcpy of the read.
bool TempDriverM1::writeChannelConstantsSync()
{
    const QByteArray payload(reinterpret_cast<const char *>(m_channelConstants), ConstantsSize);
    bool ok = false;
    m_constantsTransfer->sendSync(ConstantsWrite, payload, &ok, BlockAttempts);
    return ok;
}

// Reads channel by channel, each request prefixed with the channel byte. It stops at the first
// channel that fails, and earlier channels keep the points just read.
bool TempDriverM1::readTablesSync()
{
    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (!PointTableTransfer::read(m_tableTransfer, QByteArray(1, char(channel)),
                                      m_tables[channel], TablePoints, TableReadAttempts))
            return false;
    }
    return true;
}

// Writes channel by channel with TableWriteAttempts and stops at the first failure. Channels
// before it stay written in the module.
bool TempDriverM1::writeTablesSync()
{
    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (!PointTableTransfer::write(m_tableTransfer, QByteArray(1, char(channel)),
                                       m_tables[channel], TablePoints, TableWriteAttempts))
            return false;
    }
    return true;
}
