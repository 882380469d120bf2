/*
 * Builds the SIS bias source module (model 0) driver: each property is added with its getter and
 * setter code, then two RecordMirror objects tie the data record and the EEPROM record to their
 * field properties. Each mirror calls updateData() or updateEEPROM(), which store the whole record
 * and then emit the matching signal. auxFlag and sweepParams belong to neither mirror, so their
 * replies update only themselves and emit nothing. The two commands send only: their getter code
 * is NO_COMMAND.
 */
#include "sisbiassourcedriverm0.h"

#include "zkdrivertypes.h"

#include "propertyregistration.h"
#include "recordmirror.h"

// Members are initialised in their declaration order, which this list follows; the header declares
// the EEPROM pairs interleaved, so the properties are added in that order too.
SisBiasSourceDriverM0::SisBiasSourceDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(addProperty<DriverPropertyReadOnly<ZK5BSM0_Data_t>>("data", 16, NO_COMMAND))
    , m_dataValue0(addProperty<DriverProperty<float>>("dataValue0", 17, 18))
    , m_dataValue1(addProperty<DriverProperty<float>>("dataValue1", 19, 20))
    , m_dataFlag(addProperty<DriverProperty<bool>>("dataFlag", 21, 22))
    , m_dataSetting(addProperty<DriverProperty<char>>("dataSetting", 23, 24))
    , m_eepromConst(addProperty<DriverProperty<ZK5BSM0V0_EEPROM_Const_t>>("eepromConst", 27, 28))
    , m_eepromPair0(addProperty<DriverProperty<pair_t<float>>>("eepromPair0", 29, 30))
    , m_eepromPair2(addProperty<DriverProperty<pair_t<float>>>("eepromPair2", 33, 34))
    , m_eepromPair4(addProperty<DriverProperty<pair_t<float>>>("eepromPair4", 37, 38))
    , m_eepromValue0(addProperty<DriverProperty<float>>("eepromValue0", 39, 40))
    , m_eepromPair1(addProperty<DriverProperty<pair_t<float>>>("eepromPair1", 31, 32))
    , m_eepromPair3(addProperty<DriverProperty<pair_t<float>>>("eepromPair3", 35, 36))
    , m_eepromPair5(addProperty<DriverProperty<pair_t<float>>>("eepromPair5", 41, 42))
    , m_eepromValue1(addProperty<DriverProperty<float>>("eepromValue1", 43, 44))
    , m_eepromValue2(addProperty<DriverProperty<float>>("eepromValue2", 45, 46))
    , m_auxFlag(addProperty<DriverProperty<bool>>("auxFlag", 25, 26))
    , m_sweepParams(addProperty<DriverProperty<ZK5BSM0_SWEEP_PARAMS_t>>("sweepParams", 47, 48))
    , m_command49(addProperty<DriverCommand>("command49", NO_COMMAND, 49))
    , m_command50(addProperty<DriverCommand>("command50", NO_COMMAND, 50))
{
    ZkDriverTypes::registerAll();

    using Data = ZK5BSM0_Data_t;
    // Only the data record is marked live, so its four fields are what a default subscription
    // polls.
    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
            .live() // what the module measures: polled by default
            .field(m_dataValue0, &Data::value0)
            .field(m_dataValue1, &Data::value1)
            .field(m_dataFlag, &Data::flag)
            .field(m_dataSetting, &Data::setting);

    // The module's code numbering interleaves the pairs; the spread follows it.
    using Eeprom = ZK5BSM0V0_EEPROM_Const_t;
    // No live() call: the EEPROM constants are read only on request.
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &r) { updateEEPROM(r); })
            .field(m_eepromPair0, &Eeprom::pair0)
            .field(m_eepromPair2, &Eeprom::pair2)
            .field(m_eepromPair4, &Eeprom::pair4)
            .field(m_eepromValue0, &Eeprom::value0)
            .field(m_eepromPair1, &Eeprom::pair1)
            .field(m_eepromPair3, &Eeprom::pair3)
            .field(m_eepromPair5, &Eeprom::pair5)
            .field(m_eepromValue1, &Eeprom::value1)
            .field(m_eepromValue2, &Eeprom::value2);
}

SisBiasSourceDriverM0::~SisBiasSourceDriverM0() = default;

// Takes the mirrored record by value and keeps it as the current value of the read-only data
// property.
void SisBiasSourceDriverM0::updateData(ZK5BSM0_Data_t data)
{
    // Stored at full size, whatever length the reply had.
    m_data->setCurrentValue(data);
    // Emitted after the store, so a slot that reads m_data already sees this record.
    emit dataUpdated(data);
}

void SisBiasSourceDriverM0::updateEEPROM(ZK5BSM0V0_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    // Same order as updateData(): the property holds the new constants before any listener is
    // told.
    emit eepromConstUpdated(eeprom);
}
