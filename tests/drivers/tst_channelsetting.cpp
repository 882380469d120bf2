// The temperature channel setting (model 1) through the value codec: its wire
// form is 5 packed bytes, its memory image 8 with a bool inside, so decoding
// must never copy raw bytes into the bool (a byte 02 there is not a valid
// bool; the sanitizer build catches any load of it).

#include "channelsetting.h"
#include "driverbench.h"
#include "driverproperty.h"
#include "zkvaluecodec.h"

#include <QTest>

#include <memory>

using namespace DriverBench;

class tst_ChannelSetting : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void encode_data();
    void encode();
    void throughAProperty();
};

void tst_ChannelSetting::decode_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<float>("value");

    // flag 02, then 00000000 (0.0), then four surplus bytes that are cut
    QTest::newRow("flag byte 2, surplus cut") << QByteArray::fromHex("02 00000000 00002040") << true
                                              << 0.0f;
    // flag 01, value 00002040 (2.5), packed with no gap
    QTest::newRow("packed") << QByteArray::fromHex("01 00002040") << true << 2.5f;
    QTest::newRow("flag byte FF") << QByteArray::fromHex("ff 0000803f") << true << 1.0f;
    QTest::newRow("flag clear") << QByteArray::fromHex("00 0000803f") << false << 1.0f;
    // short: the missing high-order bytes of the float stay zero
    QTest::newRow("short") << QByteArray::fromHex("01 000080") << true << 0.0f;
    QTest::newRow("flag only") << QByteArray::fromHex("03") << true << 0.0f;
    QTest::newRow("empty") << QByteArray() << false << 0.0f;
}

void tst_ChannelSetting::decode()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, flag);
    QFETCH(float, value);

    const ChannelSetting setting = ZkValueCodec<ChannelSetting>::decode(payload);
    QCOMPARE(setting.flag, flag);
    QCOMPARE(setting.value, value);
}

void tst_ChannelSetting::encode_data()
{
    QTest::addColumn<bool>("flag");
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("set") << true << 2.5f << QByteArray::fromHex("01 00002040");
    QTest::newRow("clear") << false << -1.0f << QByteArray::fromHex("00 000080bf");
    QTest::newRow("zero") << false << 0.0f << QByteArray(5, '\0');
}

void tst_ChannelSetting::encode()
{
    QFETCH(bool, flag);
    QFETCH(float, value);
    QFETCH(QByteArray, payload);

    QCOMPARE(ZkValueCodec<ChannelSetting>::payloadSize(), 5);
    QCOMPARE(ZkValueCodec<ChannelSetting>::encode(ChannelSetting { flag, value }), payload);
    QCOMPARE(ZkValueCodec<ChannelSetting>::decode(payload), (ChannelSetting { flag, value }));
}

// A property of the type, as the next driver would bind one: the reply goes
// through the same codec, and a write sends the packed form.
void tst_ChannelSetting::throughAProperty()
{
    constexpr quint8 Getter = 46;
    constexpr quint8 Setter = 47;

    // Declared first so that it outlives the driver, which keeps a pointer to
    // every property made on it.
    std::unique_ptr<DriverProperty<ChannelSetting>> setting;
    Rig rig(new CommonDriver);
    QVERIFY(rig.start());
    setting.reset(new DriverProperty<ChannelSetting>(rig.driver.get(), Getter, Setter));

    rig.relay->setAnswer(Address, Getter, QByteArray::fromHex("02 00000000 00002040"));
    bool ok = false;
    const ChannelSetting read = setting->getValueSync(&ok, 1);
    QVERIFY(ok);
    QCOMPARE(read.flag, true);
    QCOMPARE(read.value, 0.0f);
    QCOMPARE(setting->currentValue(), read);

    rig.relay->setAnswer(Address, Setter, QByteArray());
    setting->setValueSync(ChannelSetting { true, 2.5f }, &ok, 1);
    QVERIFY(ok);
    QCOMPARE(rig.relay->requests().last().payload, QByteArray::fromHex("01 00002040"));
}

QTEST_GUILESS_MAIN(tst_ChannelSetting)
#include "tst_channelsetting.moc"
