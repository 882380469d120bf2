/*
 * Exercises TempDriverM1 against a local RelayFixture, which listens on a TCP port, records every
 * frame the driver sends and answers in whatever way each test sets up. init builds a fresh relay,
 * a zkTcpSocketIOInterface pointed at it and a driver at Address, so every test starts with an
 * empty request log and zeroed driver copies; cleanup deletes all three. The tests first check
 * cRelaysStatus byte packing on its own. They then cover the blocking ...Sync reads and writes:
 * the frames sent, the retries, which reply sizes are accepted and what gets stored. Last comes
 * the asynchronous catalogue by name, whose callback fills a shared Outcome. Helpers in the
 * anonymous namespace build the expected payloads and driver blocks that the tests compare
 * against.
 */
#include "crelaysstatus.h"
#include "neighbourwait.h"
#include "relayfixture.h"
#include "tempdriverm1.h"
#include "zktcpsocketiointerface.h"
#include "zkvaluecodec.h"

#include <QTest>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Module address carried in every frame the driver sends; the relay's answers and every expected
// request use it too.
constexpr quint8 Address = 6;
// Driver timeout in milliseconds for most tests, short so that tests against a silent relay, which
// retry several times, stay quick; some tests raise or lower it.
constexpr int TestTimeoutMs = 100;

// Raw bytes of one float in host byte order; the hex literals in this file, such as 0000803f for
// 1.0f, match this only on a little-endian host.
QByteArray floatBytes(float value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

// Concatenates the floats in the given order, four bytes each, so {1.0f, 2.0f} gives eight bytes
// with the first float first.
QByteArray floatsBytes(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float value : values)
        bytes += floatBytes(value);
    return bytes;
}

// A recognisable table point for channel c and index i.
pair_t<float> pointFor(int channel, int index)
{
    // Channel 2, index 5 gives {2005, -2005.5}: every point of the 4 × 100 tables differs and its
    // halves never match, so a swapped, shifted or misplaced point fails a compare.
    return { float(channel * 1000 + index), float(-(channel * 1000 + index)) - 0.5f };
}

// Bytes of count consecutive points of one channel, each pair copied whole; ten points make 80
// bytes, the part of an 83-byte chunk payload after its 3-byte header.
QByteArray pointsBytes(int channel, int start, int count)
{
    QByteArray bytes;
    for (int i = start; i < start + count; ++i) {
        const pair_t<float> point = pointFor(channel, i);
        bytes.append(reinterpret_cast<const char *>(&point), sizeof point);
    }
    return bytes;
}

using Operation = std::function<bool(TempDriverM1 *)>;

// What the module holds. Settings: channel 0 {on, 1.0}, 1 {off, 2.0},
// 2 {on, -3.0}, 3 {off, 4.5}; each flag byte, then the float.
const QByteArray ModuleSettings = QByteArray::fromHex("010000803f" "0000000040" "01000040c0" "0000009040");
// Constants: channel c holds c * 10 + 0 .. 3.
QByteArray moduleConstants()
{
    // Channel 2, for example, holds 20, 21, 22, 23: 16 bytes a channel, 64 in all, the only size
    // readChannelConstantsSync accepts.
    QByteArray bytes;
    for (int channel = 0; channel < 4; ++channel)
        bytes += floatsBytes({ channel * 10.0f, channel * 10.0f + 1, channel * 10.0f + 2, channel * 10.0f + 3 });
    return bytes;
}

// The driver's copy of a block, as it would travel (command 47 or 27).
QByteArray driverBlock(const TempDriverM1 &driver, quint8 command)
{
    // Built from the driver's stored copy, not from the module, so a test can set it beside what
    // went on the wire; any command other than 47 is taken as the constants block.
    QByteArray bytes;
    for (uint8_t channel = 0; channel < 4; ++channel) {
        if (command == 47) {
            bytes += ZkValueCodec<ChannelSetting>::encode(driver.channelSetting(channel));
        } else {
            const ChannelConstants c = driver.channelConstants(channel);
            bytes += floatsBytes({ c.value0, c.value1, c.value2, c.value3 });
        }
    }
    return bytes;
}

// The end of a read or write by name, as its callback saw it.
struct Outcome
{
    // Counts callback runs; every test here expects exactly one.
    int calls = 0;
    // Result handed to the callback; tests check it only for reads.
    QVariant value;
    PropertyError code = PropertyError::None;
    QString error;
};

// Reads \a name, or writes \a value to it when valid, without waiting.
std::shared_ptr<Outcome> startByName(TempDriverM1 *driver, const QString &name, const QVariant &value, int attempts)
{
    // Shared because the callback may run long after this function returns; the lambda holds its
    // own reference, so the Outcome outlives the call even if the driver does not.
    auto outcome = std::make_shared<Outcome>();
    const auto done = [outcome](const QVariant &result, PropertyError code, const QString &error) {
        ++outcome->calls;
        outcome->value = result;
        outcome->code = code;
        outcome->error = error;
    };
    // An invalid QVariant selects a read; the data rows pass QVariant() for that.
    if (value.isValid())
        driver->writePropertyAsync(name, value, attempts, done);
    else
        driver->readPropertyAsync(name, attempts, done);
    return outcome;
}

// Flags on for even channels, values value + channel, so 5.0f gives 5, 6, 7, 8 under the
// per-channel field names the catalogue uses.
QVariantMap settingsRecord(float value)
{
    QVariantMap record;
    for (int channel = 0; channel < 4; ++channel) {
        record.insert(QStringLiteral("channelSettingFlag%1").arg(channel), channel % 2 == 0);
        record.insert(QStringLiteral("channelSettingValue%1").arg(channel), double(value + channel));
    }
    return record;
}

// Every channel gets the same four values, keyed channelConstants0 to channelConstants3.
QVariantMap constantsRecord(double value)
{
    QVariantMap record;
    for (int channel = 0; channel < 4; ++channel)
        record.insert(QStringLiteral("channelConstants%1").arg(channel), QVariantList{ value, value, value, value });
    return record;
}

} // namespace

// Lets QTest keep an Operation in a data column and QFETCH take it back out.
Q_DECLARE_METATYPE(Operation)

