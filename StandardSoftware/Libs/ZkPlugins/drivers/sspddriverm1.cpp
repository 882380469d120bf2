/*
 * Drives the SSPD module, model 1, with named properties made by addProperty and no explicit
 * deletes. Compared with model 0, it adds data value3, EEPROM pair4 and EEPROM value0, and marks
 * the data record live. RecordMirror chains bind the data, parameter and EEPROM records to their
 * fields. A StatusSwitchMirror routes acknowledged status writes to updateStatus(). A separate
 * acknowledgement callback on dataValue0 patches the sent value into the stored data record. Every
 * path that changes the data record ends in updateData(), which stores it and emits dataUpdated().
 */
#include "sspddriverm1.h"

#include "zkdrivertypes.h"

#include "propertyregistration.h"
#include "recordmirror.h"
#include "statusswitchmirror.h"

// Pairs are (get code, set code). The record's field order in the mirrors is set by the field()
// calls below, not by the order of this list.
SspdDriverM1::SspdDriverM1(QObject *parent)
    : CommonDriver(parent)
    , m_data(addProperty<DriverPropertyReadOnly<ZK5SDM1_Data_t>>("data", 16, NO_COMMAND))
    , m_dataValue0(addProperty<DriverProperty<float>>("dataValue0", 17, 18))
    , m_dataValue3(addProperty<DriverPropertyReadOnly<float>>("dataValue3", 53, NO_COMMAND))
    , m_dataValue1(addProperty<DriverPropertyReadOnly<float>>("dataValue1", 19, NO_COMMAND))
    , m_dataValue2(addProperty<DriverPropertyReadOnly<float>>("dataValue2", 20, NO_COMMAND))
    , m_status(addProperty<DriverProperty<ZK5SDM1_Status_t>>("status", 21, 22))
    , m_statusBit1(addProperty<DriverPropertyWriteOnly<bool>>("statusBit1", NO_COMMAND, 23))
    , m_statusBit2(addProperty<DriverPropertyWriteOnly<bool>>("statusBit2", NO_COMMAND, 24))
    , m_statusBit3(addProperty<DriverPropertyWriteOnly<bool>>("statusBit3", NO_COMMAND, 56))
    , m_statusBit4(addProperty<DriverPropertyWriteOnly<bool>>("statusBit4", NO_COMMAND, 26))
    , m_statusBit5(addProperty<DriverPropertyWriteOnly<bool>>("statusBit5", NO_COMMAND, 27))
    , m_statusBit6(addProperty<DriverPropertyWriteOnly<bool>>("statusBit6", NO_COMMAND, 28))
    , m_params(addProperty<DriverProperty<ZK5SDM1_Param_t>>("params", 29, 30))
    , m_paramValue0(addProperty<DriverProperty<float>>("paramValue0", 31, 32))
    , m_paramValue1(addProperty<DriverProperty<float>>("paramValue1", 33, 34))
    , m_paramValue2(addProperty<DriverProperty<float>>("paramValue2", 35, 36))
    , m_paramValue3(addProperty<DriverProperty<float>>("paramValue3", 37, 38))
    , m_paramNumber(addProperty<DriverProperty<unsigned int>>("paramNumber", 39, 40))
    , m_eepromConst(addProperty<DriverProperty<ZK5SDM1_EEPROM_Const_t>>("eepromConst", 41, 42))
    , m_eepromPair0(addProperty<DriverProperty<pair_t<float>>>("eepromPair0", 43, 44))
    , m_eepromPair4(addProperty<DriverProperty<pair_t<float>>>("eepromPair4", 54, 55))
    , m_eepromPair1(addProperty<DriverProperty<pair_t<float>>>("eepromPair1", 45, 46))
    , m_eepromPair2(addProperty<DriverProperty<pair_t<float>>>("eepromPair2", 47, 48))
    , m_eepromPair3(addProperty<DriverProperty<pair_t<float>>>("eepromPair3", 49, 50))
    , m_eepromValue0(addProperty<DriverProperty<float>>("eepromValue0", 58, 57)) // reads high, writes low
    , m_auxFlag(addProperty<DriverProperty<bool>>("auxFlag", 51, 52))
{
    // Registers the Zk value types before the mirrors and signals use them.
    ZkDriverTypes::registerAll();

    using Data = ZK5SDM1_Data_t;
    using Param = ZK5SDM1_Param_t;
    using Eeprom = ZK5SDM1_EEPROM_Const_t;

    // A status reply merges like any field: the result equals updateStatus().
    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
            .live() // what the module measures: polled by default
            .field(m_dataValue0, &Data::value0)
            .field(m_dataValue3, &Data::value3)
            .field(m_dataValue1, &Data::value1)
            .field(m_dataValue2, &Data::value2)
            .field(m_status, &Data::status);
    // The parameter record mirrors value0 to value3 and number. This record is not marked live.
    RecordMirror<Param>(m_params, [this](const Param &r) { updateParams(r); })
            .field(m_paramValue0, &Param::value0)
            .field(m_paramValue1, &Param::value1)
            .field(m_paramValue2, &Param::value2)
            .field(m_paramValue3, &Param::value3)
            .field(m_paramNumber, &Param::number);
    // The EEPROM record has five pairs plus value0. Both pair4 (54/55) and value0 (58/57) are
    // bound here like the older fields.
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &r) { updateEEPROM(r); })
            .field(m_eepromPair0, &Eeprom::pair0)
            .field(m_eepromPair1, &Eeprom::pair1)
            .field(m_eepromPair2, &Eeprom::pair2)
            .field(m_eepromPair3, &Eeprom::pair3)
            .field(m_eepromPair4, &Eeprom::pair4)
            .field(m_eepromValue0, &Eeprom::value0);
    // Acknowledged whole-byte writes publish the sent byte. Acknowledged bit switches publish the
    // status property's current value with that bit replaced. Either way updateStatus() puts the
    // result into the data record.
    StatusSwitchMirror(m_status, [this](const ZK5SDM1_Status_t &s) { updateStatus(s); })
            .bit(1, m_statusBit1)
            .bit(2, m_statusBit2)
            .bit(3, m_statusBit3)
            .bit(4, m_statusBit4)
            .bit(5, m_statusBit5)
            .bit(6, m_statusBit6);

    // Model 1 takes the acknowledged value as the module's; model 0 waits for a read.
    m_dataValue0->acknowledgedCallbacks()->add([this] {
        // Runs on each acknowledged write of dataValue0. It copies the stored record, sets value0
        // to the value just sent and republishes the whole record. For example, with value0 at
        // 2.0, an acknowledged write of 3.5 emits dataUpdated() with value0 3.5 and every other
        // field unchanged.
        Data data = m_data->currentValue();
        data.value0 = m_dataValue0->lastSentValue();
        updateData(data);
    });
}

SspdDriverM1::~SspdDriverM1() = default;

// Stores the record before emitting, so slots reading m_data->currentValue() see what they are
// handed.
void SspdDriverM1::updateData(ZK5SDM1_Data_t data)
{
    m_data->setCurrentValue(data);
    emit dataUpdated(data);
}

// Only the status is replaced in a copy of the stored record. The measured values stay as last
// read or acknowledged.
void SspdDriverM1::updateStatus(ZK5SDM1_Status_t status)
{
    ZK5SDM1_Data_t data = m_data->currentValue();
    data.status = status;
    updateData(data);
}

// Stores the parameter record before paramsUpdated() goes out.
void SspdDriverM1::updateParams(ZK5SDM1_Param_t params)
{
    m_params->setCurrentValue(params);
    emit paramsUpdated(params);
}

// Stores the EEPROM record before eepromConstUpdated() goes out.
void SspdDriverM1::updateEEPROM(ZK5SDM1_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    emit eepromConstUpdated(eeprom);
}
