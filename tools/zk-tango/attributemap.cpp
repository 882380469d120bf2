/*
 * Turns catalogue properties into Tango attribute definitions and moves values between QVariant
 * and the buffers Tango reads and writes. fitSpec gives each property its own type, format and
 * write type. classDefinitions merges those over every kind into one definition per name, and
 * fromCatalogue copies that merged shape onto each kind's specs before adding the recycle
 * attributes. toBuffer, sameValue and fromWritten all branch on a spec's tangoType and format, so
 * they need the merged specs that fromCatalogue returns.
 */
#include "attributemap.h"

#include "modulecatalogue.h"
#include "valuetext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

namespace {

// Enough for any float list a frame of 255 bytes can carry.
constexpr long MaxListLength = 64;

// Only sets what differs from AttributeSpec's defaults (SCALAR, maxX 1). Returns false only for a
// record that cannot be read, which the caller then leaves out.
bool fitSpec(const PropertyInfo &info, AttributeSpec *spec)
{
    switch (info.type) {
    case PropertyInfo::Float:
        spec->tangoType = Tango::DEV_DOUBLE;
        break;
    case PropertyInfo::UInt:
        spec->tangoType = Tango::DEV_ULONG;
        break;
    case PropertyInfo::Byte:
    case PropertyInfo::Status:
    case PropertyInfo::Enum:
        spec->tangoType = Tango::DEV_UCHAR;
        break;
    case PropertyInfo::Bool:
        spec->tangoType = Tango::DEV_BOOLEAN;
        break;
    case PropertyInfo::Text:
    case PropertyInfo::Udid:
    case PropertyInfo::Record:
        spec->tangoType = Tango::DEV_STRING;
        break;
    case PropertyInfo::FloatPair:
        spec->tangoType = Tango::DEV_DOUBLE;
        spec->format = Tango::SPECTRUM;
        spec->maxX = 2;
        break;
    case PropertyInfo::Relays:
        spec->tangoType = Tango::DEV_BOOLEAN;
        spec->format = Tango::SPECTRUM;
        spec->maxX = 2;
        break;
    case PropertyInfo::FloatList:
        spec->tangoType = Tango::DEV_DOUBLE;
        spec->format = Tango::SPECTRUM;
        spec->maxX = MaxListLength;
        break;
    case PropertyInfo::Bytes:
        spec->tangoType = Tango::DEV_UCHAR;
        spec->format = Tango::SPECTRUM;
        spec->maxX = 255; // one frame's payload
        break;
    }
    switch (info.access) {
    case PropertyInfo::Read:
        spec->writeType = Tango::READ;
        break;
    case PropertyInfo::ReadWrite:
        spec->writeType = Tango::READ_WRITE;
        break;
    case PropertyInfo::Write:
    case PropertyInfo::Switch:
        spec->writeType = Tango::WRITE;
        break;
    }
    // This runs after the access switch, so a ReadWrite record is still published as READ; Write
    // and Switch records are refused.
    if (info.type == PropertyInfo::Record) {
        if (!info.isReadable())
            return false;
        spec->writeType = Tango::READ;
    }
    return true;
}

// The modules' floats are 32-bit: 0.85f reads as 0.85, not as the double
// 0.8500000238418579 that the same bits make. A double that is no float
// stays as it is.
double shortest(double value)
{
    // 0.85 held as a double is 0.8500000238418579; it survives the float round trip, so to_chars
    // prints "0.85" and strtod gives the double 0.85. A double such as 0.1 changes on that round
    // trip and is returned as it is.
    const float single = float(value);
    // A NaN already fails the comparison; infinities are caught by isfinite and returned
    // unchanged.
    if (double(single) != value || !std::isfinite(single))
        return value;
    char text[32];
    // One byte is kept back for the terminating zero written next.
    const auto end = std::to_chars(text, text + sizeof text - 1, single).ptr; // shortest form of the float
    *end = '\0';
    return std::strtod(text, nullptr);
}

// Walks lists and maps recursively, so every float inside a record prints in its short form in the
// JSON. Any other type passes through unchanged.
QVariant shortestFloats(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
        return shortest(value.toDouble());
    case QMetaType::Float:
        return shortest(double(value.toFloat()));
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = shortestFloats(item);
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = shortestFloats(it.value());
        return map;
    }
    default:
        return value;
    }
}

bool toDouble(const QVariant &value, double *out)
{
    // A failed conversion still stores shortest(0.0); only the return value tells the caller it
    // failed.
    bool ok = false;
    *out = shortest(value.toDouble(&ok));
    return ok;
}

// The spec as one kind's property alone would make it, before any merging across kinds.
AttributeSpec ownSpec(const PropertyInfo &info, bool *offered)
{
    AttributeSpec spec;
    spec.name = AttributeMap::tangoName(info.name);
    spec.property = info.name;
    spec.info = info;
    *offered = fitSpec(info, &spec);
    return spec;
}