class TempDriverM1Test : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void relaysStatusBits_data();
    void relaysStatusBits();
    void relaysStatusIgnoresOtherRelays();

    void valueReads_data();
    void valueReads();
    void failedValueReadKeepsTheStoredValue();
    void replyWithAnotherCodeIsNotTakenAsAValue();
    void valueOperationsRefuseUnknownChannels_data();
    void valueOperationsRefuseUnknownChannels();
    void setValue2_data();
    void setValue2();

    void readSettings();
    void settingsRoundTrip();
    void constantsRoundTrip();
    void shortConstantsReplyStoresNothing();
    void silentModuleCostsFiveAttempts();

    void writeTablesSendsFortyChunks();
    void writeTablesStopsAtFirstUnansweredChunk();
    void readTablesFillsEveryChannel();
    void readTablesAgainstSilentModule();
    void shortChunkKeepsOnlyWhatArrived();

    void storedDataLimits();
    void relayAndSwitcherProperties();

    // The catalogue by name, which never waits.
    void catalogueDoesNotWait_data();
    void catalogueDoesNotWait();
    void readModifyWrite_data();
    void readModifyWrite();
    void refusedBlockKeepsTheCopy_data();
    void refusedBlockKeepsTheCopy();
    void value2ChannelByChannel_data();
    void value2ChannelByChannel();
    void valueReadTries_data();
    void valueReadTries();
    void deletedBetweenSteps_data();
    void deletedBetweenSteps();

private:
    // The module answers every read with a reply of the right size and
    // acknowledges every write.
    void answerEverything();

    // Owned by the test and rebuilt by init each time; deletedBetweenSteps may delete m_driver
    // itself and set it to null.
    RelayFixture *m_relay = nullptr;
    zkTcpSocketIOInterface *m_link = nullptr;
    TempDriverM1 *m_driver = nullptr;
};

// Runs before every test function and every data row, so requests, answers and driver copies never
// carry over between rows; a relay that cannot listen fails the test at once.
void TempDriverM1Test::init()
{
    m_relay = new RelayFixture;
    QVERIFY(m_relay->listen());
    m_link = new zkTcpSocketIOInterface;
    m_link->setHost(QHostAddress::LocalHost);
    m_link->setPort(m_relay->port());
    m_driver = new TempDriverM1;
    m_driver->setIOInterface(m_link);
    m_driver->setAddress(Address);
    m_driver->setTimeout(TestTimeoutMs);
}

// The driver goes first, before the link it was given and the relay behind it; when
// deletedBetweenSteps has already nulled m_driver, deleting null does nothing.
void TempDriverM1Test::cleanup()
{
    delete m_driver;
    delete m_link;
    delete m_relay;
}

void TempDriverM1Test::relaysStatusBits_data()
{
    QTest::addColumn<quint8>("start");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("states");
    QTest::addColumn<int>("setIndex"); // -1: no setValue, -2: clearMask
    QTest::addColumn<bool>("setTo");
    QTest::addColumn<quint8>("expected");
    QTest::addColumn<bool>("relay0");
    QTest::addColumn<bool>("relay1");

    // Built from mask and states (start unused).
    QTest::newRow("mask 2 states 2") << quint8(0) << 2 << 2 << -1 << false << quint8(0x22) << false << true;
    // These rows expect the mask in the high nibble and the states in the low one: mask 1, states
    // 0 gives 0x10, and relay0 and relay1 follow the low two state bits.
    QTest::newRow("mask 1 states 0") << quint8(0) << 1 << 0 << -1 << false << quint8(0x10) << false << false;
    QTest::newRow("mask 3 states 1") << quint8(0) << 3 << 1 << -1 << false << quint8(0x31) << true << false;
    // Out-of-range bits are dropped rather than spilling over: mask 0x12 comes out as mask 2
    // (0x20), and states 0x13 come out as 3, both relays on.
    QTest::newRow("mask high bits dropped") << quint8(0) << 0x12 << 0 << -1 << false << quint8(0x20) << false << false;
    QTest::newRow("states beyond nibble dropped") << quint8(0) << 0 << 0x13 << -1 << false << quint8(0x03) << true << true;
    // Changed from a raw byte.
    QTest::newRow("set 1 on 00") << quint8(0x00) << -1 << -1 << 1 << true << quint8(0x22) << false << true;
    // setValue sets the index's mask bit and sets or clears its state bit; clearing relay 0 on
    // 0x22 adds 0x10 and leaves state 0x02, giving 0x32.
    QTest::newRow("clear 0 on 22") << quint8(0x22) << -1 << -1 << 0 << false << quint8(0x32) << false << true;
    QTest::newRow("set 0 on 02") << quint8(0x02) << -1 << -1 << 0 << true << quint8(0x13) << true << true;
    QTest::newRow("clear 1 on 03") << quint8(0x03) << -1 << -1 << 1 << false << quint8(0x21) << true << false;
    // 0xcc with relay 0 set gains mask bit 0x10 and state bit 0x01, every other bit untouched, so
    // 0xdd.
    QTest::newRow("other bits kept") << quint8(0xcc) << -1 << -1 << 0 << true << quint8(0xdd) << true << false;
    // clearMask drops the whole high nibble and keeps the states: 0x32 gives 0x02, 0xff gives
    // 0x0f.
    QTest::newRow("clearMask on 32") << quint8(0x32) << -1 << -1 << -2 << false << quint8(0x02) << false << true;
    QTest::newRow("clearMask on ff") << quint8(0xff) << -1 << -1 << -2 << false << quint8(0x0f) << true << true;
}

void TempDriverM1Test::relaysStatusBits()
{
    QFETCH(quint8, start);
    QFETCH(int, mask);
    QFETCH(int, states);
    QFETCH(int, setIndex);
    QFETCH(bool, setTo);
    QFETCH(quint8, expected);
    QFETCH(bool, relay0);
    QFETCH(bool, relay1);

    // A negative mask marks the raw-byte rows, which start from fromByte(start) instead of the
    // two-argument constructor.
    cRelaysStatus status = mask >= 0 ? cRelaysStatus(uint8_t(mask), uint8_t(states))
                                     : cRelaysStatus::fromByte(start);
    if (setIndex >= 0)
        status.setValue(uint8_t(setIndex), setTo);
    else if (setIndex == -2)
        status.clearMask();
    // The byte conversion must equal expected, and the index operator must report the same low
    // state bits.
    QCOMPARE(uint8_t(status), expected);
    QCOMPARE(status[0], relay0);
    QCOMPARE(status[1], relay1);

    // It travels as that one byte.
    QCOMPARE(ZkValueCodec<cRelaysStatus>::encode(status), QByteArray(1, char(expected)));
    // Decoding that byte must give back an equal status, so the codec and the constructor agree.
    QCOMPARE(ZkValueCodec<cRelaysStatus>::decode(QByteArray(1, char(expected))), status);
}

