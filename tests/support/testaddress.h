#ifndef TESTADDRESS_H
#define TESTADDRESS_H

#include <QHostAddress>

/*!
 * A loopback address of the 127.0.0.0/8 block that is private to this test
 * process, derived from its process id. zk-test always talks to port 9876,
 * so tests that run it against a fixture pick their own address instead of a
 * port; concurrent test runs then never meet on the same socket.
 */
QHostAddress privateLoopbackAddress(int salt = 0);

#endif // TESTADDRESS_H
