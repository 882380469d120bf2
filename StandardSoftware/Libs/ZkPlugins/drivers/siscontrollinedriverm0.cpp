/*
 * Drives the SIS control line module, model 0, through typed properties, each built from a name, a
 * get code and a set code, with NO_COMMAND where the module has no such code. Two RecordMirror
 * chains tie the data record and the EEPROM record to their field properties. Each chain hands a
 * whole record to updateData() or updateEEPROM(), which stores it and emits the matching signal.
 * auxFlag belongs to neither chain.
 */
#include "siscontrollinedriverm0.h"

#include "zkdrivertypes.h"

#include "propertyregistration.h"
#include "recordmirror.h"

// Each addProperty call takes the name, then the get code, then the set code. The data record has
// no set code, so it can only be read.
SisControlLineDriverM0::SisControlLineDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(addProperty<DriverPropertyReadOnly<ZK5CLM0V0_Data_t>>("data", 16, NO_COMMAND))
    , m_dataValue(addProperty<DriverProperty<float>>("dataValue", 17, 18))
    , m_dataFlag(addProperty<DriverProperty<bool>>("dataFlag", 19, 20))
    , m_eepromConst(addProperty<DriverProperty<ZK5CLM0V0_EEPROM_Const_t>>("eepromConst", 23, 24))
    , m_eepromPair0(addProperty<DriverProperty<pair_t<float>>>("eepromPair0", 25, 26))
    , m_eepromPair1(addProperty<DriverProperty<pair_t<float>>>("eepromPair1", 27, 28))
    , m_eepromPair2(addProperty<DriverProperty<pair_t<float>>>("eepromPair2", 29, 30))
    , m_eepromValue0(addProperty<DriverProperty<float>>("eepromValue0", 31, 32))
    , m_auxFlag(addProperty<DriverProperty<bool>>("auxFlag", 21, 22))
{
    // Registers the Zk value types before any property of them is mirrored or any record signal is
    // emitted.
    ZkDriverTypes::registerAll();

    using Data = ZK5CLM0V0_Data_t;
    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
            .live() // what the module measures: polled by default
            .field(m_dataValue, &Data::value)
            .field(m_dataFlag, &Data::flag);

    using Eeprom = ZK5CLM0V0_EEPROM_Const_t;
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &r) { updateEEPROM(r); })
            .field(m_eepromPair0, &Eeprom::pair0)
            .field(m_eepromPair1, &Eeprom::pair1)
            .field(m_eepromPair2, &Eeprom::pair2)
            .field(m_eepromValue0, &Eeprom::value0);
}

SisControlLineDriverM0::~SisControlLineDriverM0() = default;

// Stores the record before emitting, so a slot that reads m_data->currentValue() already sees the
// record it was handed.
void SisControlLineDriverM0::updateData(ZK5CLM0V0_Data_t data)
{
    // Stored at full size, whatever length the reply had.
    m_data->setCurrentValue(data);
    emit dataUpdated(data);
}

// Same order as updateData(): the EEPROM property holds the record before eepromConstUpdated()
// goes out.
void SisControlLineDriverM0::updateEEPROM(ZK5CLM0V0_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    emit eepromConstUpdated(eeprom);
}
