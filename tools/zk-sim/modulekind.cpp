/*
 * Builds the fixed catalogue of simulated module kinds. A kind is a list of named byte blocks,
 * each with a size and an optional fill function, plus a list of entries. Each entry ties a getter
 * and a setter code to one operation on a block: a field slice, a whole record, a command, a
 * status bit, a table, a channel read or write, or relays. makeKind puts the shared identity
 * blocks and codes in front of every kind, and all() builds the catalogue once. find,
 * entryForCode, entryNamed and commandName look things up in it. defaults is comma-separated
 * name=value text, with values split by '/' when a field holds several floats.
 */
#include "modulekind.h"

#include <QtEndian>

#include <cstring>

namespace {

using Entry = ModuleKind::Entry;
using Op = ModuleKind::Op;
using T = ModuleKind::Type;
// entryForCode never matches N, so an entry with N as its getter or setter simply has no such
// code.
constexpr quint8 N = ModuleKind::NoCode;

Entry field(const char *name, quint8 get, quint8 set, int block, int offset, int length, T type)
{
    return Entry{name, get, set, Op::Field, block, offset, length, type, 0};
}

// A whole record: the block from offset 0, as many bytes as it has.
Entry record(const char *name, quint8 get, quint8 set, int block, T type = T::Raw)
{
    // A length of 0 stands for the whole block. For example, record("udid", 5, N,
    // ModuleKind::Udid) covers all 12 udid bytes.
    return Entry{name, get, set, Op::Field, block, 0, 0, type, 0};
}

Entry command(const char *name, quint8 code)
{
    // A command has no getter and no block (-1), so only its setter code reaches it, and
    // commandName gives its bare name rather than "set ...".
    return Entry{name, N, code, Op::Command, -1, 0, 0, T::Raw, 0};
}

Entry statusBit(const char *name, quint8 code, int block, int offset, int bit)
{
    // A status bit can only be set. It is read through the status byte it lives in; statusBit1 in
    // sspd-m0, for example, is bit 1 of byte 12 of the data block.
    return Entry{name, N, code, Op::StatusBit, block, offset, 1, T::Bool, bit};
}

void putFloat(QByteArray &block, int offset, float value)
{
    // Writes four little-endian bytes at any offset, aligned or not. The caller must make sure the
    // block has at least offset + 4 bytes.
    qToLittleEndian(value, block.data() + offset);
}

// A falling sensor curve: temperature rising, reading falling, per 100 points.
void fillCurve(QByteArray &block, int offset, float shift)
{
    for (int i = 0; i < ModuleKind::TablePoints; ++i) {
        // Point i takes two floats, at +0 and +4 within its PointSize slot. With shift 0, point 0
        // is 1.5 and 1.62, and point 10 is 31.5 and 1.5.
        putFloat(block, offset + i * ModuleKind::PointSize, 1.5f + 3.0f * i + shift);
        putFloat(block, offset + i * ModuleKind::PointSize + 4, 1.62f - 0.012f * i - shift / 100.0f);
    }
}

void fillTable(QByteArray &block, int)
{
    fillCurve(block, 0, 0.0f);
}

void fillTables(QByteArray &block, int)
{
    // The four curves lie back to back, each TablePoints * PointSize bytes long. Each is shifted
    // by 0.25 more than the last, so channel 3 starts at 2.25 and 1.62 - 0.0225 = 1.5975.
    for (int channel = 0; channel < 4; ++channel)
        fillCurve(block, channel * ModuleKind::TablePoints * ModuleKind::PointSize, 0.25f * channel);
}

// Per channel: flag byte, then the float set point (unaligned on the wire).
void fillSettings(QByteArray &block, int)
{
    for (int channel = 0; channel < 4; ++channel) {
        // Each channel takes five bytes, so the four channels fill the 20-byte block exactly. For
        // example, channel 2 has flag 0 at byte 10 and 12.6 at bytes 11..14.
        block[channel * 5] = channel < 2 ? 1 : 0;
        putFloat(block, channel * 5 + 1, 4.2f * (channel + 1));
    }
}

void fillConstants(QByteArray &block, int)
{
    for (int channel = 0; channel < 4; ++channel) {
        // Sixteen bytes per channel, four floats each, fill the 64-byte constants block. Channel
        // 1's second float is 0.002.
        const int base = channel * 16;
        putFloat(block, base, 1.0f);
        putFloat(block, base + 4, 0.001f * (channel + 1));
        putFloat(block, base + 8, -0.5f);
        putFloat(block, base + 12, 300.0f);
    }
}

QList<ModuleKind::Block> commonBlocks()
{
    // These six blocks come first in every kind. Each kind's own blocks follow them, which is why
    // each kind numbers its blocks from FirstKindBlock.
    return {
        {"udid", 12},
        {"type", 0},
        {"modification", 0},
        {"hardwareVersion", 0},
        {"firmwareVersion", 0},
        {"description", 0},
    };
}

QList<Entry> commonEntries()
{
    // These are the codes shared by every kind: commands at 0..2, 11 and 12, and identity getters
    // at 5..10. Every kind's own codes in this file are 13 or higher, so none collides with them.
    return {
        command("command0", 0),
        command("command1", 1),
        command("command2", 2),
        record("udid", 5, N, ModuleKind::Udid),
        record("type", 6, N, ModuleKind::TypeText, T::Text),
        record("modification", 7, N, ModuleKind::ModificationText, T::Text),
        record("hardwareVersion", 8, N, ModuleKind::HardwareText, T::Text),
        record("firmwareVersion", 9, N, ModuleKind::FirmwareText, T::Text),
        record("description", 10, N, ModuleKind::DescriptionText, T::Text),
        command("enterBootloader", 11),
        command("writeEeprom", 12),
    };
}

QString identity(const char *type, const char *modification, const char *description)
{
    // Only type, modification and description vary between kinds. The hardware and firmware
    // versions are the same for all of them.
    return QStringLiteral("type=%1,modification=%2,hardwareVersion=1.2,firmwareVersion=2.4.1,description=%3")
            .arg(QLatin1String(type), QLatin1String(modification), QLatin1String(description));
}

ModuleKind makeKind(const char *name, QList<ModuleKind::Block> blocks, QList<Entry> entries, QString defaults)
{
    ModuleKind kind;
    kind.name = QLatin1String(name);
    // The common blocks and entries go first. That keeps the ModuleKind::Udid through
    // DescriptionText indexes right in every kind, and makes a common entry the first match for
    // its code.
    kind.blocks = commonBlocks() + blocks;
    kind.entries = commonEntries() + entries;
    kind.defaults = defaults;
    return kind;
}

ModuleKind common()
{
    return makeKind("common", {}, {}, identity("ZK5-MODULE", "ZK5", "Module without records (simulated)"));
}

ModuleKind sspdM0()
{
    // The enum values must follow the order of the block list below: Data is FirstKindBlock,
    // Params the next index, and so on. Reordering one without the other points entries at the
    // wrong block.
    enum { Data = ModuleKind::FirstKindBlock, Params, Eeprom, Aux };
    // eepromConst holds four 8-byte float pairs at offsets 0, 8, 16 and 24, which is why its
    // defaults are written as two values such as "0.98/0.01".
    return makeKind("sspd-m0",
        {{"data", 16}, {"params", 20}, {"eepromConst", 32}, {"aux", 1}},
        {
            record("data", 16, N, Data),
            field("dataValue0", 17, 18, Data, 0, 4, T::F32),
            field("dataValue1", 19, N, Data, 4, 4, T::F32),
            field("dataValue2", 20, N, Data, 8, 4, T::F32),
            field("status", 21, 22, Data, 12, 1, T::U8),
            statusBit("statusBit1", 23, Data, 12, 1),
            statusBit("statusBit2", 24, Data, 12, 2),
            statusBit("statusBit3", 25, Data, 12, 3),
            statusBit("statusBit4", 26, Data, 12, 4),
            statusBit("statusBit5", 27, Data, 12, 5),
            statusBit("statusBit6", 28, Data, 12, 6),
            record("params", 29, 30, Params),
            field("paramValue0", 31, 32, Params, 0, 4, T::F32),
            field("paramValue1", 33, 34, Params, 4, 4, T::F32),
            field("paramValue2", 35, 36, Params, 8, 4, T::F32),
            field("paramValue3", 37, 38, Params, 12, 4, T::F32),
            field("paramNumber", 39, 40, Params, 16, 4, T::U32),
            record("eepromConst", 41, 42, Eeprom, T::F32),
            field("eepromPair0", 43, 44, Eeprom, 0, 8, T::F32),
            field("eepromPair1", 45, 46, Eeprom, 8, 8, T::F32),
            field("eepromPair2", 47, 48, Eeprom, 16, 8, T::F32),
            field("eepromPair3", 49, 50, Eeprom, 24, 8, T::F32),
            field("auxFlag", 51, 52, Aux, 0, 1, T::Bool),
        },
        identity("SSPD-M0", "ZK5SDM0V1", "SSPD driver model 0 (simulated)")
            + QStringLiteral(",dataValue0=12.5,dataValue1=0.85,dataValue2=1.93,status=0x03"
                             ",paramValue0=10,paramValue1=25,paramValue2=0.5,paramValue3=1.25,paramNumber=1000"
                             ",eepromPair0=1/0,eepromPair1=0.98/0.01,eepromPair2=1.02/-0.03,eepromPair3=1/0.5"
                             ",auxFlag=1"));
}

ModuleKind sspdM1()
{
    // The data block grows to 20 bytes because dataValue3 sits at offset 4. That moves dataValue1,
    // dataValue2 and the status byte, so all six status bits now live in byte 16.
    enum { Data = ModuleKind::FirstKindBlock, Params, Eeprom, Aux };
    // Code 25 is deliberately absent: this model switches bit 3 with 56.
    return makeKind("sspd-m1",
        {{"data", 20}, {"params", 20}, {"eepromConst", 44}, {"aux", 1}},
        {
            record("data", 16, N, Data),
            field("dataValue0", 17, 18, Data, 0, 4, T::F32),
            field("dataValue3", 53, N, Data, 4, 4, T::F32),
            field("dataValue1", 19, N, Data, 8, 4, T::F32),
            field("dataValue2", 20, N, Data, 12, 4, T::F32),
            field("status", 21, 22, Data, 16, 1, T::U8),
            statusBit("statusBit1", 23, Data, 16, 1),
            statusBit("statusBit2", 24, Data, 16, 2),
            statusBit("statusBit3", 56, Data, 16, 3),
            statusBit("statusBit4", 26, Data, 16, 4),
            statusBit("statusBit5", 27, Data, 16, 5),
            statusBit("statusBit6", 28, Data, 16, 6),
            record("params", 29, 30, Params),
            field("paramValue0", 31, 32, Params, 0, 4, T::F32),
            field("paramValue1", 33, 34, Params, 4, 4, T::F32),
            field("paramValue2", 35, 36, Params, 8, 4, T::F32),
            field("paramValue3", 37, 38, Params, 12, 4, T::F32),
            field("paramNumber", 39, 40, Params, 16, 4, T::U32),
            record("eepromConst", 41, 42, Eeprom, T::F32),
            field("eepromPair0", 43, 44, Eeprom, 0, 8, T::F32),
            field("eepromPair4", 54, 55, Eeprom, 24, 8, T::F32),
            field("eepromPair1", 45, 46, Eeprom, 8, 8, T::F32),
            field("eepromPair2", 47, 48, Eeprom, 16, 8, T::F32),
            field("eepromPair3", 49, 50, Eeprom, 36, 8, T::F32),
            field("eepromValue0", 58, 57, Eeprom, 32, 4, T::F32),
            field("auxFlag", 51, 52, Aux, 0, 1, T::Bool),
        },
        identity("SSPD-M1", "ZK5SDM1", "SSPD driver model 1 (simulated)")
            + QStringLiteral(",dataValue0=11.75,dataValue3=0.42,dataValue1=0.91,dataValue2=2.05,status=0x05"
                             ",paramValue0=12,paramValue1=30,paramValue2=0.4,paramValue3=1.5,paramNumber=2000"
                             ",eepromPair0=1/0,eepromPair1=0.97/0.02,eepromPair2=1.01/-0.02"
                             ",eepromPair4=0.99/0.1,eepromValue0=3.3,eepromPair3=1/0.25,auxFlag=0"));
}

ModuleKind tempM0()
{
    // The table block is TablePoints * PointSize bytes and is filled by fillTable when created.
    // Its Table entry reads and writes it under codes 40 and 41.
    enum { Data = ModuleKind::FirstKindBlock, Eeprom, Table };
    return makeKind("temp-m0",
        {{"data", 28}, {"eepromConst", 48}, {"table", ModuleKind::TablePoints * ModuleKind::PointSize, fillTable}},
        {
            record("data", 16, N, Data),
            field("dataValue0", 17, N, Data, 0, 4, T::F32),
            field("dataValue1", 18, N, Data, 4, 4, T::F32),
            field("dataValue2", 19, 20, Data, 8, 4, T::F32),
            field("dataValue3", 21, N, Data, 12, 4, T::F32),
            field("dataValue4", 22, N, Data, 16, 4, T::F32),
            field("dataValue5", 23, N, Data, 20, 4, T::F32),
            field("dataFlag", 24, 25, Data, 24, 1, T::Bool),
            record("eepromConst", 26, 27, Eeprom, T::F32),
            field("eepromPair0", 28, 29, Eeprom, 0, 8, T::F32),
            field("eepromPair1", 30, 31, Eeprom, 8, 8, T::F32),
            field("eepromPair2", 32, 33, Eeprom, 16, 8, T::F32),
            field("eepromPair3", 34, 35, Eeprom, 24, 8, T::F32),
            field("eepromPair4", 36, 37, Eeprom, 32, 8, T::F32),
            field("eepromPair5", 38, 39, Eeprom, 40, 8, T::F32),
            Entry{"table", 40, 41, Op::Table, Table, 0, 0, T::F32, 0},
        },
        identity("TEMP-M0", "ZK5TDM0V1", "Temperature module model 0 (simulated)")
            + QStringLiteral(",dataValue0=4.21,dataValue1=1.534,dataValue2=4.2,dataValue3=77.35"
                             ",dataValue4=0.012,dataValue5=295.4,dataFlag=1"
                             ",eepromPair0=1/0,eepromPair1=1/0.02,eepromPair2=0.99/0,eepromPair3=1.01/-0.01"
                             ",eepromPair4=10/0.5,eepromPair5=0.001/100"));
}

ModuleKind tempM1()
{
    // Each channelValue block is 16 bytes, four floats, one for each of the four slash-separated
    // defaults such as channelValue0=4.21/4.35/77.3/295.1. channelValue2 has only a setter (20)
    // and no getter.
    enum { Relays = ModuleKind::FirstKindBlock, Switcher, Value0, Value3, Value2, Settings, Constants, Tables };
    return makeKind("temp-m1",
        {{"relays", 1}, {"switcherMode", 1}, {"channelValue0", 16}, {"channelValue3", 16},
         {"channelValue2", 16}, {"channelSettings", 20, fillSettings}, {"channelConstants", 64, fillConstants},
         {"tables", 4 * ModuleKind::TablePoints * ModuleKind::PointSize, fillTables}},
        {
            Entry{"relays", 42, 43, Op::Relays, Relays, 0, 1, T::U8, 2},
            field("switcherMode", 44, 45, Switcher, 0, 1, T::U8),
            Entry{"channelValue0", 17, N, Op::ChannelRead, Value0, 0, 0, T::F32, 4},
            Entry{"channelValue3", 21, N, Op::ChannelRead, Value3, 0, 0, T::F32, 4},
            Entry{"channelValue2", N, 20, Op::ChannelWrite, Value2, 0, 0, T::F32, 4},
            record("channelSettings", 46, 47, Settings),
            record("channelConstants", 26, 27, Constants, T::F32),
            Entry{"tables", 40, 41, Op::Table, Tables, 0, 0, T::F32, 4},
        },
        identity("TEMP-M1", "ZK5TDM1", "Temperature module model 1 (simulated)")
            + QStringLiteral(",relays=0x01,switcherMode=1,channelValue0=4.21/4.35/77.3/295.1"
                             ",channelValue3=0.95/0.93/0.41/0.12,channelValue2=4.2/4.2/77/295"));
}

ModuleKind heaterM0()
{
    enum { Data = ModuleKind::FirstKindBlock, Eeprom };
    // The two one-byte settings sit at bytes 0 and 1, and dataValue at 4..7. Bytes 2 and 3 of the
    // data block belong to no entry.
    return makeKind("heater-m0",
        {{"data", 8}, {"eepromConst", 32}},
        {
            record("data", 16, N, Data),
            field("dataValue", 17, 18, Data, 4, 4, T::F32),
            field("dataSetting0", 19, 20, Data, 0, 1, T::U8),
            field("dataSetting1", 21, 22, Data, 1, 1, T::U8),
            record("eepromConst", 23, 24, Eeprom, T::F32),
            field("eepromPair0", 33, 34, Eeprom, 0, 8, T::F32),
            field("eepromPair1", 35, 36, Eeprom, 8, 8, T::F32),
            field("eepromValue0", 25, 26, Eeprom, 16, 4, T::F32),
            field("eepromValue1", 27, 28, Eeprom, 20, 4, T::F32),
            field("eepromValue2", 29, 30, Eeprom, 24, 4, T::F32),
            field("eepromValue3", 31, 32, Eeprom, 28, 4, T::F32),
            command("command13", 13),
            command("command14", 14),
        },
        identity("HEATER-M0", "ZK5HTM0V0", "Heater model 0 (simulated)")
            + QStringLiteral(",dataValue=1.25,dataSetting0=2,dataSetting1=5"
                             ",eepromPair0=1/0,eepromPair1=0.5/0.01,eepromValue0=10,eepromValue1=0.1"
                             ",eepromValue2=3.3,eepromValue3=100"));
}

ModuleKind sisBiasM0()
{
    // eepromConst is 60 bytes: six pairs at 0..47, then single floats at 48, 52 and 56.
    // sweepParams is 20 bytes, five floats, matching the five values in "-5/5/0.01/10/1".
    enum { Data = ModuleKind::FirstKindBlock, Eeprom, Aux, Sweep };
    return makeKind("sis-bias-m0",
        {{"data", 12}, {"eepromConst", 60}, {"aux", 1}, {"sweepParams", 20}},
        {
            record("data", 16, N, Data),
            field("dataValue0", 17, 18, Data, 0, 4, T::F32),
            field("dataValue1", 19, 20, Data, 4, 4, T::F32),
            field("dataFlag", 21, 22, Data, 8, 1, T::Bool),
            field("dataSetting", 23, 24, Data, 9, 1, T::U8),
            record("eepromConst", 27, 28, Eeprom, T::F32),
            field("eepromPair0", 29, 30, Eeprom, 0, 8, T::F32),
            field("eepromPair2", 33, 34, Eeprom, 16, 8, T::F32),
            field("eepromPair4", 37, 38, Eeprom, 32, 8, T::F32),
            field("eepromValue0", 39, 40, Eeprom, 48, 4, T::F32),
            field("eepromPair1", 31, 32, Eeprom, 8, 8, T::F32),
            field("eepromPair3", 35, 36, Eeprom, 24, 8, T::F32),
            field("eepromPair5", 41, 42, Eeprom, 40, 8, T::F32),
            field("eepromValue1", 43, 44, Eeprom, 52, 4, T::F32),
            field("eepromValue2", 45, 46, Eeprom, 56, 4, T::F32),
            field("auxFlag", 25, 26, Aux, 0, 1, T::Bool),
            record("sweepParams", 47, 48, Sweep, T::F32),
            command("command49", 49),
            command("command50", 50),
        },
        identity("SIS-BIAS-M0", "ZK5BSM0V0", "SIS bias source model 0 (simulated)")
            + QStringLiteral(",dataValue0=2.5,dataValue1=0.046,dataFlag=1,dataSetting=7"
                             ",eepromPair0=1/0,eepromPair1=1/0.001,eepromPair2=0.99/0,eepromPair3=1/-0.002"
                             ",eepromPair4=2/0,eepromPair5=0.5/0.5,eepromValue0=5,eepromValue1=0.01,eepromValue2=12"
                             ",auxFlag=0,sweepParams=-5/5/0.01/10/1"));
}

ModuleKind sisControlLineM0()
{
    enum { Data = ModuleKind::FirstKindBlock, Eeprom, Aux };
    // eepromConst is 28 bytes: three pairs at 0..23 and one float at 24. The aux flag takes codes
    // 21 and 22, below the EEPROM codes, though its block comes last.
    return makeKind("sis-cl-m0",
        {{"data", 8}, {"eepromConst", 28}, {"aux", 1}},
        {
            record("data", 16, N, Data),
            field("dataValue", 17, 18, Data, 0, 4, T::F32),
            field("dataFlag", 19, 20, Data, 4, 1, T::Bool),
            record("eepromConst", 23, 24, Eeprom, T::F32),
            field("eepromPair0", 25, 26, Eeprom, 0, 8, T::F32),
            field("eepromPair1", 27, 28, Eeprom, 8, 8, T::F32),
            field("eepromPair2", 29, 30, Eeprom, 16, 8, T::F32),
            field("eepromValue0", 31, 32, Eeprom, 24, 4, T::F32),
            field("auxFlag", 21, 22, Aux, 0, 1, T::Bool),
        },
        identity("SIS-CL-M0", "ZK5CLM0V0", "SIS control line model 0 (simulated)")
            + QStringLiteral(",dataValue=10,dataFlag=1,eepromPair0=1/0,eepromPair1=0.5/0.1"
                             ",eepromPair2=2/-1,eepromValue0=0.25,auxFlag=1"));
}

} // namespace

