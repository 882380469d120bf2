// What zk-web takes from outside before it acts on it: the bodies of
// writes, the history's parameters, the access token, the Host and Origin
// of a request and the configuration file.

#include "accesstoken.h"
#include "controlrequest.h"
#include "historyrequest.h"
#include "httprequest.h"
#include "originpolicy.h"
#include "websettings.h"

#include <QTest>
#include <QUrlQuery>

// Each input type is tested through data-driven pairs: a _data function lists raw input with the
// expected result or a word expected in the refusal, and the slot runs the parser on it.
class TestWebInput : public QObject
{
    Q_OBJECT

private slots:
    void controlRequests_data();
    void controlRequests();
    void propertyValues_data();
    void propertyValues();
    void accessToken_data();
    void accessToken();
    void origins_data();
    void origins();
    void historyRequests_data();
    void historyRequests();
    void settingsFile_data();
    void settingsFile();
    void listenAddresses_data();
    void listenAddresses();
};

// The kind is stored as an int and cast back to ControlRequest::Kind. The refusal is only a
// substring of the error, and valueText is the request's text form of the value, checked only when
// the request is taken.
void TestWebInput::controlRequests_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("refusal"); // empty: taken; else a part of the error
    QTest::addColumn<QString>("valueText");

    const int write = ControlRequest::Write;
    const int recycle = ControlRequest::Recycle;
    const int relay = ControlRequest::RelayOff;
    // 4.5 stays "4.5" and 3 stays "3" rather than "3.0". The string "0x1f" is kept as given text
    // and not read as a number.
    QTest::newRow("number") << write << QByteArray(R"({"unit":"u","address":3,"name":"dataValue2","value":4.5})") << "" << "4.5";
    QTest::newRow("integer stays integer") << write << QByteArray(R"({"unit":"u","address":3,"name":"x","value":3})") << "" << "3";
    QTest::newRow("bool") << write << QByteArray(R"({"unit":"u","address":3,"name":"dataFlag","value":true})") << "" << "true";
    QTest::newRow("text") << write << QByteArray(R"({"unit":"u","address":3,"name":"x","value":"0x1f"})") << "" << "0x1f";
    // A list is shown with its elements joined by " / ", and a null element shows as "-", so
    // [true,null] becomes "true / -".
    QTest::newRow("list with a kept element") << write << QByteArray(R"({"unit":"u","address":4,"name":"relays","value":[true,null]})")
                                              << "" << "true / -";
    // The name may carry an element index, here "[1]".
    QTest::newRow("element") << write << QByteArray(R"({"unit":"u","address":4,"name":"relays[1]","value":false})") << "" << "false";
    QTest::newRow("not json") << write << QByteArray("unit=u") << "JSON object" << "";
    QTest::newRow("array body") << write << QByteArray("[1]") << "JSON object" << "";
    // Every member must be known for the kind; a single extra one refuses an otherwise good
    // request.
    QTest::newRow("unknown member") << write << QByteArray(R"({"unit":"u","address":3,"name":"x","value":1,"force":true})")
                                    << "unknown member" << "";
    QTest::newRow("no unit") << write << QByteArray(R"({"address":3,"name":"x","value":1})") << "unit" << "";
    // The address must be a JSON number that is whole: "3" as text, 2.5 and 32 are refused, while
    // 3 and 4 pass.
    QTest::newRow("address as text") << write << QByteArray(R"({"unit":"u","address":"3","name":"x","value":1})") << "address" << "";
    QTest::newRow("address out of bus") << write << QByteArray(R"({"unit":"u","address":32,"name":"x","value":1})") << "address" << "";
    QTest::newRow("address not whole") << write << QByteArray(R"({"unit":"u","address":2.5,"name":"x","value":1})") << "address" << "";
    QTest::newRow("name with a path") << write << QByteArray(R"({"unit":"u","address":3,"name":"../x","value":1})") << "name" << "";
    QTest::newRow("no value") << write << QByteArray(R"({"unit":"u","address":3,"name":"x"})") << "value" << "";
    // null is refused as the value itself, although it is accepted as a list element.
    QTest::newRow("null value") << write << QByteArray(R"({"unit":"u","address":3,"name":"x","value":null})") << "value" << "";
    QTest::newRow("object value") << write << QByteArray(R"({"unit":"u","address":3,"name":"x","value":{"a":1}})") << "value" << "";
    QTest::newRow("nested list") << write << QByteArray(R"({"unit":"u","address":3,"name":"x","value":[[1]]})") << "value" << "";
    // Lists may be only one level deep, and a list element holding "/" is refused.
    QTest::newRow("slash in a list element") << write << QByteArray(R"({"unit":"u","address":3,"name":"x","value":["1/2"]})") << "value" << "";
    // Recycle and relay requests have no value, so valueText stays empty.
    QTest::newRow("recycle start") << recycle << QByteArray(R"({"unit":"u","address":4,"action":"start","heatingMs":1000,"thermalizationMs":0,"coolingMs":2000})")
                                   << "" << "";
    QTest::newRow("recycle abort") << recycle << QByteArray(R"({"unit":"u","address":4,"action":"abort"})") << "" << "";
    // "start" needs heatingMs and the other times, while "abort" needs none. Negative times and
    // 1e12 ms are refused.
    QTest::newRow("recycle without times") << recycle << QByteArray(R"({"unit":"u","address":4,"action":"start"})") << "heatingMs" << "";
    QTest::newRow("recycle negative") << recycle << QByteArray(R"({"unit":"u","address":4,"action":"start","heatingMs":-1,"thermalizationMs":0,"coolingMs":0})")
                                      << "heatingMs" << "";
    QTest::newRow("recycle too long") << recycle << QByteArray(R"({"unit":"u","address":4,"action":"start","heatingMs":1e12,"thermalizationMs":0,"coolingMs":0})")
                                      << "heatingMs" << "";
    QTest::newRow("recycle other action") << recycle << QByteArray(R"({"unit":"u","address":4,"action":"pause"})") << "action" << "";
    QTest::newRow("relay off") << relay << QByteArray(R"({"unit":"u","address":4,"relay":1,"ms":500})") << "" << "";
    // Relay 2 is refused where 0 and 1 pass, and "ms" of 0 is refused.
    QTest::newRow("relay 2") << relay << QByteArray(R"({"unit":"u","address":4,"relay":2,"ms":500})") << "relay" << "";
    QTest::newRow("relay off for no time") << relay << QByteArray(R"({"unit":"u","address":4,"relay":0,"ms":0})") << "ms" << "";
    // "value" is known only to writes, so members are checked against the kind being parsed.
    QTest::newRow("write member in a relay request") << relay << QByteArray(R"({"unit":"u","address":4,"relay":0,"ms":5,"value":1})")
                                                     << "unknown member" << "";
}

