#ifndef HTTPRESPONSE_H
#define HTTPRESPONSE_H

#include <QByteArray>
#include <QList>
#include <QPair>

class QJsonDocument;
class QString;

/*!
 * One HTTP response: status, content type, extra headers and body. Every
 * response carries the headers that keep a browser from reading our pages
 * into another site (no framing, no sniffing, a strict content policy) and
 * none that would allow cross-origin reads.
 */
struct HttpResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(const QJsonDocument &document, int status = 200);
    static HttpResponse text(const QByteArray &body, const QByteArray &contentType, int status = 200);
    //! {"error": "..."} with the status.
    static HttpResponse error(int status, const QString &message);

    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append(qMakePair(name, value)); }
    //! The bytes on the wire; \a headOnly for HEAD leaves the body out but keeps its length.
    QByteArray serialize(bool keepAlive, bool headOnly = false) const;
    //! The head of an event stream (text/event-stream, no length).
    static QByteArray eventStreamHead();
    static QByteArray reasonPhrase(int status);
};

#endif // HTTPRESPONSE_H
