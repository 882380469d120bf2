#include "tempdriverm0.h"

#include "zkdrivertypes.h"

#include "pointtabletransfer.h"
#include "recordmirror.h"

TempDriverM0::TempDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<ZK5TDM0V1_Data_t>(this, 16, NO_COMMAND))
    , m_dataValue0(new DriverPropertyReadOnly<float>(this, 17, NO_COMMAND))
    , m_dataValue1(new DriverPropertyReadOnly<float>(this, 18, NO_COMMAND))
    , m_dataValue2(new DriverProperty<float>(this, 19, 20))
    , m_dataValue3(new DriverPropertyReadOnly<float>(this, 21, NO_COMMAND))
    , m_dataValue4(new DriverPropertyReadOnly<float>(this, 22, NO_COMMAND))
    , m_dataValue5(new DriverPropertyReadOnly<float>(this, 23, NO_COMMAND))
    , m_dataFlag(new DriverProperty<bool>(this, 24, 25))
    , m_eepromConst(new DriverProperty<ZK5TDM0V1_EEPROM_Const_t>(this, 26, 27))
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 28, 29))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 30, 31))
    , m_eepromPair2(new DriverProperty<pair_t<float>>(this, 32, 33))
    , m_eepromPair3(new DriverProperty<pair_t<float>>(this, 34, 35))
    , m_eepromPair4(new DriverProperty<pair_t<float>>(this, 36, 37))
    , m_eepromPair5(new DriverProperty<pair_t<float>>(this, 38, 39))
    , m_tableTransfer(new DriverProperty_p(this, 40, 41))
{
    ZkDriverTypes::registerAll();

    using Data = ZK5TDM0V1_Data_t;
    using Eeprom = ZK5TDM0V1_EEPROM_Const_t;

    RecordMirror<Data>(m_data, [this](const Data &r) { updateData(r); })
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

TempDriverM0::~TempDriverM0()
{
    delete m_data;
    delete m_dataValue0;
    delete m_dataValue1;
    delete m_dataValue2;
    delete m_dataValue3;
    delete m_dataValue4;
    delete m_dataValue5;
    delete m_dataFlag;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair1;
    delete m_eepromPair2;
    delete m_eepromPair3;
    delete m_eepromPair4;
    delete m_eepromPair5;
    delete m_tableTransfer;
}

bool TempDriverM0::writeTableSync()
{
    return PointTableTransfer::write(m_tableTransfer, QByteArray(), m_table, TablePoints,
                                     ChunkAttempts);
}

bool TempDriverM0::readTableSync()
{
    return PointTableTransfer::read(m_tableTransfer, QByteArray(), m_table, TablePoints,
                                    ChunkAttempts);
}

void TempDriverM0::updateData(ZK5TDM0V1_Data_t data)
{
    m_data->setCurrentValue(data);
    emit dataUpdated(data);
}

void TempDriverM0::updateEEPROM(ZK5TDM0V1_EEPROM_Const_t eeprom)
{
    m_eepromConst->setCurrentValue(eeprom);
    emit eepromConstUpdated(eeprom);
}