void TempDriverM1Test::relaysStatusIgnoresOtherRelays()
{
    // 0xFF: every bit set, so any read outside relays 0 and 1 would show.
    cRelaysStatus status = cRelaysStatus::fromByte(0xff);
    // Indexes outside 0 and 1, including -1 and 100, read false even though every bit is set.
    for (int index : { -1, 2, 3, 4, 7, 8, 100 })
        QVERIFY2(!status[index], qPrintable(QString::number(index)));
    cRelaysStatus zero;
    // setValue on such indexes changes nothing in either direction: 0xff stays 0xff and a default
    // status stays 0x00.
    for (uint8_t index : { 2, 3, 4, 7, 8, 255 }) {
        status.setValue(index, false);
        zero.setValue(index, true);
    }
    QCOMPARE(status.toByte(), quint8(0xff));
    QCOMPARE(zero.toByte(), quint8(0x00));
    // An empty byte array decodes to a zero status rather than failing.
    QCOMPARE(ZkValueCodec<cRelaysStatus>::decode(QByteArray()).toByte(), quint8(0));
}

void TempDriverM1Test::valueReads_data()
{
    // Each row names the sync call, the command it must send with its one-byte channel payload,
    // the relay's reply, and what the four channelValue0 and channelValue3 slots must hold
    // afterwards.
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<quint8>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("expectedRequest");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<QList<float>>("value0");
    QTest::addColumn<QList<float>>("value3");

    // Expectations start from zeros because a fresh driver holds 0 in every slot, and a refused
    // reply must leave it that way.
    const QList<float> zeros { 0, 0, 0, 0 };
    // 02: channel 2; reply 1.0f
    QTest::newRow("value0 channel 2")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue0Sync(2); }) << quint8(17)
            << QByteArray::fromHex("0000803f") << QByteArray::fromHex("02") << true
            << QList<float> { 0, 0, 1.0f, 0 } << zeros;
    // A single-channel read accepts exactly one float; eight bytes fail and store nothing, and so
    // do three.
    QTest::newRow("value0 channel 2, 8-byte reply")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue0Sync(2); }) << quint8(17)
            << floatsBytes({ 1.0f, 2.0f }) << QByteArray::fromHex("02") << false << zeros << zeros;
    QTest::newRow("value0 channel 0, 3-byte reply")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue0Sync(0); }) << quint8(17)
            << QByteArray::fromHex("00803f") << QByteArray::fromHex("00") << false << zeros << zeros;
    // FF: all channels; reply four floats, channel 0 first
    QTest::newRow("value0 all")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue0Sync(); }) << quint8(17)
            << floatsBytes({ 1.5f, -2.0f, 3.25f, 300.0f }) << QByteArray::fromHex("ff") << true
            << QList<float> { 1.5f, -2.0f, 3.25f, 300.0f } << zeros;
    QTest::newRow("value3 all")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue3Sync(); }) << quint8(21)
            << floatsBytes({ 4.0f, 5.0f, 6.0f, 7.0f }) << QByteArray::fromHex("ff") << true << zeros
            << QList<float> { 4.0f, 5.0f, 6.0f, 7.0f };
    // An all-channel read needs exactly 16 bytes; 4 or 17 are refused.
    QTest::newRow("value3 all, one float only")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue3Sync(); }) << quint8(21)
            << floatBytes(4.0f) << QByteArray::fromHex("ff") << false << zeros << zeros;
    QTest::newRow("value3 all, 17 bytes")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue3Sync(); }) << quint8(21)
            << floatsBytes({ 4.0f, 5.0f, 6.0f, 7.0f }) + '\0' << QByteArray::fromHex("ff") << false
            << zeros << zeros;
    QTest::newRow("value3 channel 3")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue3Sync(3); }) << quint8(21)
            << floatBytes(-9.5f) << QByteArray::fromHex("03") << true << zeros
            << QList<float> { 0, 0, 0, -9.5f };
    QTest::newRow("value3 channel 1, empty reply")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue3Sync(1); }) << quint8(21)
            << QByteArray() << QByteArray::fromHex("01") << false << zeros << zeros;
}

void TempDriverM1Test::valueReads()
{
    QFETCH(Operation, operation);
    QFETCH(quint8, command);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, expectedRequest);
    QFETCH(bool, expectedResult);
    QFETCH(QList<float>, value0);
    QFETCH(QList<float>, value3);

    // Only the row's command gets the reply; any other command gets nothing from the responder.
    m_relay->setResponder([&](const RelayFrame &request) {
        return request.command == command ? RelayFrame::bytes(Address, command, reply) : QByteArray();
    });
    QCOMPARE(operation(m_driver), expectedResult);
    // Exactly one request even when the reply is refused: these sync value reads make a single
    // try.
    QCOMPARE(m_relay->requests().size(), 1);
    QCOMPARE(m_relay->requests().first(), (RelayFrame { Address, command, expectedRequest }));
    // All four slots of both arrays are checked, so a store to the wrong channel or the wrong
    // array shows.
    for (uint8_t channel = 0; channel < 4; ++channel) {
        QCOMPARE(m_driver->channelValue0(channel), value0.at(channel));
        QCOMPARE(m_driver->channelValue3(channel), value3.at(channel));
    }
}

void TempDriverM1Test::failedValueReadKeepsTheStoredValue()
{
    // A good read first stores 1.0 for channel 2.
    m_relay->setAnswer(Address, 17, QByteArray::fromHex("0000803f"));
    QVERIFY(m_driver->readChannelValue0Sync(2));
    QCOMPARE(m_driver->channelValue0(2), 1.0f);

    // Then a wrong-sized reply, and after that silence for both the single-channel and the
    // all-channel read; each call fails and channel 2 keeps 1.0.
    m_relay->setAnswer(Address, 17, floatsBytes({ 7.0f, 8.0f }));
    QVERIFY(!m_driver->readChannelValue0Sync(2));
    QCOMPARE(m_driver->channelValue0(2), 1.0f);

    m_relay->setSilent(true);
    QVERIFY(!m_driver->readChannelValue0Sync(2));
    QVERIFY(!m_driver->readChannelValue0Sync());
    QCOMPARE(m_driver->channelValue0(2), 1.0f);
}

void TempDriverM1Test::replyWithAnotherCodeIsNotTakenAsAValue()
{
    m_relay->setAnswer(Address, 17, floatBytes(1.0f));
    QVERIFY(m_driver->readChannelValue0Sync(1));
    // Any frame from the module ends the wait; an acknowledgement of
    // something else must not make the previous reply count again.
    m_relay->setResponder([](const RelayFrame &) { return RelayFrame::bytes(Address, 99); });
    // Channel 2 stays at the fresh 0 and channel 1 keeps its earlier 1.0, so the old 4-byte reply
    // is not reused for the new request.
    QVERIFY(!m_driver->readChannelValue0Sync(2));
    QCOMPARE(m_driver->channelValue0(2), 0.0f);
    QCOMPARE(m_driver->channelValue0(1), 1.0f);
}

