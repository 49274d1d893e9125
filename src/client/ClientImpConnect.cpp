#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "api/ClientConnectMessage.h"
#include "api/ConnectResponseMessage.h"
#include "api/MsgFactory.h"
#include "client/BuildInfo.h"
#include "client/ClientImp.h"
#include "common/TimeUtil.h"
#include "logging/Log.h"

OX_LOG_DECLARE_LOGGER("API")

namespace ZURAV {

using Orbanex::TimeUtil;

namespace {

// The first IPv4 address of host, in network byte order; false when it has none. Reentrant,
// unlike the classic resolver, since several clients may connect on several threads.
bool resolve(const std::string& host, in_addr& address) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

typedef std::chrono::steady_clock Clock;

// Milliseconds from now to deadline, rounded up; 0 once it has passed.
int millisUntil(Clock::time_point deadline) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return millis > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                    : static_cast<int>(millis);
}

// Whether a login failed because of its connection rather than by the server's choice.
bool lostWithConnection(APIResult::Type result) {
    return result == APIResult::TIMEOUT || result == APIResult::SOCKERR_CLOSED ||
           result == APIResult::SOCKERR_READING || result == APIResult::SOCKERR_WRITING;
}

// Order ids: the session id above a counter of this many bits.
const short ORDER_COUNTER_BITS = 40;

// What connect returns for a refused login.
APIResult::Type refusal(ConnectionResponse::Type code) {
    switch (code) {
        case ConnectionResponse::FAILED_INVALID_USER:
            return APIResult::INVALID_USER;
        case ConnectionResponse::FAILED_INVALID_PASSWORD:
            return APIResult::INVALID_PASSWORD;
        case ConnectionResponse::FAILED_USER_ALREADY_CONNECTED:
            return APIResult::USER_ALREADY_CONNECTED;
        case ConnectionResponse::FAILED_INCOMPATIBLE_PROTOCOL:
            return APIResult::INCOMPATIBLE_PROTOCOL;
        case ConnectionResponse::FAILED_USER_LOCKED:
            return APIResult::USER_LOCKED;
        case ConnectionResponse::FAILED_SYSTEM_LOCKED:
            return APIResult::SYSTEM_LOCKED;
        default:
            // FAILED_OTHER, and codes outside the table, which must never pass for a success.
            return APIResult::COULD_NOT_LOGIN;
    }
}

// Whether fd is a TCP socket, whose written bytes wait in the system until the peer acknowledges
// them; a local socket or a pipe hands them over on write.
bool isTcpSocket(int fd) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

// The bytes written to the TCP socket fd that its peer has not acknowledged yet, sent or not;
// 0 when the system cannot tell.
int unacknowledgedBytes(int fd) {
    int bytes = 0;
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

// Whether fd is a socket, written with send() and read with recv(); any other stream (a pipe)
// takes write() and read().
bool isSocket(int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// nanos as a wait of poll(), in milliseconds rounded up.
int waitMillis(Timestamp_t nanos) {
    const Timestamp_t millis = (nanos + TimeUtil::ONE_MSEC - 1) / TimeUtil::ONE_MSEC;
    return millis > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                    : static_cast<int>(millis);
}

}  // namespace

APIResult::Type ClientImp::connect(bool checkRunning) {
    if (checkRunning && isRunning()) {
        OX_LOG_INFO("Attempt to connect a running client.");
        return APIResult::IS_RUNNING;
    }
    if (isConnected()) {
        OX_LOG_INFO("Attempt to connect already connected client.");
        return APIResult::IS_CONNECTED;
    }
    // However the pass ends, its last login is over when it returns.
    struct LoginEnd {
        ClientImp& c;
        ~LoginEnd() { c.endSequenceLogin(); }
    } loginEnd{*this};
    APIResult::Type result = connectMany();
    while (result == APIResult::OK) {
        result = login();
        // A login lost with its connection says nothing of the other server, which may be the
        // one still alive: the pass goes on. A refusal or a protocol error ends it.
        if (!lostWithConnection(result)) break;
        result = connectFrom(_currentServer + 1, result);
    }
    // A failed pass reports the counts its summarised lines still hold (the second server's
    // failure, say): no later login may come to report them.
    if (result != APIResult::OK) reportOpenCounts();
    return result;
}

APIResult::Type ClientImp::login() {
    _receivedConnectResponse = false;
    _lastPing = 0;  // a new connection is pinged at once
    // The server answers the pings of this connection only: the first answer due is to the
    // next ping, whatever the connections before left unanswered.
    _lastReceivedSeqNo = _lastSentSeqNo;
    // The wait ends when the server is silent for the time-out period (as any loop's), when it
    // sends only ping answers for the period, or at the backstop (LoginDeadline); with
    // heartbeats off it has no limit.
    struct Waiting {
        LoginDeadline& login;
        Waiting(LoginDeadline& l, Timestamp_t now, Timestamp_t period) : login(l) {
            login.start(now, period);
        }
        ~Waiting() { login.stop(); }
    } waiting(_login, _clock(), _timeoutTime);
    try {
        dispatch(true);
    } catch (...) {
        // The login is over without an answer: nothing may keep the connection.
        _receivedConnectResponse = false;
        closeSockets();
        throw;
    }
    const bool answered = _receivedConnectResponse;
    _receivedConnectResponse = false;
    setDispatchThread(std::this_thread::get_id());
    // A stop during the login loop of a reconnection ends it without an answer: not a login.
    if (!answered) recordFailure(APIResult::NOT_CONNECTED);
    const APIResult::Type status = _exitStatus;
    if (status != APIResult::OK) {
        closeSockets();
    } else {
        setConnected(true);
        // The login loop took the wake-ups of the rejections still queued for the first loop
        // with a handler: an application that calls processEvents() when get()'s descriptors
        // are ready must find them ready, though the server may say nothing for a long time.
        // (The frames that followed the answer, left in the input, woke it as the loop ended.)
        if (hasDeferred()) notifySelector();
    }
    return status;
}

void ClientImp::handle(const ShpOXMessage&, const ConnectResponseMessage& msg) {
    // A second answer on a live session would replace its session id and order ids, or end it.
    if (isConnected()) {
        // Summarised: a server sending answers without end must not grow the log so.
        const WarningSummary::Report report = _warnings.loginAnswer.occur();
        if (report.log) OX_LOG_WARN("Login answer while logged in; ignored." << report);
        return;
    }
    // The first answer of a login: the counts the warnings of the connections before still
    // hold are logged now, so none waits for a next warning that never comes; those whose last
    // line is less than a period old wait, or logins a server ends at once would log a count
    // each.
    if (!_receivedConnectResponse) reportRepeatedWarnings(true);
    if (msg.connectionResponse == ConnectionResponse::SUCCESS) {
        _sessionID = msg.sessionID;
        boost::lock_guard<boost::mutex> lock(_sendlock);
        _orderIDs.reset(new IdAllocator(_sessionID, ORDER_COUNTER_BITS));
    } else {
        _exitStatus = refusal(msg.connectionResponse);
        requestStop();
    }
    _receivedConnectResponse = true;
}

APIResult::Type ClientImp::connectMany() {
    if (_numServers < 1) return APIResult::COULD_NOT_CONNECT;
    return connectFrom(0, APIResult::COULD_NOT_CONNECT);
}

APIResult::Type ClientImp::connectFrom(int first, APIResult::Type result) {
    for (int i = first; i < _numServers; ++i) {
        const OXServer& server = _servers[i];
        if (_debugMessages) {
            OX_LOG_INFO("Attempting to connect to " << server.host << ':' << server.port);
        }
        // run()'s reconnection never dials a descriptor pair: the client closed the pair it
        // lost, and the numbers may name another file or socket of the application by now.
        if (server.host.empty() || (_redialling && isDescriptorPair(server.host))) continue;
        // Only a reconnection inside run() can have one: the application wants no connection.
        if (applicationStopRequested()) return APIResult::NOT_CONNECTED;
        _currentServer = i;
        result = connectOne(server.host, server.port);
        if (result == APIResult::OK) return APIResult::OK;
    }
    return applicationStopRequested() ? APIResult::NOT_CONNECTED : result;
}

bool ClientImp::isDescriptorPair(const std::string& host, int* readFd, int* writeFd) {
    int r = -1;
    int w = -1;
    if (std::sscanf(host.c_str(), "pipes:%d,%d", &r, &w) != 2) return false;
    if (readFd != nullptr) *readFd = r;
    if (writeFd != nullptr) *writeFd = w;
    return true;
}

bool ClientImp::canRedial() const {
    for (int i = 0; i < _numServers; ++i) {
        if (!_servers[i].host.empty() && !isDescriptorPair(_servers[i].host)) return true;
    }
    return false;
}

APIResult::Type ClientImp::connectOne(const std::string& host, int port) {
    if (_debugMessages) OX_LOG_INFO("connectOne(" << host << ", " << port << ")");
    {
        boost::lock_guard<boost::mutex> lock(_runlock);
        _stopRequested = false;
        // The attempt reports its own failures, never one left from an earlier connection.
        _exitStatus = APIResult::OK;
    }
    clearConfiguration();
    startSequenceLogin();
    clearBuffers();

    int readFd = -1;
    int writeFd = -1;
    if (isDescriptorPair(host, &readFd, &writeFd)) {
        startConnection(readFd, writeFd);
        OX_LOG_INFO("Testing with pipes.");
    } else {
        in_addr address;
        if (!resolve(host, address)) {
            OX_LOG_SUMMARISED(ERROR, _warnings.resolveFailed, "Could not get IP address.");
            return APIResult::SOCKERR_DNS;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd == -1) {
            OX_LOG_SUMMARISED(ERROR, _warnings.socketFailed,
                              "Error creating socket: " << systemError(errno));
            return APIResult::SOCKERR_CREATE;
        }
        const int on = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            OX_LOG_SUMMARISED(ERROR, _warnings.socketFailed,
                              "Could not disable Nagle's algorithm.");
            ::close(fd);
            return APIResult::SOCKERR_CREATE;
        }
        sockaddr_in server;
        std::memset(&server, 0, sizeof server);
        server.sin_family = AF_INET;
        server.sin_addr = address;
        server.sin_port = htons(static_cast<uint16_t>(port));
        // The session's requests see the socket only once it is connected.
        const APIResult::Type connected = connectSocket(fd, server);
        if (connected != APIResult::OK) {
            ::close(fd);
            return connected;
        }
        startConnection(fd, fd);
    }
    setNonBlocking(_rsock);
    // The write side too (a descriptor pair): a write that blocked would hold the send lock, and
    // with it every request and close(), for as long as the peer does not read.
    if (_wsock != _rsock) setNonBlocking(_wsock);

    APIResult::Type result = send(getVersionMessage());
    if (result == APIResult::OK) {
        const ShpOXMessage sm = MsgFactory::createMessage(ClientConnectMessage::ID);
        ClientConnectMessage& login = sm->getRef<ClientConnectMessage>();
        login.user = _username;
        login.password = _password;
        result = send(sm);
    }
    if (result != APIResult::OK) closeSockets();
    return result;
}

APIResult::Type ClientImp::connectSocket(int fd, const sockaddr_in& server) {
    // A blocking connect would wait for the system's limit (minutes when the server's SYNs are
    // dropped) with no stop able to end it.
    int error = 0;
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
        error = errno;
    } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        error = errno;
    }
    // Interrupted, the connection goes on being made all the same.
    if (error == EINPROGRESS || error == EINTR) {
        const Timestamp_t period = _timeoutTime;
        const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(period);
        // Watched for the application's stop, which writes a wake-up.
        int wakeups = _rpipe;
        for (;;) {
            if (applicationStopRequested()) return APIResult::NOT_CONNECTED;
            int timeout = -1;  // with heartbeats off, until the system gives up
            if (period > 0) {
                timeout = millisUntil(deadline);
                if (timeout == 0) {
                    error = ETIMEDOUT;
                    break;
                }
            }
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeups, POLLIN, 0}};
            const int n = ::poll(fds, 2, timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (fds[1].revents != 0) {
                char bytes[256];
                // The loop is not running: its wake-ups are of no use to anyone. A pipe that
                // fails is not watched any more; the loop will report it.
                const ssize_t got = ::read(wakeups, bytes, sizeof bytes);
                if (got == 0 || (got < 0 && errno != EINTR)) wakeups = -1;
            }
            if (fds[0].revents != 0) {
                socklen_t length = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                break;
            }
        }
    }
    if (error != 0) {
        OX_LOG_SUMMARISED(ERROR, _warnings.connectFailed, "Error: " << systemError(error));
        return APIResult::SOCKERR_CONNECT;
    }
    return APIResult::OK;
}

