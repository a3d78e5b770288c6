// Bare Unicorn over a firmware run: counted blocks, interrupt entry and
// return, the cycle counter, nothing else.
#include "sim/bench/yardstick.h"

#include <unicorn/unicorn.h>

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "sim/core/rom_layout.h"

namespace sim::bench {

namespace {

constexpr uint32_t kRomBase = sim::core::rom_layout::kBase, kRomSize = sim::core::rom_layout::kSize;
constexpr uint32_t kDwtPage = 0xE0001000u, kCycleCounter = 0xE0001004u;
constexpr uint32_t kButtonException = 16u + 35u;  // vector-table index 51
// EXC_RETURN for a return to thread mode on the main stack with the basic frame, the eight words
// that enter_interrupt pushes.
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9u;
constexpr int kExceptionExit = 8;  // Unicorn's interrupt number for an exception return

// Plain memory where the board has peripherals, the cycle counter's page apart.
struct Range {
    uint32_t base, size;
};
// These ranges must leave out the DWT page, since Unicorn refuses overlapping maps: the third ends
// at 0xE0001000, where that page starts, and the fourth begins right after it at 0xE0002000.
constexpr Range kPlain[] = {
    {0x40004000u, 0x1000u},   // watchdog and ports
    {0x40010000u, 0x2000u},   // clock system, flash controller
    {0xE0000000u, 0x1000u},   // below the DWT
    {0xE0002000u, 0xFE000u},  // the rest of the private bus
};

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("yardstick: ") + what + ": " + uc_strerror(err));
}

// The hooks get this object's address as their user pointer, so it must not move once map() has
// run; the image is only pointed to and must outlive it.
struct Engine {
    uc_engine* uc = nullptr;
    const sim::core::Image* image = nullptr;
    struct Block {
        uint32_t size = 0;
        uint32_t count = 0;
    };
    std::vector<Block> blocks;  // by halfword address in flash
    uint64_t cycles = 0;
    uint64_t next_event = 0;  // stop before the first block at or past this cycle
    uint32_t resume = 0;      // where to go on after a stop
    bool exception_return = false;
    bool in_handler = false;
    std::array<uint32_t, 1024> dwt{};  // the DWT page's words as written

    ~Engine() {
        if (uc != nullptr) uc_close(uc);
    }

    // Instructions in the block at addr, decoded once and then taken from the table; a block that
    // turns up with another size at the same address is counted afresh.
    uint32_t count(uint32_t addr, uint32_t size) {
        if (addr / 2 >= blocks.size()) return 1;  // a ROM stub: one `bx lr`
        Block& b = blocks[addr / 2];
        if (b.size != size) {
            const auto& flash = image->flash();
            uint32_t n = 0;
            for (uint32_t a = addr; a < addr + size && a + 1 < flash.size(); ++n) {
                // Halfwords are little-endian, so a + 1 is the high byte. Prefixes 11101, 11110
                // and 11111 open a four-byte instruction: 0xF000 gives 0x1E and steps by 4, while
                // `bx lr`, 0x4770, gives 0x08 and steps by 2.
                const unsigned top5 = flash[a + 1] >> 3;  // top five bits of the halfword
                a += (top5 == 0x1D || top5 == 0x1E || top5 == 0x1F) ? 4 : 2;
            }
            // At least 1, so that the cycle count moves on with each block and the run reaches its
            // end.
            b = Block{size, n == 0 ? 1 : n};
        }
        return b.count;
    }

