// Where the browser view listens: "[HOST:]PORT" from the command line, the
// page's address, and whether the host is one only this machine reaches.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sim::serve {

struct ListenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Listen {
    std::string host = "127.0.0.1";  // without brackets ("::1")
    int port = 0;                    // 0: any free port
};

// "8080", "0", "127.0.0.1:8080", "localhost:0", "[::1]:8080". Throws
// ListenError with one line for the user (naming `option`) on anything else.
Listen parse_listen(const std::string& text, const std::string& option = "--serve");

// True when every address the host stands for is a loopback address
// (127.0.0.0/8, ::1): "localhost", "127.0.0.1", "::1". A name that does not
// resolve counts as not loopback.
bool is_loopback(const std::string& host);

// "http://127.0.0.1:8080/", "http://[::1]:8080/".
std::string page_url(const std::string& host, int port);

}  // namespace sim::serve
