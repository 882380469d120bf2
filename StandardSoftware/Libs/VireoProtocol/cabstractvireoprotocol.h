#ifndef CABSTRACTVIREOPROTOCOL_H
#define CABSTRACTVIREOPROTOCOL_H

#include <cstddef>
#include <cstdint>

//! The header of a decoded packet: bus address, command code, payload length.
struct sVireoHeadPacket
{
    unsigned char address = 0;
    unsigned char command = 0;
    unsigned char length = 0;
};

/*!
 * Packet coding of the control unit's RS485 bus.
 *
 * A packet on the line:
 *
 *     F9 | address command length payload[length] crc16-lo crc16-hi | FA
 *
 * The checksum is CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF) over
 * header and payload. Between the markers every byte F9, FA or FB is sent as
 * FB followed by the byte XOR 0x20, so a start or end byte never appears inside
 * a packet and the first FA after a start byte always ends it.
 *
 * One object serves both directions: bytes of the packet being received are
 * collected with addData() and decoded with encodeBuffer(); codeData() codes an
 * outgoing frame. buffer() holds whatever was produced last: the decoded
 * payload, or the complete coded packet from its start byte to its end byte.
 * It is always at least MaxPacketSize bytes long.
 */
class cAbstractVireoProtocol
{
public:
    static constexpr unsigned char StartByte = 0xF9;
    static constexpr unsigned char EndByte = 0xFA;
    static constexpr unsigned char EscapeByte = 0xFB;
    static constexpr unsigned char EscapeMask = 0x20;
    static constexpr std::size_t HeaderSize = 3;
    static constexpr std::size_t ChecksumSize = 2;
    static constexpr std::size_t MaxPayloadSize = 255;
    //! Every byte between the markers escaped.
    static constexpr std::size_t MaxPacketSize = 2 + 2 * (HeaderSize + MaxPayloadSize + ChecksumSize);

    //! Results of encodeBuffer() and codeData(); zero is success.
    enum Result {
        Valid = 0,
        NoStartByte,     //!< the collected bytes do not begin with F9
        NoEndByte,       //!< ... or do not end with FA
        StrayMarker,     //!< F9 or FA inside the packet
        BadEscape,       //!< FB not followed by an escaped marker
        TooShort,        //!< fewer bytes than header and checksum
        BadLength,       //!< length field and payload size disagree
        BadChecksum,
        Overflow,        //!< more bytes collected than any packet can have
        MissingData      //!< codeData() got a length but no bytes
    };

    virtual ~cAbstractVireoProtocol();

    cAbstractVireoProtocol(const cAbstractVireoProtocol &) = delete;
    cAbstractVireoProtocol &operator=(const cAbstractVireoProtocol &) = delete;

    //! Forgets any partly collected packet.
    void clearBuffer();
    //! Appends \a length bytes (taken as unsigned, 0 to 255) to the packet being collected.
    void addData(unsigned char *data, char length);
    /*!
     * Decodes the collected packet and starts a new collection. Returns Valid
     * (zero) and puts the payload into buffer() and the header into
     * headPacket() when it is a valid packet; otherwise a non-zero Result and
     * buffer() and headPacket() keep what they held.
     */
    int encodeBuffer();
    sVireoHeadPacket headPacket() const;
    unsigned char *buffer();
    const unsigned char *buffer() const;
    /*!
     * Codes one frame into buffer(), start byte to end byte. Returns Valid, or
     * MissingData when \a data is null but \a length is not zero; the buffer
     * then holds no end byte.
     */
    int codeData(unsigned char address, unsigned char command, unsigned char length,
                 const unsigned char *data);

protected:
    cAbstractVireoProtocol();

private:
    unsigned char m_collected[MaxPacketSize];
    std::size_t m_collectedSize = 0;
    bool m_overflow = false;
    unsigned char m_buffer[MaxPacketSize];
    sVireoHeadPacket m_head;
};

#endif // CABSTRACTVIREOPROTOCOL_H