void TestWebInput::controlRequests()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    QFETCH(QString, refusal);
    QFETCH(QString, valueText);

    ControlRequest request;
    QString error;
    const bool taken = ControlRequest::parse(ControlRequest::Kind(kind), body, &request, &error);
    if (!refusal.isEmpty()) {
        QVERIFY(!taken);
        // Matching a substring lets each row name just the part it expects, such as "address".
        QVERIFY2(error.contains(refusal), qPrintable(error));
        return;
    }
    QVERIFY2(taken, qPrintable(error));
    QCOMPARE(request.valueText, valueText);
}

// body() builds a write request with the given name and a raw JSON value. An invalid expected
// QVariant means propertyValue must refuse it for that type.
void TestWebInput::propertyValues_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("expected"); // invalid: refused

    // For example, body("a", "4.25") gives {"unit":"u","address":1,"name":"a","value":4.25}.
    const auto body = [](const char *name, const char *value) {
        return QByteArray(R"({"unit":"u","address":1,"name":")") + name + R"(","value":)" + value + '}';
    };
    QTest::newRow("float") << body("a", "4.25") << int(PropertyInfo::Float) << QVariant(4.25);
    // A JSON string is parsed as a number for a Float, so "5e-1" gives 0.5, while "warm" is
    // refused.
    QTest::newRow("float from text") << body("a", "\"5e-1\"") << int(PropertyInfo::Float) << QVariant(0.5);
    // 7u makes the expected value unsigned. 7.5 is refused for UInt, 256 for Byte and the number 2
    // for Bool.
    QTest::newRow("uint") << body("a", "7") << int(PropertyInfo::UInt) << QVariant(7u);
    QTest::newRow("uint not whole") << body("a", "7.5") << int(PropertyInfo::UInt) << QVariant();
    QTest::newRow("byte too large") << body("a", "256") << int(PropertyInfo::Byte) << QVariant();
    QTest::newRow("bool") << body("a", "false") << int(PropertyInfo::Bool) << QVariant(false);
    QTest::newRow("bool from number") << body("a", "2") << int(PropertyInfo::Bool) << QVariant();
    // A FloatPair needs exactly two numbers; three are refused.
    QTest::newRow("pair") << body("a", "[1, 2.5]") << int(PropertyInfo::FloatPair) << QVariant(QVariantList{1.0, 2.5});
    QTest::newRow("pair of three") << body("a", "[1, 2, 3]") << int(PropertyInfo::FloatPair) << QVariant();
    // Writing one relay element yields the whole two-element list with the other slot an invalid
    // QVariant. relays[0]=true gives [true, invalid], and index 2 is refused.
    QTest::newRow("relay element 0") << body("relays[0]", "true") << int(PropertyInfo::Relays)
                                     << QVariant(QVariantList{true, QVariant()});
    QTest::newRow("relay element 1") << body("relays[1]", "false") << int(PropertyInfo::Relays)
                                     << QVariant(QVariantList{QVariant(), false});
    QTest::newRow("relay element 2") << body("relays[2]", "false") << int(PropertyInfo::Relays) << QVariant();
    // An index on a non-list type is refused, and a Record is refused whatever the value.
    QTest::newRow("element of a float") << body("a[0]", "1") << int(PropertyInfo::Float) << QVariant();
    QTest::newRow("text for a number") << body("a", "\"warm\"") << int(PropertyInfo::Float) << QVariant();
    QTest::newRow("record") << body("data", "1") << int(PropertyInfo::Record) << QVariant();
}

