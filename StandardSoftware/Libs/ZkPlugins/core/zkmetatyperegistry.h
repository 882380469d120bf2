#ifndef ZKMETATYPEREGISTRY_H
#define ZKMETATYPEREGISTRY_H

#include <QByteArray>
#include <QMetaType>

/*!
 * Registers value types with the meta-type system by name.
 *
 * Q_DECLARE_METATYPE alone lets a type travel through QVariant and through
 * connections made with member-function pointers; a connection made by
 * signature with Qt::QueuedConnection looks every argument type up by the
 * name written in the signature, and that needs the type (and every alias
 * spelled in a signature) registered at run time.
 */
class ZkMetaTypeRegistry
{
public:
    template<typename... Ts>
    static void add()
    {
        (qRegisterMetaType<Ts>(), ...);
    }

    //! Registers \a T also under the alias \a name.
    template<typename T>
    static void addAlias(const char *name)
    {
        qRegisterMetaType<T>(name);
    }

    //! The framework's own value types (identifier, pair); run by every
    //! CommonDriver, so by every driver, before it can emit anything.
    static void registerCoreTypes();
};

#endif // ZKMETATYPEREGISTRY_H
