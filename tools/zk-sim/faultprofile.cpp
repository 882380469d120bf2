/*
 * Parses, merges and prints fault settings. setOption sends each command-line key either to a
 * parser that checks for a share in 0..1 or a count of at least 0, or to the on/off rule for
 * split, and fills the matching optional. isFaultKey knows the same six keys, so callers can tell
 * fault options from other options. overriding lays one profile over a base field by field, and
 * describe lists only the fields that are set.
 */
#include "faultprofile.h"

#include <QStringList>

namespace {

bool parseShare(const QString &key, const QString &value, std::optional<double> *target, QString *error)
{
    bool ok = false;
    const double share = value.toDouble(&ok);
    // Both bounds are inclusive: "0" and "1" pass, while "1.5", "-0.1" and "abc" fail and leave
    // the target unchanged.
    if (!ok || share < 0.0 || share > 1.0) {
        *error = QStringLiteral("%1 wants a share between 0 and 1, not \"%2\"").arg(key, value);
        return false;
    }
    *target = share;
    return true;
}

bool parseCount(const QString &key, const QString &value, std::optional<int> *target, QString *error)
{
    bool ok = false;
    const int count = value.toInt(&ok);
    // Zero passes and is stored as a set value, which is not the same as unset: delay=0 on a
    // module still overrides a bus-wide delay.
    if (!ok || count < 0) {
        *error = QStringLiteral("%1 wants a whole number of at least 0, not \"%2\"").arg(key, value);
        return false;
    }
    *target = count;
    return true;
}

} // namespace

bool FaultProfile::isFaultKey(const QString &key)
{
    static const QStringList keys = {
        QStringLiteral("loss"), QStringLiteral("delay"), QStringLiteral("split"),
        QStringLiteral("misaddress"), QStringLiteral("corrupt"), QStringLiteral("drop-after"),
    };
    return keys.contains(key);
}

bool FaultProfile::setOption(const QString &key, const QString &value, QString *error)
{
    if (key == QLatin1String("loss"))
        return parseShare(key, value, &loss, error);
    if (key == QLatin1String("misaddress"))
        return parseShare(key, value, &misaddress, error);
    if (key == QLatin1String("corrupt"))
        return parseShare(key, value, &corrupt, error);
    if (key == QLatin1String("delay"))
        return parseCount(key, value, &delayMs, error);
    if (key == QLatin1String("drop-after"))
        return parseCount(key, value, &dropAfter, error);
    if (key == QLatin1String("split")) {
        // A bare "split" switches it on; split=0 turns a bus-wide setting off for one module.
        if (value.isEmpty() || value == QLatin1String("1") || value == QLatin1String("on")
                || value == QLatin1String("true")) {
            split = true;
            return true;
        }
        if (value == QLatin1String("0") || value == QLatin1String("off") || value == QLatin1String("false")) {
            split = false;
            return true;
        }
        *error = QStringLiteral("split wants on or off, not \"%1\"").arg(value);
        return false;
    }
    *error = QStringLiteral("unknown fault \"%1\"").arg(key);
    return false;
}

FaultProfile FaultProfile::overriding(const FaultProfile &base) const
{
    FaultProfile merged = base;
    // Each test asks whether the optional holds a value, not whether that value is nonzero. A
    // module with delay=0 over a base with delay=50 therefore gets delay 0, and split=off likewise
    // beats a bus-wide split.
    if (loss)
        merged.loss = loss;
    if (delayMs)
        merged.delayMs = delayMs;
    if (split)
        merged.split = split;
    if (misaddress)
        merged.misaddress = misaddress;
    if (corrupt)
        merged.corrupt = corrupt;
    if (dropAfter)
        merged.dropAfter = dropAfter;
    return merged;
}

QString FaultProfile::describe() const
{
    QStringList parts;
    if (loss)
        parts << QStringLiteral("loss=%1").arg(*loss);
    if (delayMs)
        parts << QStringLiteral("delay=%1ms").arg(*delayMs);
    if (split)
        parts << (*split ? QStringLiteral("split") : QStringLiteral("split=off"));
    if (misaddress)
        parts << QStringLiteral("misaddress=%1").arg(*misaddress);
    if (corrupt)
        parts << QStringLiteral("corrupt=%1").arg(*corrupt);
    if (dropAfter)
        parts << QStringLiteral("drop-after=%1").arg(*dropAfter);
    // Parts come in a fixed order. For example, loss 0.1 and delay 20 give "loss=0.1 delay=20ms".
    return parts.join(QLatin1Char(' '));
}