void TestWebInput::propertyValues()
{
    QFETCH(QByteArray, body);
    QFETCH(int, type);
    QFETCH(QVariant, expected);

    ControlRequest request;
    QString error;
    // Every row's body must parse as a write, so any refusal comes only from propertyValue.
    QVERIFY2(ControlRequest::parse(ControlRequest::Write, body, &request, &error), qPrintable(error));
    QVariant value;
    const bool taken = request.propertyValue(PropertyInfo::Type(type), &value, &error);
    // taken must match whether a value was expected, and a refusal must come with an error text.
    QCOMPARE(taken, expected.isValid());
    if (!taken) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(value, expected);
}

void TestWebInput::accessToken_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<bool>("accepted");

    // The "Bearer" scheme is matched without regard to case but the token itself with case. A
    // prefix or a longer string is refused, so the whole token must match.
    QTest::newRow("right") << QByteArray("Bearer 0123456789abcdef-secret") << true;
    QTest::newRow("scheme in lower case") << QByteArray("bearer 0123456789abcdef-secret") << true;
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("wrong") << QByteArray("Bearer 0123456789abcdef-secreT") << false;
    QTest::newRow("prefix") << QByteArray("Bearer 0123456789abcdef") << false;
    QTest::newRow("longer") << QByteArray("Bearer 0123456789abcdef-secret!") << false;
    // A token without a scheme, or with the Basic scheme, is refused.
    QTest::newRow("no scheme") << QByteArray("0123456789abcdef-secret") << false;
    QTest::newRow("basic") << QByteArray("Basic 0123456789abcdef-secret") << false;
}

void TestWebInput::accessToken()
{
    QFETCH(QByteArray, authorization);
    QFETCH(bool, accepted);
    const AccessToken token = AccessToken::fromSecret("0123456789abcdef-secret");
    QCOMPARE(token.accepts(authorization), accepted);
    // Without a token nothing is accepted, not even nothing.
    QVERIFY(!AccessToken().accepts(authorization));
}