    static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
        auto& e = *static_cast<Engine*>(user);
        // The test comes before the block is counted. With next_event at 1000 and a
        // five-instruction block entered at 998, the count goes to 1003 and the following block is
        // the one held back; it is counted when the run resumes there.
        if (e.cycles >= e.next_event) {
            e.resume = static_cast<uint32_t>(address);
            uc_emu_stop(uc);
            return;
        }
        e.cycles += e.count(static_cast<uint32_t>(address), size);
    }
    static void on_interrupt(uc_engine* uc, uint32_t intno, void* user) {
        auto& e = *static_cast<Engine*>(user);
        e.exception_return = static_cast<int>(intno) == kExceptionExit;
        uc_emu_stop(uc);
    }
    // on_block adds a whole block before it runs, so a read in mid-block already sees the block's
    // last instruction counted. The value wraps at 32 bits like the real counter.
    static uint64_t dwt_read(uc_engine* /*uc*/, uint64_t offset, unsigned /*size*/, void* user) {
        auto& e = *static_cast<Engine*>(user);
        if (kDwtPage + offset == kCycleCounter) return static_cast<uint32_t>(e.cycles);
        return e.dwt[offset / 4];
    }
    static void dwt_write(uc_engine* /*uc*/, uint64_t offset, unsigned /*size*/, uint64_t value, void* user) {
        static_cast<Engine*>(user)->dwt[offset / 4] = static_cast<uint32_t>(value);
    }

    void map(const sim::core::Image& img) {
        image = &img;
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "open");
        // The model has to be chosen before any call that touches memory or registers, as those
        // initialise the engine.
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "cpu model");
        check(uc_mem_map(uc, sim::core::kFlashBase, sim::core::kFlashSize, UC_PROT_READ | UC_PROT_EXEC),
              "map flash");
        check(uc_mem_write(uc, sim::core::kFlashBase, img.flash().data(), img.flash().size()), "load flash");
        blocks.resize(sim::core::kFlashSize / 2);
        check(uc_mem_map(uc, sim::core::kRamBase, sim::core::kRamSize, UC_PROT_ALL), "map RAM");
        for (const sim::core::Chunk& c : img.chunks()) {
            if (c.addr >= sim::core::kRamBase)
                check(uc_mem_write(uc, c.addr, c.bytes.data(), c.bytes.size()), "load RAM");
        }
        const std::vector<uint8_t> rom = sim::core::rom_layout::content();
        check(uc_mem_map(uc, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC), "map ROM");
        check(uc_mem_write(uc, kRomBase, rom.data(), rom.size()), "load ROM");
        for (const Range& r : kPlain)
            check(uc_mem_map(uc, r.base, r.size, UC_PROT_READ | UC_PROT_WRITE), "map peripherals");
        check(uc_mmio_map(uc, kDwtPage, 0x1000, &dwt_read, this, &dwt_write, this), "map DWT");
        uc_hook h1 = 0, h2 = 0;
        // A begin of 1 above an end of 0 makes a hook cover all addresses.
        check(uc_hook_add(uc, &h1, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this, 1, 0),
              "block hook");
        check(uc_hook_add(uc, &h2, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0),
              "interrupt hook");
    }

    uint32_t reg(int id) const {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void set(int id, uint32_t v) { uc_reg_write(uc, id, &v); }

    // Exception entry as the core makes it: the eight-word frame (8-byte
    // aligned), EXC_RETURN in LR, the exception number in IPSR.
    void enter_interrupt() {
        const int ids[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                           UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
        uint32_t frame[8] = {};
        for (size_t i = 0; i < 6; ++i) frame[i] = reg(ids[i]);
        uint32_t xpsr = reg(UC_ARM_REG_XPSR) | (1u << 24);
        uint32_t sp = reg(UC_ARM_REG_SP);
        // A stack pointer of 0x20001004 drops to 0x20001000 with bit 9 set to record the padding,
        // and the frame then lies at 0x20000FE0; exit_interrupt adds 32 and 4 to come back to
        // 0x20001004.
        if ((sp & 4u) != 0) {
            sp -= 4;
            xpsr |= 1u << 9;
        } else {
            xpsr &= ~(1u << 9);
        }
        sp -= 32;
        frame[6] = resume | 1u;
        frame[7] = xpsr;
        check(uc_mem_write(uc, sp, frame, sizeof frame), "exception frame");
        set(UC_ARM_REG_SP, sp);
        set(UC_ARM_REG_LR, kExcReturnThread);
        set(UC_ARM_REG_IPSR, kButtonException);
        // The vector is read at 4 x 51 = 0xCC. Its Thumb bit is stripped here and put back when
        // run_yardstick starts the engine.
        resume = image->flash_word(4u * kButtonException) & ~1u;
        in_handler = true;
    }
    // Undoes enter_interrupt by hand, since the exception return arrives here only as an interrupt
    // number with the frame still on the stack.
    void exit_interrupt() {
        uint32_t sp = reg(UC_ARM_REG_SP);
        uint32_t frame[8] = {};
        check(uc_mem_read(uc, sp, frame, sizeof frame), "exception frame");
        const int ids[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                           UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
        for (size_t i = 0; i < 6; ++i) set(ids[i], frame[i]);
        sp += 32 + (((frame[7] >> 9) & 1u) != 0 ? 4u : 0u);
        set(UC_ARM_REG_XPSR, frame[7] & ~0x1FFu & ~(1u << 9));
        set(UC_ARM_REG_IPSR, 0);
        set(UC_ARM_REG_SP, sp);
        resume = frame[6] & ~1u;
        in_handler = false;
    }
};

}  // namespace

YardstickRun run_yardstick(const sim::core::Image& image, const std::vector<uint64_t>& presses,
                           uint64_t end_cycle) {
    YardstickRun r;
    const auto e = std::make_unique<Engine>();
    e->map(image);
    // Reset as the core does it: the stack pointer from the first word of the vector table, the
    // start address from the second.
    e->set(UC_ARM_REG_SP, image.flash_word(0));
    e->set(UC_ARM_REG_LR, 0xFFFFFFFFu);
    e->resume = image.flash_word(4) & ~1u;

    size_t next = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (e->cycles < end_cycle) {
        // A press that falls due inside the handler waits for its return, so button interrupts do
        // not nest. presses must ascend, as only the next one is looked at.
        const bool press_due = next < presses.size() && !e->in_handler;
        e->next_event = press_due ? std::min(presses[next], end_cycle) : end_cycle;
        e->exception_return = false;
        const uc_err err = uc_emu_start(e->uc, e->resume | 1u, 0xFFFFFFFFu, 0, 0);
        if (err != UC_ERR_OK) {
            r.problem =
                std::string("stopped at cycle ") + std::to_string(e->cycles) + ": " + uc_strerror(err);
            break;
        }
        if (e->exception_return) {
            e->exit_interrupt();
            continue;
        }
        if (press_due && e->cycles >= presses[next]) {
            e->enter_interrupt();
            ++next;
            ++r.interrupts;
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cycles = e->cycles;
    if (const auto gs = image.symbol("GSdata")) {
        r.gsdata.resize(48);
        check(uc_mem_read(e->uc, gs->address(), r.gsdata.data(), r.gsdata.size() * 4), "read GSdata");
    }
    if (const auto kf = image.symbol("key_flag")) {
        check(uc_mem_read(e->uc, kf->address(), &r.key_flag, 1), "read key_flag");
    }
    return r;
}

}  // namespace sim::bench