void TempDriverM1Test::valueOperationsRefuseUnknownChannels_data()
{
    // Channels above 3 are refused; for the reads even an explicit 0xff is refused, although
    // setChannelValue2Sync takes 0xff as all channels in setValue2_data.
    QTest::addColumn<Operation>("operation");
    QTest::newRow("value0 channel 4")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue0Sync(4); });
    QTest::newRow("value0 channel ff")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue0Sync(0xff); });
    QTest::newRow("value3 channel 200")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue3Sync(200); });
    QTest::newRow("value3 channel ff")
            << Operation([](TempDriverM1 *d) { return d->readChannelValue3Sync(0xff); });
    QTest::newRow("value2 channel 4")
            << Operation([](TempDriverM1 *d) { return d->setChannelValue2Sync(4, 1.0f); });
    QTest::newRow("value2 channel fe")
            << Operation([](TempDriverM1 *d) { return d->setChannelValue2Sync(0xfe, 1.0f); });
}

void TempDriverM1Test::valueOperationsRefuseUnknownChannels()
{
    QFETCH(Operation, operation);
    // The relay would acknowledge anything, so a failure here can only come from the driver
    // refusing on its own.
    m_relay->setAcknowledgeUnknown(true);
    QVERIFY(!operation(m_driver));
    // The short wait lets any late connection reach the relay before the count is read; zero
    // connections means nothing went out at all.
    QTest::qWait(30);
    QCOMPARE(m_relay->connectionCount(), 0);
}

void TempDriverM1Test::setValue2_data()
{
    // Payload: the channel byte, then the float, five bytes in all.
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("payload");
    // 03, 1.0f
    QTest::newRow("channel 3")
            << Operation([](TempDriverM1 *d) { return d->setChannelValue2Sync(3, 1.0); })
            << QByteArray::fromHex("030000803f");
    // 00, -2.0f
    QTest::newRow("channel 0")
            << Operation([](TempDriverM1 *d) { return d->setChannelValue2Sync(0, -2.0f); })
            << QByteArray::fromHex("00000000c0");
    // FF (all channels), 1.0f
    QTest::newRow("all channels")
            << Operation([](TempDriverM1 *d) { return d->setChannelValue2Sync(1.0); })
            << QByteArray::fromHex("ff0000803f");
    QTest::newRow("all channels named")
            << Operation([](TempDriverM1 *d) { return d->setChannelValue2Sync(0xff, 1.0f); })
            << QByteArray::fromHex("ff0000803f");
}

void TempDriverM1Test::setValue2()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, payload);

    m_relay->setAcknowledgeUnknown(true);
    QVERIFY(operation(m_driver));
    // One frame, command 20, and nothing else.
    QCOMPARE(m_relay->requests(), QList<RelayFrame>({ { Address, 20, payload } }));

    // One attempt only.
    m_relay->setSilent(true);
    // After the failure, waiting a full timeout leaves room for a second try to land before the
    // log is counted.
    m_relay->clearRequests();
    QVERIFY(!operation(m_driver));
    QTest::qWait(TestTimeoutMs);
    QCOMPARE(m_relay->requests().size(), 1);
}

void TempDriverM1Test::readSettings()
{
    // Every channel is preset to {true, 9.0}, so each store the read makes shows against it.
    for (int channel = 0; channel < 4; ++channel)
        m_driver->setChannelSetting(channel, { true, 9.0f });
    // channel 0 {01, 1.0f}, channel 1 {00, 2.0f}, channels 2 and 3 all zero
    m_relay->setAnswer(Address, 46,
                       QByteArray::fromHex("010000803f" "0000000040" "0000000000" "0000000000"));
    // The request carries no payload; the reply is four 5-byte groups, a flag byte then a float.
    QVERIFY(m_driver->readChannelSettingsSync());
    QCOMPARE(m_relay->requests(), QList<RelayFrame>({ { Address, 46, {} } }));
    QCOMPARE(m_driver->channelSetting(0), (ChannelSetting { true, 1.0f }));
    QCOMPARE(m_driver->channelSetting(1), (ChannelSetting { false, 2.0f }));
    QCOMPARE(m_driver->channelSetting(2), ChannelSetting());
    QCOMPARE(m_driver->channelSetting(3), ChannelSetting());

    // Any non-zero flag byte reads as true: 7F on channel 3.
    m_relay->setAnswer(Address, 46,
                       QByteArray::fromHex("0000000000" "0000000000" "0000000000" "7f00002041"));
    QVERIFY(m_driver->readChannelSettingsSync());
    QCOMPARE(m_driver->channelSetting(3), (ChannelSetting { true, 10.0f }));

    // 19 bytes: rejected, nothing stored.
    m_relay->setAnswer(Address, 46, QByteArray(19, '\x01'));
    // 19 bytes is one short of the 20 needed, so the call fails and the copy from the previous
    // read stays, channel 0 still at the default it got from it.
    QVERIFY(!m_driver->readChannelSettingsSync());
    QCOMPARE(m_driver->channelSetting(3), (ChannelSetting { true, 10.0f }));
    QCOMPARE(m_driver->channelSetting(0), ChannelSetting());
}

void TempDriverM1Test::settingsRoundTrip()
{
    m_relay->setAcknowledgeUnknown(true);
    // Only channels 0 and 2 change; 4 and -1 leave no trace, and channels 1 and 3 go out as the
    // default {false, 0}.
    m_driver->setChannelSetting(0, { true, 1.0f });
    m_driver->setChannelSetting(2, { false, -2.0f });
    m_driver->setChannelSetting(4, { true, 5.0f }); // no such channel
    m_driver->setChannelSetting(-1, { true, 5.0f });
    QVERIFY(m_driver->writeChannelSettingsSync());
    // 01 1.0f | 00 0.0f | 00 -2.0f | 00 0.0f
    const QByteArray wire = QByteArray::fromHex("010000803f" "0000000000" "00000000c0" "0000000000");
    QCOMPARE(m_relay->requests(), QList<RelayFrame>({ { Address, 47, wire } }));

    // What was written reads back the same through a fresh driver.
    m_relay->setAnswer(Address, 46, wire);
    // A second driver on the same link and address reads the written block back; for every channel
    // it must equal m_driver's copy.
    TempDriverM1 other;
    other.setIOInterface(m_link);
    other.setAddress(Address);
    other.setTimeout(TestTimeoutMs);
    QVERIFY(other.readChannelSettingsSync());
    for (uint8_t channel = 0; channel < 4; ++channel)
        QCOMPARE(other.channelSetting(channel), m_driver->channelSetting(channel));
}

