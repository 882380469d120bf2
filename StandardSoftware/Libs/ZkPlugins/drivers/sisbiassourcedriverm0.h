#ifndef SISBIASSOURCEDRIVERM0_H
#define SISBIASSOURCEDRIVERM0_H

#include "commondriver.h"
#include "drivercommand.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "pair_t.h"
#include "zk5bsm0_data_t.h"
#include "zk5bsm0_sweep_params_t.h"
#include "zk5bsm0v0_eeprom_const_t.h"
#include "zkplugins_export.h"

/*!
 * Driver of the SIS bias source module, model 0.
 *
 * Each record can be read whole (data 16, EEPROM 27) or field by field; both
 * views are kept equal and every reply to one of their getters emits exactly
 * one dataUpdated() or eepromConstUpdated() with the whole record. auxFlag and
 * the sweep parameters stand apart from both records and emit nothing.
 *
 * Codes (get/set): data 16/-, value0 17/18, value1 19/20, flag 21/22,
 * setting 23/24; EEPROM 27/28, pair0..4 29/30 to 37/38, value0 39/40,
 * pair5 41/42, value1 43/44, value2 45/46; auxFlag 25/26; sweep 47/48;
 * commands 49 and 50.
 */
class ZKPLUGINS_EXPORT SisBiasSourceDriverM0 : public CommonDriver
{
    Q_OBJECT
public:
    explicit SisBiasSourceDriverM0(QObject *parent = nullptr);
    ~SisBiasSourceDriverM0() override;

    DriverPropertyReadOnly<ZK5BSM0_Data_t> *data() const { return m_data; }
    DriverProperty<float> *dataValue0() const { return m_dataValue0; }
    DriverProperty<float> *dataValue1() const { return m_dataValue1; }
    DriverProperty<bool> *dataFlag() const { return m_dataFlag; }
    DriverProperty<char> *dataSetting() const { return m_dataSetting; }
    DriverProperty<ZK5BSM0V0_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair2() const { return m_eepromPair2; }
    DriverProperty<pair_t<float>> *eepromPair4() const { return m_eepromPair4; }
    DriverProperty<float> *eepromValue0() const { return m_eepromValue0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<pair_t<float>> *eepromPair3() const { return m_eepromPair3; }
    DriverProperty<pair_t<float>> *eepromPair5() const { return m_eepromPair5; }
    DriverProperty<float> *eepromValue1() const { return m_eepromValue1; }
    DriverProperty<float> *eepromValue2() const { return m_eepromValue2; }
    DriverProperty<bool> *auxFlag() const { return m_auxFlag; }
    DriverProperty<ZK5BSM0_SWEEP_PARAMS_t> *sweepParams() const { return m_sweepParams; }
    DriverCommand *command49() const { return m_command49; }
    DriverCommand *command50() const { return m_command50; }

signals:
    void dataUpdated(ZK5BSM0_Data_t data);
    void eepromConstUpdated(ZK5BSM0V0_EEPROM_Const_t eeprom);

private slots:
    void updateData(ZK5BSM0_Data_t data);
    void updateEEPROM(ZK5BSM0V0_EEPROM_Const_t eeprom);

private:
    DriverPropertyReadOnly<ZK5BSM0_Data_t> *m_data;
    DriverProperty<float> *m_dataValue0;
    DriverProperty<float> *m_dataValue1;
    DriverProperty<bool> *m_dataFlag;
    DriverProperty<char> *m_dataSetting;
    DriverProperty<ZK5BSM0V0_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair2;
    DriverProperty<pair_t<float>> *m_eepromPair4;
    DriverProperty<float> *m_eepromValue0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<pair_t<float>> *m_eepromPair3;
    DriverProperty<pair_t<float>> *m_eepromPair5;
    DriverProperty<float> *m_eepromValue1;
    DriverProperty<float> *m_eepromValue2;
    DriverProperty<bool> *m_auxFlag;
    DriverProperty<ZK5BSM0_SWEEP_PARAMS_t> *m_sweepParams;
    DriverCommand *m_command49;
    DriverCommand *m_command50;
};

#endif // SISBIASSOURCEDRIVERM0_H
