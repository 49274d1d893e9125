// The library used without OXInit::initialize(): every call that cannot work says what is
// missing, naming OXInit::initialize(). A test of its own, since the process must never have
// started the library.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "api/APIResult.h"
#include "client/OXClient.h"

namespace {

using namespace ZURAV;

const char* const MISSING = "OXInit::initialize\\(\\) must be called first";

TEST(WithoutInitDeathTest, ConversionsAndConnectStopNamingTheMissingCall) {
    EXPECT_DEATH(APIResult::toString(APIResult::OK), MISSING);
    // connect() stops once a server takes the connection, as it frames the login. The kernel
    // completes the connection into the listening socket's backlog; nothing needs to accept it.
    EXPECT_DEATH(
        {
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            if (::bind(server, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
                ::listen(server, 1) != 0 ||
                ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
                std::_Exit(3);
            }
            OXClient client("user", "password", "127.0.0.1", ntohs(address.sin_port));
            client.connect();
        },
        MISSING);
}

TEST(WithoutInit, SetlogSaysWhatIsMissingAndReturnsCouldNotOpen) {
    char dir[] = "/tmp/zurav-without-init-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ::testing::internal::CaptureStderr();
    const APIResult::Type result = OXClient::setlog(dir, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::rmdir(dir);
    EXPECT_EQ(result, APIResult::COULD_NOT_OPEN);
    EXPECT_THAT(err, ::testing::ContainsRegex(MISSING));
}

}  // namespace
