// Every record signal of every module driver through a connection made by
// signature with Qt::QueuedConnection: the argument types are looked up by
// the names spelled in the signatures, so each must be registered by name
// as soon as a driver exists, the alias ZK5SDM1_Param_t included.

#include "channelconstants.h"
#include "channelsetting.h"
#include "crelaysstatus.h"
#include "cudid.h"
#include "driverbench.h"
#include "enum_zk5tdm1_switchermode.h"
#include "heaterdriverm0.h"
#include "pair_t.h"
#include "sisbiassourcedriverm0.h"
#include "siscontrollinedriverm0.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm0.h"
#include "tempdriverm1.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace DriverBench;

namespace {

using Factory = std::function<CommonDriver *()>;

// Each call of the returned factory makes a new, default-constructed driver of the given type, and
// the caller owns the pointer, as the std::unique_ptr and Rig in the tests below take it.
template<typename Driver>
Factory factory()
{
    return [] { return new Driver; };
}

// Maps the row's kind string to a factory; an unknown kind yields an empty std::function from
// QHash::value, and calling that throws std::bad_function_call, so every kind used in the data
// tables must be listed here.
Factory driverOf(const QString &kind)
{
    // Function-local static: the table is built once, on the first call, and then shared by every
    // row.
    static const QHash<QString, Factory> drivers = {
        { "heater-m0", factory<HeaterDriverM0>() },
        { "sis-bias-m0", factory<SisBiasSourceDriverM0>() },
        { "sis-cl-m0", factory<SisControlLineDriverM0>() },
        { "sspd-m0", factory<SspdDriverM0>() },
        { "sspd-m1", factory<SspdDriverM1>() },
        { "temp-m0", factory<TempDriverM0>() },
        { "temp-m1", factory<TempDriverM1>() },
    };
    return drivers.value(kind);
}

QByteArray signalSignature(const QByteArray &signature)
{
    // Prepends QSIGNAL_CODE as Qt's SIGNAL() macro does, so "dataUpdated(ZK5HTM0V0_Data_t)"
    // becomes the string that the string-based connect and QSignalSpy expect for a signal.
    return QByteArray::number(QSIGNAL_CODE) + signature;
}

} // namespace

class tst_RecordSignals : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: nothing in this process has named a type yet.
    void typesKnownByName_data();
    // Makes a driver of the row's kind and then asks QMetaType for the row's name, so the name has
    // to be registered as a side effect of creating that driver.
    void typesKnownByName();
    void queuedBySignature_data();
    void queuedBySignature();
};

