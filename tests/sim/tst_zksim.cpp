// zk-sim's relay side, run as a real process on loopback.

#include "simclient.h"
#include "simprocess.h"
#include "testaddress.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <csignal>
#include <memory>

namespace {

// Encodes a float as 4 little-endian bytes; for example, 1.0f gives 00 00 80 3f, the bytes that
// appear in the verbose log line checked below.
QByteArray f32(float value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Concatenates the values in order; for example, floats({0.5f, 2.0f}) is 8 bytes.
QByteArray floats(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float value : values)
        bytes += f32(value);
    return bytes;
}

// n bytes counting up from first, to see where a record lands
QByteArray pattern(int n, int first = 1)
{
    // For example, pattern(4, 61) gives the bytes 61 to 64, which are the last four bytes of
    // pattern(64).
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes.append(char(first + i));
    return bytes;
}

} // namespace

// Tests the simulator over real TCP connections. Each test function and data row gets a fresh
// SimProcess in init(), and cleanup() checks that it exits with code 0.
class TestZkSim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void identity_data();
    void identity();
    void identityOptions();
    void commandsAcknowledged_data();
    void commandsAcknowledged();
    void silentForUnknownAddressOrCode();

    void roundTrip_data();
    void roundTrip();
    void statusSwitches_data();
    void statusSwitches();
    void pointTable_data();
    void pointTable();
    void channelValues();
    void relayMask_data();
    void relayMask();

    void lossShare_data();
    void lossShare();
    void lossPerModule();
    void zkTestReportsLoss_data();
    void zkTestReportsLoss();
    void delayedSplitAndMisaddressedReplies();
    void dropAfter();

    void truncatedFrameDoesNotDisturbOthers();
    void disconnectMidFrame();
    void floodDoesNotDisturbOthers();
    void clientThatDoesNotReadIsDropped();

    void verboseLog();
    void busFile();
    void badCommandLine_data();
    void badCommandLine();
    void exitsCleanlyOnSignal_data();
    void exitsCleanlyOnSignal();
    void hostName();
    void discoveryAnswer();

private:
    void startSim(const QStringList &arguments = {});
    void connectClient(SimClient *client);
    QByteArray get(SimClient *client, quint8 address, quint8 command, const QByteArray &payload = {});
    void set(SimClient *client, quint8 address, quint8 command, const QByteArray &payload);

    std::unique_ptr<SimProcess> m_sim;
};

void TestZkSim::init()
{
    // QtTest calls init() before every test function and every data row, so no simulator state
    // carries over between rows.
    m_sim = std::make_unique<SimProcess>();
}

void TestZkSim::cleanup()
{
    // Every run ends through SIGTERM, so a sanitizer build reports here too.
    if (m_sim->isRunning()) {
        // stop() returns -1 on a crash or hang, so any nonzero code fails, and the simulator's
        // standard error becomes the message.
        const int exitCode = m_sim->stop();
        QVERIFY2(exitCode == 0, m_sim->readErrorOutput().constData());
    }
    // Destroying the object kills a child that a failed stop() left behind. Tests that already
    // stopped the simulator themselves skip the exit check above.
    m_sim.reset();
}

void TestZkSim::startSim(const QStringList &arguments)
{
    // On failure, startOutput() holds the lines printed before the listening line, or the reason
    // the process did not start.
    QVERIFY2(m_sim->start(arguments), qPrintable(m_sim->startOutput()));
}

void TestZkSim::connectClient(SimClient *client)
{
    // Host and port come from the listening line that start() parsed.
    QVERIFY(client->connectTo(m_sim->host(), m_sim->port()));
}

// A getter's reply payload; fails the test when the module stays silent or
// answers for another address or code.
QByteArray TestZkSim::get(SimClient *client, quint8 address, quint8 command, const QByteArray &payload)
{
    // request() returns an empty optional when nothing arrives in time.
    const auto reply = client->request(address, command, payload);
    if (!reply) {
        QTest::qFail(qPrintable(QStringLiteral("no answer to %1/%2").arg(address).arg(command)), __FILE__, __LINE__);
        return QByteArray();
    }
    // The reply must echo both the address and the command code asked.
    if (reply->address != address || reply->command != command) {
        QTest::qFail("answer for another address or code", __FILE__, __LINE__);
        return QByteArray();
    }
    return reply->payload;
}

// A setter must be acknowledged by the same code with an empty payload.
void TestZkSim::set(SimClient *client, quint8 address, quint8 command, const QByteArray &payload)
{
    const auto reply = client->request(address, command, payload);
    QVERIFY2(reply, qPrintable(QStringLiteral("no acknowledgement of %1/%2").arg(address).arg(command)));
    // Compares the whole frame, so an acknowledgement carrying any payload bytes fails.
    QCOMPARE(*reply, (RelayFrame{address, command, QByteArray()}));
}

