// The built target images, read as ELF files: the vector table word by word,
// the weak handler aliases, the memory layout with its stack reserve, the
// initial values of the globals, and the Varnel object's outside references.
// The test command builds the firmware first, so a missing image is a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ios>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/images/elf32.h"
#include "sim/checks/rules.h"

namespace rules = sim::checks::rules;

namespace {

// One past the last byte of the 64 KB of RAM (0x20000000 + 0x10000). The stack grows down from
// here, so the address itself is never a valid place for data.
constexpr uint32_t kStackEnd = 0x20010000u;
constexpr uint32_t kStackLimit = 0x2000FE00u;  // 512 bytes below the top of RAM
constexpr uint32_t kRamStart = 0x20000000u;

std::string firmware_path(const std::string& file) { return std::string(FIRMWARE_DIR) + "/" + file; }

// The File constructor throws when the image is missing or malformed, which googletest reports as
// a failure of the running test, not as a skip.
std::unique_ptr<elf32::File> load(const std::string& file) {
    return std::make_unique<elf32::File>(firmware_path(file));
}

// Names of the table's entries 2..56 in order; "" marks a reserved entry.
const std::array<const char*, 57> kEntryNames = {
    "__STACK_END", "Reset_Handler", "NMI_Handler", "HardFault_Handler", "MemManage_Handler",
    "BusFault_Handler", "UsageFault_Handler", "", "", "", "", "SVC_Handler", "DebugMon_Handler", "",
    "PendSV_Handler", "SysTick_Handler",
    // device interrupts 0..40
    "PSS_IRQHandler", "CS_IRQHandler", "PCM_IRQHandler", "WDT_A_IRQHandler", "FPU_IRQHandler",
    "FLCTL_IRQHandler", "COMP_E0_IRQHandler", "COMP_E1_IRQHandler", "TA0_0_IRQHandler", "TA0_N_IRQHandler",
    "TA1_0_IRQHandler", "TA1_N_IRQHandler", "TA2_0_IRQHandler", "TA2_N_IRQHandler", "TA3_0_IRQHandler",
    "TA3_N_IRQHandler", "EUSCIA0_IRQHandler", "EUSCIA1_IRQHandler", "EUSCIA2_IRQHandler",
    "EUSCIA3_IRQHandler", "EUSCIB0_IRQHandler", "EUSCIB1_IRQHandler", "EUSCIB2_IRQHandler",
    "EUSCIB3_IRQHandler", "ADC14_IRQHandler", "T32_INT1_IRQHandler", "T32_INT2_IRQHandler",
    "T32_INTC_IRQHandler", "AES256_IRQHandler", "RTC_C_IRQHandler", "DMA_ERR_IRQHandler",
    "DMA_INT3_IRQHandler", "DMA_INT2_IRQHandler", "DMA_INT1_IRQHandler", "DMA_INT0_IRQHandler",
    "PORT1_IRQHandler", "PORT2_IRQHandler", "PORT3_IRQHandler", "PORT4_IRQHandler", "PORT5_IRQHandler",
    "PORT6_IRQHandler"};

// The flag selects the expectation for table entry 51 and the binding of its symbol; the other
// entries are held to the same rules in both images.
struct ImageCase {
    const char* file;
    bool own_port1_handler;  // fxstrip defines PORT1_IRQHandler; quadchain none
};

// googletest finds this by argument lookup and prints the file name in messages instead of the
// struct's raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.file; }

class Image : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override { elf_ = load(GetParam().file); }

    // A fatal assertion needs a void function, so a missing symbol is recorded as a failure and
    // the test goes on with a value that no handler has.
    uint32_t address_of(const std::string& name) const {
        const auto s = elf_->symbol(name);
        if (!s) {
            ADD_FAILURE() << "no symbol " << name;
            return 0xFFFFFFFFu;
        }
        return s->value;
    }

    std::unique_ptr<elf32::File> elf_;
};

TEST_P(Image, VectorTableWordByWord) {
    ASSERT_EQ(elf_->machine(), 40) << "an ARM image";
    const uint32_t def = address_of("Default_Handler");
    const uint32_t port1 = address_of("PORT1_IRQHandler");
    // This is settled before the table is read: if the application's handler had collapsed into
    // the alias, the entry 51 check below could not tell the two apart.
    if (GetParam().own_port1_handler) {
        EXPECT_NE(port1, def) << "PORT1_IRQHandler must be the application's own";
    } else {
        EXPECT_EQ(port1, def) << "no application handler: PORT1_IRQHandler is the alias";
    }
    // The table lies at address 0 with four bytes per entry, so entry i is read at 4 * i.
    EXPECT_EQ(elf_->word(0), kStackEnd) << "entry 0: initial stack pointer";
    // Cortex-M needs bit 0 set in each handler address to mark Thumb code. The OR gives the same
    // result whether or not the symbol's value already carries that bit.
    EXPECT_EQ(elf_->word(4), address_of("Reset_Handler") | 1u) << "entry 1";
    EXPECT_NE(address_of("Reset_Handler"), def);
    // There are 16 system entries and 41 device interrupts, 57 in all. PORT1 is device interrupt
    // 35, hence entry 16 + 35 = 51.
    for (uint32_t i = 2; i < 57; ++i) {
        const uint32_t word = elf_->word(4 * i);
        const std::string name = kEntryNames[i];
        if (name.empty()) {
            EXPECT_EQ(word, 0u) << "reserved entry " << i;
        } else if (i == 51 && GetParam().own_port1_handler) {
            EXPECT_EQ(word, port1 | 1u) << "entry 51: PORT1_IRQHandler (Thumb)";
        } else {
            EXPECT_EQ(word, def | 1u) << "entry " << i << " (" << name << "): Default_Handler (Thumb)";
        }
    }
}

