/*
 * Simulates one module's state as byte blocks laid out by its kind, and answers requests by
 * interpreting the kind's entry for each command code. The constructor sizes and fills the blocks,
 * then writes the identity block. applyOption turns option text into bytes through encodeValue and
 * stores them, or passes fault keys on. handle dispatches on the entry's operation, with tables in
 * handleTable. span and store set where bytes land and how they are cut or padded.
 */
#include "simmodule.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cctype>

namespace {

using Op = ModuleKind::Op;
using Type = ModuleKind::Type;

constexpr int MaxPayload = 255;
constexpr quint8 AllChannels = 0xFF;

bool parseInteger(const QString &text, quint32 maximum, quint32 *value)
{
    bool ok = false;
    // Base 0 reads a 0x prefix as hex and a leading 0 as octal, so "0x1F" and "31" give the same
    // value.
    const qulonglong number = text.trimmed().toULongLong(&ok, 0);
    if (!ok || number > maximum)
        return false;
    *value = quint32(number);
    return true;
}

// Text in the form an entry of this type takes; false when it does not parse.
bool encodeValue(Type type, const QString &text, int maxBytes, QByteArray *bytes)
{
    switch (type) {
    case Type::Text:
        *bytes = text.toUtf8().left(MaxPayload);
        return true;
    case Type::Raw: {
        QByteArray hex = text.toLatin1();
        // Spaces between hex pairs are allowed, so "0a 1b" gives two bytes. An odd digit count or
        // a non-hex character fails, and empty text gives no bytes.
        hex.replace(' ', QByteArray());
        if (hex.size() % 2 != 0)
            return false;
        for (char c : std::as_const(hex)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
        }
        *bytes = QByteArray::fromHex(hex);
        return bytes->size() <= maxBytes;
    }
    case Type::U8:
    case Type::U32: {
        quint32 value = 0;
        // U32 is stored little-endian: 0x01020304 becomes the bytes 04 03 02 01.
        if (!parseInteger(text, type == Type::U8 ? 0xFFu : 0xFFFFFFFFu, &value))
            return false;
        bytes->resize(type == Type::U8 ? 1 : 4);
        if (type == Type::U8)
            (*bytes)[0] = char(value);
        else
            qToLittleEndian(value, bytes->data());
        return true;
    }
    case Type::Bool: {
        static const QStringList on = {QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("on"),
                                       QStringLiteral("yes")};
        static const QStringList off = {QStringLiteral("0"), QStringLiteral("false"), QStringLiteral("off"),
                                        QStringLiteral("no")};
        const QString word = text.trimmed().toLower();
        if (!on.contains(word) && !off.contains(word))
            return false;
        *bytes = QByteArray(1, on.contains(word) ? 1 : 0);
        return true;
    }
    case Type::F32: {
        // Several floats (pairs, records, channels) are separated by '/'.
        const QStringList parts = text.split(QLatin1Char('/'));
        // The float count is checked against the room before parsing, e.g. "1.5/2" needs 8 bytes;
        // empty text is one empty part and fails to parse.
        if (parts.size() * 4 > maxBytes)
            return false;
        bytes->clear();
        for (const QString &part : parts) {
            bool ok = false;
            const float value = part.trimmed().toFloat(&ok);
            if (!ok)
                return false;
            char image[4];
            qToLittleEndian(value, image);
            bytes->append(image, 4);
        }
        return true;
    }
    }
    return false;
}

} // namespace

SimModule::SimModule(quint8 address, const ModuleKind *kind)
    : m_address(address)
    , m_kind(kind)
{
    // Each block starts zeroed at the kind's size, and a fill hook may seed it from the address.
    for (const ModuleKind::Block &spec : kind->blocks) {
        QByteArray block(spec.size, '\0');
        if (spec.fill)
            spec.fill(block, address);
        m_blocks.append(block);
    }
    // "ZK5SIM", the kind's place in the list, then the address: unique on a default bus.
    int kindNumber = 0;
    for (qsizetype i = 0; i < ModuleKind::all().size(); ++i) {
        if (&ModuleKind::all().at(i) == kind)
            kindNumber = int(i) + 1;
    }
    // Twelve bytes in all, e.g. the second kind at address 3 gives "ZK5SIM", 0x02, four zeros,
    // 0x03; a kind not found in the list gets 0.
    QByteArray udid("ZK5SIM", 6);
    udid.append(char(kindNumber));
    udid.append(4, '\0');
    udid.append(char(address));
    m_blocks[ModuleKind::Udid] = udid;
}

SimModule::Span SimModule::span(const ModuleKind::Entry &entry) const
{
    // Only a field with a positive length is a slice; every other entry, and a zero-length field,
    // covers the whole block.
    const int blockSize = int(m_blocks.at(entry.block).size());
    if (entry.op == Op::Field && entry.length > 0)
        return {entry.offset, entry.length};
    return {0, blockSize};
}

void SimModule::store(int block, Span span, const QByteArray &bytes)
{
    QByteArray &target = m_blocks[block];
    if (m_kind->blocks.at(block).size == 0) {
        target = bytes; // texts take whatever length they are given
        return;
    }
    // Cut to the field, or zero-fill what the payload leaves out.
    const QByteArray fitted = bytes.left(span.length) + QByteArray(std::max(0, span.length - int(bytes.size())), '\0');
    // Replacing span.length bytes with exactly span.length bytes keeps the block's size. For a
    // span of 4, a 2-byte value is written with two zeros after it, and a 6-byte value loses its
    // last 2.
    target.replace(span.offset, span.length, fitted);
}

