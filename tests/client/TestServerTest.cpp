/*
 * Tests the test-support TCP server against a blocking raw client that does its own framing, so
 * every byte the server sends can be compared with an expectation built separately. Each test
 * makes a TestServer with a fixed clock and queues Behaviours that the next connections take in
 * turn. It drives a RawClient over loopback or over adopted socket pairs, then checks the bytes
 * read back and the server's per-connection record of frames, errors and closure. The server runs
 * on its own thread, so record checks come after a wait such as waitForFrames, waitForMessages or
 * waitFor. The last group serves a DemoExchange through the same server and checks its order
 * handling and the sequence id its logins state.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/ClientConnectMessage.h"
#include "api/ConfigMessage.h"
#include "api/ConnectResponseMessage.h"
#include "api/ImHereMessage.h"
#include "api/LastSequenceIDMessage.h"
#include "api/MsgFactory.h"
#include "api/OrderReceivedMessage.h"
#include "api/RuThereMessage.h"
#include "api/SubmitOrderMessage.h"
#include "api/VersionMessage.h"
#include "framework/CodecError.h"
#include "support/ApiSamples.h"
#include "support/Backstop.h"
#include "support/Bytes.h"
#include "support/client/DemoExchange.h"
#include "support/client/RefusingPort.h"
#include "support/client/SocketPairs.h"
#include "support/client/TestServer.h"
#include "support/client/WireFrame.h"

namespace {

using namespace ZURAV;
using apitest::lastSequenceID;
using test_support::Behaviour;
using test_support::Malformed;
using test_support::ReceivedFrame;
using test_support::Reply;
using test_support::TestServer;

// The server's clock in these tests, so that every byte it sends is known.
constexpr int64_t NOW = 0x0102030405060708;
// The server stamps every frame with NOW, and frame(msg) defaults to the same timestamp, so
// expected and actual frames compare byte for byte.
const TestServer::Clock FIXED_CLOCK = [] { return NOW; };

// ---- the client side's own framing, independent of the server's ----

std::string header(uint16_t length, uint16_t id, int64_t nsecs) {
    // The header is 12 bytes, each field least significant byte first: two bytes of length, two of
    // id, eight of nanoseconds. For example, header(10, 0xFA10, NOW) starts 0a 00 then 10 fa, as
    // the first framing test checks.
    std::string h;
    for (int i = 0; i < 2; ++i) h += static_cast<char>(length >> (8 * i));
    for (int i = 0; i < 2; ++i) h += static_cast<char>(id >> (8 * i));
    // The cast to unsigned makes the shift act on the bit pattern, which the rows with -1 and
    // INT64_MIN rely on.
    for (int i = 0; i < 8; ++i) h += static_cast<char>(static_cast<uint64_t>(nsecs) >> (8 * i));
    return h;
}

std::string body(const OXMessage& msg) {
    // encodeMessage writes into a 64 KiB scratch buffer and returns the number of bytes used,
    // which sizes the string.
    std::vector<char> buf(1 << 16);
    return std::string(buf.data(), OXMessage::encodeMessage(msg, buf.data(), buf.size()));
}

std::string frame(const OXMessage& msg, int64_t nsecs = NOW) {
    const std::string b = body(msg);
    // The length field counts the body plus 10, the size of the id and timestamp fields, so an
    // empty body gives a length of 10.
    return header(static_cast<uint16_t>(b.size() + 10), msg.getMsgType(), nsecs) + b;
}

std::string hex(const std::string& s) {
    // Both sides of each comparison are turned into hex so that a failing test prints readable
    // bytes.
    return test_support::hex(test_support::Bytes(s.begin(), s.end()));
}

std::string unhex(const char* text) {
    const test_support::Bytes b = test_support::unhex(text);
    return std::string(b.begin(), b.end());
}

// A blocking client over loopback TCP or over the client's ends of SocketPairs. Reads give up
// after the backstop.
class RawClient {
  public:
    // One descriptor serves both reading and writing, and this client owns it.
    explicit RawClient(int port) : _owned(true) {
        _read = _write = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_read < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // The descriptor is closed before the throw because the destructor never runs when a
        // constructor throws.
        if (::connect(_read, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(_read);
            throw std::runtime_error("connect");
        }
        setDeadline();
    }
    // These ends are borrowed: with _owned false, the destructor closes neither of them.
    RawClient(int readFd, int writeFd) : _read(readFd), _write(writeFd), _owned(false) {
        setDeadline();
    }
    ~RawClient() {
        if (_owned) ::close(_read);
    }

    void send(const std::string& bytes) const {
        // A frame must go out in one send. MSG_NOSIGNAL makes a write to a closed peer return an
        // error instead of raising SIGPIPE. A failed ASSERT here returns only from send, not from
        // the test.
        ASSERT_EQ(::send(_write, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The accepted-login test expects 42 as the nsecs of every frame the client sends.
    void send(const OXMessage& msg, int64_t nsecs = 42) const { send(frame(msg, nsecs)); }
    // Version, then ClientConnect with user "trader".
    void logIn() const {
        VersionMessage version;
        version.program = "ZURAV";
        send(version);
        ClientConnectMessage connect;
        connect.user = "trader";
        connect.password = "secret";
        send(connect);
    }
    void ping(int32_t seqNo, int64_t timeApiClient) const {
        RuThereMessage ping;
        ping.dpdSeqNo = seqNo;
        ping.timeApiClient = timeApiClient;
        send(ping);
    }

    // Exactly n bytes.
    std::string read(size_t n) const {
        std::string out(n, '\0');
        // recv may return fewer bytes than asked, so it loops. A return of 0 means end of stream;
        // a negative return is an error, including the receive deadline. Both throw, so a test
        // waiting for bytes that never come fails after the backstop instead of hanging.
        for (size_t got = 0; got < n;) {
            const ssize_t r = ::recv(_read, &out[got], n - got, 0);
            if (r <= 0) throw std::runtime_error("read: no more bytes before the deadline");
            got += static_cast<size_t>(r);
        }
        return out;
    }
    // Whether bytes (or the end of the stream) wait to be read now.
    bool pending() const {
        // A zero timeout answers at once. A socket at end of stream also reads as ready, so this
        // is true after the peer closes.
        pollfd p{_read, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    bool atEnd() const {
        char c;
        // This blocks up to the deadline and is true only when the peer has closed its sending
        // side. If a byte arrives instead, it is consumed and the result is false.
        return ::recv(_read, &c, 1, 0) == 0;
    }
    // This half-closes the connection: the server sees end of stream while the client can still
    // read its answers.
    void shutWrite() const { ::shutdown(_write, SHUT_WR); }
    int writeFd() const { return _write; }

  private:
    void setDeadline() const {
        // The deadline is the backstop in whole seconds and applies to the reading end only, so
        // sends are not bounded by it.
        const timeval deadline{
            static_cast<time_t>(
                std::chrono::duration_cast<std::chrono::seconds>(test_support::BACKSTOP).count()),
            0};
        ::setsockopt(_read, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    }

    int _read = -1;
    int _write = -1;
    bool _owned;
};

// One feed, id 3, holding one market, id 10, that names the same feed.
ConfigMessage oneFeedConfig() {
    APIMarket market;
    market.marketID = 10;
    market.name = "EUR/USD";
    market.feedID = 3;
    APIFeed feed;
    feed.name = "FEED3";
    feed.exchangeName = "EXCH";
    feed.feedID = 3;
    feed.flags = 6;
    feed.marketList.push_back(market);
    ConfigMessage config;
    config.feedsList.push_back(feed);
    return config;
}

ConnectResponseMessage answer(ConnectionResponse::Type code, ClientSessionID_t session) {
    ConnectResponseMessage m;
    m.connectionResponse = code;
    m.sessionID = session;
    // Only refusals carry a text, so the expected bytes depend on the response code.
    if (code != ConnectionResponse::SUCCESS) m.text = "Login refused.";
    return m;
}

ImHereMessage imHere(int32_t seqNo, int64_t timeApiClient) {
    ImHereMessage m;
    m.dpdSeqNo = seqNo;
    m.timeApiClient = timeApiClient;
    // The server's clock reads NOW, so an echoed ping carries NOW as the server time.
    m.timeApiServer = NOW;
    return m;
}

// ---- framing helpers, no server ----

TEST(TestServerFrames, FrameIsLittleEndianHeaderThenBody) {
    ClientConnectMessage m;
    m.user = "u";
    m.password = "p";
    // The support library's frameOf must give exactly the bytes of this file's own framing.
    EXPECT_EQ(hex(test_support::frameOf(m, NOW)), hex(frame(m)));
    EXPECT_EQ(hex(header(10, 0xFA10, NOW)), "0a 00 10 fa 08 07 06 05 04 03 02 01");

    const struct {
        uint16_t length, id;
        int64_t nsecs;
    } rows[] = {{10, 0, 0}, {32768, 0xFA10, -1}, {0xFFFF, 0xFFFF, INT64_MIN}, {9, 0xA014, NOW}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const std::string h = header(row.length, row.id, row.nsecs);
        EXPECT_EQ(test_support::headerBytes({row.length, row.id, row.nsecs}), h);
        const test_support::FrameHeader parsed = test_support::parseHeader(h.data());
        EXPECT_EQ(parsed.length, row.length);
        EXPECT_EQ(parsed.id, row.id);
        EXPECT_EQ(parsed.nsecs, row.nsecs);
    }
}

TEST(TestServerFrames, BodyLargerThanAFrameCarriesIsRefused) {
    // The body grows by one byte per user byte once the length prefix has its final size.
    ClientConnectMessage m;
    m.user.assign(20000, 'u');
    // The overhead is everything in the body except the user bytes. Subtracting it from
    // MAX_BODY_SIZE gives the user length that fills a body exactly.
    const size_t overhead = body(m).size() - m.user.size();
    m.user.assign(test_support::MAX_BODY_SIZE - overhead, 'u');
    EXPECT_EQ(test_support::encodeBody(m).size(), test_support::MAX_BODY_SIZE);
    m.user += 'u';
    // One byte over the maximum makes encodeBody throw EncodeError rather than return an oversized
    // body.
    EXPECT_THROW(test_support::encodeBody(m), Tarvik::EncodeError);
}

TEST(TestServerFrames, HelpersGiveARefusingPortAndPipesHostText) {
    // Connecting to the refusing port must fail with ECONNREFUSED, and its port must not be zero.
    test_support::RefusingPort refusing;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(refusing.port()));
    EXPECT_NE(refusing.port(), 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(fd);

    test_support::SocketPairs pairs;
    const int r = pairs.clientRead();
    const int w = pairs.clientWrite();
    EXPECT_NE(r, w);
    // handOverClientEnds names the client's read and write descriptors after "pipes:", separated
    // by a comma.
    EXPECT_EQ(pairs.handOverClientEnds(), "pipes:" + std::to_string(r) + "," + std::to_string(w));
    // Handed over: closing them is now the receiver's business.
    ::close(r);
    ::close(w);
}

// ---- the server ----

TEST(TestServerThreads, AcceptedLoginSendsConfigsLastSequenceIdsThenSuccess) {
    TestServer server(FIXED_CLOCK);
    Behaviour accept;
    // An accepting behaviour sends its configs and last sequence ids before the success answer.
    accept.configs.push_back(oneFeedConfig());
    accept.lastSequenceIDs = {lastSequenceID(3, 17), lastSequenceID(4, 0)};
    server.queue(accept);

    RawClient client(server.port());
    client.logIn();
    // The expected order is every config, then each last sequence id in list order, then success
    // with session 1.
    const std::string expected = frame(oneFeedConfig()) + frame(lastSequenceID(3, 17)) +
                                 frame(lastSequenceID(4, 0)) +
                                 frame(answer(ConnectionResponse::SUCCESS, 1));
    EXPECT_EQ(hex(client.read(expected.size())), hex(expected));
    // Answers are sent before the frame that asked for them is recorded. Once both login frames
    // are recorded, any further answer would already be on the wire, so pending() being false
    // proves there is none.
    ASSERT_TRUE(server.waitForFrames(2));
    EXPECT_FALSE(client.pending());

    const test_support::ConnectionRecord r = server.record().at(0);
    EXPECT_EQ(r.sessionID, 1);
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(r.frames.size(), 2u);
    VersionMessage version;
    version.program = "ZURAV";
    ClientConnectMessage connect;
    connect.user = "trader";
    connect.password = "secret";
    const ReceivedFrame& v = r.frames[0];
    // The length field is the body size plus 10, and nsecs is the RawClient::send default of 42.
    EXPECT_EQ(v.header.length, body(version).size() + 10);
    EXPECT_EQ(v.header.id, VersionMessage::ID);
    EXPECT_EQ(v.header.nsecs, 42);
    EXPECT_EQ(v.body, body(version));
    ASSERT_NE(v.as<VersionMessage>(), nullptr);
    EXPECT_EQ(*v.as<VersionMessage>(), version);
    ASSERT_NE(r.frames[1].as<ClientConnectMessage>(), nullptr);
    EXPECT_EQ(*r.frames[1].as<ClientConnectMessage>(), connect);
    // as<T> returns null when the frame holds a message of another type.
    EXPECT_EQ(r.frames[1].as<VersionMessage>(), nullptr);
    // bytesSent counts exactly the four answer frames.
    EXPECT_EQ(r.bytesSent, expected.size());
}

TEST(TestServerThreads, ConnectionsTakeQueuedBehavioursInTurnThenTheDefault) {
    TestServer server(FIXED_CLOCK);
    const ConnectionResponse::Type refusals[] = {
        ConnectionResponse::FAILED_INVALID_USER,
        ConnectionResponse::FAILED_INVALID_PASSWORD,
        ConnectionResponse::FAILED_USER_ALREADY_CONNECTED,
        ConnectionResponse::FAILED_OTHER,
        ConnectionResponse::FAILED_INCOMPATIBLE_PROTOCOL,
        ConnectionResponse::FAILED_USER_LOCKED,
        ConnectionResponse::FAILED_SYSTEM_LOCKED,
    };
    // All seven refusals are queued before any connection, and each connection takes the next one
    // in order.
    for (ConnectionResponse::Type code : refusals) server.queue(Behaviour::refuse(code));
    for (ConnectionResponse::Type code : refusals) {
        SCOPED_TRACE(static_cast<int>(code));
        RawClient client(server.port());
        client.logIn();
        // Refused logins carry session 0.
        const std::string expected = frame(answer(code, 0));
        EXPECT_EQ(hex(client.read(expected.size())), hex(expected));
    }
    // The queue is empty: the default accepts, each login with a session id of its own.
    for (ClientSessionID_t session : {1, 2}) {
        SCOPED_TRACE(session);
        RawClient client(server.port());
        client.logIn();
        const std::string expected = frame(answer(ConnectionResponse::SUCCESS, session));
        EXPECT_EQ(hex(client.read(expected.size())), hex(expected));
    }
    // Nine connections in all: seven refused and two accepted.
    ASSERT_TRUE(server.waitForConnections(9));
    const TestServer::Record record = server.record();
    // Session ids count only accepted logins: after seven refusals, the first accept gets 1.
    EXPECT_EQ(record[6].sessionID, 0);
    EXPECT_EQ(record[7].sessionID, 1);
    EXPECT_EQ(record[8].sessionID, 2);
}

TEST(TestServerThreads, SilentConnectionAnswersNothingUntilUpdated) {
    TestServer server(FIXED_CLOCK);
    server.queue(Behaviour::silent());
    RawClient client(server.port());
    client.logIn();
    client.ping(1, 100);
    // Answers are written before the frame that asked for them enters the record.
    ASSERT_TRUE(server.waitForFrames(3));
    EXPECT_FALSE(client.pending());
    // A silent connection accepts no login, so its record keeps session 0.
    EXPECT_EQ(server.record()[0].sessionID, 0);

    // update changes the behaviour of the live connection, so the next ping is answered.
    server.update([](Behaviour& b) { b.answerPings = true; });
    client.ping(2, 200);
    const std::string expected = frame(imHere(2, 200));
    EXPECT_EQ(hex(client.read(expected.size())), hex(expected));
}

TEST(TestServerThreads, CloseAtOnceEndsTheStreamAndRecordsWhatFollows) {
    TestServer server(FIXED_CLOCK);
    server.queue(Behaviour::closeAtOnce());
    RawClient client(server.port());
    // With closeAtOnce the client sees end of stream before it sends anything.
    EXPECT_TRUE(client.atEnd());
    client.logIn();
    ASSERT_TRUE(server.waitForFrames(2));
    // Only the server's sending side is closed: it still reads and records frames. The connection
    // is not marked closed while the client's writing end stays open.
    EXPECT_FALSE(server.record()[0].closed);
    // Sending on the closed side throws.
    EXPECT_THROW(server.send(imHere(1, 1)), std::runtime_error);

    client.shutWrite();
    // The record shows closed only after the client shuts its sending side.
    ASSERT_TRUE(server.waitFor([](const TestServer::Record& r) { return r[0].closed; }));
}

TEST(TestServerThreads, MalformedAnswersCarryTheExactBadFrame) {
    const std::string imHereBody = body(imHere(1, NOW));
    const struct {
        Malformed kind;
        std::string bytes;
    } rows[] = {
        {Malformed::LENGTH_9, unhex("09 00 14 a0 08 07 06 05 04 03 02 01")},
        {Malformed::LENGTH_32769, unhex("01 80 14 a0 08 07 06 05 04 03 02 01")},
        {Malformed::UNKNOWN_ID, unhex("0b 00 77 77 08 07 06 05 04 03 02 01 00")},
        {Malformed::EMPTY_BODY, unhex("0a 00 14 a0 08 07 06 05 04 03 02 01")},
        {Malformed::TRUNCATED_BODY,
         header(static_cast<uint16_t>(imHereBody.size() + 9), ImHereMessage::ID, NOW) +
             imHereBody.substr(0, imHereBody.size() - 1)},
        {Malformed::TRAILING_BYTES,
         header(static_cast<uint16_t>(imHereBody.size() + 11), ImHereMessage::ID, NOW) +
             imHereBody + std::string(1, '\0')},
    };
    // The factory must not know UNKNOWN_MESSAGE_ID; otherwise the UNKNOWN_ID row's frame would
    // decode.
    EXPECT_FALSE(MsgFactory::createMessage(test_support::UNKNOWN_MESSAGE_ID));
    TestServer server(FIXED_CLOCK);
    for (const auto& row : rows) {
        Behaviour b = Behaviour::malformedAnswer(row.kind);
        b.lastSequenceIDs.push_back(lastSequenceID(3, 5));
        // The login answers go out in one write, with the bad frame placed between the last
        // sequence id and the success answer.
        b.loginInOneWrite = true;
        server.queue(b);
    }
    ClientSessionID_t session = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(test_support::toString(row.kind));
        // The support library's malformedFrame must give exactly this row's bytes at time NOW.
        EXPECT_EQ(hex(test_support::malformedFrame(row.kind, NOW)), hex(row.bytes));
        RawClient client(server.port());
        client.logIn();
        // Every queued behaviour accepts, so the six connections get sessions 1 to 6 in turn.
        const std::string expected = frame(lastSequenceID(3, 5)) + row.bytes +
                                     frame(answer(ConnectionResponse::SUCCESS, ++session));
        EXPECT_EQ(hex(client.read(expected.size())), hex(expected));
    }
}

TEST(TestServerThreads, PingsAreEchoedWithTheServerTimeUnlessDropped) {
    const struct {
        const char* name;
        bool answerPings;
        // dropPingAnswer counts answers from 1, so 2 drops the answer to ping 8. Zero drops none.
        int dropPingAnswer;
        std::vector<int32_t> answered;
    } rows[] = {
        {"all answered", true, 0, {7, 8, 9}},
        {"second answer dropped", true, 2, {7, 9}},
        {"not answered", false, 0, {}},
    };
    TestServer server(FIXED_CLOCK);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Behaviour b;
        b.answerPings = row.answerPings;
        b.dropPingAnswer = row.dropPingAnswer;
        server.queue(b);
        RawClient client(server.port());
        for (int32_t seq : {7, 8, 9}) client.ping(seq, 1000 * seq);
        // Once all three pings are recorded, every answer has already been sent.
        EXPECT_TRUE(server.waitForMessages(RuThereMessage::ID, 3));
        std::string expected;
        for (int32_t seq : row.answered) expected += frame(imHere(seq, 1000 * seq));
        EXPECT_EQ(hex(client.read(expected.size())), hex(expected));
        // Nothing follows the expected answers.
        EXPECT_FALSE(client.pending());
    }
}

TEST(TestServerThreads, SplitFrameWaitsForTheClientsNextFrame) {
    TestServer server(FIXED_CLOCK);
    RawClient client(server.port());
    ASSERT_TRUE(server.waitForConnections(1));
    const ConnectResponseMessage m = answer(ConnectionResponse::SUCCESS, 77);
    // Only the first 5 bytes are written; the server holds the rest of the frame.
    server.sendSplit(m, 5);
    const std::string first = client.read(5);
    // The held bytes are not sent, so nothing is pending.
    EXPECT_FALSE(client.pending());
    // The client's next frame releases the held rest, which arrives ahead of the ping's own
    // answer.
    client.ping(1, 10);
    // The rest of the frame, then the answer to the ping that let it go.
    const std::string rest = client.read(frame(m).size() - 5);
    EXPECT_EQ(hex(first + rest), hex(frame(m)));
    const std::string pong = frame(imHere(1, 10));
    EXPECT_EQ(hex(client.read(pong.size())), hex(pong));
    // A split point at the full frame size would hold nothing back, so sendSplit refuses it.
    EXPECT_THROW(server.sendSplit(m, frame(m).size()), std::invalid_argument);
}

TEST(TestServerThreads, SeveralFramesInOneWriteArriveAsSentOneByOne) {
    TestServer server(FIXED_CLOCK);
    RawClient client(server.port());
    ASSERT_TRUE(server.waitForConnections(1));
    const OrderReceivedMessage a;
    const ConnectResponseMessage b = answer(ConnectionResponse::SUCCESS, 9);
    // server.frame gives the same bytes as frame(). Two frames in one write read back the same as
    // separate sends.
    server.sendRaw(server.frame(a) + server.frame(b));
    server.send(a);
    const std::string expected = frame(a) + frame(b) + frame(a);
    EXPECT_EQ(hex(client.read(expected.size())), hex(expected));
    EXPECT_EQ(server.record()[0].bytesSent, expected.size());
}

TEST(TestServerThreads, RecordKeepsClientFramesInOrderWhateverTheWrites) {
    TestServer server(FIXED_CLOCK);
    RawClient client(server.port());
    VersionMessage version;
    version.program = "split";
    const std::string v = frame(version, 5);
    RuThereMessage ping;
    ping.dpdSeqNo = 3;
    // A ping and the first bytes of the version frame in one write: the ping is recorded and
    // the partial frame waits for the rest.
    client.send(frame(ping, 6) + v.substr(0, 7));
    ASSERT_TRUE(server.waitForFrames(1));
    // This write completes the version, then adds: an unknown-id frame with a one-byte body, an
    // ImHere header of length 10 with no body, a header of length 9, and a ping frame that must
    // never be recorded.
    client.send(v.substr(7) + header(11, test_support::UNKNOWN_MESSAGE_ID, 7) +
                std::string(1, 'x') + header(10, ImHereMessage::ID, 8) +
                header(9, RuThereMessage::ID, 9) + frame(ping));
    // The wait is on the error because the bad length is the last thing the server can process.
    ASSERT_TRUE(server.waitFor([](const TestServer::Record& r) { return !r[0].errors.empty(); }));

    const test_support::ConnectionRecord r = server.record()[0];
    ASSERT_EQ(r.frames.size(), 4u);
    // Frames are recorded in arrival order, whatever the writes: the ping first, then the version.
    ASSERT_TRUE(r.frames[0].as<RuThereMessage>() && r.frames[1].as<VersionMessage>());
    EXPECT_EQ(*r.frames[0].as<RuThereMessage>(), ping);
    EXPECT_EQ(r.frames[0].header.nsecs, 6);
    EXPECT_EQ(*r.frames[1].as<VersionMessage>(), version);
    EXPECT_EQ(r.frames[1].header.nsecs, 5);
    // Frames that do not decode are kept with their header and body.
    EXPECT_FALSE(r.frames[2].decoded());
    EXPECT_EQ(r.frames[2].header.id, test_support::UNKNOWN_MESSAGE_ID);
    EXPECT_EQ(r.frames[2].body, "x");
    // A header of length 10 gives an empty body, which does not decode as an ImHere but is still
    // kept.
    EXPECT_FALSE(r.frames[3].decoded());
    EXPECT_EQ(r.frames[3].header.length, 10);
    EXPECT_EQ(r.frames[3].body, "");
    // Nothing after a bad length is framed.
    EXPECT_EQ(r.errors, std::vector<std::string>{"frame length 9 outside 10..32768; input no "
                                                 "longer framed"});
    // Only the first ping is counted. Looking up a RuThere at index 1 finds none, because the
    // trailing ping was never framed.
    EXPECT_EQ(r.count(RuThereMessage::ID), 1u);
    EXPECT_EQ(r.find(RuThereMessage::ID, 1), nullptr);
}

TEST(TestServerThreads, WaitsGiveUpAtTheirDeadline) {
    TestServer server(FIXED_CLOCK);
    // 20 milliseconds, so the waits that must fail end quickly instead of at the backstop.
    const TestServer::Timeout brief(20);
    // No client has connected yet.
    EXPECT_FALSE(server.waitForConnections(1, brief));
    EXPECT_FALSE(server.waitForFrames(1, brief));
    RawClient client(server.port());
    EXPECT_TRUE(server.waitForConnections(1));
    // The client is connected but has sent nothing.
    EXPECT_FALSE(server.waitForMessages(RuThereMessage::ID, 1, brief));
    client.ping(1, 1);
    EXPECT_TRUE(server.waitForMessages(RuThereMessage::ID));
    // Only one ping was ever sent.
    EXPECT_FALSE(server.waitForMessages(RuThereMessage::ID, 2, brief));
}

TEST(TestServerThreads, StoppedReadingLeavesTheClientsOutputUnread) {
    TestServer server(FIXED_CLOCK);
    Behaviour deaf;
    // With read false the server leaves the socket unread, so the client's sends pile up in kernel
    // buffers.
    deaf.read = false;
    server.queue(deaf);
    RawClient client(server.port());
    ASSERT_TRUE(server.waitForConnections(1));
    ClientConnectMessage big;
    big.user.assign(30000, 'u');
    const std::string f = frame(big);
    // Fill every buffer between the two sides; the last frame may go only in part. A server
    // that reads would take far more than the kernel buffers hold.
    size_t whole = 0;
    std::string rest;
    // The loop sends non-blocking until a send is partial or would block. The 256 MiB cap makes a
    // server that does read fail the test instead of looping without end.
    while (rest.empty() && whole * f.size() < (size_t{256} << 20)) {
        const ssize_t n = ::send(client.writeFd(), f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(f.size())) {
            ++whole;
            continue;
        }
        ASSERT_TRUE(n > 0 || errno == EAGAIN || errno == EWOULDBLOCK);
        // When n is not positive, none of this frame went and rest is the whole frame; otherwise
        // rest is the unsent tail. Either way, sending rest later completes whole + 1 frames.
        rest = f.substr(n > 0 ? static_cast<size_t>(n) : 0);
    }
    ASSERT_FALSE(rest.empty()) << "the client's output never filled";
    ASSERT_GT(whole, 0u);
    // Nothing was read, so nothing was recorded.
    EXPECT_TRUE(server.record()[0].frames.empty());

    server.update([](Behaviour& b) { b.read = true; });
    client.send(rest);
    // Once reading resumes, the buffered bytes drain and rest completes the last frame.
    ASSERT_TRUE(server.waitForFrames(whole + 1));
    const test_support::ConnectionRecord r = server.record()[0];
    EXPECT_EQ(r.frames.size(), whole + 1);
    for (const ReceivedFrame& f : r.frames) ASSERT_TRUE(f.as<ClientConnectMessage>());
    EXPECT_EQ(*r.frames.back().as<ClientConnectMessage>(), big);
}

TEST(TestServerThreads, RespondersAnswerRequestsOfTheirType) {
    TestServer server(FIXED_CLOCK);
    server.respond<SubmitOrderMessage>([](const SubmitOrderMessage& order, Reply& reply) {
        OrderReceivedMessage received;
        received.contents.orderID = order.contents.orderID;
        received.contents.clOrdID = order.contents.clOrdID;
        // Session 1 gives a sequence id of 100, as the expected message states.
        received.contents.sequenceID = reply.sessionID() * 100;
        reply.send(received);
    });
    // A responder found by id whose exception does not stop the connection: it is recorded as an
    // error and the login still succeeds.
    server.respond(VersionMessage::ID, [](const ReceivedFrame&, Reply&) {
        throw std::runtime_error("no version expected");
    });
    RawClient client(server.port());
    client.logIn();
    const std::string success = frame(answer(ConnectionResponse::SUCCESS, 1));
    ASSERT_EQ(hex(client.read(success.size())), hex(success));

    SubmitOrderMessage order;
    order.contents.orderID = (int64_t{1} << 40) | 1;
    order.contents.clOrdID = "A1";
    client.send(order);
    OrderReceivedMessage expected;
    expected.contents.orderID = order.contents.orderID;
    expected.contents.clOrdID = "A1";
    expected.contents.sequenceID = 100;
    EXPECT_EQ(hex(client.read(frame(expected).size())), hex(frame(expected)));

    // With answerRequests off, the second order gets no reply and adds no error; the version
    // responder's error stays the only one.
    server.update([](Behaviour& b) { b.answerRequests = false; });
    client.send(order);
    ASSERT_TRUE(server.waitForMessages(SubmitOrderMessage::ID, 2));
    EXPECT_FALSE(client.pending());
    EXPECT_EQ(server.record()[0].errors,
              std::vector<std::string>{"responder for 0x0000: no version expected"});
}

TEST(TestServerThreads, ResponderCannotCommandTheServer) {
    TestServer server(FIXED_CLOCK);
    // closeListener is called from inside a responder, which runs on the server thread.
    server.respond(SubmitOrderMessage::ID,
                   [&server](const ReceivedFrame&, Reply&) { server.closeListener(); });
    RawClient client(server.port());
    client.send(SubmitOrderMessage());
    ASSERT_TRUE(server.waitForFrames(1));
    const std::vector<std::string> errors = server.record()[0].errors;
    ASSERT_EQ(errors.size(), 1u);
    // The call is refused, and the refusal is recorded as the connection's one error, naming the
    // server thread.
    EXPECT_NE(errors[0].find("from the server thread"), std::string::npos);
}

TEST(TestServerThreads, ClosingEndsTheStreamAndTheListener) {
    TestServer server(FIXED_CLOCK);
    // Before any connection, send has nowhere to write and throws.
    EXPECT_THROW(server.send(imHere(1, 1)), std::runtime_error);
    {
        RawClient client(server.port());
        ASSERT_TRUE(server.waitForConnections(1));
        server.send(imHere(1, 1));
        // Bytes sent before closeConnection still reach the client ahead of the end of stream.
        server.closeConnection();
        const std::string expected = frame(imHere(1, 1));
        EXPECT_EQ(hex(client.read(expected.size())), hex(expected));
        EXPECT_TRUE(client.atEnd());
        // Writing after the close throws.
        EXPECT_THROW(server.sendRaw("x"), std::runtime_error);
        // The half-closed connection is still read until the client closes it.
        client.ping(5, 5);
        ASSERT_TRUE(server.waitForFrames(1));
    }
    // The client's destructor closes its socket at the end of the block, and only then does the
    // record show the connection closed.
    ASSERT_TRUE(server.waitFor([](const TestServer::Record& r) { return r[0].closed; }));

    server.closeListener();
    // With the listener closed, the connect fails and RawClient's constructor throws.
    EXPECT_THROW(RawClient client(server.port()), std::runtime_error);
}

TEST(TestServerThreads, AdoptedSocketPairsServeTheNextBehaviour) {
    TestServer server(FIXED_CLOCK);
    test_support::SocketPairs pairs;
    Behaviour b;
    b.lastSequenceIDs.push_back(lastSequenceID(8, 80));
    server.queue(b);
    const std::pair<int, int> ends = pairs.takeServerEnds();
    // adopt makes the pair's server ends the next connection, which takes the next queued
    // behaviour.
    server.adopt(ends.first, ends.second);
    RawClient client(pairs.clientRead(), pairs.clientWrite());
    client.logIn();
    client.ping(1, 2);
    const std::string expected = frame(lastSequenceID(8, 80)) +
                                 frame(answer(ConnectionResponse::SUCCESS, 1)) +
                                 frame(imHere(1, 2));
    EXPECT_EQ(hex(client.read(expected.size())), hex(expected));

    server.closeConnection();
    EXPECT_TRUE(client.atEnd());
    client.shutWrite();
    ASSERT_TRUE(server.waitFor([](const TestServer::Record& r) { return r[0].closed; }));
    // The three recorded frames are the version, the connect and the ping.
    EXPECT_EQ(server.record()[0].frames.size(), 3u);
}

// ---- the demonstration server's behaviour ----

// The next frame the client reads, decoded; null unless it is a message of type id.
ShpOXMessage nextMessage(const RawClient& client, MsgType_t id) {
    // Reads the fixed-size header, then a body of the length field minus FRAME_LENGTH_OVERHEAD. On
    // an id mismatch the EXPECT has already reported the failure and null is returned.
    const test_support::FrameHeader h =
        test_support::parseHeader(client.read(test_support::FRAME_HEADER_SIZE).data());
    const std::string b = client.read(h.length - test_support::FRAME_LENGTH_OVERHEAD);
    EXPECT_EQ(h.id, id);
    return h.id == id ? OXMessage::decodeMessage(h.id, b.data(), b.size()) : ShpOXMessage();
}

// A DemoExchange on a TestServer, and the lines it says.
struct DemoServer {
    DemoServer()
        : exchange(test_support::DemoExchange::markets("EUR/USD,USD/JPY"), "DEMO", "EXCH",
                   [this](const std::string& line) {
                       std::lock_guard<std::mutex> lock(mutex);
                       lines.push_back(line);
                   }) {
        // serve installs the exchange's handling on the server, so every connection to it talks to
        // the demonstration.
        exchange.serve(server);
    }
    std::vector<std::string> said() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    test_support::DemoExchange exchange;
    // Members are destroyed in reverse order, so the server goes before the exchange.
    TestServer server;  // after the exchange, which must outlive it
};

// Logs in; the feed's last sequence id as the login states it.
SequenceID_t logInToDemo(const RawClient& client) {
    client.logIn();
    EXPECT_TRUE(nextMessage(client, ConfigMessage::ID));
    const ShpOXMessage last = nextMessage(client, LastSequenceIDMessage::ID);
    EXPECT_TRUE(nextMessage(client, ConnectResponseMessage::ID));
    // -100 is a value no caller expects, so a missing LastSequenceID also fails the caller's
    // comparison.
    if (!last) return -100;
    EXPECT_EQ(static_cast<const LastSequenceIDMessage&>(*last).feedID, 1);
    // The demonstration's login states feed 1.
    return static_cast<const LastSequenceIDMessage&>(*last).sequenceID;
}

SubmitOrderMessage demoOrder(OrderID_t orderID, const char* clOrdID, const OXFloat& amount) {
    // Every demonstration order is a GTC limit bid on feed 1, market 1, at a fixed price; only the
    // ids and the amount vary.
    SubmitOrderMessage order;
    order.contents.orderID = orderID;
    order.contents.clOrdID = clOrdID;
    order.contents.feedID = 1;
    order.contents.marketID = 1;
    order.contents.side = Side::BID;
    order.contents.amount = amount;
    order.contents.price = OXFloat("1.08485");
    order.contents.ordType = OrderType::LIMIT;
    order.contents.timeInForce = TimeInForce::GTC;
    return order;
}

TEST(DemoExchangeThreads, OrderWithoutAnAmountIsRejectedAndNeverLive) {
    DemoServer demo;
    RawClient client(demo.server.port());
    EXPECT_EQ(logInToDemo(client), 0);
    const struct {
        const char* clOrdID;
        OXFloat amount;
        const char* printed;
    } rows[] = {{"A1", OXFloat("1,000,000"), "N/A"},
                {"A2", OXFloat::NDA, "NDA"},
                {"A3", OXFloat::NMA, "NMA"}};
    OrderID_t orderID = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.clOrdID);
        client.send(demoOrder(++orderID, row.clOrdID, row.amount));
        const ShpOXMessage m = nextMessage(client, OrderRejectedMessage::ID);
        EXPECT_TRUE(m);
        if (!m) continue;
        const OrderRejected& r = static_cast<const OrderRejectedMessage&>(*m).contents;
        EXPECT_EQ(r.reason, RejectReason::INCORRECT_QUANTITY);
        EXPECT_EQ(r.orderID, orderID);
        EXPECT_EQ(r.clOrdID, row.clOrdID);
        EXPECT_EQ(r.feedID, 1);
        EXPECT_EQ(r.marketID, 1);
        // The exchange's last two lines must be the submit and its rejection.
        const std::vector<std::string> said = demo.said();
        const std::string submit = std::string("< submit ") + row.clOrdID + ": BID " + row.printed +
                                   " EUR/USD at 1.08485, order id " + std::to_string(orderID);
        const std::string rejected = std::string("> rejected ") + row.clOrdID + ": no amount";
        EXPECT_GE(said.size(), 2u);
        if (said.size() < 2) continue;
        EXPECT_EQ(said[said.size() - 2], submit);
        EXPECT_EQ(said.back(), rejected);
    }
    // Rejected, the order never rested: its cancel is refused; an order with an amount rests.
    CancelOrderMessage cancel;
    // orderID is now the last rejected order's id, 103.
    cancel.contents.orderID = orderID;
    cancel.contents.cxlID = "C1";
    client.send(cancel);
    // The rejected order never rested, so its cancel is refused.
    EXPECT_TRUE(nextMessage(client, OrderCancelRejectedMessage::ID));
    // The same kind of order with an amount is received and then submitted.
    client.send(demoOrder(++orderID, "A4", OXFloat("1000000")));
    EXPECT_TRUE(nextMessage(client, OrderReceivedMessage::ID));
    EXPECT_TRUE(nextMessage(client, OrderSubmittedMessage::ID));
}

TEST(DemoExchangeThreads, LoginStatesTheLastSequenceIdOfTheReportsSentSoFar) {
    DemoServer demo;
    RawClient first(demo.server.port());
    EXPECT_EQ(logInToDemo(first), 0);
    first.send(demoOrder(1, "B1", OXFloat("1000000")));
    const ShpOXMessage received = nextMessage(first, OrderReceivedMessage::ID);
    const ShpOXMessage submitted = nextMessage(first, OrderSubmittedMessage::ID);
    ASSERT_TRUE(received && submitted);
    // The received and submitted reports take sequence ids 1 and 2, in that order.
    EXPECT_EQ(static_cast<const OrderReceivedMessage&>(*received).contents.sequenceID, 1);
    EXPECT_EQ(static_cast<const OrderSubmittedMessage&>(*submitted).contents.sequenceID, 2);

    // A client that processed report 2 finds no gap at its next login.
    RawClient second(demo.server.port());
    // The second login states 2, the id of the last report sent so far.
    EXPECT_EQ(logInToDemo(second), 2);
}

}  // namespace
