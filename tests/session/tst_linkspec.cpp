// Link specs: the one parser and host rule of every front end.

#include "linkspec.h"
#include "zkrs485iointerface.h"
#include "zktcpsocketiointerface.h"

#include <QHostAddress>
#include <QTest>

// Data-driven Qt tests of LinkSpec: each _data slot fills a table of named columns and rows, and
// the slot of the same name runs once per row, fetching the columns by name.
class TestLinkSpec : public QObject
{
    Q_OBJECT

private slots:
    void goodSpecs_data();
    void goodSpecs();
    void badSpecs_data();
    void badSpecs();
    void createLink_data();
    void createLink();
    void unresolvableName();
};

void TestLinkSpec::goodSpecs_data()
{
    // text is the input; host and port are filled only for TCP rows, serialPort only for serial
    // rows, and written is the form toString() must give back.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("serialPort");
    QTest::addColumn<QString>("written");

    // The kinds are held as ints to fit the int column; goodSpecs casts spec.kind to int before
    // comparing.
    const int tcp = LinkSpec::Tcp;
    const int rs485 = LinkSpec::Rs485;
    QTest::newRow("ipv4 and port") << "tcp://127.0.0.1:9876" << tcp << "127.0.0.1" << 9876 << "" << "tcp://127.0.0.1:9876";
    QTest::newRow("default port") << "tcp://10.0.0.5" << tcp << "10.0.0.5" << 9876 << "" << "tcp://10.0.0.5:9876";
    QTest::newRow("name") << "tcp://localhost:1" << tcp << "localhost" << 1 << "" << "tcp://localhost:1";
    QTest::newRow("dotted name") << "tcp://zk5-unit.lab.example" << tcp << "zk5-unit.lab.example" << 9876 << ""
                                 << "tcp://zk5-unit.lab.example:9876";
    // IPv6 hosts are kept without brackets and toString() puts them back; 65535 is the largest
    // port accepted, while 65536 is refused in badSpecs.
    QTest::newRow("ipv6") << "tcp://[::1]:65535" << tcp << "::1" << 65535 << "" << "tcp://[::1]:65535";
    QTest::newRow("ipv6 default port") << "tcp://[fe80::1]" << tcp << "fe80::1" << 9876 << "" << "tcp://[fe80::1]:9876";
    // Spaces around the spec are dropped and the kind is matched in any case, while the written
    // form is always lower case.
    QTest::newRow("kind in capitals, spaces around") << "  TCP://127.0.0.1:20 " << tcp << "127.0.0.1" << 20 << ""
                                                     << "tcp://127.0.0.1:20";
    // Serial rows leave host empty and port 0; everything after the colon is the port, whether a
    // bare name or a full path.
    QTest::newRow("serial name") << "rs485:ttyS0" << rs485 << "" << 0 << "ttyS0" << "rs485:ttyS0";
    QTest::newRow("serial path") << "rs485:/dev/ttyUSB1" << rs485 << "" << 0 << "/dev/ttyUSB1" << "rs485:/dev/ttyUSB1";
}

void TestLinkSpec::goodSpecs()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, serialPort);
    QFETCH(QString, written);

    LinkSpec spec;
    // A marker, so that a failing parse that wrote no error still prints something in the failure
    // message.
    QString error = QStringLiteral("untouched");
    QVERIFY2(LinkSpec::parse(text, &spec, &error), qPrintable(error));
    QCOMPARE(int(spec.kind), kind);
    QCOMPARE(spec.host, host);
    QCOMPARE(int(spec.port), port);
    QCOMPARE(spec.serialPort, serialPort);
    QCOMPARE(spec.toString(), written);

    // What toString() writes reads back the same.
    LinkSpec again;
    // Parsed without an error pointer, so that argument can be left out.
    QVERIFY(LinkSpec::parse(spec.toString(), &again));
    QCOMPARE(again.toString(), written);
}