void TestZkSim::identity_data()
{
    // Going by the rows, codes 5 to 10 are identity getters: 5 the 12-byte identifier, 6 the type,
    // 7 the modification, 8 the hardware version, 9 the firmware version and 10 the description.
    QTest::addColumn<quint8>("address");
    QTest::addColumn<quint8>("command");
    QTest::addColumn<QByteArray>("expected");

    // The default bus: 0 common, then one module of every kind at 1 to 7.
    QTest::newRow("common type") << quint8(0) << quint8(6) << QByteArray("ZK5-MODULE");
    QTest::newRow("sspd-m0 type") << quint8(1) << quint8(6) << QByteArray("SSPD-M0");
    QTest::newRow("sspd-m1 type") << quint8(2) << quint8(6) << QByteArray("SSPD-M1");
    QTest::newRow("temp-m1 modification") << quint8(4) << quint8(7) << QByteArray("ZK5TDM1");
    QTest::newRow("heater-m0 hardware version") << quint8(5) << quint8(8) << QByteArray("1.2");
    QTest::newRow("sis-bias-m0 firmware version") << quint8(6) << quint8(9) << QByteArray("2.4.1");
    QTest::newRow("sis-cl-m0 description") << quint8(7) << quint8(10)
                                           << QByteArray("SIS control line model 0 (simulated)");
}

void TestZkSim::identity()
{
    QFETCH(quint8, address);
    QFETCH(quint8, command);
    QFETCH(QByteArray, expected);

    startSim();
    SimClient client;
    connectClient(&client);
    QCOMPARE(get(&client, address, command), expected);

    // Every module has its own 12-byte identifier.
    QSet<QByteArray> udids;
    // Covers all eight default-bus addresses, 0 to 7.
    for (quint8 module = 0; module <= 7; ++module) {
        const QByteArray udid = get(&client, module, 5);
        QCOMPARE(udid.size(), 12);
        udids.insert(udid);
    }
    // Eight distinct identifiers in the set means no two modules share one.
    QCOMPARE(udids.size(), 8);
}

void TestZkSim::identityOptions()
{
    // Module syntax is address:kind:key=value,... and a backslash escapes a comma inside a value.
    // "left\, upper" reads back as "left, upper".
    startSim({QStringLiteral("--module"),
              QStringLiteral("3:heater-m0:type=HT-X,firmwareVersion=9.9.9,udid=00112233445566778899aabb,"
                             "description=left\\, upper")});
    SimClient client;
    connectClient(&client);
    QCOMPARE(get(&client, 3, 6), QByteArray("HT-X"));
    QCOMPARE(get(&client, 3, 9), QByteArray("9.9.9"));
    QCOMPARE(get(&client, 3, 10), QByteArray("left, upper"));
    // 24 hex digits give the 12-byte identifier verbatim.
    QCOMPARE(get(&client, 3, 5), QByteArray::fromHex("00112233445566778899aabb"));
    QVERIFY(!get(&client, 3, 8).isEmpty()); // not given: the kind's own default
}

void TestZkSim::commandsAcknowledged_data()
{
    QTest::addColumn<quint8>("address");
    QTest::addColumn<quint8>("command");

    // Codes 0, 1, 2, 11 and 12 sent to the common module at address 0 must each be acknowledged.
    for (quint8 code : {0, 1, 2, 11, 12})
        QTest::addRow("common command %d", code) << quint8(0) << code;
    QTest::newRow("heater command13") << quint8(5) << quint8(13);
    QTest::newRow("heater command14") << quint8(5) << quint8(14);
    QTest::newRow("sis-bias command49") << quint8(6) << quint8(49);
    QTest::newRow("sis-bias command50") << quint8(6) << quint8(50);
}

void TestZkSim::commandsAcknowledged()
{
    QFETCH(quint8, address);
    QFETCH(quint8, command);

    startSim();
    SimClient client;
    connectClient(&client);
    set(&client, address, command, QByteArray());
}

void TestZkSim::silentForUnknownAddressOrCode()
{
    startSim();
    SimClient client;
    connectClient(&client);
    // The 300 ms timeout keeps each expected silence short.
    QVERIFY(!client.request(20, 6, {}, 300));        // nobody at 20
    QVERIFY(!client.request(255, 6, {}, 300));       // broadcast address
    QVERIFY(!client.request(2, 25, {}, 300));        // sspd-m1: 25 belongs to nothing
    QVERIFY(!client.request(0, 13, {}, 300));        // a common module has no command 13
    // The stream is still in step afterwards.
    QCOMPARE(get(&client, 1, 6), QByteArray("SSPD-M0"));
}