// Builds one row per pair of driver kind and type name, 2 kinds times 23 names, giving 46 rows;
// all sis-cl-m0 rows come before the temp-m1 rows.
void tst_RecordSignals::typesKnownByName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("name");
    // Compared by equality with what QMetaType::fromName returns, so the name must resolve to
    // exactly this type and not just to some registered type.
    QTest::addColumn<QMetaType>("type");

    // Each name is spelled as it appears in a signal signature, with the cmd:: namespace and the
    // <float> template argument, because lookups by name match the exact text.
    const QList<QPair<QByteArray, QMetaType>> types = {
        { "cUDID", QMetaType::fromType<cUDID>() },
        { "pair_t<float>", QMetaType::fromType<pair_t<float>>() },
        { "ZK5SDM0_Status_t", QMetaType::fromType<ZK5SDM0_Status_t>() },
        { "ZK5SDM0V1_Data_t", QMetaType::fromType<ZK5SDM0V1_Data_t>() },
        { "ZK5SDM0V1_Param_t", QMetaType::fromType<ZK5SDM0V1_Param_t>() },
        { "ZK5SDM0V1_EEPROM_Const_t", QMetaType::fromType<ZK5SDM0V1_EEPROM_Const_t>() },
        { "ZK5SDM1_Status_t", QMetaType::fromType<ZK5SDM1_Status_t>() },
        { "ZK5SDM1_Data_t", QMetaType::fromType<ZK5SDM1_Data_t>() },
        { "ZK5SDM1_Param_t", QMetaType::fromType<ZK5SDM1_Param_t>() },
        { "ZK5SDM1_EEPROM_Const_t", QMetaType::fromType<ZK5SDM1_EEPROM_Const_t>() },
        { "ZK5TDM0V1_Data_t", QMetaType::fromType<ZK5TDM0V1_Data_t>() },
        { "ZK5TDM0V1_EEPROM_Const_t", QMetaType::fromType<ZK5TDM0V1_EEPROM_Const_t>() },
        { "cRelaysStatus", QMetaType::fromType<cRelaysStatus>() },
        { "cmd::enum_ZK5TDM1_SwitcherMode", QMetaType::fromType<cmd::enum_ZK5TDM1_SwitcherMode>() },
        { "ChannelSetting", QMetaType::fromType<ChannelSetting>() },
        { "ChannelConstants", QMetaType::fromType<ChannelConstants>() },
        { "ZK5HTM0V0_Data_t", QMetaType::fromType<ZK5HTM0V0_Data_t>() },
        { "ZK5HT0V0_EEPROM_Const_t", QMetaType::fromType<ZK5HT0V0_EEPROM_Const_t>() },
        { "ZK5BSM0_Data_t", QMetaType::fromType<ZK5BSM0_Data_t>() },
        { "ZK5BSM0V0_EEPROM_Const_t", QMetaType::fromType<ZK5BSM0V0_EEPROM_Const_t>() },
        { "ZK5BSM0_SWEEP_PARAMS_t", QMetaType::fromType<ZK5BSM0_SWEEP_PARAMS_t>() },
        { "ZK5CLM0V0_Data_t", QMetaType::fromType<ZK5CLM0V0_Data_t>() },
        { "ZK5CLM0V0_EEPROM_Const_t", QMetaType::fromType<ZK5CLM0V0_EEPROM_Const_t>() },
    };
    // Whichever driver a program makes first, all the names are known.
    for (const QString kind : { "sis-cl-m0", "temp-m1" }) {
        for (const auto &type : types) {
            // Row names read like "cUDID after sis-cl-m0".
            QTest::addRow("%s after %s", type.first.constData(), qPrintable(kind))
                    << kind << type.first << type.second;
        }
    }
}

void tst_RecordSignals::typesKnownByName()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, name);
    QFETCH(QMetaType, type);

    // The driver is kept alive until the row ends, and it is built before the lookup, so any
    // registration it performs has already happened.
    std::unique_ptr<CommonDriver> driver(driverOf(kind)());
    // fromName returns an invalid QMetaType for a name nothing has registered; that case is
    // reported separately on the next line, with the name as the message.
    const QMetaType found = QMetaType::fromName(name);
    QVERIFY2(found.isValid(), name.constData());
    QCOMPARE(found, type);
}

