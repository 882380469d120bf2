#ifndef TEMPDRIVERM0_H
#define TEMPDRIVERM0_H

#include "commondriver.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "pair_t.h"
#include "zk5tdm0v1_data_t.h"
#include "zk5tdm0v1_eeprom_const_t.h"
#include "zkplugins_export.h"

/*!
 * Driver of the temperature module, model 0 (command codes 16 to 41).
 *
 * The data and EEPROM records can be read whole or field by field; the driver
 * keeps the record property and the field properties equal and publishes each
 * reply as one dataUpdated() or eepromConstUpdated(). Acknowledged writes
 * change nothing here: read the value back to see it.
 *
 * It also holds the module's table of 100 points, moved to and from the
 * module in chunks of ten by the synchronous writeTableSync() and
 * readTableSync().
 */
class ZKPLUGINS_EXPORT TempDriverM0 : public CommonDriver
{
    Q_OBJECT
public:
    static constexpr int TablePoints = 100;
    static constexpr int ChunkPoints = 10;
    static constexpr int ChunkAttempts = 5;

    explicit TempDriverM0(QObject *parent = nullptr);
    ~TempDriverM0() override;

    DriverPropertyReadOnly<ZK5TDM0V1_Data_t> *data() const { return m_data; }
    DriverPropertyReadOnly<float> *dataValue0() const { return m_dataValue0; }
    DriverPropertyReadOnly<float> *dataValue1() const { return m_dataValue1; }
    DriverProperty<float> *dataValue2() const { return m_dataValue2; }
    DriverPropertyReadOnly<float> *dataValue3() const { return m_dataValue3; }
    DriverPropertyReadOnly<float> *dataValue4() const { return m_dataValue4; }
    DriverPropertyReadOnly<float> *dataValue5() const { return m_dataValue5; }
    DriverProperty<bool> *dataFlag() const { return m_dataFlag; }
    DriverProperty<ZK5TDM0V1_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<pair_t<float>> *eepromPair2() const { return m_eepromPair2; }
    DriverProperty<pair_t<float>> *eepromPair3() const { return m_eepromPair3; }
    DriverProperty<pair_t<float>> *eepromPair4() const { return m_eepromPair4; }
    DriverProperty<pair_t<float>> *eepromPair5() const { return m_eepromPair5; }

    //! The TablePoints points; callers fill it before writeTableSync() and
    //! read it after readTableSync().
    pair_t<float> *table() { return m_table; }

    //! Sends the whole table; false at the first chunk left unanswered after
    //! ChunkAttempts tries (the chunks before it stay written in the module).
    bool writeTableSync();
    //! Fetches the whole table; false at the first chunk left unanswered or
    //! answered with fewer points than asked for. Points of the chunks
    //! received before, and those the short chunk did hold, are kept.
    bool readTableSync();

signals:
    void dataUpdated(ZK5TDM0V1_Data_t data);
    void eepromConstUpdated(ZK5TDM0V1_EEPROM_Const_t eeprom);

private slots:
    void updateData(ZK5TDM0V1_Data_t data);
    void updateEEPROM(ZK5TDM0V1_EEPROM_Const_t eeprom);

private:
    DriverPropertyReadOnly<ZK5TDM0V1_Data_t> *m_data;
    DriverPropertyReadOnly<float> *m_dataValue0;
    DriverPropertyReadOnly<float> *m_dataValue1;
    DriverProperty<float> *m_dataValue2;
    DriverPropertyReadOnly<float> *m_dataValue3;
    DriverPropertyReadOnly<float> *m_dataValue4;
    DriverPropertyReadOnly<float> *m_dataValue5;
    DriverProperty<bool> *m_dataFlag;
    DriverProperty<ZK5TDM0V1_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<pair_t<float>> *m_eepromPair2;
    DriverProperty<pair_t<float>> *m_eepromPair3;
    DriverProperty<pair_t<float>> *m_eepromPair4;
    DriverProperty<pair_t<float>> *m_eepromPair5;
    DriverProperty_p *m_tableTransfer;

    pair_t<float> m_table[TablePoints];
};

#endif // TEMPDRIVERM0_H