void TestZkSim::roundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint8>("setter");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<quint8>("getter");
    QTest::addColumn<QByteArray>("expected");
    // viewGetter reads a record that also contains the field. viewOffset picks the bytes where the
    // written value must reappear; for example, in the sspd-m1 row, value0 written by 57 shows at
    // bytes 32 to 35 of code 41's record.
    QTest::addColumn<quint8>("viewGetter"); // another code that shows the same bytes
    QTest::addColumn<int>("viewOffset");
    QTest::addColumn<QByteArray>("viewExpected");

    const QByteArray x = f32(3.5f);
    QTest::newRow("sspd-m0 dataValue0 in data record")
            << "sspd-m0" << quint8(18) << x << quint8(17) << x << quint8(16) << 0 << x;
    QTest::newRow("sspd-m1 eepromValue0 written by 57, read by 58")
            << "sspd-m1" << quint8(57) << f32(-1.25f) << quint8(58) << f32(-1.25f) << quint8(41) << 32 << f32(-1.25f);
    QTest::newRow("sspd-m1 eepromPair4 at 24")
            << "sspd-m1" << quint8(55) << floats({0.5f, 2.0f}) << quint8(54) << floats({0.5f, 2.0f})
            << quint8(41) << 24 << floats({0.5f, 2.0f});
    QTest::newRow("temp-m0 dataValue2 read by 19")
            << "temp-m0" << quint8(20) << x << quint8(19) << x << quint8(16) << 8 << x;
    QTest::newRow("heater-m0 dataSetting1 at 1")
            << "heater-m0" << quint8(22) << QByteArray::fromHex("09") << quint8(21) << QByteArray::fromHex("09")
            << quint8(16) << 1 << QByteArray::fromHex("09");
    QTest::newRow("heater-m0 eepromPair1 (35/36) at 8")
            << "heater-m0" << quint8(36) << floats({7.0f, 8.0f}) << quint8(35) << floats({7.0f, 8.0f})
            << quint8(23) << 8 << floats({7.0f, 8.0f});
    QTest::newRow("sis-bias-m0 eepromPair5 (41/42) at 40")
            << "sis-bias-m0" << quint8(42) << floats({1.5f, -1.5f}) << quint8(41) << floats({1.5f, -1.5f})
            << quint8(27) << 40 << floats({1.5f, -1.5f});
    QTest::newRow("sis-bias-m0 eepromValue0 (39/40) at 48")
            << "sis-bias-m0" << quint8(40) << x << quint8(39) << x << quint8(27) << 48 << x;
    QTest::newRow("sis-cl-m0 dataFlag at 4")
            << "sis-cl-m0" << quint8(20) << QByteArray::fromHex("00") << quint8(19) << QByteArray::fromHex("00")
            << quint8(16) << 4 << QByteArray::fromHex("00");
    // 01 02: a short unsigned int, zero-filled to 4 bytes
    QTest::newRow("short payload zero-filled")
            << "sspd-m0" << quint8(40) << QByteArray::fromHex("0102") << quint8(39)
            << QByteArray::fromHex("01020000") << quint8(29) << 16 << QByteArray::fromHex("01020000");
    // a float followed by two surplus bytes
    QTest::newRow("long payload cut")
            << "heater-m0" << quint8(18) << f32(2.5f) + QByteArray::fromHex("ffff") << quint8(17) << f32(2.5f)
            << quint8(16) << 4 << f32(2.5f);
    // Twenty bytes: four floats, then 07 00 00 00. Reading through code 33 at offset 0 yields the
    // second float, 2.0.
    const QByteArray params = floats({1.0f, 2.0f, 3.0f, 4.0f}) + QByteArray::fromHex("07000000");
    QTest::newRow("sspd-m0 whole params record")
            << "sspd-m0" << quint8(30) << params << quint8(29) << params << quint8(33) << 0 << f32(2.0f);
    // Code 58 returns bytes 32 to 35 of the 44-byte record, which are pattern values 33 to 36.
    const QByteArray eeprom44 = pattern(44);
    QTest::newRow("sspd-m1 whole eeprom record, value0 at 32")
            << "sspd-m1" << quint8(42) << eeprom44 << quint8(41) << eeprom44 << quint8(58) << 0 << eeprom44.mid(32, 4);
    QTest::newRow("sis-bias-m0 sweep params")
            << "sis-bias-m0" << quint8(48) << pattern(20) << quint8(47) << pattern(20) << quint8(47) << 0 << pattern(20);
    // The 64-byte constants record holds pattern values 1 to 64, so offset 60 shows 61 to 64.
    QTest::newRow("temp-m1 channel constants")
            << "temp-m1" << quint8(27) << pattern(64) << quint8(26) << pattern(64) << quint8(26) << 60 << pattern(4, 61);
    QTest::newRow("temp-m1 channel settings")
            << "temp-m1" << quint8(47) << pattern(20) << quint8(46) << pattern(20) << quint8(46) << 0 << pattern(20);
    QTest::newRow("temp-m1 switcher mode")
            << "temp-m1" << quint8(45) << QByteArray::fromHex("02") << quint8(44) << QByteArray::fromHex("02")
            << quint8(44) << 0 << QByteArray::fromHex("02");
    QTest::newRow("sspd-m0 auxFlag")
            << "sspd-m0" << quint8(52) << QByteArray::fromHex("00") << quint8(51) << QByteArray::fromHex("00")
            << quint8(51) << 0 << QByteArray::fromHex("00");
}

void TestZkSim::roundTrip()
{
    QFETCH(QString, kind);
    QFETCH(quint8, setter);
    QFETCH(QByteArray, written);
    QFETCH(quint8, getter);
    QFETCH(QByteArray, expected);
    QFETCH(quint8, viewGetter);
    QFETCH(int, viewOffset);
    QFETCH(QByteArray, viewExpected);

    startSim({QStringLiteral("--module"), QStringLiteral("9:") + kind});
    SimClient client;
    connectClient(&client);
    const QByteArray before = get(&client, 9, getter);
    // The getter must answer something before the write.
    QVERIFY(!before.isEmpty());
    // If the old value already matched, a setter that did nothing would still pass.
    QVERIFY(before != expected); // so the write is seen

    set(&client, 9, setter, written);
    QCOMPARE(get(&client, 9, getter), expected);
    // Only the viewExpected.size() bytes at viewOffset are compared, so the rest of the record may
    // hold anything.
    QCOMPARE(get(&client, 9, viewGetter).mid(viewOffset, viewExpected.size()), viewExpected);
}

