// Where the browser view listens: [HOST:]PORT as written on the command line,
// loopback or not, and the page's address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/serve/listen.h"

namespace {

using sim::serve::ListenError;
using sim::serve::parse_listen;

// A port alone means loopback. Port 0 is accepted, and the brackets around an IPv6 host are
// stripped from the result.
TEST(Listen, HostAndPort) {
    struct Case {
        std::string text, host;
        int port;
    };
    const std::vector<Case> cases = {
        {"8080", "127.0.0.1", 8080},       {"0", "127.0.0.1", 0},
        {"65535", "127.0.0.1", 65535},     {"localhost:0", "localhost", 0},
        {"127.0.0.2:80", "127.0.0.2", 80}, {"[::1]:8080", "::1", 8080},
        {"0.0.0.0:9000", "0.0.0.0", 9000},
    };
    for (const auto& c : cases) {
        const auto l = parse_listen(c.text);
        EXPECT_EQ(l.host, c.host) << c.text;
        EXPECT_EQ(l.port, c.port) << c.text;
    }
}

TEST(Listen, BadValuesAreOneLineErrors) {
    // 65536 is one above the highest port. An IPv6 host without brackets is refused, because its
    // own colons cannot be told from the one before the port.
    for (const std::string text : {"", "abc", "65536", "-1", "80x", ":8080", "host:", "[::1", "[::1]8080",
                                   "[::1]:", "::1:80", "123456"}) {
        try {
            parse_listen(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const ListenError& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.find('\n'), std::string::npos) << m;
            // The message must name the option, so that the user knows which argument to correct.
            EXPECT_NE(m.find("--serve"), std::string::npos) << m;
        }
    }
}

TEST(Listen, LoopbackHosts) {
    for (const std::string host : {"127.0.0.1", "127.255.0.9", "localhost", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(sim::serve::is_loopback(host)) << host;
    // The wildcard addresses accept connections on every interface, so they do not count as
    // loopback.
    for (const std::string host : {"0.0.0.0", "::", "192.0.2.1", "10.0.0.1", "128.0.0.1", "::ffff:10.0.0.1"})
        EXPECT_FALSE(sim::serve::is_loopback(host)) << host;
}

TEST(Listen, PageAddress) {
    EXPECT_EQ(sim::serve::page_url("127.0.0.1", 8080), "http://127.0.0.1:8080/");
    // An IPv6 host gets its brackets back, since a URL needs them to separate address and port.
    EXPECT_EQ(sim::serve::page_url("::1", 8080), "http://[::1]:8080/");
}

}  // namespace
