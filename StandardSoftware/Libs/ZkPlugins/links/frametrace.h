#ifndef FRAMETRACE_H
#define FRAMETRACE_H

#include "zkplugins_export.h"

#include <QString>

/*!
 * The frame trace: one line on the log (standard error unless the program
 * installs its own message handler) for every frame a link sends or
 * receives, for someone debugging a bus:
 *
 *     zk.trace: 19:52:01.123456 tx addr 3 cmd 9 len 0
 *     zk.trace: 19:52:01.123789 rx addr 3 cmd 9 len 5: 32 2e 34 2e 31
 *
 * The time is the local time of day with microseconds. A frame is traced as
 * it is handed to the transport, so that a reply received while the link
 * sends comes after it; a frame the link then could not send gets a second
 * line, "tx addr 3 cmd 9 not sent". Every link passes its frames through
 * zkIOInterfaceImpl, which calls this class. The trace is the logging
 * category "zk.trace", off by default: QT_LOGGING_RULES="zk.trace.debug=true"
 * or the rule enablingRule() (QLoggingCategory::setFilterRules()) switch it on.
 */
class ZKPLUGINS_EXPORT FrameTrace
{
public:
    static constexpr const char *CategoryName = "zk.trace";

    static bool isEnabled();
    //! "zk.trace.debug=true", for a program's own filter rules.
    static QString enablingRule();

    static void sending(quint8 address, quint8 command, quint8 dataLength, const quint8 *data);
    static void notSent(quint8 address, quint8 command);
    static void received(quint8 address, quint8 command, quint8 dataLength, const quint8 *data);
};

#endif // FRAMETRACE_H
