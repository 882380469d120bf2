#ifndef SESSIONREGISTRY_H
#define SESSIONREGISTRY_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

class UnitSession;

/*!
 * The bus sessions of this server by unit device name (case-insensitive, as
 * Tango's names are). A unit device makes its entry; the module devices of
 * that unit share it. Entries are shared pointers, so a module device that
 * outlives its unit device still holds a valid (closed) session.
 */
class SessionRegistry
{
public:
    static SessionRegistry &instance();

    //! The unit's session, made on first use.
    std::shared_ptr<UnitSession> acquire(const std::string &unitDevice);
    //! The unit's session; null when no unit device of that name is in this server.
    std::shared_ptr<UnitSession> find(const std::string &unitDevice) const;
    void release(const std::string &unitDevice);
    //! The only unit of this server, or empty when there are none or several.
    std::string onlyUnit() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<UnitSession>> sessions_;
    std::map<std::string, std::string> names_; // lower case -> as given
};

#endif // SESSIONREGISTRY_H
