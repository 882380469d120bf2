// zk-web's requests from the network: bytes in pieces of sizes the input
// chooses, through the HTTP parser, and every body that comes out through
// the JSON API's checks for each kind of write, and a value taken through
// each property type. A request that is taken holds no path leaving its
// folder and no body beyond the limit; a refused one says why with a 4xx
// (or 505) status, and the parser takes nothing after it.

#include "controlrequest.h"
#include "fuzzcheck.h"
#include "httprequestparser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zkFuzzQuietQt();
    return 0;
}

namespace {

void checkBody(const QByteArray &body)
{
    for (const ControlRequest::Kind kind : {ControlRequest::Write, ControlRequest::Recycle, ControlRequest::RelayOff}) {
        ControlRequest request;
        QString error;
        if (!ControlRequest::parse(kind, body, &request, &error)) {
            ZK_FUZZ_CHECK(!error.isEmpty());
            continue;
        }
        ZK_FUZZ_CHECK(request.address >= 0 && request.address <= 31);
        ZK_FUZZ_CHECK(!request.unit.isEmpty() && request.unit.size() <= 64);
        if (kind != ControlRequest::Write)
            continue;
        ZK_FUZZ_CHECK(!request.name.isEmpty() && !request.name.contains(QLatin1Char('/')));
        for (int type = PropertyInfo::Float; type <= PropertyInfo::Bytes; ++type) {
            QVariant value;
            if (!request.propertyValue(PropertyInfo::Type(type), &value, &error))
                ZK_FUZZ_CHECK(!error.isEmpty());
            else
                ZK_FUZZ_CHECK(value.isValid());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte: how the bytes arrive (1 to 256 at a time).
    const std::size_t piece = std::size_t(data[0]) + 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    HttpLimits limits;
    limits.maxBody = 4096;
    HttpRequestParser parser(limits);
    QByteArray buffer;
    bool failed = false;
    for (qsizetype at = 0; at < bytes.size() && !failed; at += qsizetype(piece)) {
        buffer += bytes.mid(at, qsizetype(piece));
        while (true) {
            const HttpRequestParser::Status status = parser.parse(&buffer);
            if (status == HttpRequestParser::NeedMore)
                break;
            if (status == HttpRequestParser::Failed) {
                const int code = parser.errorStatus();
                ZK_FUZZ_CHECK((code >= 400 && code < 500) || code == 505);
                ZK_FUZZ_CHECK(!parser.errorText().isEmpty());
                QByteArray more = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
                ZK_FUZZ_CHECK(parser.parse(&more) == HttpRequestParser::Failed);
                failed = true;
                break;
            }
            const HttpRequest request = parser.takeRequest();
            ZK_FUZZ_CHECK(request.path.startsWith(QLatin1Char('/')));
            ZK_FUZZ_CHECK(!request.path.contains(QLatin1Char('\\')));
            for (const QString &segment : request.path.split(QLatin1Char('/')))
                ZK_FUZZ_CHECK(segment != QLatin1String(".") && segment != QLatin1String(".."));
            ZK_FUZZ_CHECK(request.body.size() <= limits.maxBody);
            ZK_FUZZ_CHECK(request.minorVersion == 0 || request.minorVersion == 1);
            checkBody(request.body);
        }
    }
    // The bytes taken whole as a body, too: the JSON checks see more than
    // what gets through the parser.
    checkBody(bytes);
    return 0;
}
