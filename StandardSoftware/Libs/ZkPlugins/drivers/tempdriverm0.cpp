/*
 * Drives the temperature module, model 0, with a live data record of six values and a flag, and an
 * EEPROM record of six pairs. Both records are bound to their field properties by RecordMirror
 * chains that feed updateData() and updateEEPROM(). Besides the typed properties, a raw transfer
 * on codes 40/41 moves the m_table array of TablePoints points. PointTableTransfer does the
 * moving, called synchronously by writeTableSync() and readTableSync().
 */
#include "tempdriverm0.h"

#include "zkdrivertypes.h"

#include "pointtabletransfer.h"
#include "propertyregistration.h"
#include "recordmirror.h"

// Only dataValue2 (19/20) and dataFlag (24/25) of the data fields can be written. The table
// transfer is a bare channel with no typed value, built by addTransfer(get, set).
TempDriverM0::TempDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(addProperty<DriverPropertyReadOnly<ZK5TDM0V1_Data_t>>("data", 16, NO_COMMAND))
    , m_dataValue0(addProperty<DriverPropertyReadOnly<float>>("dataValue0", 17, NO_COMMAND))
    , m_dataValue1(addProperty<DriverPropertyReadOnly<float>>("dataValue1", 18, NO_COMMAND))
    , m_dataValue2(addProperty<DriverProperty<float>>("dataValue2", 19, 20))
    , m_dataValue3(addProperty<DriverPropertyReadOnly<float>>("dataValue3", 21, NO_COMMAND))
    , m_dataValue4(addProperty<DriverPropertyReadOnly<float>>("dataValue4", 22, NO_COMMAND))
    , m_dataValue5(addProperty<DriverPropertyReadOnly<float>>("dataValue5", 23, NO_COMMAND))
    , m_dataFlag(addProperty<DriverProperty<bool>>("dataFlag", 24, 25))
    , m_eepromConst(addProperty<DriverProperty<ZK5TDM0V1_EEPROM_Const_t>>("eepromConst", 26, 27))
    , m_eepromPair0(addProperty<DriverProperty<pair_t<float>>>("eepromPair0", 28, 29))
    , m_eepromPair1(addProperty<DriverProperty<pair_t<float>>>("eepromPair1", 30, 31))
    , m_eepromPair2(addProperty<DriverProperty<pair_t<float>>>("eepromPair2", 32, 33))
    , m_eepromPair3(addProperty<DriverProperty<pair_t<float>>>("eepromPair3", 34, 35))
    , m_eepromPair4(addProperty<DriverProperty<pair_t<float>>>("eepromPair4", 36, 37))
    , m_eepromPair5(addProperty<DriverProperty<pair_t<float>>>("eepromPair5", 38, 39))
    , m_tableTransfer(addTransfer(40, 41))
{
    // Registers the Zk value types before the mirrors and signals use them.
    ZkDriverTypes::registerAll();

    using Data = ZK5TDM0V1_Data_t;
    using Eeprom = ZK5TDM0V1_EEPROM_Const_t;

    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
            .live() // what the module measures: polled by default
            .field(m_dataValue0, &Data::value0)
            .field(m_dataValue1, &Data::value1)
            .field(m_dataValue2, &Data::value2)
            .field(m_dataValue3, &Data::value3)
            .field(m_dataValue4, &Data::value4)
            .field(m_dataValue5, &Data::value5)
            .field(m_dataFlag, &Data::flag);
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &r) { updateEEPROM(r); })
            .field(m_eepromPair0, &Eeprom::pair0)
            .field(m_eepromPair1, &Eeprom::pair1)
            .field(m_eepromPair2, &Eeprom::pair2)
            .field(m_eepromPair3, &Eeprom::pair3)
            .field(m_eepromPair4, &Eeprom::pair4)
            .field(m_eepromPair5, &Eeprom::pair5);
}

TempDriverM0::~TempDriverM0() = default;

// Passes an empty prefix, so chunks carry no channel byte, along with the whole m_table,
// TablePoints and ChunkAttempts. PointTableTransfer::write() decides the chunking and the result,
// and its return value is passed on unchanged.
bool TempDriverM0::writeTableSync()
{
    return PointTableTransfer::write(m_tableTransfer, QByteArray(), m_table, TablePoints,
                                     ChunkAttempts);
}

// Fills m_table in place through PointTableTransfer::read(), with the same empty prefix and
// attempt count as the write.
bool TempDriverM0::readTableSync()
{
    return PointTableTransfer::read(m_tableTransfer, QByteArray(), m_table, TablePoints,
                                    ChunkAttempts);
}

// Stores the record before emitting, so slots reading m_data->currentValue() see it.
void TempDriverM0::updateData(ZK5TDM0V1_Data_t data)
{
    m_data->setCurrentValue(data);
    emit dataUpdated(data);
}

// Stores the EEPROM record before eepromConstUpdated() goes out.
void TempDriverM0::updateEEPROM(ZK5TDM0V1_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    emit eepromConstUpdated(eeprom);
}