void TestZkSim::statusSwitches_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint8>("switchCode");
    // The switch code sets one bit of the status byte read by 21; the same byte sits at
    // recordOffset in record 16.
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("recordOffset");

    QTest::newRow("sspd-m0 bit 1") << "sspd-m0" << quint8(23) << 1 << 12;
    QTest::newRow("sspd-m0 bit 3") << "sspd-m0" << quint8(25) << 3 << 12;
    QTest::newRow("sspd-m0 bit 6") << "sspd-m0" << quint8(28) << 6 << 12;
    QTest::newRow("sspd-m1 bit 2") << "sspd-m1" << quint8(24) << 2 << 16;
    QTest::newRow("sspd-m1 bit 3 is 56") << "sspd-m1" << quint8(56) << 3 << 16;
}

void TestZkSim::statusSwitches()
{
    QFETCH(QString, kind);
    QFETCH(quint8, switchCode);
    QFETCH(int, bit);
    QFETCH(int, recordOffset);

    startSim({QStringLiteral("--module"), QStringLiteral("1:") + kind});
    SimClient client;
    connectClient(&client);
    set(&client, 1, 22, QByteArray::fromHex("81")); // bits 0 and 7, which have no switch

    // For example, bit 3 gives 0x81 | 0x08 = 0x89.
    const QByteArray on(1, char(0x81 | (1 << bit)));
    set(&client, 1, switchCode, QByteArray::fromHex("01"));
    QCOMPARE(get(&client, 1, 21), on);
    QCOMPARE(get(&client, 1, 16).mid(recordOffset, 1), on);

    set(&client, 1, switchCode, QByteArray::fromHex("00"));
    // Switching off clears only that bit, leaving 0x81.
    QCOMPARE(get(&client, 1, 21), QByteArray::fromHex("81"));
}

void TestZkSim::pointTable_data()
{
    QTest::addColumn<QString>("kind");
    // An empty channel means the table request has no channel byte.
    QTest::addColumn<QByteArray>("channel");      // prefix of every table request
    QTest::addColumn<QByteArray>("otherChannel"); // must not change; empty: only one table

    QTest::newRow("temp-m0 single table") << "temp-m0" << QByteArray() << QByteArray();
    QTest::newRow("temp-m1 channel 2") << "temp-m1" << QByteArray::fromHex("02") << QByteArray::fromHex("01");
}

void TestZkSim::pointTable()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, channel);
    QFETCH(QByteArray, otherChannel);

    startSim({QStringLiteral("--module"), QStringLiteral("3:") + kind});
    SimClient client;
    connectClient(&client);

    // start 90, count 10 (0x5a 0x0a): the last chunk of the table
    const QByteArray lastChunk = channel + QByteArray::fromHex("5a0a");
    const QByteArray otherBefore = otherChannel.isEmpty()
            ? QByteArray() : get(&client, 3, 40, otherChannel + QByteArray::fromHex("5a0a"));
    QByteArray points;
    // Each point is two floats, so ten points are 80 bytes.
    for (int i = 0; i < 10; ++i)
        points += floats({100.0f + i, -float(i)});

    set(&client, 3, 41, lastChunk + points);
    QCOMPARE(get(&client, 3, 40, lastChunk), points);
    // start 98, count 10: only two points are left in the table
    QCOMPARE(get(&client, 3, 40, channel + QByteArray::fromHex("620a")), points.right(16));
    // start 100: beyond the table
    QCOMPARE(get(&client, 3, 40, channel + QByteArray::fromHex("6401")), QByteArray());
    if (!otherChannel.isEmpty()) {
        // The write to one channel must leave the other channel's table unchanged.
        QCOMPARE(get(&client, 3, 40, otherChannel + QByteArray::fromHex("5a0a")), otherBefore);
        // channel 4 does not exist
        QCOMPARE(get(&client, 3, 40, QByteArray::fromHex("04000a")), QByteArray());
    }
}

void TestZkSim::channelValues()
{
    startSim({QStringLiteral("--module"), QStringLiteral("4:temp-m1")});
    SimClient client;
    connectClient(&client);

    // ff selects all four channels, one float each, 16 bytes.
    const QByteArray all = get(&client, 4, 17, QByteArray::fromHex("ff"));
    QCOMPARE(all.size(), 16);
    for (int channel = 0; channel < 4; ++channel) {
        QVERIFY(qFromLittleEndian<float>(all.constData() + 4 * channel) != 0.0f); // something to read
        // Each single-channel answer must equal its 4-byte slice of the all-channel answer.
        QCOMPARE(get(&client, 4, 17, QByteArray(1, char(channel))), all.mid(4 * channel, 4));
    }
    // Code 21 follows the same shape: 16 bytes for ff, 4 bytes for one channel.
    QCOMPARE(get(&client, 4, 21, QByteArray::fromHex("ff")).size(), 16);
    QCOMPARE(get(&client, 4, 21, QByteArray::fromHex("03")).size(), 4);
    QCOMPARE(get(&client, 4, 17, QByteArray::fromHex("07")), QByteArray()); // no channel 7

    set(&client, 4, 20, QByteArray::fromHex("01") + f32(1.0f));
    set(&client, 4, 20, QByteArray::fromHex("ff") + f32(2.0f));
}