void TestLinkSpec::badSpecs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("says"); // a part of the error text

    QTest::newRow("empty") << "" << "empty";
    QTest::newRow("blank") << "   " << "empty";
    // A missing kind and an unknown kind give the same error, the one that shows the expected
    // form.
    QTest::newRow("no kind") << "127.0.0.1:9876" << "tcp://HOST";
    QTest::newRow("other kind") << "udp://127.0.0.1" << "tcp://HOST";
    QTest::newRow("no host") << "tcp://" << "no host";
    QTest::newRow("port without host") << "tcp://:9876" << "no host";
    QTest::newRow("empty port") << "tcp://127.0.0.1:" << "bad port";
    // A port must be plain digits from 1 to 65535: zero, 65536, a sign, letters or a trailing path
    // all give "bad port".
    QTest::newRow("port zero") << "tcp://127.0.0.1:0" << "bad port";
    QTest::newRow("port too big") << "tcp://127.0.0.1:65536" << "bad port";
    QTest::newRow("port not a number") << "tcp://127.0.0.1:98x" << "bad port";
    QTest::newRow("signed port") << "tcp://127.0.0.1:+98" << "bad port";
    QTest::newRow("path after port") << "tcp://127.0.0.1:9876/bus" << "bad port";
    // Without a port, a trailing path is reported against the host name, not the port.
    QTest::newRow("path after host") << "tcp://unit/bus" << "not a host name";
    QTest::newRow("bad ipv4") << "tcp://300.1.2.3" << "not an IPv4 address";
    // Digits and dots are judged as IPv4 and must form a valid address; "10.1" is not let through
    // as a host name.
    QTest::newRow("short ipv4") << "tcp://10.1" << "not an IPv4 address";
    // A bare IPv6 address is refused and the error asks for brackets.
    QTest::newRow("ipv6 without brackets") << "tcp://::1" << "brackets";
    QTest::newRow("ipv6 unclosed") << "tcp://[::1:9876" << "missing \"]\"";
    QTest::newRow("ipv4 in brackets") << "tcp://[127.0.0.1]" << "not an IPv6 address";
    QTest::newRow("junk after brackets") << "tcp://[::1]x" << "after the host";
    QTest::newRow("underscore in name") << "tcp://my_unit" << "not a host name";
    QTest::newRow("user part") << "tcp://user@unit" << "not a host name";
    QTest::newRow("no serial port") << "rs485:" << "no serial port";
    QTest::newRow("space in serial port") << "rs485:tty S0" << "no spaces";
}

void TestLinkSpec::badSpecs()
{
    QFETCH(QString, text);
    QFETCH(QString, says);

    LinkSpec spec;
    // A marker, to prove that a refused parse leaves the output spec as it was.
    spec.host = QStringLiteral("kept");
    QString error;
    QVERIFY(!LinkSpec::parse(text, &spec, &error));
    QVERIFY2(error.contains(says), qPrintable(error));
    QCOMPARE(spec.host, QStringLiteral("kept")); // a refused spec changes nothing
}

void TestLinkSpec::createLink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // the relay address the link gets; empty: serial

    QTest::newRow("ipv4") << "tcp://127.0.0.1:4000" << "127.0.0.1";
    QTest::newRow("ipv6") << "tcp://[::1]:4000" << "::1";
    QTest::newRow("name") << "tcp://localhost:4000" << "127.0.0.1"; // IPv4 preferred
    QTest::newRow("serial") << "rs485:/dev/ttyZK0" << "";
}

void TestLinkSpec::createLink()
{
    QFETCH(QString, text);
    QFETCH(QString, address);

    LinkSpec spec;
    QVERIFY(LinkSpec::parse(text, &spec));
    QString error;
    // The caller owns the link; on failure the pointer is null and error says why.
    const std::unique_ptr<zkIOInterfaceImpl> link = spec.createLink(&error);
    QVERIFY2(link, qPrintable(error));
    if (address.isEmpty()) {
        // qobject_cast yields null if the link is of the other kind, which the QVERIFY below
        // catches.
        auto *serial = qobject_cast<zkRs485IOInterface *>(link.get());
        QVERIFY(serial);
        QCOMPARE(serial->portName(), spec.serialPort);
        return;
    }
    auto *tcp = qobject_cast<zkTcpSocketIOInterface *>(link.get());
    QVERIFY(tcp);
    // Compared as QHostAddress, so a name row is checked against the address it resolved to.
    QCOMPARE(tcp->host(), QHostAddress(address));
    QCOMPARE(tcp->port(), quint16(4000));
}

void TestLinkSpec::unresolvableName()
{
    // .invalid never resolves (RFC 2606); the error names the host.
    LinkSpec spec;
    // Parsing checks only the form of the name; resolving happens in createLink and resolveHost.
    QVERIFY(LinkSpec::parse(QStringLiteral("tcp://zk5.invalid"), &spec));
    QString error;
    QVERIFY(!spec.createLink(&error));
    QVERIFY2(error.contains(QLatin1String("zk5.invalid")), qPrintable(error));
    QVERIFY(spec.resolveHost().isNull());
}

// Gives the tests a QCoreApplication without a GUI, where the call latch test runs with no
// application object at all.
QTEST_GUILESS_MAIN(TestLinkSpec)
#include "tst_linkspec.moc"
