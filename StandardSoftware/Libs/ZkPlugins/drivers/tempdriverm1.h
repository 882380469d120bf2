#ifndef TEMPDRIVERM1_H
#define TEMPDRIVERM1_H

#include "channelconstants.h"
#include "channelsetting.h"
#include "commondriver.h"
#include "crelaysstatus.h"
#include "driverproperty.h"
#include "enum_zk5tdm1_switchermode.h"
#include "pair_t.h"
#include "zkplugins_export.h"

#include <cstdint>

/*!
 * Driver of the temperature module, model 1: four channels (0 to 3) and two
 * relays.
 *
 * The channel data lives in the driver as plain arrays and moves with
 * channel-addressed synchronous exchanges (channel byte 0 to 3, or 0xFF for
 * all four). Each exchange returns true only when the module answered and,
 * for a read, when the reply had exactly the expected size; a failed read
 * stores nothing. Tables travel in chunks of ten points, each chunk request
 * being channel, start, count.
 *
 * Codes: relays 42/43, switcher mode 44/45, value 0 read 17, value 2 write 20,
 * value 3 read 21, settings 46/47, constants 26/27, tables 40/41.
 *
 * In the catalogue: relays, switcherMode; channelValue0 and channelValue3
 * (read, the four channels as a list), channelValue2 (written channel by
 * channel); the records channelSettings (fields channelSettingFlag0..3 and
 * channelSettingValue0..3) and channelConstants (fields channelConstants0..3,
 * four floats each), whose fields are written by reading the record, changing
 * the field and sending the record back. The catalogue's reads and writes
 * never wait: each step goes on from the answer to the one before, with the
 * checks of the synchronous exchanges above.
 */
class ZKPLUGINS_EXPORT TempDriverM1 : public CommonDriver
{
    Q_OBJECT
public:
    static constexpr int ChannelCount = 4;
    static constexpr int TablePoints = 100;
    static constexpr int ChunkPoints = 10;
    static constexpr uint8_t AllChannels = 0xFF;

    explicit TempDriverM1(QObject *parent = nullptr);
    ~TempDriverM1() override;

    DriverProperty<cRelaysStatus> *relays() const { return m_relays; }
    DriverProperty<cmd::enum_ZK5TDM1_SwitcherMode> *switcherMode() const { return m_switcherMode; }

    // Stored data; channels outside 0 to 3 and indices above 99 read as zero
    // and are ignored when written.
    float channelValue0(uint8_t channel) const;
    float channelValue3(uint8_t channel) const;
    ChannelSetting channelSetting(uint8_t channel) const;
    void setChannelSetting(int channel, const ChannelSetting &setting);
    ChannelConstants channelConstants(uint8_t channel) const;
    void setChannelConstants(uint8_t channel, const ChannelConstants &constants);
    pair_t<float> tablePoint(uint8_t channel, uint8_t index) const;
    void setTablePoint(uint8_t channel, uint8_t index, const pair_t<float> &point);
    //! The channel's 100 points, or null for a channel that does not exist.
    pair_t<float> *channelTable(uint8_t channel);
    //! Copies 100 points from \a points; a null pointer changes nothing.
    void setChannelTable(uint8_t channel, const pair_t<float> *points);

    // Exchanges with the module.
    bool readChannelValue0Sync();
    bool readChannelValue0Sync(uint8_t channel);
    bool readChannelValue3Sync();
    bool readChannelValue3Sync(uint8_t channel);
    bool setChannelValue2Sync(uint8_t channel, float value);
    bool setChannelValue2Sync(float value);
    bool readChannelSettingsSync();
    bool writeChannelSettingsSync();
    bool readChannelConstantsSync();
    bool writeChannelConstantsSync();
    //! Stops at the first unanswered or short chunk; points received before stay.
    bool readTablesSync();
    //! Stops at the first unanswered chunk; chunks sent before stay in the module.
    bool writeTablesSync();

private:
    static bool isChannel(int channel) { return channel >= 0 && channel < ChannelCount; }
    bool readValues(DriverProperty_p *transfer, float *values, uint8_t channel);
    // What a reply holds, stored only when its size is right; false otherwise.
    bool storeValues(const QByteArray &reply, float *values, uint8_t channel);
    bool storeSettings(const QByteArray &reply);
    bool storeConstants(const QByteArray &reply);
    //! Value 2 of \a channel (or of all four) as the module acknowledged it.
    void storeValue2(uint8_t channel, float value);

    // Owned by AbstractDriver, which made them.
    DriverProperty<cRelaysStatus> *m_relays;
    DriverProperty<cmd::enum_ZK5TDM1_SwitcherMode> *m_switcherMode;
    float m_channelValue3[ChannelCount] = {};
    DriverProperty_p *m_value3Transfer;
    DriverProperty_p *m_value2Transfer;
    // What the module last acknowledged for value 2 (it never reports it).
    float m_channelValue2[ChannelCount] = {};
    bool m_channelValue2Sent = false;
    float m_channelValue0[ChannelCount] = {};
    DriverProperty_p *m_value0Transfer;
    ChannelSetting m_channelSettings[ChannelCount] = {};
    DriverProperty_p *m_settingsTransfer;
    DriverProperty_p *m_constantsTransfer;
    ChannelConstants m_channelConstants[ChannelCount] = {};
    DriverProperty_p *m_tableTransfer;
    pair_t<float> m_tables[ChannelCount][TablePoints] = {};
};

#endif // TEMPDRIVERM1_H
