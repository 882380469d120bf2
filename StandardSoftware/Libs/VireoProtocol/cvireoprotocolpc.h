#ifndef CVIREOPROTOCOLPC_H
#define CVIREOPROTOCOLPC_H

#include "cabstractvireoprotocol.h"

/*!
 * The host side of the framing: one object per process, shared by every RS485
 * link and the firmware loader.
 */
class cVireoProtocolPC : public cAbstractVireoProtocol
{
public:
    static cVireoProtocolPC *instance();

    /*!
     * The CRC-32 of the STM32 CRC unit: polynomial 0x04C11DB7, no reflection,
     * no final XOR. Whole words are fed as 32-bit writes built little-endian
     * from four bytes (78 56 34 12 is the word 0x12345678); the 1 to 3 bytes
     * of a tail are fed as 8-bit writes, the way the unit takes byte accesses.
     *
     * \a reset true starts from the unit's initial value 0xFFFFFFFF; false
     * continues from the result of the previous call, as the data register
     * does until it is reset, so a long buffer can be fed in pieces of whole
     * words. Returns the new CRC.
     */
    static uint32_t crc32stm32(unsigned char *data, unsigned char count, bool reset);

private:
    cVireoProtocolPC();
};

#endif // CVIREOPROTOCOLPC_H