void TempDriverM1Test::constantsRoundTrip()
{
    m_relay->setAcknowledgeUnknown(true);
    QByteArray wire;
    // Distinct constants per channel; channel 1, for example, gets {1.5, 2.5, -3, 100}.
    for (int channel = 0; channel < 4; ++channel) {
        const ChannelConstants constants { channel + 0.5f, channel + 1.5f, -channel - 2.0f,
                                           channel * 100.0f };
        m_driver->setChannelConstants(uint8_t(channel), constants);
        wire += floatsBytes({ constants.value0, constants.value1, constants.value2, constants.value3 });
    }
    // Channel 4 is out of range; the write below still carries exactly the four channels' 64
    // bytes.
    m_driver->setChannelConstants(4, { 9, 9, 9, 9 });
    QVERIFY(m_driver->writeChannelConstantsSync());
    QCOMPARE(m_relay->requests(), QList<RelayFrame>({ { Address, 27, wire } }));

    m_relay->setAnswer(Address, 26, wire);
    TempDriverM1 other;
    other.setIOInterface(m_link);
    other.setAddress(Address);
    other.setTimeout(TestTimeoutMs);
    QVERIFY(other.readChannelConstantsSync());
    // The read is the last frame in the log and carries no payload.
    QCOMPARE(m_relay->requests().last(), (RelayFrame { Address, 26, {} }));
    for (uint8_t channel = 0; channel < 4; ++channel)
        QCOMPARE(other.channelConstants(channel), m_driver->channelConstants(channel));
    // Out-of-range channels read as defaults on the fresh driver too.
    QCOMPARE(other.channelConstants(4), ChannelConstants());
}

void TempDriverM1Test::shortConstantsReplyStoresNothing()
{
    // One byte short and one byte over are both refused, and neither stores anything.
    m_relay->setAnswer(Address, 26, QByteArray(63, '\x11'));
    QVERIFY(!m_driver->readChannelConstantsSync());
    m_relay->setAnswer(Address, 26, QByteArray(65, '\x11'));
    QVERIFY(!m_driver->readChannelConstantsSync());
    for (uint8_t channel = 0; channel < 4; ++channel)
        QCOMPARE(m_driver->channelConstants(channel), ChannelConstants());
}

void TempDriverM1Test::silentModuleCostsFiveAttempts()
{
    // With the relay silent, the block read and the block write each make five tries before
    // failing.
    m_relay->setSilent(true);
    QVERIFY(!m_driver->readChannelSettingsSync());
    QCOMPARE(m_relay->requests().size(), 5);
    m_relay->clearRequests();
    QVERIFY(!m_driver->writeChannelConstantsSync());
    QCOMPARE(m_relay->requests().size(), 5);
    // Every try repeats the same frame; a fresh driver's constants are all zero, hence 64 zero
    // bytes.
    for (const RelayFrame &request : m_relay->requests())
        QCOMPARE(request, (RelayFrame { Address, 27, QByteArray(64, '\0') }));
}

void TempDriverM1Test::writeTablesSendsFortyChunks()
{
    // Every table point is set first, so each chunk's contents can be checked against pointFor.
    m_relay->setAcknowledgeUnknown(true);
    for (int channel = 0; channel < 4; ++channel)
        for (int index = 0; index < 100; ++index)
            m_driver->setTablePoint(uint8_t(channel), uint8_t(index), pointFor(channel, index));
    QVERIFY(m_driver->writeTablesSync());

    const QList<RelayFrame> requests = m_relay->requests();
    // Four channels of 100 points in chunks of ten give 4 × 10 = 40 frames, each a 3-byte header
    // plus 10 × 8 bytes of points, 83 in all.
    QCOMPARE(requests.size(), 40);
    int i = 0;
    // Chunks go channel by channel, starts 0, 10, … 90 within each, so request i is channel i / 10
    // at start (i % 10) × 10.
    for (int channel = 0; channel < 4; ++channel) {
        for (int start = 0; start < 100; start += 10, ++i) {
            const RelayFrame &request = requests.at(i);
            QCOMPARE(request.address, Address);
            QCOMPARE(request.command, quint8(41));
            QCOMPARE(request.payload.size(), 83);
            // channel, start, count 10, then ten points
            const QByteArray head = QByteArray(1, char(channel)) + char(start) + char(10);
            QCOMPARE(request.payload.left(3), head);
            QCOMPARE(request.payload.mid(3), pointsBytes(channel, start, 10));
        }
    }
    QCOMPARE(requests.first().payload.left(3), QByteArray::fromHex("00000a"));
    // The last chunk is channel 3, start 90 (0x5a), count 10.
    QCOMPARE(requests.last().payload.left(3), QByteArray::fromHex("035a0a"));
}

void TempDriverM1Test::writeTablesStopsAtFirstUnansweredChunk()
{
    m_relay->setAcknowledgeUnknown(true);
    // The relay answers only the first 12 requests.
    m_relay->answerOnly(12);
    QVERIFY(!m_driver->writeTablesSync());
    // 12 answered chunks, then five tries of the 13th (channel 1, start 20).
    const QList<RelayFrame> requests = m_relay->requests();
    QCOMPARE(requests.size(), 12 + 5);
    // Requests 12 onward all repeat one chunk, so no later chunk goes out once it fails.
    for (int i = 12; i < requests.size(); ++i)
        QCOMPARE(requests.at(i).payload.left(3), QByteArray::fromHex("01140a"));
}

void TempDriverM1Test::readTablesFillsEveryChannel()
{
    // Answers each 3-byte read request with exactly the points it asked for, taken from its
    // channel, start and count bytes.
    m_relay->setResponder([](const RelayFrame &request) {
        if (request.command != 40 || request.payload.size() != 3)
            return QByteArray();
        const int channel = quint8(request.payload.at(0));
        const int start = quint8(request.payload.at(1));
        const int count = quint8(request.payload.at(2));
        return RelayFrame::bytes(Address, 40, pointsBytes(channel, start, count));
    });
    QVERIFY(m_driver->readTablesSync());
    // One request per chunk: 40 in all, none repeated.
    QCOMPARE(m_relay->requests().size(), 40);
    QCOMPARE(m_relay->requests().at(0).payload, QByteArray::fromHex("00000a"));
    QCOMPARE(m_relay->requests().at(39).payload, QByteArray::fromHex("035a0a"));
    for (int channel = 0; channel < 4; ++channel) {
        // channelTable gives the stored array of 100 points; it and tablePoint must both agree
        // with pointFor.
        const pair_t<float> *table = m_driver->channelTable(uint8_t(channel));
        QVERIFY(table);
        for (int index = 0; index < 100; ++index) {
            QCOMPARE(table[index], pointFor(channel, index));
            QCOMPARE(m_driver->tablePoint(uint8_t(channel), uint8_t(index)), pointFor(channel, index));
        }
    }
}

void TempDriverM1Test::readTablesAgainstSilentModule()
{
    m_relay->setSilent(true);
    QVERIFY(!m_driver->readTablesSync());
    const QList<RelayFrame> requests = m_relay->requests();
    // All requests are for the first chunk: the read keeps asking for it and never moves on to the
    // next.
    QCOMPARE(requests.size(), 10);
    // 00 00 0A: channel 0, start 0, ten points
    for (const RelayFrame &request : requests)
        QCOMPARE(request, (RelayFrame { Address, 40, QByteArray::fromHex("00000a") }));
}

