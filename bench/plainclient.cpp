// The same exchanges as zk-test -n COUNT, with nothing but blocking socket
// calls: write one question, read its answer, COUNT times. The floor the
// question-rate bench compares zk-test with.
//
//   zk-bench-client HOST PORT COUNT [ADDRESS]
#include "plainsocket.h"

#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT COUNT [ADDRESS]\n", argv[0]);
        return 2;
    }
    const long count = std::atol(argv[3]);
    const unsigned char busAddress = argc > 4 ? (unsigned char)std::atoi(argv[4]) : 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(std::atoi(argv[2])));
    if (::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1
            || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("client");
        return 1;
    }
    // the module type: address, command 6, no payload
    const unsigned char question[3] = { busAddress, 6, 0 };
    unsigned char answer[3 + 255];
    long answered = 0;
    for (long i = 0; i < count; ++i) {
        if (!writeFully(fd, question, sizeof question) || !readFully(fd, answer, 3)
                || !readFully(fd, answer + 3, answer[2]))
            break;
        ++answered;
    }
    std::printf("%ld/%ld answered\n", answered, count);
    return answered == count ? 0 : 1;
}