// One definition per name over every kind the catalogue knows.
const std::map<std::string, AttributeSpec> &classDefinitions()
{
    // Built once, on first use, from every kind the catalogue lists. A function-local static is
    // initialised thread-safely.
    static const std::map<std::string, AttributeSpec> definitions = [] {
        std::map<std::string, AttributeSpec> merged;
        for (ModuleKind kind : ModuleCatalogue::kinds()) {
            for (const PropertyInfo &info : ModuleCatalogue::properties(kind)) {
                bool offered = false;
                AttributeSpec spec = ownSpec(info, &offered);
                if (!offered)
                    continue;
                auto it = merged.find(spec.name);
                if (it == merged.end()) {
                    merged.emplace(spec.name, spec);
                    continue;
                }
                AttributeSpec &known = it->second;
                // Any disagreement on write type widens to READ_WRITE, e.g. READ in one kind and
                // WRITE in another.
                if (known.writeType != spec.writeType)
                    known.writeType = Tango::READ_WRITE;
                // Any disagreement in shape turns the name into a scalar DevString in text form.
                // Once it is DEV_STRING, a later kind cannot restore a numeric shape. A Text and a
                // Record property of the same name both map to scalar DevString, so they do not
                // count as a disagreement.
                if (known.tangoType != spec.tangoType || known.format != spec.format || known.maxX != spec.maxX) {
                    known.isText = true;
                    known.tangoType = Tango::DEV_STRING;
                    known.format = Tango::SCALAR;
                    known.maxX = 1;
                }
            }
        }
        return merged;
    }();
    return definitions;
}

} // namespace