void TestZkSim::relayMask_data()
{
    // Rows read the written byte as high nibble = mask of relays to change and low nibble = their
    // new states, with relays only at bits 0 and 1. For example, 0x03 with 0x21 masks relay 1 only
    // and sets it to 0, giving 0x01.
    QTest::addColumn<quint8>("before");
    QTest::addColumn<quint8>("written");
    QTest::addColumn<quint8>("after");

    QTest::newRow("relay 0 on") << quint8(0x00) << quint8(0x11) << quint8(0x01);
    QTest::newRow("relay 1 on, relay 0 kept") << quint8(0x01) << quint8(0x22) << quint8(0x03);
    QTest::newRow("relay 0 off, relay 1 kept") << quint8(0x03) << quint8(0x10) << quint8(0x02);
    QTest::newRow("no mask changes nothing") << quint8(0x02) << quint8(0x0f) << quint8(0x02);
    QTest::newRow("both off") << quint8(0x03) << quint8(0x30) << quint8(0x00);
    QTest::newRow("masks of missing relays ignored") << quint8(0x00) << quint8(0xf3) << quint8(0x03);
    QTest::newRow("state bit of an unmasked relay ignored") << quint8(0x03) << quint8(0x21) << quint8(0x01);
}

void TestZkSim::relayMask()
{
    QFETCH(quint8, before);
    QFETCH(quint8, written);
    QFETCH(quint8, after);

    // The initial relay state is passed in decimal through arg().
    startSim({QStringLiteral("--module"), QStringLiteral("4:temp-m1:relays=%1").arg(before)});
    SimClient client;
    connectClient(&client);
    QCOMPARE(get(&client, 4, 42), QByteArray(1, char(before)));
    set(&client, 4, 43, QByteArray(1, char(written)));
    QCOMPARE(get(&client, 4, 42), QByteArray(1, char(after)));
}

void TestZkSim::lossShare_data()
{
    QTest::addColumn<QString>("loss");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");

    // 1000 requests: 0.3 gives 700 answers with a spread of about 15
    QTest::newRow("none") << "0" << 1000 << 1000;
    QTest::newRow("30 %") << "0.3" << 600 << 800;
    QTest::newRow("all") << "1" << 0 << 0;
}

void TestZkSim::lossShare()
{
    QFETCH(QString, loss);
    QFETCH(int, minimum);
    QFETCH(int, maximum);

    // Seed 7 makes the loss draw repeat on every run.
    startSim({QStringLiteral("--loss"), loss, QStringLiteral("--seed"), QStringLiteral("7")});
    SimClient client;
    connectClient(&client);
    QByteArray requests;
    for (int i = 0; i < 1000; ++i)
        requests += RelayFrame::bytes(1, 6);
    // All 1000 requests go in one write, and replies are counted after 500 ms without traffic.
    QVERIFY(client.send(requests));
    const QList<RelayFrame> replies = client.readUntilQuiet(500);
    QVERIFY2(replies.size() >= minimum && replies.size() <= maximum, qPrintable(QString::number(replies.size())));
    // Every reply that survives must be intact, so loss removes whole replies and corrupts none.
    for (const RelayFrame &reply : replies)
        QCOMPARE(reply, (RelayFrame{1, 6, "SSPD-M0"}));
}

void TestZkSim::lossPerModule()
{
    // Per-module loss overrides the global 0.5: module 1 never answers, and module 2 answers every
    // time.
    startSim({QStringLiteral("--loss"), QStringLiteral("0.5"),
              QStringLiteral("--module"), QStringLiteral("1:common:loss=1"),
              QStringLiteral("--module"), QStringLiteral("2:common:loss=0")});
    SimClient client;
    connectClient(&client);
    QByteArray requests;
    for (int i = 0; i < 20; ++i)
        requests += RelayFrame::bytes(1, 6) + RelayFrame::bytes(2, 6);
    QVERIFY(client.send(requests));
    const QList<RelayFrame> replies = client.readUntilQuiet(300);
    // Exactly module 2's 20 replies arrive.
    QCOMPARE(replies.size(), 20);
    for (const RelayFrame &reply : replies)
        QCOMPARE(reply.address, quint8(2));
}

void TestZkSim::zkTestReportsLoss_data()
{
    QTest::addColumn<double>("loss");
    QTest::newRow("none") << 0.0;
    QTest::newRow("25 %") << 0.25;
}