void TempDriverM1Test::shortChunkKeepsOnlyWhatArrived()
{
    // Every point is preset, so points the read wrote can be told apart from untouched ones.
    const pair_t<float> old { 42.0f, 43.0f };
    for (int channel = 0; channel < 4; ++channel)
        for (int index = 0; index < 100; ++index)
            m_driver->setTablePoint(uint8_t(channel), uint8_t(index), old);

    // Chunk 0 of channel 0 complete; chunk 1 only three and a half points.
    m_relay->setResponder([](const RelayFrame &request) {
        // The responder ignores channel and count and sends channel 0 points for whatever start
        // was asked.
        const int start = quint8(request.payload.at(1));
        QByteArray points = pointsBytes(0, start, 10);
        // For the second chunk only 28 bytes: three whole points and half of a fourth.
        if (start == 10)
            points = points.left(3 * 8 + 4);
        return RelayFrame::bytes(Address, 40, points);
    });
    // Two requests only: the short chunk fails the read at once, with no retry and no further
    // chunks.
    QVERIFY(!m_driver->readTablesSync());
    QCOMPARE(m_relay->requests().size(), 2);
    // Points 0 to 9 from the first chunk and 10 to 12 from the short one are stored; the half
    // point 13 and everything after keep the preset value, as does channel 1.
    for (int index = 0; index < 13; ++index)
        QCOMPARE(m_driver->tablePoint(0, uint8_t(index)), pointFor(0, index));
    for (int index = 13; index < 100; ++index)
        QCOMPARE(m_driver->tablePoint(0, uint8_t(index)), old);
    QCOMPARE(m_driver->tablePoint(1, 0), old);
}

void TempDriverM1Test::storedDataLimits()
{
    // Getters for channels past 3 return defaults rather than failing.
    QCOMPARE(m_driver->channelValue0(7), 0.0f);
    QCOMPARE(m_driver->channelValue3(4), 0.0f);
    QCOMPARE(m_driver->channelSetting(4), ChannelSetting());
    QCOMPARE(m_driver->channelConstants(255), ChannelConstants());

    m_driver->setTablePoint(0, 99, { 1.0f, 2.0f });
    // Index 100 and channel 4 are out of range and the setter ignores them, while (0, 99) is the
    // last valid point.
    m_driver->setTablePoint(0, 100, { 3.0f, 4.0f });
    m_driver->setTablePoint(4, 0, { 5.0f, 6.0f });
    QCOMPARE(m_driver->tablePoint(0, 99), (pair_t<float> { 1.0f, 2.0f }));
    QCOMPARE(m_driver->tablePoint(0, 100), pair_t<float>());
    QCOMPARE(m_driver->tablePoint(4, 0), pair_t<float>());
    QCOMPARE(m_driver->tablePoint(1, 0), pair_t<float>()); // the write to (0, 100) went nowhere
    // No table exists for channel 4, so a null pointer comes back.
    QVERIFY(!m_driver->channelTable(4));
    QCOMPARE(m_driver->channelTable(0)[99], (pair_t<float> { 1.0f, 2.0f }));

    pair_t<float> points[100];
    for (int i = 0; i < 100; ++i)
        points[i] = pointFor(3, i);
    // Channel 3 takes the 100 points; channel 4 and a null source are ignored, so channel 2 stays
    // at its defaults.
    m_driver->setChannelTable(3, points);
    m_driver->setChannelTable(4, points);
    m_driver->setChannelTable(2, nullptr);
    QCOMPARE(std::memcmp(m_driver->channelTable(3), points, sizeof points), 0);
    QCOMPARE(m_driver->tablePoint(2, 5), pair_t<float>());
    // The returned table is the stored one.
    m_driver->channelTable(1)[7] = { 8.0f, 9.0f };
    QCOMPARE(m_driver->tablePoint(1, 7), (pair_t<float> { 8.0f, 9.0f }));
}

void TempDriverM1Test::relayAndSwitcherProperties()
{
    // Each property has its own sync get and set, and each call here gets one attempt.
    m_relay->setAcknowledgeUnknown(true);
    m_relay->setAnswer(Address, 42, QByteArray::fromHex("02"));
    m_relay->setAnswer(Address, 44, QByteArray::fromHex("03"));
    bool ok = false;
    // Reply 02 sets state bit 1, so relay 1 reads on and relay 0 off.
    const cRelaysStatus relays = m_driver->relays()->getValueSync(&ok, 1);
    QVERIFY(ok);
    QVERIFY(relays[1]);
    QVERIFY(!relays[0]);
    QCOMPARE(m_driver->switcherMode()->getValueSync(&ok, 1), cmd::ZK5TDM1_SwitcherMode3);
    QVERIFY(ok);
    // cRelaysStatus(1, 1) is mask 1 and states 1, which travels as the byte 0x11 checked below.
    m_driver->relays()->setValueSync(cRelaysStatus(1, 1), &ok, 1);
    QVERIFY(ok);
    m_driver->switcherMode()->setValueSync(cmd::ZK5TDM1_SwitcherMode1, &ok, 1);
    QVERIFY(ok);
    // 42 and 44 read without payload; 43 carries 0x11, 45 carries 01
    QCOMPARE(m_relay->requests(),
             QList<RelayFrame>({ { Address, 42, {} },
                                 { Address, 44, {} },
                                 { Address, 43, QByteArray::fromHex("11") },
                                 { Address, 45, QByteArray::fromHex("01") } }));
    // The identity questions of every module still reach CommonDriver's properties.
    m_relay->setAnswer(Address, 6, "TDM1");
    // Command 6 is answered with text, read back through type().
    QCOMPARE(m_driver->type()->getValueSync(&ok, 1), QStringLiteral("TDM1"));
    QVERIFY(ok);
}

// Both value reads get 16-byte replies, settings get ModuleSettings and constants get
// moduleConstants; every write is acknowledged through setAcknowledgeUnknown.
void TempDriverM1Test::answerEverything()
{
    m_relay->setAcknowledgeUnknown(true);
    m_relay->setAnswer(Address, 17, floatsBytes({ 1.0f, 2.0f, 3.0f, 4.0f }));
    m_relay->setAnswer(Address, 21, floatsBytes({ -1.0f, -2.0f, -3.0f, -4.0f }));
    m_relay->setAnswer(Address, 46, ModuleSettings);
    m_relay->setAnswer(Address, 26, moduleConstants());
}

