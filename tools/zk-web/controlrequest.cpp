/*
 * Turns the JSON body of a write, recycle or relay-off request into a ControlRequest. Members are
 * checked strictly: unknown ones, wrong types and out-of-range numbers each fail with a message
 * for the client. propertyValue() then turns the request's value text, built here by toText(),
 * into a value of the property's type through ValueText, once the caller knows that type.
 */
#include "controlrequest.h"

#include "valuetext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

constexpr int MaxNameLength = 64;
// 7 × 24 × 3600 × 1000 = 604,800,000 ms. This fits the quint32 fields that unsignedMs() fills.
constexpr qint64 MaxProcessMs = 7LL * 24 * 3600 * 1000; // a week: no stage of ours lasts longer

// A JSON value as the text ValueText parses: numbers in full precision,
// lists as "a / b" with null for an element left as it is.
bool toText(const QJsonValue &value, QString *text, bool inList = false)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        *text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return false;
        // Integers as integers, so that 3 reaches an integer property as "3".
        if (number == std::floor(number) && std::fabs(number) < 9.0e15)
            *text = QString::number(qint64(number));
        else
            *text = QString::number(number, 'g', 17);
        return true;
    }
    case QJsonValue::String:
        *text = value.toString();
        // Inside a list, " / " separates the elements, so a string holding '/' would split into
        // extra elements.
        return !inList || !text->contains(QLatin1Char('/'));
    case QJsonValue::Null:
        // A lone null is no value. In a list it becomes "-", which ValueText reads as an element
        // left unchanged. For example [1, null] gives "1 / -".
        if (!inList)
            return false;
        *text = QStringLiteral("-");
        return true;
    case QJsonValue::Array: {
        // Lists do not nest. Between 1 and 64 elements are allowed.
        if (inList)
            return false;
        const QJsonArray array = value.toArray();
        if (array.isEmpty() || array.size() > 64)
            return false;
        QStringList parts;
        for (const QJsonValue &element : array) {
            QString part;
            if (!toText(element, &part, true))
                return false;
            parts.append(part);
        }
        *text = parts.join(QStringLiteral(" / "));
        return true;
    }
    default:
        return false;
    }
}

bool unsignedMs(const QJsonObject &object, const QString &key, qint64 min, quint32 *out, QString *error)
{
    const QJsonValue value = object.value(key);
    // A missing or non-numeric member gives -1 here, and the isDouble() check rejects it anyway.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != std::floor(number) || number < double(min) || number > double(MaxProcessMs)) {
        *error = QStringLiteral("\"%1\" must be a whole number of ms from %2 to %3").arg(key).arg(min).arg(MaxProcessMs);
        return false;
    }
    *out = quint32(number);
    return true;
}

} // namespace

