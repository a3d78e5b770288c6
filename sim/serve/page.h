// The browser view's page, built into the binary from sim/serve/web/.
#pragma once

#include <string_view>

namespace sim::serve {

struct PageFile {
    std::string_view path;  // "/", "/page.js", "/page.css", "/events.js"
    std::string_view content_type;
    std::string_view body;
};

// Every file of the page; nothing else is served as a file.
const PageFile* page_files(size_t& count);

}  // namespace sim::serve