void TempDriverM1Test::catalogueDoesNotWait_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value"); // invalid: a read

    // Four doubles, one per channel, for the channelValue2 and channelConstants3 writes.
    const QVariant four = QVariantList{ 1.5, 2.5, 3.5, 4.5 };
    QTest::newRow("values 0") << "channelValue0" << QVariant();
    QTest::newRow("values 3") << "channelValue3" << QVariant();
    QTest::newRow("settings") << "channelSettings" << QVariant();
    QTest::newRow("setting field") << "channelSettingFlag2" << QVariant();
    QTest::newRow("constants") << "channelConstants" << QVariant();
    QTest::newRow("constants field") << "channelConstants1" << QVariant();
    QTest::newRow("write values 2") << "channelValue2" << four;
    QTest::newRow("write settings") << "channelSettings" << QVariant(settingsRecord(5.0f));
    QTest::newRow("write setting field") << "channelSettingValue1" << QVariant(7.5);
    QTest::newRow("write constants") << "channelConstants" << QVariant(constantsRecord(0.25));
    QTest::newRow("write constants field") << "channelConstants3" << four;
}

// Each entry goes on from its answers: it finishes inside a wait that
// something else runs meanwhile, rather than below it.
void TempDriverM1Test::catalogueDoesNotWait()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    answerEverything();
    // Every answer comes well after the other wait has begun.
    m_relay->setDelay(100);
    // A long timeout, so the 100 ms delay is never taken for silence.
    m_driver->setTimeout(2000);

    // Two attempts per step, although with answers arriving one is enough.
    const std::shared_ptr<Outcome> outcome = startByName(m_driver, name, value, 2);
    QCOMPARE(outcome->calls, 0); // the call returned before any answer
    QVERIFY(NeighbourWait::finishesDuring([&] { return outcome->calls > 0; }));
    QCOMPARE(outcome->calls, 1);
    QVERIFY2(outcome->code == PropertyError::None, qPrintable(outcome->error));
    // For reads, the value handed to the callback must equal what propertyValue then reports for
    // the same name.
    if (!value.isValid()) {
        QVERIFY(outcome->value.isValid());
        QCOMPARE(outcome->value, m_driver->propertyValue(name));
    }
}

void TempDriverM1Test::readModifyWrite_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<quint8>("readCode");
    QTest::addColumn<QByteArray>("written");

    // ModuleSettings is five bytes a channel: byte 5 is channel 1's flag, and bytes 16 to 19 are
    // channel 3's float (3 × 5 + 1).
    QByteArray settings = ModuleSettings;
    settings[5] = '\x01'; // channel 1 on
    QTest::newRow("setting flag of channel 1") << "channelSettingFlag1" << QVariant(true) << quint8(46) << settings;
    settings = ModuleSettings;
    settings.replace(16, 4, floatBytes(-7.25f)); // the float of channel 3
    QTest::newRow("setting value of channel 3") << "channelSettingValue3" << QVariant(-7.25) << quint8(46) << settings;
    // Constants take 16 bytes a channel, so channel 2 starts at byte 32.
    QByteArray constants = moduleConstants();
    constants.replace(32, 16, floatsBytes({ 9, 8, 7, 6 })); // channel 2
    QTest::newRow("constants of channel 2") << "channelConstants2" << QVariant(QVariantList{ 9, 8, 7, 6 })
                                            << quint8(26) << constants;
}

// A field goes by reading the block, changing the field and sending the
// block back: the other channels keep what the module had, not what the
// driver held before.
void TempDriverM1Test::readModifyWrite()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(quint8, readCode);
    QFETCH(QByteArray, written);
    answerEverything();
    // Driver copies are preset to 99, so every unchanged channel in the expected block, taken from
    // the module's data, differs from them.
    for (uint8_t channel = 0; channel < 4; ++channel) {
        m_driver->setChannelSetting(channel, { true, 99.0f });
        m_driver->setChannelConstants(channel, { 99, 99, 99, 99 });
    }

    const std::shared_ptr<Outcome> outcome = startByName(m_driver, name, value, 1);
    QTRY_COMPARE(outcome->calls, 1);
    QVERIFY2(outcome->code == PropertyError::None, qPrintable(outcome->error));
    // Each block's write command is one above its read: 46 then 47, 26 then 27.
    const quint8 writeCode = readCode + 1;
    QCOMPARE(m_relay->requests(),
             QList<RelayFrame>({ { Address, readCode, {} }, { Address, writeCode, written } }));
    // After success the driver's copy equals the block it sent.
    QCOMPARE(driverBlock(*m_driver, writeCode), written);
}

void TempDriverM1Test::refusedBlockKeepsTheCopy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<quint8>("writeCode");
    QTest::addColumn<bool>("readFirst");

    // A field's write reads the block first: the copy is then the module's.
    QTest::newRow("setting field") << "channelSettingFlag0" << QVariant(false) << quint8(47) << true;
    QTest::newRow("settings") << "channelSettings" << QVariant(settingsRecord(1.0f)) << quint8(47) << false;
    QTest::newRow("constants field") << "channelConstants3" << QVariant(QVariantList{ 1, 2, 3, 4 }) << quint8(27)
                                     << true;
    QTest::newRow("constants") << "channelConstants" << QVariant(constantsRecord(2.0)) << quint8(27) << false;
}

// A block the module does not acknowledge leaves the driver's copy as it
// was before the send.
void TempDriverM1Test::refusedBlockKeepsTheCopy()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(quint8, writeCode);
    QFETCH(bool, readFirst);
    // Only the block reads are answered, so every block write goes unanswered.
    m_relay->setAnswer(Address, 46, ModuleSettings); // reads answered, writes not
    m_relay->setAnswer(Address, 26, moduleConstants());
    m_driver->setTimeout(50);
    m_driver->setQuietWindow(0);
    for (uint8_t channel = 0; channel < 4; ++channel) {
        m_driver->setChannelSetting(channel, { true, 99.0f });
        m_driver->setChannelConstants(channel, { 99, 99, 99, 99 });
    }
    // For a field write the copy becomes the module's block once its read succeeds, so that is the
    // expected copy; for a whole-block write it is the preset 99s.
    const QByteArray before = readFirst ? (writeCode == 47 ? ModuleSettings : moduleConstants())
                                        : driverBlock(*m_driver, writeCode);

    const std::shared_ptr<Outcome> outcome = startByName(m_driver, name, value, 1);
    QTRY_COMPARE(outcome->calls, 1);
    QCOMPARE(outcome->code, PropertyError::NoAnswer);
    // The error text must name the property.
    QVERIFY2(outcome->error.contains(name), qPrintable(outcome->error));
    QCOMPARE(driverBlock(*m_driver, writeCode), before);
    int writes = 0;
    for (const RelayFrame &request : m_relay->requests())
        writes += request.command == writeCode ? 1 : 0;
    QCOMPARE(writes, 5); // a block goes with five tries
}

