#ifndef MODULEKIND_H
#define MODULEKIND_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

/*!
 * What a simulated module of one kind knows: its state blocks (the records it
 * keeps) and a table of entries that map command codes onto those blocks.
 *
 * The behaviour of every kind is this data; SimModule interprets it. Blocks
 * 0 to 5 are the identity every module has (UDID and the five texts), the
 * kind's own records follow.
 */
class ModuleKind
{
public:
    static constexpr quint8 NoCode = 0xFF;

    //! What a code does with its block.
    enum class Op {
        Field,        //!< getter answers the bytes, setter stores them (cut or zero-filled)
        Command,      //!< setter only: acknowledged, nothing stored
        StatusBit,    //!< setter: one-byte payload sets or clears bit `arg` of the byte at `offset`
        Relays,       //!< getter: state byte; setter: high nibble masks which of `arg` relays change
        ChannelRead,  //!< getter with payload channel (0..arg-1, 0xFF = all): 4-byte float per channel
        ChannelWrite, //!< setter with payload channel (or 0xFF) + float
        Table,        //!< 100-point tables; `arg` channels (0 = one table, no channel byte)
    };

    //! How a value given as key=value text becomes bytes.
    enum class Type { Raw, Text, U8, Bool, U32, F32 };

    struct Block {
        const char *name;
        int size;     //!< bytes; 0 = variable-length text
        void (*fill)(QByteArray &block, int address) = nullptr; //!< plausible initial contents
    };

    struct Entry {
        const char *name;
        quint8 getter;
        quint8 setter;
        Op op;
        int block = -1;
        int offset = 0;
        int length = 0;   //!< 0 = the whole block
        Type type = Type::Raw;
        int arg = 0;      //!< bit number, relay count or channel count, depending on op
    };

    //! Common blocks, in this order, in every kind.
    enum CommonBlock { Udid, TypeText, ModificationText, HardwareText, FirmwareText, DescriptionText,
                       FirstKindBlock };

    static constexpr int TablePoints = 100;
    static constexpr int PointSize = 8;

    QString name;
    QList<Block> blocks;
    QList<Entry> entries;
    //! Key=value options applied to a new module before the user's own.
    QString defaults;

    //! The entry whose getter (first) or setter is \a code, or null.
    const Entry *entryForCode(quint8 code, bool *isGetter) const;
    //! The entry named \a name, or null.
    const Entry *entryNamed(const QString &name) const;
    //! The name under which traffic with \a code is logged.
    QString commandName(quint8 code) const;

    //! All kinds, in the order of the default bus.
    static const QList<ModuleKind> &all();
    static const ModuleKind *find(const QString &name);
};

#endif // MODULEKIND_H
