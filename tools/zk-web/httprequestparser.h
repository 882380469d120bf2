#ifndef HTTPREQUESTPARSER_H
#define HTTPREQUESTPARSER_H

#include "httprequest.h"

#include <QByteArray>
#include <QString>

//! How large a request may be; beyond it the parser refuses it.
struct HttpLimits
{
    int maxRequestLine = 8 * 1024;  //!< method, target and version
    int maxHeaderBytes = 16 * 1024; //!< every header line together
    int maxHeaders = 64;
    int maxBody = 64 * 1024;        //!< our requests are small JSON objects
};

/*!
 * Takes HTTP/1.0 and HTTP/1.1 requests from the bytes a connection received,
 * one at a time, strictly: what is not a well-formed request within the
 * limits is refused with the status to answer (400; 411 for a chunked body;
 * 413, 414 and 431 for what is too large; 505 for another HTTP version), after
 * which the connection is to be closed. Bodies need a Content-Length: nothing
 * we take is large enough to need chunks, and one framing less is one way
 * less to smuggle a request past the limits.
 */
class HttpRequestParser
{
public:
    enum Status { NeedMore, Complete, Failed };

    explicit HttpRequestParser(const HttpLimits &limits = HttpLimits());

    //! Takes the bytes of at most one request from the front of \a buffer
    //! (what follows stays there, for the next request).
    Status parse(QByteArray *buffer);
    //! After Complete: the request; the parser is ready for the next one.
    HttpRequest takeRequest();
    //! True while the head is in and a body announced with
    //! "Expect: 100-continue" is awaited: the client waits for a 100 first.
    bool awaitsContinue() const { return m_state == Body && m_expectContinue; }
    //! True once any byte of a request arrived (for the request time limit).
    bool isInRequest() const { return m_state != Head || m_started; }

    int errorStatus() const { return m_errorStatus; }
    QString errorText() const { return m_errorText; }
    const HttpLimits &limits() const { return m_limits; }

    //! "/a%20b/c" decoded, refused (false with \a error) when it holds a
    //! "." or ".." segment, a backslash, a control character or bad escapes.
    static bool decodePath(const QByteArray &raw, QString *path, QString *error);

private:
    enum State { Head, Body, Done, Error };

    Status fail(int status, const QString &text);
    bool refuse(int status, const QString &text);
    Status parseHead(QByteArray *buffer);
    bool parseRequestLine(const QByteArray &line);
    bool parseHeaderLine(const QByteArray &line);
    bool checkHeaders();

    HttpLimits m_limits;
    State m_state = Head;
    bool m_started = false;
    bool m_expectContinue = false;
    qint64 m_bodyLength = 0;
    HttpRequest m_request;
    int m_errorStatus = 0;
    QString m_errorText;
};

#endif // HTTPREQUESTPARSER_H
