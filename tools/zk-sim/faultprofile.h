#ifndef FAULTPROFILE_H
#define FAULTPROFILE_H

#include <QString>

#include <optional>

/*!
 * Faults injected into the answers of one module or of the whole bus.
 *
 * Every setting is optional so that a module's own profile can override the
 * bus-wide one field by field (see overriding()).
 */
struct FaultProfile
{
    std::optional<double> loss;        //!< share of requests left unanswered, 0..1
    std::optional<int> delayMs;        //!< reply delay
    std::optional<bool> split;         //!< write replies in several pieces
    std::optional<double> misaddress;  //!< share of replies preceded by a frame for another address
    std::optional<double> corrupt;     //!< serial side: share of packets with one damaged byte
    std::optional<int> dropAfter;      //!< close the connection after this many requests

    //! True for the option names that setOption() takes.
    static bool isFaultKey(const QString &key);

    //! Sets one option by its command-line name; false with \a error for a bad value.
    bool setOption(const QString &key, const QString &value, QString *error);

    //! This profile where it has a setting, \a base elsewhere.
    FaultProfile overriding(const FaultProfile &base) const;

    //! One line for the log, empty when nothing is set.
    QString describe() const;
};

#endif // FAULTPROFILE_H
