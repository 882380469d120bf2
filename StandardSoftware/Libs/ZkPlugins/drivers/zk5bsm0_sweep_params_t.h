#ifndef ZK5BSM0_SWEEP_PARAMS_T_H
#define ZK5BSM0_SWEEP_PARAMS_T_H

#include <QByteArray>
#include <QMetaType>

#include <algorithm>
#include <cstring>

/*!
 * Sweep parameters of the SIS bias source module, model 0. The host only
 * moves them between the module and its user, so they stay 20 opaque bytes.
 */
struct ZK5BSM0_SWEEP_PARAMS_t
{
    static constexpr int Size = 20;
    unsigned char bytes[Size];

    ZK5BSM0_SWEEP_PARAMS_t() { std::memset(bytes, 0, sizeof(bytes)); }

    QByteArray toByteArray() const
    {
        return QByteArray(reinterpret_cast<const char *>(bytes), Size);
    }
    //! Missing bytes stay zero, surplus bytes are dropped.
    static ZK5BSM0_SWEEP_PARAMS_t fromByteArray(const QByteArray &data)
    {
        ZK5BSM0_SWEEP_PARAMS_t params;
        std::memcpy(params.bytes, data.constData(), std::min<size_t>(Size, size_t(data.size())));
        return params;
    }
    bool operator==(const ZK5BSM0_SWEEP_PARAMS_t &other) const
    {
        return std::memcmp(bytes, other.bytes, Size) == 0;
    }
    bool operator!=(const ZK5BSM0_SWEEP_PARAMS_t &other) const { return !(*this == other); }
};

static_assert(sizeof(ZK5BSM0_SWEEP_PARAMS_t) == 20, "sweep parameters travel as 20 bytes");

Q_DECLARE_METATYPE(ZK5BSM0_SWEEP_PARAMS_t)

#endif // ZK5BSM0_SWEEP_PARAMS_T_H
