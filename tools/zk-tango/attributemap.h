#ifndef ATTRIBUTEMAP_H
#define ATTRIBUTEMAP_H

#include <tango.h>

#include "modulecatalogue.h"
#include "propertyinfo.h"

#include <QList>
#include <QVariant>

#include <array>
#include <string>
#include <vector>

/*!
 * How a module property becomes a Tango attribute. Everything here is
 * derived from the catalogue (ModuleCatalogue::properties() of the kind):
 *
 *  Float -> DevDouble; UInt -> DevULong; Byte, Status, Enum -> DevUChar;
 *  Bool -> DevBoolean; Text, Udid -> DevString; FloatPair -> spectrum of two
 *  DevDouble; Relays -> spectrum of two DevBoolean; FloatList -> spectrum of
 *  DevDouble; Bytes -> spectrum of DevUChar; Record -> DevString holding
 *  the record as JSON, read-only
 *  (each field is an attribute of its own, writable where the field is); a
 *  write-only record is left out.
 *
 *  Read -> READ, ReadWrite -> READ_WRITE, Write and Switch -> WRITE.
 *
 * Names are the library's, except where Tango's own attributes State and
 * Status (names are case-insensitive) would collide: "status" becomes
 * "statusByte", any other such name gets "Value" appended.
 *
 * Tango keeps one definition per attribute name for a whole device class,
 * and all modules are of one class. Where kinds disagree on a name, the
 * attribute takes one definition made from every kind's catalogue: readable
 * in one kind and writable in another gives READ_WRITE (dataValue0 is
 * settable on an SSPD, read-only on a temperature module; writing it there
 * fails with NotWritable), and differing types give a DevString in
 * ValueText's form.
 */
struct AttributeSpec
{
    enum Source { Property, RecycleStage, RecycleProgress };

    std::string name;   //!< the Tango attribute's name
    QString property;   //!< the library's property name
    PropertyInfo info;
    Source source = Property;
    long tangoType = Tango::DEV_DOUBLE;
    Tango::AttrDataFormat format = Tango::SCALAR;
    long maxX = 1;
    Tango::AttrWriteType writeType = Tango::READ;

    bool isText = false; //!< DevString in ValueText's form (the kinds disagree on the type)

    bool isReadable() const { return writeType != Tango::WRITE; }
};

//! One attribute's value in the memory Tango reads it from.
struct AttributeBuffer
{
    std::vector<Tango::DevDouble> doubles;
    Tango::DevBoolean bools[2] = {false, false}; // a flag or the two relays
    Tango::DevULong ulong = 0;
    Tango::DevUChar uchar = 0;
    std::vector<Tango::DevUChar> bytes;
    std::string text;
    Tango::DevString textPointer = nullptr;
    long length = 1;
};

namespace AttributeMap {

//! The attributes of a module of \a kind: its catalogue's properties, then
//! those of its processes (RecycleStage and RecycleProgress where it recycles).
std::vector<AttributeSpec> fromCatalogue(ModuleKind kind);
std::string tangoName(const QString &property);
//! The two attributes of the recycle process.
std::vector<AttributeSpec> recycleAttributes();

//! \a value (in the form PropertyInfo documents) into \a buffer; false when it does not fit.
bool toBuffer(const AttributeSpec &spec, const QVariant &value, AttributeBuffer *buffer);
//! Whether \a a and \a b (filled by toBuffer() for \a spec) hold the same value.
bool sameValue(const AttributeSpec &spec, const AttributeBuffer &a, const AttributeBuffer &b);
//! The written value of \a attribute in the form the session takes.
QVariant fromWritten(const AttributeSpec &spec, Tango::WAttribute &attribute);

//! Calls \a use(pointer, length) with the buffer's data as the Tango type of \a spec.
template<typename Use>
void withData(const AttributeSpec &spec, AttributeBuffer &buffer, Use use)
{
    switch (spec.tangoType) {
    case Tango::DEV_DOUBLE:
        use(buffer.doubles.data(), buffer.length);
        break;
    case Tango::DEV_BOOLEAN:
        use(buffer.bools, buffer.length);
        break;
    case Tango::DEV_ULONG:
        use(&buffer.ulong, 1L);
        break;
    case Tango::DEV_UCHAR:
        if (spec.format == Tango::SPECTRUM)
            use(buffer.bytes.data(), buffer.length);
        else
            use(&buffer.uchar, 1L);
        break;
    default:
        buffer.textPointer = const_cast<char *>(buffer.text.c_str());
        use(&buffer.textPointer, 1L);
        break;
    }
}

} // namespace AttributeMap

#endif // ATTRIBUTEMAP_H
