// Where the browser view listens; see listen.h.
#include "sim/serve/listen.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace sim::serve {

namespace {

// Turns the text of a listen option into a host and a port, decides whether a host is loopback
// only, and builds the page's address. parse_listen splits the text and leaves the port to
// parse_port; is_loopback resolves the host and puts the addresses found through loopback_address.
// Hosts travel without brackets: parse_listen strips them from an IPv6 host and page_url puts them
// back.
int parse_port(const std::string& text, const std::string& whole, const std::string& option) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        throw ListenError(option + " " + whole + ": the port must be a number from 0 to 65535");
    // At most five digits get here, so stoi cannot overflow; "99999" converts and is refused by
    // the range check.
    const int port = std::stoi(text);
    if (port > 65535) throw ListenError(option + " " + whole + ": the port must be a number from 0 to 65535");
    return port;
}

bool loopback_address(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

}  // namespace

Listen parse_listen(const std::string& text, const std::string& option) {
    Listen l;
    if (text.empty()) throw ListenError(option + " needs [HOST:]PORT, for example 8080 or 127.0.0.1:0");
    std::string port;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw ListenError(option + " " + text + ": an IPv6 host is written [ADDRESS]:PORT");
        // For "[::1]:0" close is 4: the host is the 3 characters from 1, the port starts at 6.
        l.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        l.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // Split at its last colon, a bare "::1" leaves ":" as host and is refused here.
        if (l.host.find(':') != std::string::npos)
            throw ListenError(option + " " + text + ": an IPv6 host is written [ADDRESS]:PORT");
    } else {
        port = text;
    }
    if (l.host.empty()) throw ListenError(option + " " + text + ": the host before ':' is empty");
    l.port = parse_port(port, text, option);
    return l;
}

bool is_loopback(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
        if (!loopback_address(a->ai_addr)) return false;
    return true;
}

std::string page_url(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

}  // namespace sim::serve
