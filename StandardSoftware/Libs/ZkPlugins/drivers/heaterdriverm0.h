#ifndef HEATERDRIVERM0_H
#define HEATERDRIVERM0_H

#include "commondriver.h"
#include "drivercommand.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "pair_t.h"
#include "zk5ht0v0_eeprom_const_t.h"
#include "zk5htm0v0_data_t.h"
#include "zkplugins_export.h"

/*!
 * Driver of the heater module, model 0.
 *
 * Each record can be read whole (data 16, EEPROM 23) or field by field; both
 * views are kept equal and every reply to one of their getters emits exactly
 * one dataUpdated() or eepromConstUpdated() with the whole record. Writing a
 * field changes neither view: read it back to see it.
 *
 * Codes (get/set): data 16/-, value 17/18, setting0 19/20, setting1 21/22;
 * EEPROM 23/24, pair0 33/34, pair1 35/36, value0..3 25/26 to 31/32;
 * commands 13 and 14.
 */
class ZKPLUGINS_EXPORT HeaterDriverM0 : public CommonDriver
{
    Q_OBJECT
public:
    explicit HeaterDriverM0(QObject *parent = nullptr);
    ~HeaterDriverM0() override;

    DriverPropertyReadOnly<ZK5HTM0V0_Data_t> *data() const { return m_data; }
    DriverProperty<float> *dataValue() const { return m_dataValue; }
    DriverProperty<char> *dataSetting0() const { return m_dataSetting0; }
    DriverProperty<char> *dataSetting1() const { return m_dataSetting1; }
    DriverProperty<ZK5HT0V0_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<float> *eepromValue0() const { return m_eepromValue0; }
    DriverProperty<float> *eepromValue1() const { return m_eepromValue1; }
    DriverProperty<float> *eepromValue2() const { return m_eepromValue2; }
    DriverProperty<float> *eepromValue3() const { return m_eepromValue3; }
    DriverCommand *command13() const { return m_command13; }
    DriverCommand *command14() const { return m_command14; }

signals:
    void dataUpdated(ZK5HTM0V0_Data_t data);
    void eepromConstUpdated(ZK5HT0V0_EEPROM_Const_t eeprom);

private slots:
    void updateData(ZK5HTM0V0_Data_t data);
    void updateEEPROM(ZK5HT0V0_EEPROM_Const_t eeprom);

private:
    DriverPropertyReadOnly<ZK5HTM0V0_Data_t> *m_data;
    DriverProperty<float> *m_dataValue;
    DriverProperty<char> *m_dataSetting0;
    DriverProperty<char> *m_dataSetting1;
    DriverProperty<ZK5HT0V0_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<float> *m_eepromValue0;
    DriverProperty<float> *m_eepromValue1;
    DriverProperty<float> *m_eepromValue2;
    DriverProperty<float> *m_eepromValue3;
    DriverCommand *m_command13;
    DriverCommand *m_command14;
};

#endif // HEATERDRIVERM0_H