// An empty origin or fetchSite means the header is not sent at all. sameOrigin is the result of
// isSameOrigin on the whole request.
void TestWebInput::origins_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin");   // empty: not sent
    QTest::addColumn<QByteArray>("fetchSite"); // empty: not sent
    QTest::addColumn<bool>("hostAllowed");
    QTest::addColumn<bool>("sameOrigin");

    // Numeric IPv4 and bracketed IPv6 hosts and localhost are allowed without being listed.
    QTest::newRow("address") << QByteArray("127.0.0.1:9880") << QByteArray() << QByteArray() << true << true;
    QTest::newRow("ipv6") << QByteArray("[::1]:9880") << QByteArray() << QByteArray() << true << true;
    QTest::newRow("localhost") << QByteArray("localhost:9880") << QByteArray("http://localhost:9880")
                               << QByteArray("same-origin") << true << true;
    // "Cryostat.Lab:80" matches the listed "cryostat.lab", so names compare without regard to case
    // and the port is ignored.
    QTest::newRow("allowed name") << QByteArray("Cryostat.Lab:80") << QByteArray() << QByteArray() << true << true;
    // A name that is not listed fails both checks, and so do a missing Host and a Host with user
    // info before "@".
    QTest::newRow("rebound name") << QByteArray("evil.example:9880") << QByteArray() << QByteArray() << false << false;
    QTest::newRow("no host") << QByteArray() << QByteArray() << QByteArray() << false << false;
    QTest::newRow("user info") << QByteArray("a@127.0.0.1") << QByteArray() << QByteArray() << false << false;
    // With an allowed host, an Origin on another host or port, or the literal "null", is not
    // same-origin.
    QTest::newRow("other origin") << QByteArray("127.0.0.1:9880") << QByteArray("http://evil.example")
                                  << QByteArray() << true << false;
    QTest::newRow("other port") << QByteArray("127.0.0.1:9880") << QByteArray("http://127.0.0.1:9881")
                                << QByteArray() << true << false;
    QTest::newRow("null origin") << QByteArray("127.0.0.1:9880") << QByteArray("null") << QByteArray() << true << false;
    // Sec-Fetch-Site "cross-site" is refused while "none" is accepted, even with no Origin
    // present.
    QTest::newRow("cross-site fetch") << QByteArray("127.0.0.1:9880") << QByteArray() << QByteArray("cross-site")
                                      << true << false;
    QTest::newRow("typed by hand") << QByteArray("127.0.0.1:9880") << QByteArray() << QByteArray("none") << true << true;
}

void TestWebInput::origins()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, fetchSite);
    QFETCH(bool, hostAllowed);
    QFETCH(bool, sameOrigin);

    // The policy lists one allowed name.
    const OriginPolicy policy({QStringLiteral("cryostat.lab")}, false);
    HttpRequest request;
    // Names are stored in lower case and only for non-empty columns, which is how "not sent" is
    // modelled.
    if (!host.isEmpty())
        request.headers.append({"host", host});
    if (!origin.isEmpty())
        request.headers.append({"origin", origin});
    if (!fetchSite.isEmpty())
        request.headers.append({"sec-fetch-site", fetchSite});
    // isAllowedHost takes the raw Host value, while isSameOrigin reads the headers from the
    // request.
    QCOMPARE(policy.isAllowedHost(host), hostAllowed);
    QCOMPARE(policy.isSameOrigin(request), sameOrigin);
}

