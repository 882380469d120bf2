#ifndef FUZZCHECK_H
#define FUZZCHECK_H

// Shared by the fuzz targets: property checks that end the run as a crash,
// so that libFuzzer saves the input, and a quiet Qt.

#define ZK_FUZZ_CHECK(condition)                                                         \
    do {                                                                                 \
        if (!(condition))                                                                \
            zkFuzzFail(__FILE__, __LINE__, #condition);                                  \
    } while (false)

[[noreturn]] void zkFuzzFail(const char *file, int line, const char *condition);

//! Drops Qt's messages below fatal: a fuzzer spends its time on inputs, not on printing.
void zkFuzzQuietQt();

#endif // FUZZCHECK_H
