#ifndef HTTPREQUEST_H
#define HTTPREQUEST_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

/*!
 * One HTTP/1.x request as HttpRequestParser took it apart: the method, the
 * path already percent-decoded and checked (no "." or ".." segment, no
 * backslash, no NUL), the query, header names in lower case, and the body.
 */
struct HttpRequest
{
    QByteArray method;  //!< "GET", "POST", ...
    QByteArray target;  //!< as sent: "/api/history?unit=a"
    QString path;       //!< decoded: "/api/history"
    QUrlQuery query;
    int minorVersion = 1; //!< HTTP/1.0 or HTTP/1.1
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    //! The value of the first header \a lowerName, empty when there is none.
    QByteArray header(const QByteArray &lowerName) const
    {
        for (const auto &field : headers) {
            if (field.first == lowerName)
                return field.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &lowerName) const
    {
        for (const auto &field : headers) {
            if (field.first == lowerName)
                return true;
        }
        return false;
    }
    //! HTTP/1.1 keeps the connection unless told to close; 1.0 closes unless told to keep.
    bool keepAlive() const
    {
        const QByteArray connection = header("connection").toLower();
        if (minorVersion == 0)
            return connection.contains("keep-alive");
        return !connection.contains("close");
    }
};

#endif // HTTPREQUEST_H
