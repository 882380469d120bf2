#ifndef STRINGTOHOSTADDRESS_H
#define STRINGTOHOSTADDRESS_H

#include <QHostAddress>
#include <QString>

/*!
 * Reads a dotted IPv4 text of four decimal parts (leading zeros are decimal:
 * "010.000.000.001" is 10.0.0.1). Any other text goes to QHostAddress's own
 * parser, which yields an invalid address for text it cannot read.
 */
QHostAddress stringToHostAddress(const QString &text);

#endif // STRINGTOHOSTADDRESS_H
