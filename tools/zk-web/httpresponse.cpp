/*
 * Builds HTTP responses and turns them into bytes. json() and error() both go through text().
 * serialize() writes the status line, the content headers and Connection, then any extra headers,
 * a default Cache-Control and the shared security headers. eventStreamHead() gives the head of an
 * open-ended event stream.
 */
#include "httpresponse.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace {

// The page is ours alone: scripts, styles and data from this origin only, no
// framing by other sites. Dygraphs sizes its canvas through element styles,
// which a policy does not restrict (only inline markup is).
const QByteArray SecurityHeaders =
        "X-Content-Type-Options: nosniff\r\n"
        "X-Frame-Options: DENY\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
        "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
        "form-action 'none'\r\n";

} // namespace

HttpResponse HttpResponse::json(const QJsonDocument &document, int status)
{
    return text(document.toJson(QJsonDocument::Compact), "application/json", status);
}

HttpResponse HttpResponse::text(const QByteArray &body, const QByteArray &contentType, int status)
{
    HttpResponse response;
    response.status = status;
    response.contentType = contentType;
    response.body = body;
    return response;
}

HttpResponse HttpResponse::error(int status, const QString &message)
{
    // The message becomes the one field of a JSON object, so quotes in it are escaped by
    // QJsonDocument.
    return json(QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}), status);
}

QByteArray HttpResponse::reasonPhrase(int status)
{
    // Statuses missing from the list still get a status line, with "Unknown" as the phrase.
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

QByteArray HttpResponse::serialize(bool keepAlive, bool headOnly) const
{
    QByteArray out;
    out.reserve(body.size() + 512);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    // Always the real body size, also for HEAD, where the body itself is left out.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    // no-store is added only when no extra header is a Cache-Control; the name is compared
    // case-insensitively.
    bool cacheSet = false;
    for (const auto &header : headers) {
        out += header.first + ": " + header.second + "\r\n";
        cacheSet = cacheSet || header.first.compare("Cache-Control", Qt::CaseInsensitive) == 0;
    }
    if (!cacheSet)
        out += "Cache-Control: no-store\r\n";
    // Extra headers are written before the fixed ones and are not checked against them, so an
    // added header with the same name appears twice.
    out += SecurityHeaders;
    out += "\r\n";
    if (!headOnly)
        out += body;
    return out;
}

QByteArray HttpResponse::eventStreamHead()
{
    // No Content-Length, so the body runs until the connection closes.
    return "HTTP/1.1 200 OK\r\n"
           "Content-Type: text/event-stream; charset=utf-8\r\n"
           "Cache-Control: no-store\r\n"
           "Connection: keep-alive\r\n"
           + SecurityHeaders + "\r\n";
}