void TestZkSim::zkTestReportsLoss()
{
    QFETCH(double, loss);
    // ZK_TEST_PATH is fixed at build time; the row is skipped when that binary is absent.
    if (!QFileInfo::exists(QStringLiteral(ZK_TEST_PATH)))
        QSKIP("zk-test is not built");

    // zk-test always uses port 9876, so this run gets a loopback address of its own.
    const QHostAddress address = privateLoopbackAddress(1);
    startSim({QStringLiteral("--host"), address.toString(), QStringLiteral("--port"), QStringLiteral("9876"),
              QStringLiteral("--module"), QStringLiteral("1:sspd-m0"),
              QStringLiteral("--loss"), QString::number(loss), QStringLiteral("--seed"), QStringLiteral("3")});
    QProcess zkTest;
    zkTest.start(QStringLiteral(ZK_TEST_PATH), {QStringLiteral("-t"), address.toString(), QStringLiteral("-a"),
                                                QStringLiteral("1"), QStringLiteral("-n"), QStringLiteral("24")});
    QVERIFY(zkTest.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(zkTest.readAllStandardOutput());
    // " *" allows padding before the number.
    static const QRegularExpression summary(QStringLiteral("Progress: 24/24: errors: *([0-9.]+)%"));
    const QRegularExpressionMatch match = summary.match(output);
    QVERIFY2(match.hasMatch(), qPrintable(output));
    const double reported = match.captured(1).toDouble();
    // 24 questions: the share of losses scatters; the margin is wide on purpose
    QVERIFY2(qAbs(reported - loss * 100.0) <= 20.0, qPrintable(match.captured(0)));
    if (loss == 0.0)
        QCOMPARE(reported, 0.0);
}

void TestZkSim::delayedSplitAndMisaddressedReplies()
{
    // One fault per module: a 300 ms delay at 1, split replies at 2, and a misaddressed copy at 4.
    startSim({QStringLiteral("--module"), QStringLiteral("1:sspd-m0:delay=300"),
              QStringLiteral("--module"), QStringLiteral("2:sspd-m1:split"),
              QStringLiteral("--module"), QStringLiteral("4:temp-m1:misaddress=1")});
    SimClient client;
    connectClient(&client);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(get(&client, 1, 6), QByteArray("SSPD-M0"));
    // 250 rather than 300 leaves room for timer granularity.
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));

    // Ten split replies in a row must each be joined back into one frame.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(get(&client, 2, 10), QByteArray("SSPD driver model 1 (simulated)"));

    // First a copy for address 5, then the real answer.
    QVERIFY(client.send(RelayFrame::bytes(4, 6)));
    QCOMPARE(client.readFrame(), (std::optional<RelayFrame>(RelayFrame{5, 6, "TEMP-M1"})));
    QCOMPARE(client.readFrame(), (std::optional<RelayFrame>(RelayFrame{4, 6, "TEMP-M1"})));
}

void TestZkSim::dropAfter()
{
    // With --drop-after 3, the connection closes after the third answered request.
    startSim({QStringLiteral("--drop-after"), QStringLiteral("3")});
    SimClient bus;
    connectClient(&bus);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(get(&bus, 1, 6), QByteArray("SSPD-M0"));
    QVERIFY(bus.waitClosed(3000));
    // Replacing the object kills the first simulator in its destructor, so only the second run
    // goes through cleanup's exit-code check.
    m_sim.reset(new SimProcess);

    // Per module: the count is of requests to that module only.
    startSim({QStringLiteral("--module"), QStringLiteral("1:common:drop-after=2"),
              QStringLiteral("--module"), QStringLiteral("2:common")});
    SimClient client;
    connectClient(&client);
    // Requests to module 2 do not count toward module 1's limit; module 1's second request is
    // answered, and the connection closes after it.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!get(&client, 2, 6).isEmpty());
    QVERIFY(!get(&client, 1, 6).isEmpty());
    QVERIFY(!get(&client, 2, 6).isEmpty());
    QVERIFY(!get(&client, 1, 6).isEmpty());
    QVERIFY(client.waitClosed(3000));
}

void TestZkSim::truncatedFrameDoesNotDisturbOthers()
{
    startSim();
    SimClient stalled;
    SimClient other;
    connectClient(&stalled);
    connectClient(&other);

    // 01 06 c8: a request announcing 200 payload bytes, of which 2 arrive
    QVERIFY(stalled.send(QByteArray::fromHex("0106c84142")));
    // The other connection is answered while the first holds an incomplete frame, so each
    // connection is parsed separately.
    QCOMPARE(get(&other, 1, 6), QByteArray("SSPD-M0"));
    // The rest arrives late: the stalled frame completes and is answered.
    QVERIFY(stalled.send(QByteArray(198, 'x')));
    QCOMPARE(stalled.readFrame(), (std::optional<RelayFrame>(RelayFrame{1, 6, "SSPD-M0"})));
    // After the long frame, the connection stays in step for an ordinary request.
    QCOMPARE(get(&stalled, 2, 6), QByteArray("SSPD-M1"));
}

void TestZkSim::disconnectMidFrame()
{
    startSim();
    {
        SimClient gone;
        connectClient(&gone);
        // 01 0a 05 00 00: a description request cut after two of five payload bytes
        QVERIFY(gone.send(QByteArray::fromHex("010a050000")));
        // abort() drops the connection at once, without a graceful close, leaving the frame cut
        // off.
        gone.socket().abort();
    }
    SimClient other;
    connectClient(&other);
    QCOMPARE(get(&other, 1, 6), QByteArray("SSPD-M0"));
    // The simulator must survive the cut frame.
    QVERIFY(m_sim->isRunning());
}

void TestZkSim::floodDoesNotDisturbOthers()
{
    startSim();
    SimClient flood;
    SimClient other;
    connectClient(&flood);
    connectClient(&other);

    // Seed 42 makes the noise repeat; 16 rounds of 256 KiB send up to 4 MiB.
    QRandomGenerator random(42);
    for (int round = 0; round < 16; ++round) {
        QByteArray noise(256 * 1024, '\0');
        // fillRange counts 32-bit words, so 262144 / 4 = 65536 of them.
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        if (!flood.send(noise))
            break; // dropped: that is allowed
        // After every chunk of noise, the other client must still get a correct answer.
        QCOMPARE(get(&other, 7, 6), QByteArray("SIS-CL-M0"));
    }
    QCOMPARE(get(&other, 1, 6), QByteArray("SSPD-M0"));
    QVERIFY(m_sim->isRunning());
}