// Each row gives the reply code that makes the driver emit the record signal and the record's
// expected byte size, which must equal sizeof of the signal's argument type.
void tst_RecordSignals::queuedBySignature_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<quint8>("code");
    QTest::addColumn<int>("size");

    // Heater data: reply code 16 with an 8-byte payload.
    QTest::newRow("heater data") << "heater-m0" << QByteArray("dataUpdated(ZK5HTM0V0_Data_t)")
                                 << quint8(16) << 8;
    QTest::newRow("heater eeprom") << "heater-m0"
                                   << QByteArray("eepromConstUpdated(ZK5HT0V0_EEPROM_Const_t)")
                                   << quint8(23) << 32;
    QTest::newRow("bias data") << "sis-bias-m0" << QByteArray("dataUpdated(ZK5BSM0_Data_t)")
                               << quint8(16) << 12;
    QTest::newRow("bias eeprom") << "sis-bias-m0"
                                 << QByteArray("eepromConstUpdated(ZK5BSM0V0_EEPROM_Const_t)")
                                 << quint8(27) << 60;
    QTest::newRow("control line data") << "sis-cl-m0" << QByteArray("dataUpdated(ZK5CLM0V0_Data_t)")
                                       << quint8(16) << 8;
    QTest::newRow("control line eeprom")
            << "sis-cl-m0" << QByteArray("eepromConstUpdated(ZK5CLM0V0_EEPROM_Const_t)")
            << quint8(23) << 28;
    // The SSPD codes 16, 29 and 41 are the record getters listed in RecordProperties in
    // tst_sspddrivers.cpp.
    QTest::newRow("sspd m0 data") << "sspd-m0" << QByteArray("dataUpdated(ZK5SDM0V1_Data_t)")
                                  << quint8(16) << 16;
    QTest::newRow("sspd m0 params") << "sspd-m0" << QByteArray("paramsUpdated(ZK5SDM0V1_Param_t)")
                                    << quint8(29) << 20;
    QTest::newRow("sspd m0 eeprom") << "sspd-m0"
                                    << QByteArray("eepromConstUpdated(ZK5SDM0V1_EEPROM_Const_t)")
                                    << quint8(41) << 32;
    QTest::newRow("sspd m1 data") << "sspd-m1" << QByteArray("dataUpdated(ZK5SDM1_Data_t)")
                                  << quint8(16) << 20;
    QTest::newRow("sspd m1 params") << "sspd-m1" << QByteArray("paramsUpdated(ZK5SDM1_Param_t)")
                                    << quint8(29) << 20;
    QTest::newRow("sspd m1 eeprom") << "sspd-m1"
                                    << QByteArray("eepromConstUpdated(ZK5SDM1_EEPROM_Const_t)")
                                    << quint8(41) << 44;
    QTest::newRow("temp m0 data") << "temp-m0" << QByteArray("dataUpdated(ZK5TDM0V1_Data_t)")
                                  << quint8(16) << 28;
    QTest::newRow("temp m0 eeprom") << "temp-m0"
                                    << QByteArray("eepromConstUpdated(ZK5TDM0V1_EEPROM_Const_t)")
                                    << quint8(26) << 48;
}

// The driver receives the record from a relay; its signal reaches a twin
// driver's signal of the same signature through a queued connection made by
// signature, and arrives there only once the event loop delivers it, whole.
void tst_RecordSignals::queuedBySignature()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, signature);
    QFETCH(quint8, code);
    QFETCH(int, size);

    // The rig holds the driver as rig.driver and must start before it can deliver frames.
    Rig rig(driverOf(kind)());
    QVERIFY(rig.start());
    // The twin is never started: it only re-emits the signal that reaches it through the queued
    // connection.
    std::unique_ptr<CommonDriver> twin(driverOf(kind)());

    // Connected before any spy looks at the signal's argument types.
    const QByteArray signal = signalSignature(signature);
    // A signal-to-signal connection made from strings; QueuedConnection needs the argument types
    // to be resolvable by the name spelled in the signature, and a failed connect fails the row
    // here.
    QVERIFY(QObject::connect(rig.driver.get(), signal.constData(), twin.get(), signal.constData(),
                             Qt::QueuedConnection));

    // The first spy counts the synchronous emission on the rig's driver, and the second counts the
    // copy re-emitted by the twin.
    QSignalSpy direct(rig.driver.get(), signal.constData());
    QSignalSpy queued(twin.get(), signal.constData());
    // isValid is false if the signature names no signal of the driver.
    QVERIFY(direct.isValid());
    QVERIFY(queued.isValid());

    // 01 in every byte: any flag field reads true, every field is non-zero.
    QVERIFY(rig.deliver(frame(code, QByteArray(size, '\x01'))));
    // The direct emission happens inside deliver, before any event loop runs, so exactly one is
    // already recorded.
    QCOMPARE(direct.size(), 1);
    // Checks the argument's type size against the row, for example 8 bytes for ZK5HTM0V0_Data_t.
    QCOMPARE(direct.at(0).at(0).metaType().sizeOf(), size);

    // QTRY_COMPARE spins the event loop until the queued call is delivered or the default timeout
    // passes.
    QTRY_COMPARE(queued.size(), 1);
    QCOMPARE(queued.at(0).at(0).metaType(), direct.at(0).at(0).metaType());
    // Byte images must match, so the queued copy carries every byte of the record and not just
    // some fields.
    QCOMPARE(image(queued.at(0).at(0)), image(direct.at(0).at(0)));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, which supplies the event loop that queued
// connections need.
QTEST_GUILESS_MAIN(tst_RecordSignals)
#include "tst_recordsignals.moc"