void TestWebInput::historyRequests_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");

    // The same fixed "now" is passed to parse, so the default range is deterministic: with no from
    // or to, the range is now - 3600000 to now, one hour in milliseconds.
    const qint64 now = 1800000000000;
    QTest::newRow("last hour by default") << "unit=u&address=3&name=dataValue0" << "" << now - 3600000 << now;
    // ISO times are read as UTC and a fraction of a second is kept, so the ".5" makes to - from
    // 3600500 ms rather than 3600000.
    QTest::newRow("iso times") << "unit=u&address=3&name=dataValue0&from=2026-12-17T06:00:00Z&to=2026-12-17T07:00:00.5Z"
                               << "" << qint64(1797487200000) << qint64(1797490800500);
    // The escaped "%5B2%5D" decodes to "[2]", an element index in the name, and plain numbers for
    // from and to are taken as milliseconds.
    QTest::newRow("ms and an element") << "unit=u&address=4&name=channelValue0%5B2%5D&from=1000&to=2000" << "" << qint64(1000)
                                       << qint64(2000);
    // from after to is refused, and so is a span of 100000000000 ms; both errors mention "range".
    QTest::newRow("backwards") << "unit=u&address=3&name=a&from=2000&to=1000" << "range" << qint64(0) << qint64(0);
    QTest::newRow("too long") << "unit=u&address=3&name=a&from=0&to=100000000000" << "range" << qint64(0) << qint64(0);
    QTest::newRow("bad time") << "unit=u&address=3&name=a&from=yesterday" << "from" << qint64(0) << qint64(0);
    // Unit and name are limited in what they may hold: "../", a quote and a space are refused, as
    // is a negative address.
    QTest::newRow("bad unit") << "unit=../u&address=3&name=a" << "unit" << qint64(0) << qint64(0);
    QTest::newRow("bad address") << "unit=u&address=-1&name=a" << "address" << qint64(0) << qint64(0);
    QTest::newRow("sql in the name") << "unit=u&address=3&name=a'%20OR%201=1" << "name" << qint64(0) << qint64(0);
    // Unknown parameters, a points value as large as 1000000 and any format other than the
    // accepted one are refused.
    QTest::newRow("unknown parameter") << "unit=u&address=3&name=a&limit=5" << "unknown" << qint64(0) << qint64(0);
    QTest::newRow("too many points") << "unit=u&address=3&name=a&points=1000000" << "points" << qint64(0) << qint64(0);
    QTest::newRow("other format") << "unit=u&address=3&name=a&format=xml" << "format" << qint64(0) << qint64(0);
}

void TestWebInput::historyRequests()
{
    QFETCH(QString, query);
    QFETCH(QString, refusal);
    QFETCH(qint64, from);
    QFETCH(qint64, to);

    HistoryRequest request;
    QString error;
    // The same "now" as in the data rows.
    const bool taken = HistoryRequest::parse(QUrlQuery(query), 1800000000000, &request, &error);
    if (!refusal.isEmpty()) {
        QVERIFY(!taken);
        QVERIFY2(error.contains(refusal), qPrintable(error));
        return;
    }
    QVERIFY2(taken, qPrintable(error));
    QCOMPARE(request.from, from);
    QCOMPARE(request.to, to);
}

// Most refusals are expected to begin with "web.yaml:" and a line number counted from 1, so errors
// name the file's base name and the offending line.
void TestWebInput::settingsFile_data()
{
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("refusal"); // "file:line: ..." part

    // The second unit has no name, and "data" is a relative path; settingsFile checks how both are
    // resolved.
    QTest::newRow("full") << QByteArray("listen: 0.0.0.0:8000\ndata: d\npoll: 500\nretention: {raw: 2d, minute: 52w}\n"
                                        "allow-hosts: [a.lab]\nunits:\n  - name: a\n    link: tcp://127.0.0.1\n"
                                        "  - link: rs485:ttyS0\n")
                          << "";
    QTest::newRow("unknown key") << QByteArray("units:\n  - link: tcp://127.0.0.1\ncolour: red\n") << "web.yaml:3: unknown key \"colour\"";
    QTest::newRow("unknown unit key") << QByteArray("units:\n  - link: tcp://127.0.0.1\n    port: 3\n") << "web.yaml:3: unknown key \"port\"";
    QTest::newRow("bad link") << QByteArray("units:\n  - link: udp://x\n") << "web.yaml:2: link";
    QTest::newRow("no link") << QByteArray("units:\n  - name: a\n") << "needs a link";
    // Duplicate unit names, a "/" in a name and a missing link are refused.
    QTest::newRow("same name twice") << QByteArray("units:\n  - {name: a, link: tcp://h}\n  - {name: a, link: tcp://g}\n")
                                     << "given twice";
    QTest::newRow("name with a slash") << QByteArray("units:\n  - {name: a/b, link: tcp://h}\n") << "unit name";
    QTest::newRow("bad poll") << QByteArray("poll: 5\nunits:\n  - link: tcp://h\n") << "web.yaml:1: \"poll\"";
    QTest::newRow("bad duration") << QByteArray("retention: {raw: a week}\nunits:\n  - link: tcp://h\n") << "bad duration";
    // A YAML syntax error is still reported with the file name. A top-level list is refused as not
    // being a configuration.
    QTest::newRow("not yaml") << QByteArray("units: [\n") << "web.yaml:";
    QTest::newRow("not a map") << QByteArray("- a\n") << "not a zk-web configuration";
}

