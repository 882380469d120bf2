#include "tempdriverm1.h"

#include "zkdrivertypes.h"

#include "pointtabletransfer.h"

#include "zkvaluecodec.h"

#include <QLoggingCategory>

#include <algorithm>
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

float floatAt(const QByteArray &bytes, int offset)
{
    return ZkValueCodec<float>::decode(bytes.mid(offset, FloatSize));
}

// Reads stay honest only if they see this exchange's reply: a frame with
// another code also ends the wait, and would leave an older reply in place.

} // namespace

TempDriverM1::TempDriverM1(QObject *parent)
    : CommonDriver(parent)
    , m_relays(new DriverProperty<cRelaysStatus>(this, RelaysRead, RelaysWrite))
    , m_switcherMode(
              new DriverProperty<cmd::enum_ZK5TDM1_SwitcherMode>(this, SwitcherRead, SwitcherWrite))
    , m_value3Transfer(new DriverProperty_p(this, Value3Read, NO_COMMAND))
    // Both codes 20: the module's reply to a write is kept as the reply.
    , m_value2Transfer(new DriverProperty_p(this, Value2Write, Value2Write))
    , m_value0Transfer(new DriverProperty_p(this, Value0Read, NO_COMMAND))
    , m_settingsTransfer(new DriverProperty_p(this, SettingsRead, SettingsWrite))
    , m_constantsTransfer(new DriverProperty_p(this, ConstantsRead, ConstantsWrite))
    , m_tableTransfer(new DriverProperty_p(this, TablesRead, TablesWrite))
{
    ZkDriverTypes::registerAll();
}

TempDriverM1::~TempDriverM1()
{
    delete m_relays;
    delete m_switcherMode;
    delete m_value3Transfer;
    delete m_value2Transfer;
    delete m_value0Transfer;
    delete m_settingsTransfer;
    delete m_constantsTransfer;
    delete m_tableTransfer;
}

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
    const bool all = channel == AllChannels;
    if (!all && !isChannel(channel))
        return false;
    bool ok = false;
    const QByteArray reply = PointTableTransfer::freshRead(transfer, QByteArray(1, char(channel)), ValueAttempts, &ok);
    if (!ok)
        return false;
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
    const QByteArray payload = QByteArray(1, char(channel)) + ZkValueCodec<float>::encode(value);
    bool ok = false;
    m_value2Transfer->sendSync(Value2Write, payload, &ok, ValueAttempts);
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
    if (!ok || reply.size() != SettingsSize)
        return false;
    for (int i = 0; i < ChannelCount; ++i) {
        m_channelSettings[i] = ZkValueCodec<ChannelSetting>::decode(
                reply.mid(i * ChannelSetting::WireSize, ChannelSetting::WireSize));
    }
    return true;
}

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

bool TempDriverM1::writeChannelConstantsSync()
{
    const QByteArray payload(reinterpret_cast<const char *>(m_channelConstants), ConstantsSize);
    bool ok = false;
    m_constantsTransfer->sendSync(ConstantsWrite, payload, &ok, BlockAttempts);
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
