/*
 * Builds the heater module (model 0) driver: each property is added with its getter and setter
 * code, then two RecordMirror objects tie the data record and the EEPROM record to their field
 * properties. Each mirror is handed a callback into updateData() or updateEEPROM(). Those slots
 * store the whole record in its record property and then emit the matching signal.
 */
#include "heaterdriverm0.h"

#include "zkdrivertypes.h"

#include "propertyregistration.h"
#include "recordmirror.h"

// Members are initialised in their declaration order, which this list follows, so that order also
// decides the order of the addProperty() calls. The commands have no getter code (NO_COMMAND) and
// carry their code in the setter place.
HeaterDriverM0::HeaterDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(addProperty<DriverPropertyReadOnly<ZK5HTM0V0_Data_t>>("data", 16, NO_COMMAND))
    , m_dataValue(addProperty<DriverProperty<float>>("dataValue", 17, 18))
    , m_dataSetting0(addProperty<DriverProperty<char>>("dataSetting0", 19, 20))
    , m_dataSetting1(addProperty<DriverProperty<char>>("dataSetting1", 21, 22))
    , m_eepromConst(addProperty<DriverProperty<ZK5HT0V0_EEPROM_Const_t>>("eepromConst", 23, 24))
    , m_eepromPair0(addProperty<DriverProperty<pair_t<float>>>("eepromPair0", 33, 34))
    , m_eepromPair1(addProperty<DriverProperty<pair_t<float>>>("eepromPair1", 35, 36))
    , m_eepromValue0(addProperty<DriverProperty<float>>("eepromValue0", 25, 26))
    , m_eepromValue1(addProperty<DriverProperty<float>>("eepromValue1", 27, 28))
    , m_eepromValue2(addProperty<DriverProperty<float>>("eepromValue2", 29, 30))
    , m_eepromValue3(addProperty<DriverProperty<float>>("eepromValue3", 31, 32))
    , m_command13(addProperty<DriverCommand>("command13", NO_COMMAND, 13))
    , m_command14(addProperty<DriverCommand>("command14", NO_COMMAND, 14))
{
    ZkDriverTypes::registerAll();

    using Data = ZK5HTM0V0_Data_t;
    // Only the data record is marked live, so its three fields are what a subscription that names
    // nothing polls.
    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
            .live() // what the module measures: polled by default
            .field(m_dataValue, &Data::value)
            .field(m_dataSetting0, &Data::setting0)
            .field(m_dataSetting1, &Data::setting1);

    using Eeprom = ZK5HT0V0_EEPROM_Const_t;
    // No live() here: the EEPROM constants are read only when asked for.
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &r) { updateEEPROM(r); })
            .field(m_eepromPair0, &Eeprom::pair0)
            .field(m_eepromPair1, &Eeprom::pair1)
            .field(m_eepromValue0, &Eeprom::value0)
            .field(m_eepromValue1, &Eeprom::value1)
            .field(m_eepromValue2, &Eeprom::value2)
            .field(m_eepromValue3, &Eeprom::value3);
}

HeaterDriverM0::~HeaterDriverM0() = default;

// Takes the record by value from the mirror's callback and keeps it as the record property's
// current value.
void HeaterDriverM0::updateData(ZK5HTM0V0_Data_t data)
{
    // Stored at full size, whatever length the reply had.
    m_data->setCurrentValue(data);
    // Emitted after the store, so a slot that reads m_data already sees this record.
    emit dataUpdated(data);
}

void HeaterDriverM0::updateEEPROM(ZK5HT0V0_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    // Same order as updateData(): the property holds the record before listeners hear of it.
    emit eepromConstUpdated(eeprom);
}