const QList<ModuleKind> &ModuleKind::all()
{
    // The catalogue is built once, on the first call, as a function-local static. References to
    // it, and pointers returned by find, stay valid for the life of the program.
    static const QList<ModuleKind> kinds = {
        common(), sspdM0(), sspdM1(), tempM0(), tempM1(), heaterM0(), sisBiasM0(), sisControlLineM0(),
    };
    return kinds;
}

const ModuleKind *ModuleKind::find(const QString &name)
{
    // Names are matched exactly and case-sensitively. An unknown name gives nullptr.
    for (const ModuleKind &kind : all()) {
        if (kind.name == name)
            return &kind;
    }
    return nullptr;
}

const ModuleKind::Entry *ModuleKind::entryForCode(quint8 code, bool *isGetter) const
{
    // Getter codes win, as on the host side.
    for (const Entry &entry : entries) {
        // All getters are searched before any setter, so a code that is a getter in one entry and
        // a setter in another resolves as the getter. Among several getters, the first entry in
        // the list wins.
        if (entry.getter == code && code != NoCode) {
            *isGetter = true;
            // isGetter is written only on a match. On nullptr it keeps the caller's value, which
            // is why commandName sets it to false first.
            return &entry;
        }
    }
    for (const Entry &entry : entries) {
        if (entry.setter == code && code != NoCode) {
            *isGetter = false;
            return &entry;
        }
    }
    return nullptr;
}

const ModuleKind::Entry *ModuleKind::entryNamed(const QString &entryName) const
{
    for (const Entry &entry : entries) {
        if (entryName == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

QString ModuleKind::commandName(quint8 code) const
{
    bool isGetter = false;
    const Entry *entry = entryForCode(code, &isGetter);
    // An unknown code gives a description rather than an error, for example "unknown command 99".
    if (!entry)
        return QStringLiteral("unknown command %1").arg(code);
    const QString name = QLatin1String(entry->name);
    // In sspd-m0, for example, code 17 gives "dataValue0", 18 gives "set dataValue0" and 11 gives
    // "enterBootloader".
    if (isGetter || entry->op == Op::Command)
        return name;
    return QStringLiteral("set ") + name;
}