namespace AttributeMap {

// The match is case-insensitive but keeps the property's casing: "Status" becomes "statusByte",
// "State" becomes "StateValue" and "state" becomes "stateValue".
std::string tangoName(const QString &property)
{
    const QString lower = property.toLower();
    if (lower == QLatin1String("status"))
        return "statusByte";
    if (lower == QLatin1String("state"))
        return property.toStdString() + "Value";
    return property.toStdString();
}

std::vector<AttributeSpec> fromCatalogue(ModuleKind kind)
{
    const auto &definitions = classDefinitions();
    std::vector<AttributeSpec> specs;
    for (const PropertyInfo &info : ModuleCatalogue::properties(kind)) {
        bool offered = false;
        AttributeSpec spec = ownSpec(info, &offered);
        if (!offered)
            continue;
        // Only the shape and write type come from the merged definition; property, info and source
        // stay this kind's own, so fromWritten parses text with this kind's property type.
        const auto it = definitions.find(spec.name);
        if (it != definitions.end()) {
            spec.tangoType = it->second.tangoType;
            spec.format = it->second.format;
            spec.maxX = it->second.maxX;
            spec.writeType = it->second.writeType;
            spec.isText = it->second.isText;
        }
        specs.push_back(spec);
    }
    // The recycle attributes come after all properties. Their source is not Property, so apply
    // gives them no catalogue description.
    if (ModuleCatalogue::processes(kind).contains(QLatin1String("recycle"))) {
        for (const AttributeSpec &spec : recycleAttributes())
            specs.push_back(spec);
    }
    return specs;
}

// Both keep the spec defaults: scalar, READ, with an empty property and info.
std::vector<AttributeSpec> recycleAttributes()
{
    AttributeSpec stage;
    stage.name = "RecycleStage";
    stage.source = AttributeSpec::RecycleStage;
    stage.tangoType = Tango::DEV_STRING;
    AttributeSpec progress;
    progress.name = "RecycleProgress";
    progress.source = AttributeSpec::RecycleProgress;
    progress.tangoType = Tango::DEV_DOUBLE;
    return {stage, progress};
}

bool toBuffer(const AttributeSpec &spec, const QVariant &value, AttributeBuffer *buffer)
{
    // Reset first so that the scalar branches need not set the length.
    buffer->length = 1;
    switch (spec.tangoType) {
    case Tango::DEV_DOUBLE: {
        if (spec.format == Tango::SCALAR) {
            buffer->doubles.resize(1);
            return toDouble(value, &buffer->doubles[0]);
        }
        const QVariantList list = value.toList();
        // A list longer than the spec allows is refused, e.g. 65 values for a FloatList (maxX 64).
        if (list.size() > spec.maxX)
            return false;
        buffer->doubles.resize(size_t(list.size()));
        for (int i = 0; i < list.size(); ++i) {
            if (!toDouble(list.at(i), &buffer->doubles[size_t(i)]))
                return false;
        }
        buffer->length = long(list.size());
        return true;
    }
    case Tango::DEV_BOOLEAN: {
        if (spec.format == Tango::SCALAR) {
            // bools[0] is written even when the value cannot convert; only the return value
            // reports that.
            buffer->bools[0] = value.toBool();
            return value.canConvert<bool>();
        }
        const QVariantList list = value.toList();
        // 2 is the size of the bools array, covering the two relays.
        if (list.size() > 2)
            return false;
        for (int i = 0; i < list.size(); ++i)
            buffer->bools[i] = list.at(i).toBool();
        buffer->length = long(list.size());
        return true;
    }
    case Tango::DEV_ULONG: {
        bool ok = false;
        buffer->ulong = value.toUInt(&ok);
        return ok;
    }
    case Tango::DEV_UCHAR: {
        if (spec.format == Tango::SPECTRUM) {
            const QByteArray bytes = value.toByteArray();
            // More than 255 bytes, one frame's payload, is refused.
            if (bytes.size() > spec.maxX)
                return false;
            buffer->bytes.assign(bytes.begin(), bytes.end());
            buffer->length = long(bytes.size());
            return true;
        }
        bool ok = false;
        const uint byte = value.toUInt(&ok);
        buffer->uchar = Tango::DevUChar(byte);
        // Values above 0xFF, such as 300, return false.
        return ok && byte <= 0xFF;
    }
    default:
        // Merged text attributes use ValueText's form, catalogue records become compact JSON with
        // short floats, and anything else (Text, Udid, RecycleStage) uses plain toString. This
        // branch never fails.
        if (spec.isText)
            buffer->text = ValueText::format(value).toStdString();
        else if (spec.info.type == PropertyInfo::Record && spec.source == AttributeSpec::Property)
            buffer->text = QJsonDocument(QJsonObject::fromVariantMap(shortestFloats(value).toMap()))
                               .toJson(QJsonDocument::Compact).toStdString();
        else
            buffer->text = value.toString().toStdString();
        return true;
    }
}

// Compares only the first length entries of doubles and bools. Bytes compare as whole vectors,
// which toBuffer sizes exactly.
bool sameValue(const AttributeSpec &spec, const AttributeBuffer &a, const AttributeBuffer &b)
{
    if (a.length != b.length)
        return false;
    switch (spec.tangoType) {
    case Tango::DEV_DOUBLE:
        return std::equal(a.doubles.begin(), a.doubles.begin() + a.length, b.doubles.begin());
    case Tango::DEV_BOOLEAN:
        return std::equal(a.bools, a.bools + a.length, b.bools);
    case Tango::DEV_ULONG:
        return a.ulong == b.ulong;
    case Tango::DEV_UCHAR:
        return spec.format == Tango::SPECTRUM ? a.bytes == b.bytes : a.uchar == b.uchar;
    default:
        return a.text == b.text;
    }
}

// Reads the client's written value through the Tango type of the merged spec, so the QVariant has
// the shape toBuffer takes.
QVariant fromWritten(const AttributeSpec &spec, Tango::WAttribute &attribute)
{
    switch (spec.tangoType) {
    case Tango::DEV_DOUBLE: {
        if (spec.format == Tango::SCALAR) {
            Tango::DevDouble value;
            attribute.get_write_value(value);
            return value;
        }
        const Tango::DevDouble *values = nullptr;
        attribute.get_write_value(values);
        QVariantList list;
        for (long i = 0; i < attribute.get_write_value_length(); ++i)
            list << values[i];
        return list;
    }
    case Tango::DEV_BOOLEAN: {
        if (spec.format == Tango::SCALAR) {
            Tango::DevBoolean value;
            attribute.get_write_value(value);
            return bool(value);
        }
        const Tango::DevBoolean *values = nullptr;
        attribute.get_write_value(values);
        QVariantList list;
        for (long i = 0; i < attribute.get_write_value_length(); ++i)
            list << bool(values[i]);
        return list;
    }
    case Tango::DEV_ULONG: {
        Tango::DevULong value;
        attribute.get_write_value(value);
        return uint(value);
    }
    case Tango::DEV_UCHAR: {
        if (spec.format == Tango::SPECTRUM) {
            const Tango::DevUChar *values = nullptr;
            attribute.get_write_value(values);
            return QByteArray(reinterpret_cast<const char *>(values), int(attribute.get_write_value_length()));
        }
        Tango::DevUChar value;
        attribute.get_write_value(value);
        return uint(value);
    }
    default: {
        Tango::DevString value = nullptr;
        attribute.get_write_value(value);
        // A null write value is taken as an empty string.
        const QString text = QString::fromUtf8(value ? value : "");
        // Plain string attributes return the raw text. Merged text attributes are parsed as this
        // kind's property type, and a parse failure gives an invalid QVariant.
        if (!spec.isText)
            return text;
        QVariant parsed;
        // An invalid value: the session refuses it as BadValue, saying so.
        return ValueText::parse(text, spec.info.type, &parsed) ? parsed : QVariant();
    }
    }
}

} // namespace AttributeMap
