/*
 * Loops over blocking read() or write() until the whole buffer has moved, retrying on EINTR; any
 * other error, or end of stream on a read, returns false, and a size of zero succeeds at once.
 */
#ifndef PLAINSOCKET_H
#define PLAINSOCKET_H

// Blocking reads and writes of a whole buffer, for the question-rate bench.

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <unistd.h>

using quint16 = std::uint16_t;

inline bool readFully(int fd, unsigned char *buffer, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed, so a frame cut short fails.
        if (got <= 0)
            return false;
        buffer += got;
        // A short read advances the pointer: 7 of 10 bytes leaves 3 for the next call.
        size -= std::size_t(got);
    }
    return true;
}

inline bool writeFully(int fd, const unsigned char *buffer, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, buffer, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        buffer += put;
        size -= std::size_t(put);
    }
    return true;
}

#endif // PLAINSOCKET_H