void ClientImp::startConnection(int rsock, int wsock) {
    boost::lock_guard<boost::recursive_mutex> recv(_recvlock);
    boost::lock_guard<boost::mutex> send(_sendlock);
    boost::lock_guard<boost::mutex> run(_runlock);
    _rsock = rsock;
    _wsock = wsock;
    _readIsSocket = isSocket(rsock);
    _writeIsSocket = isSocket(wsock);
    _inbuffer.clear();
    _inputStart = 0;
    _batchRest = BatchRest();
    _outbuffer.clear();
    _outputDropped = APIResult::OK;
    _stopRequested = false;
    _exitStatus = APIResult::OK;
}

APIResult::Type ClientImp::deliverAndClose(APIResult::Type framed) {
    boost::lock_guard<boost::recursive_mutex> recv(_recvlock);
    // A goodbye that could not be framed or written: the output is gone with the connection.
    if (framed != APIResult::OK) {
        OX_LOG_ERROR("Closing a connection that has failed (" << APIResult::toString(framed)
                                                              << "): the goodbye was not sent.");
        discardUnread();
        closeSockets();
        return framed;
    }
    const Timestamp_t period = _timeoutTime > 0 ? Timestamp_t(_timeoutTime) : TIMEOUT_TIME;
    const Timestamp_t deadline = _clock() + period;
    // Over a TCP connection a written byte is only in the system's send queue: it is delivered
    // once the server's system has acknowledged it. A local socket or pipe delivers on write.
    const bool tcp = isTcpSocket(_wsock);
    bool ended = false;  // the server has ended its stream
    bool shut = false;   // the end of this side's stream is queued behind the output
    APIResult::Type result = APIResult::OK;
    // No event tells that the send queue has been acknowledged: it is looked at after waits that
    // start at a millisecond and double up to 64.
    int ackWait = 1;
    for (;;) {
        size_t unwritten;
        {
            boost::lock_guard<boost::mutex> send(_sendlock);
            if (_outbuffer.position() != 0) result = flushOutBuffer();
            unwritten = _outbuffer.position();
        }
        if (result != APIResult::OK) {
            // The result of the write itself, not a failure the session had met before.
            OX_LOG_ERROR("Error writing to socket while closing: " << systemError(errno));
            result = APIResult::SOCKERR_WRITING;
            break;
        }
        if (unwritten == 0 && !shut) {
            ::shutdown(_wsock, SHUT_WR);  // not a socket (a pipe): nothing to end
            shut = true;
        }
        const int unacknowledged = tcp ? unacknowledgedBytes(_wsock) : 0;
        if (unwritten == 0 && (ended || unacknowledged == 0)) break;
        const Timestamp_t now = _clock();
        if (now >= deadline) {
            OX_LOG_ERROR("Closing after "
                         << period / TimeUtil::ONE_MSEC
                         << " ms without the server taking everything: " << unwritten
                         << " bytes not written, " << unacknowledged << " bytes not acknowledged.");
            result = APIResult::TIMEOUT;
            break;
        }
        int timeout = waitMillis(deadline - now);
        if (unwritten == 0) {
            timeout = std::min(timeout, ackWait);
            ackWait = std::min(ackWait * 2, 64);
        }
        // Input is read and dropped while waiting: input arriving at a closed socket would make
        // the system reset the connection and drop whatever it still holds for the server.
        pollfd fds[2] = {{ended ? -1 : _rsock, POLLIN, 0},
                         {unwritten != 0 ? _wsock : -1, POLLOUT, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            OX_LOG_ERROR("Error on calling poll() while closing: " << systemError(errno));
            result = APIResult::SOCKERR_READING;
            break;
        }
        if (fds[0].revents != 0) {
            const Discarded outcome = discardUnread();
            if (outcome == Discarded::ENDED) ended = true;
            if (outcome == Discarded::FAILED) {
                OX_LOG_ERROR("Error reading from socket while closing: " << systemError(errno));
                result = APIResult::SOCKERR_READING;
                break;
            }
        }
    }
    discardUnread();
    closeSockets();
    return result;
}

ClientImp::Discarded ClientImp::discardUnread() {
    char bytes[4096];
    // Bounded, so that a server that keeps sending lets the caller look at its deadline.
    for (int reads = 0; reads < 64; ++reads) {
        // The read side is non-blocking in both modes; a pipe takes read().
        const ssize_t n = _readIsSocket ? ::recv(_rsock, bytes, sizeof bytes, MSG_DONTWAIT)
                                        : ::read(_rsock, bytes, sizeof bytes);
        if (n > 0) {
            _dropped.take(bytes, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return Discarded::ENDED;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Discarded::ALL;
        return Discarded::FAILED;
    }
    return Discarded::MORE;
}

void ClientImp::closeSockets() {
    boost::lock_guard<boost::recursive_mutex> recv(_recvlock);
    boost::lock_guard<boost::mutex> send(_sendlock);
    if (_rsock != -1) ::close(_rsock);
    if (_wsock != -1 && _wsock != _rsock) ::close(_wsock);
    _rsock = -1;
    _wsock = -1;
}

}  // namespace ZURAV