void TestZkSim::clientThatDoesNotReadIsDropped()
{
    // The limit is 65536 bytes of unsent replies per client.
    startSim({QStringLiteral("--client-buffer"), QStringLiteral("65536")});
    SimClient greedy;
    SimClient other;
    connectClient(&greedy);
    connectClient(&other);
    greedy.socket().setReadBufferSize(1024); // so waiting for our writes does not read the replies

    // 07 0a 00: description requests, never read; each answer is 40 bytes
    QByteArray requests;
    // 200000 requests of 3 bytes each; their 40-byte answers total 8,000,000 bytes, far over the
    // 65536-byte limit.
    for (int i = 0; i < 200000; ++i)
        requests += RelayFrame::bytes(7, 10);
    QVERIFY(greedy.send(requests));
    // Reading now would drain a client that is still connected; a dropped one is gone.
    greedy.socket().setReadBufferSize(0);
    // Passes only if the simulator closes the connection within 10 s.
    QVERIFY(greedy.waitClosed(10000));
    // The other client is still served after the drop.
    QCOMPARE(get(&other, 1, 6), QByteArray("SSPD-M0"));
}

void TestZkSim::verboseLog()
{
    // The verbose log goes to standard error.
    startSim({QStringLiteral("--verbose"), QStringLiteral("--module"), QStringLiteral("3:temp-m0")});
    SimClient client;
    connectClient(&client);
    QCOMPARE(get(&client, 3, 9), QByteArray("2.4.1"));
    set(&client, 3, 20, f32(1.0f));
    // Address 8 has no module, so the log line reads "(none)".
    QVERIFY(!client.request(8, 6, {}, 300));
    // Stopping first means the whole log is written before it is read.
    QCOMPARE(m_sim->stop(), 0);

    const QString log = QString::fromLocal8Bit(m_sim->readErrorOutput());
    // One line per frame: direction, bytes, module, command name.
    QVERIFY2(log.contains(QLatin1String("rx 03 09 00  addr 3 temp-m0  firmwareVersion")), qPrintable(log));
    // The third byte is the payload length: 05 for the five bytes of "2.4.1".
    QVERIFY(log.contains(QLatin1String("tx 03 09 05 32 2e 34 2e 31  addr 3 temp-m0  firmwareVersion")));
    // 0x14 is code 20, and 00 00 80 3f is 1.0f in little-endian order.
    QVERIFY(log.contains(QLatin1String("rx 03 14 04 00 00 80 3f  addr 3 temp-m0  set dataValue2")));
    QVERIFY(log.contains(QLatin1String("rx 08 06 00  addr 8 (none)")));
}

void TestZkSim::busFile()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    // The file mixes a comment line, a blank line, leading spaces and a trailing comment. The
    // description must come back as "Bench heater", with the comment and the spaces before it
    // gone.
    file.write("# bench 2\n"
               "\n"
               "  2:heater-m0:description=Bench heater   # the one by the door\n"
               "9:common\n");
    file.close();

    startSim({QStringLiteral("--bus"), file.fileName()});
    SimClient client;
    connectClient(&client);
    QCOMPARE(get(&client, 2, 6), QByteArray("HEATER-M0"));
    QCOMPARE(get(&client, 2, 10), QByteArray("Bench heater"));
    QCOMPARE(get(&client, 9, 6), QByteArray("ZK5-MODULE"));
    // Address 1 is on the default bus but not in the file.
    QVERIFY(!client.request(1, 6, {}, 300)); // the file replaces the default bus
}

void TestZkSim::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Every row must end with exit code 2, nothing on standard output, and the message text on
    // standard error.
    QTest::newRow("unknown kind") << QStringList{"--module", "1:toaster"} << "unknown module kind";
    QTest::newRow("address twice") << QStringList{"--module", "1:common", "--module", "1:sspd-m0"} << "taken twice";
    QTest::newRow("address out of range") << QStringList{"--module", "300:common"} << "bad bus address";
    QTest::newRow("unknown setting") << QStringList{"--module", "1:common:colour=red"} << "no setting";
    QTest::newRow("bad float") << QStringList{"--module", "1:sspd-m0:dataValue0=abc"} << "bad value";
    QTest::newRow("too many floats") << QStringList{"--module", "1:sspd-m0:eepromPair0=1/2/3"} << "bad value";
    QTest::newRow("loss above 1") << QStringList{"--loss", "1.5"} << "between 0 and 1";
    QTest::newRow("missing bus file") << QStringList{"--bus", "/nonexistent/bus.txt"} << "cannot read";
    QTest::newRow("bad host") << QStringList{"--host", "not an address!"} << "not an IP address";
    // The modules' address field reaches 0 to 31.
    QTest::newRow("address 32") << QStringList{"--module", "32:common"} << "bad bus address \"32\" (0 to 31";
    // Hex notation is rejected too.
    QTest::newRow("address 0x20") << QStringList{"--module", "0x20:sspd-m0"} << "bad bus address";
    QTest::newRow("address 255") << QStringList{"--module", "255:common"} << "bad bus address";
    // The error names the line: ":2:" is the second line of the file.
    QTest::newRow("address 32 in a bus file") << QStringList{"--bus", "<file:1:common\n32:temp-m0\n>"}
                                              << ":2: bad bus address \"32\"";
}