void TempDriverM1Test::value2ChannelByChannel_data()
{
    // How many requests the relay answers before going quiet.
    QTest::addColumn<int>("acknowledged"); // -1: all
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QVariant>("held");

    QTest::newRow("all acknowledged") << -1 << QString() << 4 << QVariant(QVariantList{ 1.5, 2.5, 3.5, 4.5 });
    // Channels 0 and 1 taken, channel 2 asked twice in vain.
    QTest::newRow("channel 2 unanswered") << 2 << "channel 2" << 4 << QVariant(QVariantList{ 1.5, 2.5, 0.0, 0.0 });
    // With channel 0 unanswered nothing is held, and propertyValue returns an invalid QVariant.
    QTest::newRow("channel 0 unanswered") << 0 << "channel 0" << 2 << QVariant();
}

void TempDriverM1Test::value2ChannelByChannel()
{
    QFETCH(int, acknowledged);
    QFETCH(QString, says);
    QFETCH(int, requests);
    QFETCH(QVariant, held);
    m_relay->setAcknowledgeUnknown(true);
    m_relay->answerOnly(acknowledged);
    m_driver->setTimeout(100);
    m_driver->setQuietWindow(0);

    // One value per channel, sent as separate command 20 frames with two tries each.
    const std::shared_ptr<Outcome> outcome =
            startByName(m_driver, QStringLiteral("channelValue2"), QVariantList{ 1.5, 2.5, 3.5, 4.5 }, 2);
    QTRY_COMPARE(outcome->calls, 1);
    QCOMPARE(outcome->code, says.isEmpty() ? PropertyError::None : PropertyError::NoAnswer);
    QVERIFY2(outcome->error.contains(says), qPrintable(outcome->error));
    // 4 requests when all succeed; otherwise the answered channels plus two tries of the failing
    // one, so 2 + 2 and 0 + 2.
    QCOMPARE(m_relay->requests().size(), requests);
    for (int i = 0; i < requests; ++i) {
        // After the failing channel the index stops growing: for "channel 2", i = 0, 1, 2, 3 gives
        // channels 0, 1, 2, 2.
        const int channel = says.isEmpty() ? i : qMin(i, says.right(1).toInt());
        // channel, then its float
        QCOMPARE(m_relay->requests().at(i),
                 (RelayFrame{ Address, 20, QByteArray(1, char(channel)) + floatBytes(1.5f + channel) }));
    }
    // Channels written before the failure are held and later ones read 0; all four when every
    // frame was acknowledged.
    QCOMPARE(m_driver->propertyValue(QStringLiteral("channelValue2")), held);
}

void TempDriverM1Test::valueReadTries_data()
{
    QTest::addColumn<QByteArray>("reply"); // empty: none
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("read");

    QTest::newRow("four floats") << floatsBytes({ 5, 6, 7, 8 }) << 1 << true;
    QTest::newRow("three floats") << floatsBytes({ 5, 6, 7 }) << 3 << false;
    QTest::newRow("five floats") << floatsBytes({ 5, 6, 7, 8, 9 }) << 3 << false;
    QTest::newRow("no answer") << QByteArray() << 3 << false;
}

// A reply of another size counts as a failed try, as no reply does, and
// stores nothing.
void TempDriverM1Test::valueReadTries()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, requests);
    QFETCH(bool, read);
    // Primes channel 3 with 4.0, so a failed read that leaves it alone shows.
    m_relay->setAnswer(Address, 17, floatsBytes({ 1, 2, 3, 4 }));
    QVERIFY(m_driver->readChannelValue0Sync());
    m_relay->clearRequests();
    // Answers are cleared so the "no answer" row meets silence.
    m_relay->clearAnswers();
    if (!reply.isEmpty())
        m_relay->setAnswer(Address, 17, reply);
    m_driver->setTimeout(100);
    m_driver->setQuietWindow(0);

    // Three attempts: a failing row uses all three, a good one stops after the first.
    const std::shared_ptr<Outcome> outcome = startByName(m_driver, QStringLiteral("channelValue0"), QVariant(), 3);
    QTRY_COMPARE(outcome->calls, 1);
    QCOMPARE(outcome->code, read ? PropertyError::None : PropertyError::NoAnswer);
    QCOMPARE(m_relay->requests().size(), requests);
    for (const RelayFrame &request : m_relay->requests())
        QCOMPARE(request, (RelayFrame{ Address, 17, QByteArray::fromHex("ff") })); // all channels
    // Only a 16-byte reply updates the copy: channel 3 becomes 8, otherwise it stays 4.
    QCOMPARE(m_driver->channelValue0(3), read ? 8.0f : 4.0f);
}

void TempDriverM1Test::deletedBetweenSteps_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("deleteAt"); // when the relay has this many requests

    const QVariant four = QVariantList{ 1.0, 2.0, 3.0, 4.0 };
    // deleteAt 1 deletes during the first request, a values read or a field's block read; 2
    // catches the field's block write or channelValue2's frame for channel 1.
    QTest::newRow("values read") << "channelValue0" << QVariant() << 1;
    QTest::newRow("setting field, at the read") << "channelSettingFlag1" << QVariant(true) << 1;
    QTest::newRow("setting field, at the write") << "channelSettingFlag1" << QVariant(true) << 2;
    QTest::newRow("constants field, at the write") << "channelConstants0" << four << 2;
    QTest::newRow("values 2, at channel 1") << "channelValue2" << four << 2;
}

// The driver deleted while a step is on the bus: the callback hears of it
// once, and nothing more is sent.
void TempDriverM1Test::deletedBetweenSteps()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(int, deleteAt);
    answerEverything();
    // Deletes the driver from inside the relay's signal once the chosen request arrives, while
    // that step is still waiting for its answer.
    connect(m_relay, &RelayFixture::requestReceived, this, [this, deleteAt] {
        if (m_relay->requests().size() == deleteAt) {
            delete m_driver;
            m_driver = nullptr;
        }
    });

    const std::shared_ptr<Outcome> outcome = startByName(m_driver, name, value, 2);
    QTRY_COMPARE(outcome->calls, 1);
    // The slot has nulled m_driver, so cleanup's delete then does nothing.
    QVERIFY(!m_driver);
    QCOMPARE(outcome->code, PropertyError::NoAnswer);
    QVERIFY2(outcome->error.contains(QLatin1String("deleted")) && outcome->error.contains(name),
             qPrintable(outcome->error));
    // A further wait shows that no second callback fires and no later request goes out.
    QTest::qWait(50);
    QCOMPARE(outcome->calls, 1);
    QCOMPARE(m_relay->requests().size(), deleteAt);
}

QTEST_GUILESS_MAIN(TempDriverM1Test)
#include "tst_tempdriverm1.moc"