void TestWebInput::settingsFile()
{
    QFETCH(QByteArray, yaml);
    QFETCH(QString, refusal);

    WebSettings settings;
    QString error;
    // The file path serves both as the base for relative paths and as the name in errors.
    const bool taken = WebSettings::parse(yaml, QStringLiteral("/etc/zk-web/web.yaml"), &settings, &error);
    if (!refusal.isEmpty()) {
        QVERIFY(!taken);
        QVERIFY2(error.contains(refusal), qPrintable(error));
        // A refusal leaves no units behind, so the caller never sees a half-filled configuration.
        QVERIFY(settings.units.isEmpty()); // nothing half taken
        return;
    }
    QVERIFY2(taken, qPrintable(error));
    QCOMPARE(settings.port, quint16(8000));
    QCOMPARE(settings.listenAddress, QHostAddress(QHostAddress::AnyIPv4));
    // "d" is resolved against the directory of "/etc/zk-web/web.yaml".
    QCOMPARE(settings.dataDir, QStringLiteral("/etc/zk-web/d")); // relative to the file
    QCOMPARE(settings.pollMs, 500);
    // "2d" becomes 2 * 86400 * 1000 = 172800000 ms, and "52w" becomes 52 * 7 * 86400 * 1000 =
    // 31449600000 ms.
    QCOMPARE(settings.retention.rawMs, 2LL * 86400 * 1000);
    QCOMPARE(settings.retention.minuteMs, 52LL * 7 * 86400 * 1000);
    QCOMPARE(settings.units.size(), 2);
    QCOMPARE(settings.units[0].id, QStringLiteral("a"));
    // The unnamed second unit gets the id "unit2".
    QCOMPARE(settings.units[1].id, QStringLiteral("unit2"));
    QCOMPARE(settings.units[1].link, QStringLiteral("rs485:ttyS0"));
    // A configuration that parses must also pass check.
    QVERIFY2(settings.check(&error), qPrintable(error));
}

// Rows that are refused give only "taken" as false, and their address and port are not compared.
void TestWebInput::listenAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");

    QTest::newRow("ipv4") << "127.0.0.1:9880" << true << "127.0.0.1" << 9880;
    QTest::newRow("any") << "0.0.0.0:80" << true << "0.0.0.0" << 80;
    // Port 0 is accepted, and localhost or an empty host both give 127.0.0.1.
    QTest::newRow("ipv6") << "[::1]:0" << true << "::1" << 0;
    QTest::newRow("localhost") << "localhost:1" << true << "127.0.0.1" << 1;
    QTest::newRow("port only") << ":9880" << true << "127.0.0.1" << 9880;
    // A missing port, a port of 65536, a host name other than localhost and an IPv4 address in
    // brackets are refused.
    QTest::newRow("no port") << "127.0.0.1" << false << "" << 0;
    QTest::newRow("port too large") << "127.0.0.1:65536" << false << "" << 0;
    QTest::newRow("name") << "unit.lab:80" << false << "" << 0;
    QTest::newRow("ipv4 in brackets") << "[127.0.0.1]:80" << false << "" << 0;
}

void TestWebInput::listenAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, taken);
    QFETCH(QString, address);
    QFETCH(int, port);

    QHostAddress parsedAddress;
    quint16 parsedPort = 0;
    QString error;
    QCOMPARE(WebSettings::parseListen(text, &parsedAddress, &parsedPort, &error), taken);
    if (!taken)
        return;
    // The address and port are compared only for accepted rows.
    QCOMPARE(parsedAddress, QHostAddress(address));
    QCOMPARE(int(parsedPort), port);
}

// Runs the test with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestWebInput)
#include "tst_webinput.moc"