void TestZkSim::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // "<file:TEXT>" is a bus file holding TEXT.
    QTemporaryFile busFile;
    for (QString &argument : arguments) {
        if (!argument.startsWith(QLatin1String("<file:")))
            continue;
        QVERIFY(busFile.open());
        busFile.write(argument.mid(6).chopped(1).toUtf8());
        busFile.close();
        argument = busFile.fileName();
    }
    QProcess sim;
    // "--port 0" is appended, as SimProcess::start() does.
    sim.start(SimProcess::program(), arguments + QStringList{"--port", "0"});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    // Exit code 2 is the bad-usage code every row expects.
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    const QString error = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestZkSim::exitsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestZkSim::exitsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);

    QProcess sim;
    // "--pty" makes the signal arrive while a pty is open.
    sim.start(SimProcess::program(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--pty")});
    QVERIFY(sim.waitForStarted());
    // Waits until the simulator reports listening, so the signal reaches a fully started process.
    while (!sim.readAllStandardOutput().contains("listening"))
        QVERIFY(sim.waitForReadyRead(5000));
    ::kill(pid_t(sim.processId()), signalNumber);
    QVERIFY(sim.waitForFinished(5000));
    // A process killed by the signal would show CrashExit; NormalExit with code 0 means the
    // simulator handled the signal and returned.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

// --host takes a name as well. The name comes from /etc/hosts, so that it
// resolves without asking a name server (no traffic beyond loopback), and is
// not "localhost", which zk-sim has always known.
void TestZkSim::hostName()
{
    QString name;
    QHostAddress expected;
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (hosts.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!hosts.atEnd() && name.isEmpty()) {
            // Drops everything after '#', then splits on whitespace: the address, then its names.
            const QStringList fields = QString::fromLatin1(hosts.readLine()).section(QLatin1Char('#'), 0, 0)
                                               .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            const QHostAddress address(fields.value(0));
            // Only IPv4 loopback lines qualify.
            if (address.protocol() != QAbstractSocket::IPv4Protocol || !address.isLoopback())
                continue;
            for (const QString &candidate : fields.mid(1)) {
                // Names containing a dot are skipped along with "localhost".
                if (candidate != QLatin1String("localhost") && !candidate.contains(QLatin1Char('.'))) {
                    name = candidate;
                    expected = address;
                    break;
                }
            }
        }
    }
    if (name.isEmpty())
        QSKIP("/etc/hosts names no loopback IPv4 address but localhost");
    // The first IPv4 address of the name is the one zk-sim takes.
    const QList<QHostAddress> resolved = QHostInfo::fromName(name).addresses();
    for (const QHostAddress &address : resolved) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            expected = address;
            break;
        }
    }
    // A local SimProcess, not m_sim, so cleanup() finds m_sim not running; the exit code is
    // checked below instead.
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--host"), name}), qPrintable(sim.startOutput()));
    QCOMPARE(sim.host(), expected);
    SimClient client;
    QVERIFY(client.connectTo(sim.host(), sim.port()));
    // Address 3 on the default bus holds a temp-m0 module.
    const std::optional<RelayFrame> reply = client.request(3, 6, {}, 3000);
    QVERIFY(reply);
    QCOMPARE(reply->payload, QByteArray("TEMP-M0"));
    QCOMPARE(sim.stop(), 0);
}

void TestZkSim::discoveryAnswer()
{
    QTcpServer answers;
    // NoProxy keeps a configured proxy out of the loopback connection.
    answers.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(answers.listen(QHostAddress::LocalHost, 0));
    quint16 discoveryPort = 0;
    {
        QUdpSocket probe; // a free UDP port, handed to the simulator
        // Binding port 0 picks a free UDP port. The socket closes at the end of the block, so the
        // simulator can bind that port.
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        discoveryPort = probe.localPort();
    }
    // Loopback only: this test runs on the machine's own network.
    startSim({QStringLiteral("--discovery"), QStringLiteral("--discovery-bind"), QStringLiteral("127.0.0.1"),
              QStringLiteral("--discovery-port"), QString::number(discoveryPort),
              QStringLiteral("--discovery-answer-port"), QString::number(answers.serverPort())});

    QUdpSocket asker;
    asker.setProxy(QNetworkProxy::NoProxy);
    asker.writeDatagram("what-is-this", QHostAddress::LocalHost, discoveryPort);
    // A datagram with other text must get no connection within 300 ms.
    QVERIFY(!answers.waitForNewConnection(300));

    // This datagram is the one the simulator answers, by connecting to the answer port.
    asker.writeDatagram("de-vavarevi", QHostAddress::LocalHost, discoveryPort);
    QVERIFY(answers.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> unit(answers.nextPendingConnection());
    QVERIFY(unit->bytesAvailable() > 0 || unit->waitForReadyRead(3000));
    // read(16) returns what has arrived, which must be exactly one byte.
    QCOMPARE(unit->read(16).size(), 1);
}

QTEST_GUILESS_MAIN(TestZkSim)
#include "tst_zksim.moc"
