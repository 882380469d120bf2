// The value codec for every type a property carries, with payloads of every
// length: the input, and the input cut around each type's size, decoded as
// each type. Decoding must not
// read past the payload (the input buffer is exactly its size, so ASan sees
// any overread), must give a valid value (UBSan checks every bool it loads),
// and must re-encode to the payload's first bytes, zero-padded or cut to the
// type's size; a bool byte comes back as 0 or 1, keeping whether it was zero.

#include "channelconstants.h"
#include "crelaysstatus.h"
#include "cudid.h"
#include "enum_zk5tdm1_switchermode.h"
#include "fuzzcheck.h"
#include "pair_t.h"
#include "zk5bsm0_data_t.h"
#include "zk5bsm0_sweep_params_t.h"
#include "zk5bsm0v0_eeprom_const_t.h"
#include "zk5clm0v0_data_t.h"
#include "zk5clm0v0_eeprom_const_t.h"
#include "zk5ht0v0_eeprom_const_t.h"
#include "zk5htm0v0_data_t.h"
#include "zk5sdm0_status_t.h"
#include "zk5sdm0v1_data_t.h"
#include "zk5sdm0v1_eeprom_const_t.h"
#include "zk5sdm0v1_param_t.h"
#include "zk5sdm1_data_t.h"
#include "zk5sdm1_eeprom_const_t.h"
#include "zk5sdm1_param_t.h"
#include "zk5sdm1_status_t.h"
#include "zk5tdm0v1_data_t.h"
#include "zk5tdm0v1_eeprom_const_t.h"
#include "zkvaluecodec.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Whether \a T's image is the payload byte for byte; otherwise it holds bools
// that decoding repairs to 0 or 1.
template<typename T>
constexpr bool exactImage = !std::is_same_v<T, ZK5TDM0V1_Data_t> && !std::is_same_v<T, ZK5BSM0_Data_t>
        && !std::is_same_v<T, ZK5CLM0V0_Data_t>;

template<typename T, typename = void>
struct HasEquality : std::false_type { };
template<typename T>
struct HasEquality<T, std::void_t<decltype(std::declval<const T &>() == std::declval<const T &>())>>
    : std::true_type { };
template<typename T, typename = void>
struct HasFlag : std::false_type { };
template<typename T>
struct HasFlag<T, std::void_t<decltype(std::declval<const T &>().flag)>> : std::true_type { };

// Loads the value's fields, bools included, where UBSan checks their bytes.
template<typename T>
void load(const T &value)
{
    if constexpr (HasEquality<T>::value) {
        volatile bool same = value == value;
        (void)same;
    }
    if constexpr (HasFlag<T>::value) {
        volatile bool flag = value.flag;
        (void)flag;
    }
}

template<typename T>
void checkType(const QByteArray &payload)
{
    using Codec = ZkValueCodec<T>;
    const T value = Codec::decode(payload);
    load(value);

    const QByteArray encoded = Codec::encode(value);
    ZK_FUZZ_CHECK(encoded.size() == Codec::payloadSize());
    const uint8_t first = payload.isEmpty() ? 0 : uint8_t(payload.at(0));
    if constexpr (std::is_same_v<T, bool>) {
        ZK_FUZZ_CHECK(value == (first != 0));
        ZK_FUZZ_CHECK(uint8_t(encoded.at(0)) == (first != 0 ? 1 : 0));
    } else if constexpr (ZkByteCoded<T>::value || std::is_enum_v<T>) {
        ZK_FUZZ_CHECK(uint8_t(encoded.at(0)) == first);
    } else {
        for (int i = 0; i < encoded.size(); ++i) {
            const uint8_t in = i < payload.size() ? uint8_t(payload.at(i)) : 0;
            const uint8_t out = uint8_t(encoded.at(i));
            ZK_FUZZ_CHECK(out == in || (!exactImage<T> && in > 1 && out == 1));
        }
    }
    // A decoded value is a fixed point of the codec.
    ZK_FUZZ_CHECK(Codec::encode(Codec::decode(encoded)) == encoded);
}

void checkText(const QByteArray &payload)
{
    const QString text = ZkValueCodec<QString>::decode(payload);
    const QByteArray encoded = ZkValueCodec<QString>::encode(text);
    ZK_FUZZ_CHECK(ZkValueCodec<QString>::decode(encoded) == text);
    // NUL is a character of the text, not its end.
    ZK_FUZZ_CHECK(text.count(QChar(0)) == payload.count('\0'));
}

// The payload as it came, and cut to one byte short of, exactly and one byte
// past each type's size: the lengths where decoding changes its rule.
template<typename T>
void checkLengths(const QByteArray &payload)
{
    checkType<T>(payload);
    const qsizetype size = ZkValueCodec<T>::payloadSize();
    for (qsizetype length = size - 1; length <= size + 1; ++length) {
        if (length < 0 || length >= payload.size())
            continue;
        // A buffer of exactly that size, so that ASan sees a read past it.
        const std::vector<char> cut(payload.constData(), payload.constData() + length);
        checkType<T>(QByteArray::fromRawData(cut.data(), length));
    }
}

template<typename... T>
void checkTypes(const QByteArray &payload)
{
    (checkLengths<T>(payload), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    // Frames carry at most 255 bytes; longer inputs add nothing.
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                       qsizetype(std::min<std::size_t>(size, 255)));
    checkTypes<bool, char, unsigned int, float, pair_t<float>, cmd::enum_ZK5TDM1_SwitcherMode,
               cRelaysStatus, cUDID, ChannelConstants, ZK5SDM0_Status_t, ZK5SDM0V1_Data_t,
               ZK5SDM0V1_Param_t, ZK5SDM0V1_EEPROM_Const_t, ZK5SDM1_Status_t, ZK5SDM1_Data_t,
               ZK5SDM1_Param_t, ZK5SDM1_EEPROM_Const_t, ZK5TDM0V1_Data_t, ZK5TDM0V1_EEPROM_Const_t,
               ZK5HTM0V0_Data_t, ZK5HT0V0_EEPROM_Const_t, ZK5BSM0_Data_t, ZK5BSM0V0_EEPROM_Const_t,
               ZK5BSM0_SWEEP_PARAMS_t, ZK5CLM0V0_Data_t, ZK5CLM0V0_EEPROM_Const_t>(payload);
    checkText(payload);
    return 0;
}
