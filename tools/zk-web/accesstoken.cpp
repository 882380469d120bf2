/*
 * Loads the write secret from a file and checks requests against it. Only its SHA-256 digest is
 * kept. A request's token is hashed the same way, and the two digests are compared with a loop
 * that takes the same time wherever they differ.
 */
#include "accesstoken.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

QByteArray digest(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

} // namespace

bool AccessToken::load(const QString &path, AccessToken *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Only the first line counts. A secret shorter than MinLength after trimming is refused, so an
    // empty file never yields an unset token silently.
    const QByteArray secret = file.readLine(4096).trimmed();
    if (secret.size() < MinLength) {
        *error = QStringLiteral("%1: the token must be at least %2 characters on the first line").arg(path).arg(MinLength);
        return false;
    }
    *out = fromSecret(secret);
    return true;
}

AccessToken AccessToken::fromSecret(const QByteArray &secret)
{
    AccessToken token;
    // An empty secret leaves the digest empty, so isSet() is false and accepts() refuses every
    // header.
    if (!secret.isEmpty())
        token.m_digest = digest(secret);
    return token;
}

bool AccessToken::accepts(const QByteArray &authorization) const
{
    if (m_digest.isEmpty())
        return false;
    static const QByteArray scheme("Bearer ");
    const bool schemeOk = authorization.size() > scheme.size()
            && authorization.left(scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0;
    // Without a valid "Bearer " prefix, the whole header is still hashed and compared, so timing
    // does not show which check failed. The difference starts at 1 so the result is still a
    // refusal.
    const QByteArray offered = digest(schemeOk ? authorization.mid(scheme.size()).trimmed() : authorization);
    // Every byte compared, whatever the first difference.
    unsigned char difference = schemeOk ? 0 : 1;
    for (int i = 0; i < m_digest.size(); ++i)
        difference |= uchar(m_digest[i]) ^ uchar(offered[i]);
    return difference == 0;
}
