/*
 * Makes two one-way channels for one client connection, as either pipes or AF_UNIX stream socket
 * pairs, and hands their ends out. The client's ends go out as a "pipes:" host string and the
 * server's as a pair. An end given away is set to -1, so the destructor closes only what is still
 * held.
 */
#include "support/client/SocketPairs.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace test_support {

namespace {

// Resetting to -1 makes a second call on the same end do nothing.
void closeIfHeld(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Two connected ends, [0] read by one side and [1] written by the other.
void makePair(SocketPairs::Kind kind, int (&ends)[2]) {
    const int made = kind == SocketPairs::Kind::PIPES
                         ? ::pipe2(ends, O_CLOEXEC)
                         : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    if (made != 0) throw std::system_error(errno, std::generic_category(), "SocketPairs");
}

}  // namespace

SocketPairs::SocketPairs(Kind kind) {
    int toClient[2];
    int fromClient[2];
    makePair(kind, toClient);
    // If the second pair fails, the first is closed here before rethrowing, since no destructor
    // runs for a constructor that throws.
    try {
        makePair(kind, fromClient);
    } catch (...) {
        ::close(toClient[0]);
        ::close(toClient[1]);
        throw;
    }
    // A socket pair is written and read at either end; a pipe only at [1] and [0].
    _clientRead = toClient[0];
    _serverWrite = toClient[1];
    _clientWrite = fromClient[1];
    _serverRead = fromClient[0];
}

SocketPairs::~SocketPairs() {
    closeIfHeld(_clientRead);
    closeIfHeld(_clientWrite);
    closeIfHeld(_serverRead);
    closeIfHeld(_serverWrite);
}

std::string SocketPairs::handOverClientEnds() {
    const std::string host =
        "pipes:" + std::to_string(_clientRead) + "," + std::to_string(_clientWrite);
    // From here the descriptors belong to whoever parses the returned string.
    _clientRead = _clientWrite = -1;
    return host;
}

std::pair<int, int> SocketPairs::takeServerEnds() {
    const std::pair<int, int> ends(_serverRead, _serverWrite);
    _serverRead = _serverWrite = -1;
    return ends;
}

}  // namespace test_support