TEST_P(Image, HandlersAreWeakAliasesOfDefaultHandler) {
    const auto def = elf_->symbol("Default_Handler");
    ASSERT_TRUE(def);
    // Weak binding is what lets an application replace a handler just by defining a function of
    // the same name; two global definitions would fail to link.
    EXPECT_EQ(def->bind, elf32::STB_WEAK);
    const auto reset = elf_->symbol("Reset_Handler");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->bind, elf32::STB_WEAK);
    // Entries 0 and 1 are left out: the first is the stack symbol and the second, Reset_Handler,
    // has a body of its own.
    for (size_t i = 2; i < kEntryNames.size(); ++i) {
        const std::string name = kEntryNames[i];
        if (name.empty()) continue;
        const auto s = elf_->symbol(name);
        ASSERT_TRUE(s) << name;
        if (name == "PORT1_IRQHandler" && GetParam().own_port1_handler) {
            EXPECT_EQ(s->bind, elf32::STB_GLOBAL) << name;
        } else {
            EXPECT_EQ(s->bind, elf32::STB_WEAK) << name;
            // An equal value shows that the name is an alias of the one default routine and not a
            // separate weak copy.
            EXPECT_EQ(s->value, def->value) << name;
        }
    }
}

TEST_P(Image, LayoutLeavesTheTop512BytesOfRamToTheStack) {
    const auto vectors = elf_->symbol("interruptVectors");
    ASSERT_TRUE(vectors);
    EXPECT_EQ(vectors->value, 0u);
    // 57 words of 4 bytes make 228 bytes; a dropped or added entry would shift the interrupts
    // after it.
    EXPECT_EQ(vectors->size, 57u * 4u);
    EXPECT_EQ(address_of("__STACK_END"), kStackEnd);
    // The linker symbol carries the size as its value, so the address lookup returns 512 here and
    // not a location.
    EXPECT_EQ(address_of("__STACK_SIZE"), 512u);

    uint32_t ram_end = kRamStart;
    // Starts at the maximum so that any RAM section lowers it; an image with no RAM section fails
    // the comparison with kRamStart below.
    uint32_t data_start = 0xFFFFFFFFu;
    for (const auto& s : elf_->sections()) {
        // Sections without the ALLOC flag, such as symbol tables, take no target memory, and empty
        // ones have no extent, so neither may count towards the limits.
        if ((s.flags & elf32::SHF_ALLOC) == 0 || s.size == 0) continue;
        if (s.addr >= kRamStart) {
            EXPECT_LT(s.addr, kStackEnd) << s.name;
            ram_end = std::max(ram_end, s.addr + s.size);
            data_start = std::min(data_start, s.addr);
        } else {
            EXPECT_LE(s.addr + s.size, 256u * 1024u) << s.name << " inside the 256 KB of flash";
        }
    }
    EXPECT_EQ(data_start, kRamStart) << "globals start at the bottom of RAM";
    // ram_end is exclusive, so globals ending exactly at 0x2000FE00 still leave the full 512 bytes
    // free.
    EXPECT_LE(ram_end, kStackLimit) << "data and zero-filled globals reach into the stack";

    // No allocator and no heap boundary may be linked in: a heap would grow in the space between
    // the globals and the stack, which the size check above does not measure.
    for (const char* heap : {"malloc", "free", "_sbrk", "__heap_start", "__heap_end", "end", "_end"}) {
        EXPECT_FALSE(elf_->symbol(heap)) << "heap symbol " << heap;
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Image,
                         ::testing::Values(ImageCase{"fxstrip.elf", true}, ImageCase{"quadchain.elf", false}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // file name with its dot cannot be used here.
                             return std::string(info.param.own_port1_handler ? "fxstrip" : "quadchain");
                         });

// ---- Initial values held in the images ----------------------------------------

// A global's initial value as the image holds it, checked against `want`
// (`width` bytes per element, little-endian).
void expect_initial(const elf32::File& elf, const std::string& name, unsigned width,
                    const std::vector<uint32_t>& want) {
    // The fatal assertions leave only this helper; the calling test goes on to its next global.
    // The size must match exactly, so an array longer than `want` fails instead of having its tail
    // ignored.
    const auto s = elf.symbol(name);
    ASSERT_TRUE(s) << name;
    ASSERT_EQ(s->size, want.size() * width) << name;
    // The symbol's value is the run-time address in RAM, and the lookup uses that same address, so
    // the place in flash from which the data is loaded plays no part.
    const auto sec = elf.section_at(s->value);
    ASSERT_TRUE(sec) << name;
    ASSERT_EQ(sec->type, elf32::SHT_PROGBITS) << name << " must be initialised data";
    ASSERT_NE(sec->flags & elf32::SHF_WRITE, 0u) << name << " is a writable global";
    for (size_t i = 0; i < want.size(); ++i) {
        uint32_t v = 0;
        for (unsigned b = 0; b < width; ++b) {
            // The lowest address supplies the lowest byte: FF FF 00 00 with width 4 becomes 65535.
            v |= static_cast<uint32_t>(elf.byte(s->value + static_cast<uint32_t>(i * width + b))) << (8 * b);
        }
        ASSERT_EQ(v, want[i]) << name << "[" << i << "]";
    }
}

// A NOBITS section has no contents to compare, so the section type is itself the proof that the
// initial value is zero.
void expect_zero_filled(const elf32::File& elf, const std::string& name, uint32_t size) {
    const auto s = elf.symbol(name);
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->size, size) << name;
    const auto sec = elf.section_at(s->value);
    ASSERT_TRUE(sec) << name;
    EXPECT_EQ(sec->type, elf32::SHT_NOBITS) << name << " must be zero-filled";
}