bool SimModule::applyOption(const QString &key, const QString &value, QString *error)
{
    if (FaultProfile::isFaultKey(key))
        return m_faults.setOption(key, value, error);

    const ModuleKind::Entry *entry = m_kind->entryNamed(key);
    // An entry without a block has no stored value, so it cannot be set as an option.
    if (!entry || entry->block < 0) {
        *error = QStringLiteral("%1 has no setting \"%2\"").arg(m_kind->name, key);
        return false;
    }
    const Span where = span(*entry);
    QByteArray bytes;
    // Text blocks accept up to MaxPayload bytes, any other entry only what its span holds.
    if (!encodeValue(entry->type, value, m_kind->blocks.at(entry->block).size == 0 ? MaxPayload : where.length,
                     &bytes)) {
        *error = QStringLiteral("bad value \"%1\" for %2 of %3").arg(value, key, m_kind->name);
        return false;
    }
    if (entry->op == Op::StatusBit) {
        // A status bit goes through handle with the setter code, so an option and a bus request
        // change the bit the same way.
        handle(entry->setter, bytes);
        return true;
    }
    store(entry->block, where, bytes);
    return true;
}

std::optional<QByteArray> SimModule::handle(quint8 command, const QByteArray &payload)
{
    bool isGetter = false;
    const ModuleKind::Entry *entry = m_kind->entryForCode(command, &isGetter);
    if (!entry)
        return std::nullopt;

    switch (entry->op) {
    case Op::Command:
        return QByteArray();
    case Op::Field: {
        const Span where = span(*entry);
        if (isGetter)
            return m_blocks.at(entry->block).mid(where.offset, where.length).left(MaxPayload);
        store(entry->block, where, payload);
        return QByteArray();
    }
    case Op::StatusBit: {
        // The status byte sits at the entry's offset and arg names the bit. arg 2 gives mask 0x04,
        // which a payload with a non-zero first byte sets and 0 or an empty payload clears.
        char &status = m_blocks[entry->block][entry->offset];
        const char mask = char(1 << entry->arg);
        const bool on = !payload.isEmpty() && payload.at(0) != 0;
        status = on ? char(status | mask) : char(status & ~mask);
        return QByteArray();
    }
    case Op::Relays: {
        char &state = m_blocks[entry->block][entry->offset];
        // arg is the relay count, so arg 4 keeps the low four bits. With state 0x0A and payload
        // 0x35 the mask is 0x03: relays 0 and 1 take 1 and 0 from 0x05, and the state becomes
        // 0x09.
        const quint8 relays = quint8((1 << entry->arg) - 1);
        if (isGetter)
            return QByteArray(1, char(quint8(state) & relays));
        // High nibble: which relays change; low nibble: their new states.
        const quint8 value = payload.isEmpty() ? 0 : quint8(payload.at(0));
        const quint8 mask = (value >> 4) & relays;
        state = char((quint8(state) & ~mask) | (value & mask));
        return QByteArray();
    }
    case Op::ChannelRead: {
        const QByteArray &values = m_blocks.at(entry->block);
        const quint8 channel = payload.isEmpty() ? AllChannels : quint8(payload.at(0));
        if (channel == AllChannels)
            return values;
        // Each channel is 4 bytes, so channel 2 answers bytes 8 to 11 of the block.
        if (channel < entry->arg)
            return values.mid(channel * 4, 4);
        return QByteArray(); // no such channel: an empty answer the host will refuse
    }
    case Op::ChannelWrite: {
        if (payload.isEmpty())
            return QByteArray();
        const quint8 channel = quint8(payload.at(0));
        const QByteArray value = payload.mid(1);
        // Each matching channel gets the value through store: a value shorter than 4 bytes is
        // zero-padded, a longer one cut.
        for (int c = 0; c < entry->arg; ++c) {
            if (channel == AllChannels || channel == c)
                store(entry->block, {c * 4, 4}, value);
        }
        return QByteArray();
    }
    case Op::Table:
        return handleTable(*entry, isGetter, payload);
    }
    return std::nullopt;
}

QByteArray SimModule::handleTable(const ModuleKind::Entry &entry, bool isGetter, const QByteArray &payload)
{
    // Header: [channel,] start, count; a write carries count points behind it.
    const bool hasChannel = entry.arg > 0;
    const int header = hasChannel ? 3 : 2;
    // A payload too short for the header gets an empty answer and changes nothing.
    if (payload.size() < header)
        return QByteArray();
    const int channel = hasChannel ? quint8(payload.at(0)) : 0;
    const int start = quint8(payload.at(header - 2));
    const int count = quint8(payload.at(header - 1));
    if ((hasChannel && channel >= entry.arg) || start >= ModuleKind::TablePoints)
        return QByteArray();

    const int tableBytes = ModuleKind::TablePoints * ModuleKind::PointSize;
    // The channels' tables lie back to back, so channel 1 at start 3 begins at tableBytes + 3 *
    // PointSize.
    const int first = channel * tableBytes + start * ModuleKind::PointSize;
    // Clamped to the table's end, so start TablePoints - 2 with count 10 gives 2 points; a read
    // also stops at what fits in one payload.
    int points = std::min(count, ModuleKind::TablePoints - start);
    if (isGetter) {
        points = std::min(points, MaxPayload / ModuleKind::PointSize);
        return m_blocks.at(entry.block).mid(first, points * ModuleKind::PointSize);
    }
    // A write takes only the whole points the payload carries; a partial point at its end is
    // ignored.
    points = std::min(points, int(payload.size() - header) / ModuleKind::PointSize);
    m_blocks[entry.block].replace(first, points * ModuleKind::PointSize,
                                  payload.mid(header, points * ModuleKind::PointSize));
    return QByteArray();
}
