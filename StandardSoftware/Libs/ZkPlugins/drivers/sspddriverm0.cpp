/*
 * Drives the SSPD module, model 0. Every property is allocated with new from the driver pointer, a
 * get code and a set code, and is deleted by hand in the destructor. Three RecordMirror chains
 * bind the data, parameter and EEPROM records to their field properties and feed whole records to
 * the update slots. A StatusSwitchMirror turns acknowledged status writes, whether the whole byte
 * or a single bit switch, into calls to updateStatus(). updateStatus() patches the status into the
 * stored data record and republishes it through updateData().
 */
#include "sspddriverm0.h"

#include "zkdrivertypes.h"

#include "recordmirror.h"
#include "statusswitchmirror.h"

// Pairs are (get code, set code). value1 and value2 can only be read, and the six status bit
// switches have only the set codes 23 to 28. auxFlag (51/52) is bound to no mirror, so nothing is
// published for it.
SspdDriverM0::SspdDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<ZK5SDM0V1_Data_t>(this, 16, NO_COMMAND))
    , m_dataValue0(new DriverProperty<float>(this, 17, 18))
    , m_dataValue1(new DriverPropertyReadOnly<float>(this, 19, NO_COMMAND))
    , m_dataValue2(new DriverPropertyReadOnly<float>(this, 20, NO_COMMAND))
    , m_status(new DriverProperty<ZK5SDM0_Status_t>(this, 21, 22))
    , m_statusBit1(new DriverPropertyWriteOnly<bool>(this, NO_COMMAND, 23))
    , m_statusBit2(new DriverPropertyWriteOnly<bool>(this, NO_COMMAND, 24))
    , m_statusBit3(new DriverPropertyWriteOnly<bool>(this, NO_COMMAND, 25))
    , m_statusBit4(new DriverPropertyWriteOnly<bool>(this, NO_COMMAND, 26))
    , m_statusBit5(new DriverPropertyWriteOnly<bool>(this, NO_COMMAND, 27))
    , m_statusBit6(new DriverPropertyWriteOnly<bool>(this, NO_COMMAND, 28))
    , m_params(new DriverProperty<ZK5SDM0V1_Param_t>(this, 29, 30))
    , m_paramValue0(new DriverProperty<float>(this, 31, 32))
    , m_paramValue1(new DriverProperty<float>(this, 33, 34))
    , m_paramValue2(new DriverProperty<float>(this, 35, 36))
    , m_paramValue3(new DriverProperty<float>(this, 37, 38))
    , m_paramNumber(new DriverProperty<unsigned int>(this, 39, 40))
    , m_eepromConst(new DriverProperty<ZK5SDM0V1_EEPROM_Const_t>(this, 41, 42))
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 43, 44))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 45, 46))
    , m_eepromPair2(new DriverProperty<pair_t<float>>(this, 47, 48))
    , m_eepromPair3(new DriverProperty<pair_t<float>>(this, 49, 50))
    , m_auxFlag(new DriverProperty<bool>(this, 51, 52))
{
    // Registers the Zk value types before any mirror is built over them.
    ZkDriverTypes::registerAll();

    using Data = ZK5SDM0V1_Data_t;
    using Param = ZK5SDM0V1_Param_t;
    using Eeprom = ZK5SDM0V1_EEPROM_Const_t;

    // A status reply merges like any field: the result equals updateStatus().
    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
            .field(m_dataValue0, &Data::value0)
            .field(m_dataValue1, &Data::value1)
            .field(m_dataValue2, &Data::value2)
            .field(m_status, &Data::status);
    // The parameter record is writable (set code 30), unlike the data record. Its fields mirror
    // value0 to value3 and number.
    RecordMirror<Param>(m_params, [this](const Param &r) { updateParams(r); })
            .field(m_paramValue0, &Param::value0)
            .field(m_paramValue1, &Param::value1)
            .field(m_paramValue2, &Param::value2)
            .field(m_paramValue3, &Param::value3)
            .field(m_paramNumber, &Param::number);
    // Unlike model 1, this EEPROM record has four pairs and no value0 field.
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &r) { updateEEPROM(r); })
            .field(m_eepromPair0, &Eeprom::pair0)
            .field(m_eepromPair1, &Eeprom::pair1)
            .field(m_eepromPair2, &Eeprom::pair2)
            .field(m_eepromPair3, &Eeprom::pair3);
    // The mirror may be a temporary: the callbacks it installs capture the status property and a
    // copy of the publish function, not the mirror. An acknowledged whole byte is published as
    // lastSentValue(). Bit n is published as the status property's currentValue().withBit(n,
    // sent). For example, an acknowledged write of true to statusBit3 publishes the last read
    // status with bit 3 set.
    StatusSwitchMirror(m_status, [this](const ZK5SDM0_Status_t &s) { updateStatus(s); })
            .bit(1, m_statusBit1)
            .bit(2, m_statusBit2)
            .bit(3, m_statusBit3)
            .bit(4, m_statusBit4)
            .bit(5, m_statusBit5)
            .bit(6, m_statusBit6);
}

// Each property made with new in the constructor is deleted here, one line per member. A property
// added to the constructor needs its own delete line.
SspdDriverM0::~SspdDriverM0()
{
    delete m_data;
    delete m_dataValue0;
    delete m_dataValue1;
    delete m_dataValue2;
    delete m_status;
    delete m_statusBit1;
    delete m_statusBit2;
    delete m_statusBit3;
    delete m_statusBit4;
    delete m_statusBit5;
    delete m_statusBit6;
    delete m_params;
    delete m_paramValue0;
    delete m_paramValue1;
    delete m_paramValue2;
    delete m_paramValue3;
    delete m_paramNumber;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair1;
    delete m_eepromPair2;
    delete m_eepromPair3;
    delete m_auxFlag;
}

// Stores the record first, so slots reading m_data->currentValue() see the record being emitted.
void SspdDriverM0::updateData(ZK5SDM0V1_Data_t data)
{
    m_data->setCurrentValue(data);
    emit dataUpdated(data);
}

// Copies the stored record and replaces only the status, so the other fields keep their last
// values. For example, with value0 at 1.5 and an acknowledged new status S, dataUpdated() carries
// value0 1.5 and status S. Going through updateData() keeps storing and emitting in one place.
void SspdDriverM0::updateStatus(ZK5SDM0_Status_t status)
{
    ZK5SDM0V1_Data_t data = m_data->currentValue();
    data.status = status;
    updateData(data);
}

// Stores the parameter record before paramsUpdated() goes out, in the same order as updateData().
void SspdDriverM0::updateParams(ZK5SDM0V1_Param_t params)
{
    m_params->setCurrentValue(params);
    emit paramsUpdated(params);
}

// Stores the EEPROM record before eepromConstUpdated() goes out.
void SspdDriverM0::updateEEPROM(ZK5SDM0V1_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    emit eepromConstUpdated(eeprom);
}