bool ControlRequest::parse(Kind kind, const QByteArray &body, ControlRequest *out, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("the body must be a JSON object");
        return false;
    }
    const QJsonObject object = document.object();
    QSet<QString> allowed{QStringLiteral("unit"), QStringLiteral("address")};
    switch (kind) {
    case Write:
        allowed += {QStringLiteral("name"), QStringLiteral("value")};
        break;
    case Recycle:
        allowed += {QStringLiteral("action"), QStringLiteral("heatingMs"), QStringLiteral("thermalizationMs"),
                    QStringLiteral("coolingMs")};
        break;
    case RelayOff:
        allowed += {QStringLiteral("relay"), QStringLiteral("ms")};
        break;
    }
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        // Any member not expected for this kind of request fails the whole request. The key is cut
        // to 64 characters before being echoed in the error.
        if (!allowed.contains(member.key())) {
            *error = QStringLiteral("unknown member \"%1\"").arg(member.key().left(MaxNameLength));
            return false;
        }
    }

    ControlRequest request;
    request.kind = kind;
    const QJsonValue unit = object.value(QStringLiteral("unit"));
    if (!unit.isString() || unit.toString().isEmpty() || unit.toString().size() > MaxNameLength) {
        *error = QStringLiteral("\"unit\" must be a unit's name");
        return false;
    }
    request.unit = unit.toString();
    const QJsonValue address = object.value(QStringLiteral("address"));
    const double addressNumber = address.toDouble(-1);
    if (!address.isDouble() || addressNumber != std::floor(addressNumber) || addressNumber < 0 || addressNumber > 31) {
        *error = QStringLiteral("\"address\" must be a bus address, 0 to 31");
        return false;
    }
    request.address = int(addressNumber);

    switch (kind) {
    case Write: {
        // The name is a letter followed by up to 63 letters, digits or underscores. An optional
        // index of one or two digits may follow, as in "relays[1]". The index is only
        // range-checked later by propertyValue().
        static const QRegularExpression form(QStringLiteral("^([A-Za-z][A-Za-z0-9_]{0,63})(?:\\[([0-9]{1,2})\\])?$"));
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QRegularExpressionMatch match = form.match(name.toString());
        // A name that is not a string turns into empty text, which the pattern rejects too. Both
        // checks lead to the same error.
        if (!name.isString() || !match.hasMatch()) {
            *error = QStringLiteral("\"name\" must be a property's name, or name[i] for an element");
            return false;
        }
        request.name = match.captured(1);
        if (match.hasCaptured(2))
            request.element = match.captured(2).toInt();
        // The value must be present, convertible by toText() and at most 1024 characters once
        // written as text.
        if (!object.contains(QStringLiteral("value")) || !toText(object.value(QStringLiteral("value")), &request.valueText)
            || request.valueText.size() > 1024) {
            *error = QStringLiteral("\"value\" must be a number, true/false, text or a list of them");
            return false;
        }
        break;
    }
    case Recycle: {
        const QString action = object.value(QStringLiteral("action")).toString();
        // An abort needs no durations. They are allowed as members but are neither read nor
        // checked.
        if (action == QLatin1String("abort")) {
            request.abort = true;
            break;
        }
        if (action != QLatin1String("start")) {
            *error = QStringLiteral("\"action\" must be \"start\" or \"abort\"");
            return false;
        }
        // A start needs all three durations, each from 0 ms up to MaxProcessMs. The first failure
        // sets the error and stops.
        if (!unsignedMs(object, QStringLiteral("heatingMs"), 0, &request.heatingMs, error)
            || !unsignedMs(object, QStringLiteral("thermalizationMs"), 0, &request.thermalizationMs, error)
            || !unsignedMs(object, QStringLiteral("coolingMs"), 0, &request.coolingMs, error))
            return false;
        break;
    }
    case RelayOff: {
        const QJsonValue relay = object.value(QStringLiteral("relay"));
        if (!relay.isDouble() || (relay.toDouble() != 0 && relay.toDouble() != 1)) {
            *error = QStringLiteral("\"relay\" must be 0 or 1");
            return false;
        }
        request.relay = relay.toInt();
        // Unlike the recycle stages, the off time must be at least 1 ms.
        if (!unsignedMs(object, QStringLiteral("ms"), 1, &request.offMs, error))
            return false;
        break;
    }
    }
    *out = request;
    return true;
}

bool ControlRequest::propertyValue(PropertyInfo::Type type, QVariant *value, QString *error) const
{
    QString text = valueText;
    // An element index is set only when parse found one in the name.
    if (element >= 0) {
        // Only a relay pair takes one element alone: the other keeps its state.
        if (type != PropertyInfo::Relays || element > 1) {
            *error = QStringLiteral("%1 has no element %2 to write alone").arg(name).arg(element);
            return false;
        }
        // The other relay is written as "-". For example, element 1 with value "true" gives "- /
        // true", so only the second relay changes.
        text = element == 0 ? text + QStringLiteral(" / -") : QStringLiteral("- / ") + text;
    }
    // Record properties are never written from a request, whatever the text. The error quotes the
    // value as sent, cut to 64 characters.
    if (type == PropertyInfo::Record || !ValueText::parse(text, type, value)) {
        *error = QStringLiteral("\"%1\" is no %2 value for %3")
                         .arg(valueText.left(64), PropertyInfo::typeName(type), name);
        return false;
    }
    return true;
}
