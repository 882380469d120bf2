#include "heaterdriverm0.h"

#include "zkdrivertypes.h"

#include "recordmirror.h"

HeaterDriverM0::HeaterDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<ZK5HTM0V0_Data_t>(this, 16, NO_COMMAND))
    , m_dataValue(new DriverProperty<float>(this, 17, 18))
    , m_dataSetting0(new DriverProperty<char>(this, 19, 20))
    , m_dataSetting1(new DriverProperty<char>(this, 21, 22))
    , m_eepromConst(new DriverProperty<ZK5HT0V0_EEPROM_Const_t>(this, 23, 24))
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 33, 34))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 35, 36))
    , m_eepromValue0(new DriverProperty<float>(this, 25, 26))
    , m_eepromValue1(new DriverProperty<float>(this, 27, 28))
    , m_eepromValue2(new DriverProperty<float>(this, 29, 30))
    , m_eepromValue3(new DriverProperty<float>(this, 31, 32))
    , m_command13(new DriverCommand(this, NO_COMMAND, 13))
    , m_command14(new DriverCommand(this, NO_COMMAND, 14))
{
    ZkDriverTypes::registerAll();

    using Data = ZK5HTM0V0_Data_t;
    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
            .field(m_dataValue, &Data::value)
            .field(m_dataSetting0, &Data::setting0)
            .field(m_dataSetting1, &Data::setting1);

    using Eeprom = ZK5HT0V0_EEPROM_Const_t;
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &r) { updateEEPROM(r); })
            .field(m_eepromPair0, &Eeprom::pair0)
            .field(m_eepromPair1, &Eeprom::pair1)
            .field(m_eepromValue0, &Eeprom::value0)
            .field(m_eepromValue1, &Eeprom::value1)
            .field(m_eepromValue2, &Eeprom::value2)
            .field(m_eepromValue3, &Eeprom::value3);
}

HeaterDriverM0::~HeaterDriverM0()
{
    delete m_data;
    delete m_dataValue;
    delete m_dataSetting0;
    delete m_dataSetting1;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair1;
    delete m_eepromValue0;
    delete m_eepromValue1;
    delete m_eepromValue2;
    delete m_eepromValue3;
    delete m_command13;
    delete m_command14;
}

void HeaterDriverM0::updateData(ZK5HTM0V0_Data_t data)
{
    // Stored at full size, whatever length the reply had.
    m_data->setCurrentValue(data);
    emit dataUpdated(data);
}

void HeaterDriverM0::updateEEPROM(ZK5HT0V0_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    emit eepromConstUpdated(eeprom);
}
