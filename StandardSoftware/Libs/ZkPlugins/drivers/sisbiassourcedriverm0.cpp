#include "sisbiassourcedriverm0.h"

#include "zkdrivertypes.h"

#include "recordmirror.h"

SisBiasSourceDriverM0::SisBiasSourceDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<ZK5BSM0_Data_t>(this, 16, NO_COMMAND))
    , m_dataValue0(new DriverProperty<float>(this, 17, 18))
    , m_dataValue1(new DriverProperty<float>(this, 19, 20))
    , m_dataFlag(new DriverProperty<bool>(this, 21, 22))
    , m_dataSetting(new DriverProperty<char>(this, 23, 24))
    , m_eepromConst(new DriverProperty<ZK5BSM0V0_EEPROM_Const_t>(this, 27, 28))
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 29, 30))
    , m_eepromPair2(new DriverProperty<pair_t<float>>(this, 33, 34))
    , m_eepromPair4(new DriverProperty<pair_t<float>>(this, 37, 38))
    , m_eepromValue0(new DriverProperty<float>(this, 39, 40))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 31, 32))
    , m_eepromPair3(new DriverProperty<pair_t<float>>(this, 35, 36))
    , m_eepromPair5(new DriverProperty<pair_t<float>>(this, 41, 42))
    , m_eepromValue1(new DriverProperty<float>(this, 43, 44))
    , m_eepromValue2(new DriverProperty<float>(this, 45, 46))
    , m_auxFlag(new DriverProperty<bool>(this, 25, 26))
    , m_sweepParams(new DriverProperty<ZK5BSM0_SWEEP_PARAMS_t>(this, 47, 48))
    , m_command49(new DriverCommand(this, NO_COMMAND, 49))
    , m_command50(new DriverCommand(this, NO_COMMAND, 50))
{
    ZkDriverTypes::registerAll();

    using Data = ZK5BSM0_Data_t;
    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
            .field(m_dataValue0, &Data::value0)
            .field(m_dataValue1, &Data::value1)
            .field(m_dataFlag, &Data::flag)
            .field(m_dataSetting, &Data::setting);

    // The module's code numbering interleaves the pairs; the spread follows it.
    using Eeprom = ZK5BSM0V0_EEPROM_Const_t;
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

SisBiasSourceDriverM0::~SisBiasSourceDriverM0()
{
    delete m_data;
    delete m_dataValue0;
    delete m_dataValue1;
    delete m_dataFlag;
    delete m_dataSetting;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair2;
    delete m_eepromPair4;
    delete m_eepromValue0;
    delete m_eepromPair1;
    delete m_eepromPair3;
    delete m_eepromPair5;
    delete m_eepromValue1;
    delete m_eepromValue2;
    delete m_auxFlag;
    delete m_sweepParams;
    delete m_command49;
    delete m_command50;
}

void SisBiasSourceDriverM0::updateData(ZK5BSM0_Data_t data)
{
    // Stored at full size, whatever length the reply had.
    m_data->setCurrentValue(data);
    emit dataUpdated(data);
}

void SisBiasSourceDriverM0::updateEEPROM(ZK5BSM0V0_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    emit eepromConstUpdated(eeprom);
}
