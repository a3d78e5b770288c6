// The Varnel object of the firmware build, read with the target's nm: it
// defines the two four-driver senders with C linkage, and its only outside
// references are the two output-level pin operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

struct PipeClose {
    void operator()(FILE* f) const { pclose(f); }
};

// Symbol name -> nm type letter.
std::map<std::string, char> symbols(const std::string& nm, const std::string& object) {
    std::map<std::string, char> out;
    const std::string cmd = "'" + nm + "' '" + object + "' 2>&1";
    std::unique_ptr<FILE, PipeClose> p(popen(cmd.c_str(), "r"));
    if (!p) return out;
    char line[512];
    while (fgets(line, sizeof line, p.get()) != nullptr) {
        std::istringstream in(line);
        std::string a, b, c;
        in >> a >> b >> c;
        if (c.empty()) {
            if (a.size() == 1) out[b] = a[0];  // "U name"
        } else if (b.size() == 1) {
            out[c] = b[0];  // "address T name"
        }
    }
    return out;
}

TEST(VarnelObject, DefinesTheSendersAndNeedsOnlyTheTwoPinOperations) {
    const std::string nm = ARM_NM_PATH;
    const std::string object = std::string(FIRMWARE_DIR_PATH) + "/Varnel.o";
    ASSERT_FALSE(nm.empty() || nm.ends_with("NOTFOUND")) << "arm-none-eabi-nm not found";
    ASSERT_TRUE(std::filesystem::exists(object)) << object << " is missing: build the firmware preset";

    const auto syms = symbols(nm, object);
    ASSERT_FALSE(syms.empty()) << "nm listed nothing for " << object;
    for (const char* name : {"SendGSData", "SendControlData"}) {
        const auto it = syms.find(name);
        ASSERT_NE(it, syms.end()) << name << " is not defined under its unmangled name";
        EXPECT_EQ(it->second, 'T') << name << " must be a global code symbol";
    }
    std::set<std::string> undefined;
    for (const auto& [name, type] : syms) {
        if (type == 'U') undefined.insert(name);
    }
    EXPECT_EQ(undefined, (std::set<std::string>{"GPIO_setOutputHighOnPin", "GPIO_setOutputLowOnPin"}));
}

}  // namespace
