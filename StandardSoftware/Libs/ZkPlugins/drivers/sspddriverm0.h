#ifndef SSPDDRIVERM0_H
#define SSPDDRIVERM0_H

#include "commondriver.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "driverpropertywriteonly.h"
#include "pair_t.h"
#include "zk5sdm0_status_t.h"
#include "zk5sdm0v1_data_t.h"
#include "zk5sdm0v1_eeprom_const_t.h"
#include "zk5sdm0v1_param_t.h"
#include "zkplugins_export.h"

/*!
 * Driver of the SSPD module, model 0 (command codes 16 to 52).
 *
 * The data, parameter and EEPROM records can be read whole or field by field;
 * either way the driver keeps the record property and the field properties
 * equal and publishes every reply as one dataUpdated(), paramsUpdated() or
 * eepromConstUpdated() carrying the whole record. Acknowledged status writes
 * (the whole byte or one of the six bit switches) are mirrored into the data
 * record; other acknowledged writes show up only with the next read.
 */
class ZKPLUGINS_EXPORT SspdDriverM0 : public CommonDriver
{
    Q_OBJECT
public:
    explicit SspdDriverM0(QObject *parent = nullptr);
    ~SspdDriverM0() override;

    DriverPropertyReadOnly<ZK5SDM0V1_Data_t> *data() const { return m_data; }
    DriverProperty<float> *dataValue0() const { return m_dataValue0; }
    DriverPropertyReadOnly<float> *dataValue1() const { return m_dataValue1; }
    DriverPropertyReadOnly<float> *dataValue2() const { return m_dataValue2; }
    DriverProperty<ZK5SDM0_Status_t> *status() const { return m_status; }
    DriverPropertyWriteOnly<bool> *statusBit1() const { return m_statusBit1; }
    DriverPropertyWriteOnly<bool> *statusBit2() const { return m_statusBit2; }
    DriverPropertyWriteOnly<bool> *statusBit3() const { return m_statusBit3; }
    DriverPropertyWriteOnly<bool> *statusBit4() const { return m_statusBit4; }
    DriverPropertyWriteOnly<bool> *statusBit5() const { return m_statusBit5; }
    DriverPropertyWriteOnly<bool> *statusBit6() const { return m_statusBit6; }
    DriverProperty<ZK5SDM0V1_Param_t> *params() const { return m_params; }
    DriverProperty<float> *paramValue0() const { return m_paramValue0; }
    DriverProperty<float> *paramValue1() const { return m_paramValue1; }
    DriverProperty<float> *paramValue2() const { return m_paramValue2; }
    DriverProperty<float> *paramValue3() const { return m_paramValue3; }
    DriverProperty<unsigned int> *paramNumber() const { return m_paramNumber; }
    DriverProperty<ZK5SDM0V1_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<pair_t<float>> *eepromPair2() const { return m_eepromPair2; }
    DriverProperty<pair_t<float>> *eepromPair3() const { return m_eepromPair3; }
    DriverProperty<bool> *auxFlag() const { return m_auxFlag; }

signals:
    void dataUpdated(ZK5SDM0V1_Data_t data);
    void paramsUpdated(ZK5SDM0V1_Param_t params);
    void eepromConstUpdated(ZK5SDM0V1_EEPROM_Const_t eeprom);

private slots:
    void updateData(ZK5SDM0V1_Data_t data);
    //! Patches the status byte into the stored data record; the status
    //! property itself keeps its value.
    void updateStatus(ZK5SDM0_Status_t status);
    void updateParams(ZK5SDM0V1_Param_t params);
    void updateEEPROM(ZK5SDM0V1_EEPROM_Const_t eeprom);

private:
    DriverPropertyReadOnly<ZK5SDM0V1_Data_t> *m_data;
    DriverProperty<float> *m_dataValue0;
    DriverPropertyReadOnly<float> *m_dataValue1;
    DriverPropertyReadOnly<float> *m_dataValue2;
    DriverProperty<ZK5SDM0_Status_t> *m_status;
    DriverPropertyWriteOnly<bool> *m_statusBit1;
    DriverPropertyWriteOnly<bool> *m_statusBit2;
    DriverPropertyWriteOnly<bool> *m_statusBit3;
    DriverPropertyWriteOnly<bool> *m_statusBit4;
    DriverPropertyWriteOnly<bool> *m_statusBit5;
    DriverPropertyWriteOnly<bool> *m_statusBit6;
    DriverProperty<ZK5SDM0V1_Param_t> *m_params;
    DriverProperty<float> *m_paramValue0;
    DriverProperty<float> *m_paramValue1;
    DriverProperty<float> *m_paramValue2;
    DriverProperty<float> *m_paramValue3;
    DriverProperty<unsigned int> *m_paramNumber;
    DriverProperty<ZK5SDM0V1_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<pair_t<float>> *m_eepromPair2;
    DriverProperty<pair_t<float>> *m_eepromPair3;
    DriverProperty<bool> *m_auxFlag;
};

#endif // SSPDDRIVERM0_H
