#include "siscontrollinedriverm0.h"

#include "zkdrivertypes.h"

#include "recordmirror.h"

SisControlLineDriverM0::SisControlLineDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<ZK5CLM0V0_Data_t>(this, 16, NO_COMMAND))
    , m_dataValue(new DriverProperty<float>(this, 17, 18))
    , m_dataFlag(new DriverProperty<bool>(this, 19, 20))
    , m_eepromConst(new DriverProperty<ZK5CLM0V0_EEPROM_Const_t>(this, 23, 24))
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 25, 26))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 27, 28))
    , m_eepromPair2(new DriverProperty<pair_t<float>>(this, 29, 30))
    , m_eepromValue0(new DriverProperty<float>(this, 31, 32))
    , m_auxFlag(new DriverProperty<bool>(this, 21, 22))
{
    ZkDriverTypes::registerAll();

    using Data = ZK5CLM0V0_Data_t;
    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
            .field(m_dataValue, &Data::value)
            .field(m_dataFlag, &Data::flag);

    using Eeprom = ZK5CLM0V0_EEPROM_Const_t;
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &r) { updateEEPROM(r); })
            .field(m_eepromPair0, &Eeprom::pair0)
            .field(m_eepromPair1, &Eeprom::pair1)
            .field(m_eepromPair2, &Eeprom::pair2)
            .field(m_eepromValue0, &Eeprom::value0);
}

SisControlLineDriverM0::~SisControlLineDriverM0()
{
    delete m_data;
    delete m_dataValue;
    delete m_dataFlag;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair1;
    delete m_eepromPair2;
    delete m_eepromValue0;
    delete m_auxFlag;
}

void SisControlLineDriverM0::updateData(ZK5CLM0V0_Data_t data)
{
    // Stored at full size, whatever length the reply had.
    m_data->setCurrentValue(data);
    emit dataUpdated(data);
}

void SisControlLineDriverM0::updateEEPROM(ZK5CLM0V0_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    emit eepromConstUpdated(eeprom);
}
