// A relay that answers every frame at once with a fixed text, one client at a
// time, with nothing but blocking socket calls: the fastest answerer the
// question-rate bench can put behind zk-test and the plain client.
//
//   zk-bench-relay HOST PORT
#include "plainsocket.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
        return 2;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(std::atoi(argv[2])));
    if (::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1
            || ::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(server, 4) != 0) {
        std::perror("relay");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);

    static const char text[] = "ZK5 bench module";
    for (;;) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0)
            continue;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        unsigned char request[3 + 255];
        unsigned char reply[3 + sizeof text];
        // address + command + length, then the payload
        while (readFully(client, request, 3) && readFully(client, request + 3, request[2])) {
            reply[0] = request[0];
            reply[1] = request[1];
            reply[2] = sizeof text - 1;
            std::memcpy(reply + 3, text, sizeof text - 1);
            if (!writeFully(client, reply, 3 + sizeof text - 1))
                break;
        }
        ::close(client);
    }
}
