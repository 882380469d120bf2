/*
 * Provides the host's single protocol object and a software model of the STM32 CRC unit. The
 * unit's register lives in a file-scope variable, so every caller shares one running CRC.
 */
#include "cvireoprotocolpc.h"

namespace {

constexpr uint32_t Polynomial = 0x04C11DB7;
constexpr uint32_t InitialValue = 0xFFFFFFFF;

// The unit's data register: it keeps its value between calls until reset.
uint32_t crcRegister = InitialValue;

// Aligns the value to the register's top bits and shifts it out most significant bit first. An
// 8-bit write feeds only those eight bits.
uint32_t feed(uint32_t crc, uint32_t value, int bits)
{
    crc ^= value << (32 - bits);
    for (int bit = 0; bit < bits; ++bit)
        crc = (crc & 0x80000000u) ? (crc << 1) ^ Polynomial : crc << 1;
    return crc;
}

} // namespace

cVireoProtocolPC::cVireoProtocolPC() = default;

cVireoProtocolPC *cVireoProtocolPC::instance()
{
    static cVireoProtocolPC protocol;
    return &protocol;
}

uint32_t cVireoProtocolPC::crc32stm32(unsigned char *data, unsigned char count, bool reset)
{
    if (reset)
        crcRegister = InitialValue;
    // A null pointer only resets or reads the register.
    if (!data)
        return crcRegister;
    unsigned i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint32_t word = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8
                | uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24;
        crcRegister = feed(crcRegister, word, 32);
    }
    for (; i < count; ++i)
        crcRegister = feed(crcRegister, data[i], 8);
    return crcRegister;
}
