#include "tempdriverm0.h"

#include "recordmirror.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int PointSize = int(sizeof(pair_t<float>));
} // namespace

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
    for (int start = 0; start < TablePoints; start += ChunkPoints) {
        const int count = std::min(TablePoints - start, ChunkPoints);
        // start, count, then the points as they lie in memory
        QByteArray payload;
        payload.reserve(2 + count * PointSize);
        payload.append(char(start));
        payload.append(char(count));
        payload.append(reinterpret_cast<const char *>(m_table + start), count * PointSize);

        bool ok = false;
        m_tableTransfer->sendSync(m_tableTransfer->setterCode(), payload, &ok, ChunkAttempts);
        if (!ok)
            return false;
    }
    return true;
}

bool TempDriverM0::readTableSync()
{
    for (int start = 0; start < TablePoints; start += ChunkPoints) {
        const int count = std::min(TablePoints - start, ChunkPoints);
        QByteArray request;
        request.append(char(start));
        request.append(char(count));

        // Forget the previous chunk, so that an answer with another command
        // cannot pass it off as this one.
        m_tableTransfer->setCurrentData(QByteArray());
        bool ok = false;
        const QByteArray reply = m_tableTransfer->sendSync(m_tableTransfer->getterCode(), request,
                                                           &ok, ChunkAttempts);
        if (!ok)
            return false;

        // Take whole points only, never more than asked for nor past the reply.
        const int received = std::min(count, int(reply.size()) / PointSize);
        if (received > 0)
            std::memcpy(static_cast<void *>(m_table + start), reply.constData(),
                        size_t(received) * PointSize);
        if (received < count)
            return false;
    }
    return true;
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
