/*
 * Prints a broken property's place and condition and aborts, so libFuzzer keeps the input; Qt
 * messages below fatal are dropped, and fatal ones print before aborting.
 */
#include "fuzzcheck.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

void zkFuzzFail(const char *file, int line, const char *condition)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    std::abort();
}

void zkFuzzQuietQt()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            std::abort();
        }
    });
}
