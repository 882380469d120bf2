#ifndef SISCONTROLLINEDRIVERM0_H
#define SISCONTROLLINEDRIVERM0_H

#include "commondriver.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "pair_t.h"
#include "zk5clm0v0_data_t.h"
#include "zk5clm0v0_eeprom_const_t.h"
#include "zkplugins_export.h"

/*!
 * Driver of the SIS control line module, model 0.
 *
 * Each record can be read whole (data 16, EEPROM 23) or field by field; both
 * views are kept equal and every reply to one of their getters emits exactly
 * one dataUpdated() or eepromConstUpdated() with the whole record. auxFlag
 * stands apart from both records and emits nothing.
 *
 * Codes (get/set): data 16/-, value 17/18, flag 19/20; EEPROM 23/24,
 * pair0..2 25/26 to 29/30, value0 31/32; auxFlag 21/22.
 */
class ZKPLUGINS_EXPORT SisControlLineDriverM0 : public CommonDriver
{
    Q_OBJECT
public:
    explicit SisControlLineDriverM0(QObject *parent = nullptr);
    ~SisControlLineDriverM0() override;

    DriverPropertyReadOnly<ZK5CLM0V0_Data_t> *data() const { return m_data; }
    DriverProperty<float> *dataValue() const { return m_dataValue; }
    DriverProperty<bool> *dataFlag() const { return m_dataFlag; }
    DriverProperty<ZK5CLM0V0_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<pair_t<float>> *eepromPair2() const { return m_eepromPair2; }
    DriverProperty<float> *eepromValue0() const { return m_eepromValue0; }
    DriverProperty<bool> *auxFlag() const { return m_auxFlag; }

signals:
    void dataUpdated(ZK5CLM0V0_Data_t data);
    void eepromConstUpdated(ZK5CLM0V0_EEPROM_Const_t eeprom);

private slots:
    void updateData(ZK5CLM0V0_Data_t data);
    void updateEEPROM(ZK5CLM0V0_EEPROM_Const_t eeprom);

private:
    DriverPropertyReadOnly<ZK5CLM0V0_Data_t> *m_data;
    DriverProperty<float> *m_dataValue;
    DriverProperty<bool> *m_dataFlag;
    DriverProperty<ZK5CLM0V0_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<pair_t<float>> *m_eepromPair2;
    DriverProperty<float> *m_eepromValue0;
    DriverProperty<bool> *m_auxFlag;
};

#endif // SISCONTROLLINEDRIVERM0_H
