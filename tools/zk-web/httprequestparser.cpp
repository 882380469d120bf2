/*
 * Parses HTTP/1.x requests one at a time from the front of a byte buffer, as a state machine that
 * goes Head, then Body, then Done, or Error on a refusal. parse() first runs parseHead, which
 * finds the whole head within the limits before it parses anything. It then parses the request
 * line, each header line, and checkHeaders, which fixes the body length. parse() then waits until
 * the buffer holds that many body bytes. takeRequest() must follow each Complete; it resets the
 * state so that the next request can be parsed.
 */
#include "httprequestparser.h"

#include <cctype>

namespace {

// RFC 9110 token characters: header names and methods.
bool isTokenChar(char c)
{
    // ASCII letters and digits, then the punctuation that RFC 9110 allows in a token; space,
    // colon, slash, quotes and brackets fall to default and fail.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(const QByteArray &text)
{
    // An empty method or header name is no token: "GET" passes, while "" and "G T" fail.
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// The value of one hex digit in either case; -1 for any other character, which decodePath refuses
// as a bad escape.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray withoutCr(const QByteArray &line)
{
    // Lines are cut at '\n' alone, so a CRLF line and a bare LF line both end up without their
    // terminator; only one trailing '\r' is dropped.
    return line.endsWith('\r') ? line.left(line.size() - 1) : line;
}

} // namespace

HttpRequestParser::HttpRequestParser(const HttpLimits &limits)
    : m_limits(limits)
{
}

// Every refusal passes through here. The Error state makes later parse() calls return Failed
// without looking at the buffer.
HttpRequestParser::Status HttpRequestParser::fail(int status, const QString &text)
{
    m_state = Error;
    m_errorStatus = status;
    m_errorText = text;
    return Failed;
}

bool HttpRequestParser::refuse(int status, const QString &text)
{
    fail(status, text);
    return false;
}

HttpRequestParser::Status HttpRequestParser::parse(QByteArray *buffer)
{
    // Done keeps answering Complete until takeRequest(), so a second call eats nothing of a
    // pipelined request that follows.
    if (m_state == Error)
        return Failed;
    if (m_state == Done)
        return Complete;
    if (m_state == Head) {
        // Complete here covers the head only: the state is now Body, and m_bodyLength holds the
        // Content-Length, which is 0 when the header is absent.
        const Status head = parseHead(buffer);
        if (head != Complete)
            return head;
    }
    // For example, Content-Length 10 with 6 bytes buffered returns NeedMore and leaves the 6 bytes
    // in place. Bytes beyond the body stay in the buffer for the next request.
    if (buffer->size() < m_bodyLength)
        return NeedMore;
    m_request.body = buffer->left(qsizetype(m_bodyLength));
    buffer->remove(0, qsizetype(m_bodyLength));
    m_state = Done;
    return Complete;
}

HttpRequestParser::Status HttpRequestParser::parseHead(QByteArray *buffer)
{
    // Empty lines before a request are to be ignored (a client's stray CRLF
    // after a body), but not without end.
    qsizetype start = 0;
    // At most eight leading CR or LF bytes are dropped. A longer run is left in place and becomes
    // an empty request line, which parseRequestLine refuses.
    while (start < buffer->size() && start < 8 && ((*buffer)[start] == '\r' || (*buffer)[start] == '\n'))
        ++start;
    if (start > 0) {
        buffer->remove(0, start);
    }
    if (buffer->isEmpty())
        return NeedMore;
    // Marks a request as begun before its first line is complete, so isInRequest() becomes true;
    // stray blank lines alone do not set it.
    m_started = true;

    const qsizetype lineEnd = buffer->indexOf('\n');
    // Without a newline, only the size can be checked. More than maxRequestLine bytes with no '\n'
    // is refused at once instead of waiting.
    if (lineEnd < 0) {
        if (buffer->size() > m_limits.maxRequestLine)
            return fail(414, QStringLiteral("request line too long"));
        return NeedMore;
    }
    if (lineEnd > m_limits.maxRequestLine)
        return fail(414, QStringLiteral("request line too long"));

    // Find the empty line that ends the head, within the limits.
    const qsizetype headersStart = lineEnd + 1;
    qsizetype position = headersStart;
    qsizetype headEnd = -1;
    int lines = 0;
    // This pass only finds the blank line that ends the head and counts lines. Nothing is consumed
    // before the whole head is in, so on NeedMore the scan starts again from the request line on
    // the next call.
    while (true) {
        const qsizetype newline = buffer->indexOf('\n', position);
        if (newline < 0) {
            if (buffer->size() - headersStart > m_limits.maxHeaderBytes)
                return fail(431, QStringLiteral("request headers too large"));
            return NeedMore;
        }
        // Measured from the first header byte: with maxHeaderBytes 16384, a line ending more than
        // 16384 bytes past the request line is refused with 431.
        if (newline - headersStart > m_limits.maxHeaderBytes)
            return fail(431, QStringLiteral("request headers too large"));
        const qsizetype length = newline - position;
        // The head ends at a line that is empty or holds only '\r'.
        if (length == 0 || (length == 1 && (*buffer)[position] == '\r')) {
            headEnd = newline + 1;
            break;
        }
        // With maxHeaders 64, the 65th non-empty header line is refused.
        if (++lines > m_limits.maxHeaders)
            return fail(431, QStringLiteral("too many request headers"));
        position = newline + 1;
    }

    m_request = HttpRequest();
    if (!parseRequestLine(withoutCr(buffer->left(lineEnd))))
        return Failed;
    position = headersStart;
    // A second pass, over lines that are now known to be complete; it stops at the blank line.
    while (position < headEnd) {
        const qsizetype newline = buffer->indexOf('\n', position);
        const QByteArray line = withoutCr(buffer->mid(position, newline - position));
        position = newline + 1;
        if (line.isEmpty())
            break;
        if (!parseHeaderLine(line))
            return Failed;
    }
    // The head leaves the buffer only after every line was parsed. checkHeaders then works on
    // m_request alone.
    buffer->remove(0, headEnd);
    if (!checkHeaders())
        return Failed;
    m_state = Body;
    return Complete;
}

bool HttpRequestParser::parseRequestLine(const QByteArray &line)
{
    // Split on single spaces, so a double space or a tab between parts gives the wrong count and
    // is refused.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3)
        return refuse(400, QStringLiteral("malformed request line"));
    const QByteArray &method = parts[0];
    const QByteArray &target = parts[1];
    const QByteArray &version = parts[2];
    // A method longer than 16 characters is refused even when it is a valid token.
    if (!isToken(method) || method.size() > 16)
        return refuse(400, QStringLiteral("malformed method"));
    if (version == "HTTP/1.1") {
        m_request.minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        m_request.minorVersion = 0;
    } else if (version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.'
               && std::isdigit(uchar(version[5])) && std::isdigit(uchar(version[7]))) {
        return refuse(505, QStringLiteral("HTTP version not supported"));
    } else {
        return refuse(400, QStringLiteral("malformed request line"));
    }
    // Origin form only: this is no proxy.
    if (!target.startsWith('/'))
        return refuse(400, QStringLiteral("request target must be a path"));
    // Checks the raw target for space, control bytes, non-ASCII bytes and '#'. Percent escapes are
    // checked after decodePath decodes them.
    for (const char c : target) {
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f || c == '#')
            return refuse(400, QStringLiteral("bad character in request target"));
    }
    // Only the part before the first '?' is decoded as the path. The rest goes to QUrlQuery as
    // Latin-1 text.
    const qsizetype question = target.indexOf('?');
    const QByteArray rawPath = question < 0 ? target : target.left(question);
    QString error;
    if (!decodePath(rawPath, &m_request.path, &error))
        return refuse(400, error);
    if (question >= 0)
        m_request.query.setQuery(QString::fromLatin1(target.mid(question + 1)));
    // Method and target are stored only after every check has passed.
    m_request.method = method;
    m_request.target = target;
    return true;
}

bool HttpRequestParser::parseHeaderLine(const QByteArray &line)
{
    // Folded lines were given up by HTTP/1.1 and are a classic smuggling aid.
    if (line.startsWith(' ') || line.startsWith('\t'))
        return refuse(400, QStringLiteral("folded header line"));
    const qsizetype colon = line.indexOf(':');
    // Refuses a line with no colon, or with the colon first, which would give an empty name.
    if (colon <= 0)
        return refuse(400, QStringLiteral("malformed header line"));
    const QByteArray name = line.left(colon);
    if (!isToken(name))
        return refuse(400, QStringLiteral("malformed header name"));
    // The value is trimmed of surrounding whitespace. Inside it, tabs and bytes from 0x80 up pass;
    // other control bytes and DEL are refused.
    const QByteArray value = line.mid(colon + 1).trimmed();
    for (const char c : value) {
        if ((uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f)
            return refuse(400, QStringLiteral("bad character in header %1").arg(QString::fromLatin1(name)));
    }
    // Names are stored in lower case so that HttpRequest::header() can compare them exactly.
    // Repeated names are kept, in order.
    m_request.headers.append({name.toLower(), value});
    return true;
}

bool HttpRequestParser::checkHeaders()
{
    int hosts = 0;
    bool haveLength = false;
    qint64 length = 0;
    for (const auto &field : std::as_const(m_request.headers)) {
        if (field.first == "host") {
            ++hosts;
        } else if (field.first == "transfer-encoding") {
            // Any Transfer-Encoding is refused with 411, whatever its value.
            return refuse(411, QStringLiteral("request bodies need a Content-Length"));
        } else if (field.first == "content-length") {
            const QByteArray &text = field.second;
            // Digits only, and at most 18 of them, so toLongLong cannot overflow qint64.
            if (text.isEmpty() || text.size() > 18)
                return refuse(400, QStringLiteral("bad Content-Length"));
            for (const char c : text) {
                if (c < '0' || c > '9')
                    return refuse(400, QStringLiteral("bad Content-Length"));
            }
            const qint64 value = text.toLongLong();
            // A repeated Content-Length is accepted only when it is equal: "5" twice passes, while
            // "5" and "6" are refused.
            if (haveLength && value != length)
                return refuse(400, QStringLiteral("conflicting Content-Length"));
            haveLength = true;
            length = value;
        } else if (field.first == "expect") {
            // The Expect value is compared case-insensitively; any value other than 100-continue
            // gets 417.
            if (field.second.toLower() != "100-continue")
                return refuse(417, QStringLiteral("unsupported expectation"));
            m_expectContinue = true;
        }
    }
    // HTTP/1.1 needs exactly one Host header. HTTP/1.0 may have none, but never two.
    if (hosts > 1 || (hosts == 0 && m_request.minorVersion == 1))
        return refuse(400, QStringLiteral("exactly one Host header is needed"));
    // The announced length is checked before any body byte is read, so a 413 goes out without
    // waiting for the body.
    if (length > m_limits.maxBody)
        return refuse(413, QStringLiteral("request body too large"));
    m_bodyLength = length;
    // With no body to wait for, no 100 Continue is asked for.
    if (length == 0)
        m_expectContinue = false;
    return true;
}

HttpRequest HttpRequestParser::takeRequest()
{
    HttpRequest request = std::move(m_request);
    m_request = HttpRequest();
    // Resets every piece of per-request state. The error fields stay as they were.
    m_state = Head;
    m_started = false;
    m_expectContinue = false;
    m_bodyLength = 0;
    return request;
}

bool HttpRequestParser::decodePath(const QByteArray &raw, QString *path, QString *error)
{
    QByteArray decoded;
    decoded.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // An escape needs two more bytes in the path: "%4" at the end or "%zz" is refused.
            const int high = i + 2 < raw.size() ? hexDigit(raw[i + 1]) : -1;
            const int low = i + 2 < raw.size() ? hexDigit(raw[i + 2]) : -1;
            if (high < 0 || low < 0) {
                *error = QStringLiteral("bad percent escape in path");
                return false;
            }
            c = char(high * 16 + low);
            i += 2;
        }
        // Checked after decoding, so "%5c" and "%00" are refused just like a raw backslash or a
        // raw control byte.
        if (uchar(c) < 0x20 || uchar(c) == 0x7f || c == '\\') {
            *error = QStringLiteral("bad character in path");
            return false;
        }
        decoded.append(c);
    }
    // After decoding, so that "%2e%2e" is seen for what it is.
    for (const QByteArray &segment : decoded.split('/')) {
        // Empty segments, as from "//", pass; only "." and ".." are refused.
        if (segment == "." || segment == "..") {
            *error = QStringLiteral("path leaves its folder");
            return false;
        }
    }
    // fromUtf8 replaces invalid sequences, so the round trip differs for them: "%ff" decodes to
    // the byte 0xff, which re-encodes to other bytes and is refused.
    const QString text = QString::fromUtf8(decoded);
    if (text.toUtf8() != decoded) {
        *error = QStringLiteral("path is not UTF-8");
        return false;
    }
    *path = text;
    return true;
}
