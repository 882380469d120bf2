#ifndef ACCESSTOKEN_H
#define ACCESSTOKEN_H

#include <QByteArray>
#include <QString>

/*!
 * The secret that allows writes: read from a file (its first line, without
 * surrounding white space), and compared with a request's
 * "Authorization: Bearer TOKEN" in time that does not depend on where the
 * two differ: both are hashed first, so neither the length nor a prefix of
 * the secret shows in how long a refusal takes.
 */
class AccessToken
{
public:
    //! False with why in \a error for an unreadable file or an empty or short token.
    static bool load(const QString &path, AccessToken *out, QString *error);
    static AccessToken fromSecret(const QByteArray &secret);

    bool isSet() const { return !m_digest.isEmpty(); }
    //! True when \a authorization is "Bearer " followed by the token.
    bool accepts(const QByteArray &authorization) const;

    static constexpr int MinLength = 16;

private:
    QByteArray m_digest;
};

#endif // ACCESSTOKEN_H