std::vector<uint32_t> repeat(uint32_t v, size_t n) { return std::vector<uint32_t>(n, v); }

TEST(FxstripImage, GreyAndTheSettingsAreInitialisedDataAndTheSelectorIsZeroFilled) {
    const auto elf = load("fxstrip.elf");
    std::vector<uint32_t> grey;
    // Grey is compared as 256 four-byte elements against the rule's own values, so a single
    // altered entry is reported with its index.
    for (int k = 0; k < 256; ++k) grey.push_back(rules::grey(k));
    expect_initial(*elf, "Grey", 4, grey);
    expect_initial(*elf, "DC_data_1", 1, repeat(127, 48));
    expect_initial(*elf, "MC_data_1", 1, {3, 3, 3});
    expect_initial(*elf, "BC_data_1", 1, {1, 1, 1});
    expect_zero_filled(*elf, "key_flag", 1);
    expect_zero_filled(*elf, "GSdata", 48 * 4);
}

TEST(QuadchainImage, BuffersAndSettingsHoldTheirInitialValues) {
    const auto elf = load("quadchain.elf");
    for (int d = 1; d <= 4; ++d) {
        std::vector<uint32_t> gs = repeat(65535, 48);
        if (d <= 3) {
            // Drivers 1 to 3 light one colour each on their first LED: d = 2 gives 0, 65535, 0.
            // Driver 4 keeps all 48 channels at full scale.
            for (int k = 0; k < 3; ++k) gs[static_cast<size_t>(k)] = (k == d - 1) ? 65535 : 0;
        }
        const std::string n = std::to_string(d);
        expect_initial(*elf, "GSdata" + n, 4, gs);
        expect_initial(*elf, "DC_data_" + n, 1, repeat(127, 48));
        expect_initial(*elf, "MC_data_" + n, 1, {3, 3, 3});
        // Steps of 16 from 15 give 15, 31, 47 and 63, so a setting placed with the wrong driver
        // shows up.
        const uint32_t bc = 15 + 16 * static_cast<uint32_t>(d - 1);
        expect_initial(*elf, "BC_data_" + n, 1, {bc, bc, bc});
    }
}

// ---- The Varnel object ------------------------------------------------------------

TEST(VarnelObject, DefinesTheLinkAndReferencesOnlyTheTwoOutputLevelPinOperations) {
    const auto elf = load("Varnel.o");
    EXPECT_EQ(elf->type(), 1) << "a relocatable object";
    EXPECT_EQ(elf->machine(), 40) << "for ARM";
    std::set<std::string> undefined, defined;
    for (const auto& s : elf->symbols()) {
        // Unnamed and local symbols are skipped because they take no part in linking against other
        // objects.
        if (s.name.empty() || s.bind == elf32::STB_LOCAL) continue;
        (s.shndx == elf32::SHN_UNDEF ? undefined : defined).insert(s.name);
    }
    // Exact equality means that any further outside reference fails, including a library helper
    // such as memcpy that a compiler may insert by itself. The defined set is only checked for the
    // two senders, so other definitions are allowed.
    EXPECT_EQ(undefined, (std::set<std::string>{"GPIO_setOutputHighOnPin", "GPIO_setOutputLowOnPin"}));
    EXPECT_TRUE(defined.count("SendGSData"));
    EXPECT_TRUE(defined.count("SendControlData"));
}

}  // namespace
