// The blocks the core runs itself: each instruction of the subset against
// the engine executing the same encoding on the same registers and memory,
// the encodings the decoder must leave to the engine, and whole runs of the
// real images with the core's own execution on and off, access by access.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/core/fast_blocks.h"

namespace {

constexpr uint32_t kCode = 0x1000, kRam = 0x20000000u, kPortPage = 0x40004C00u;
constexpr uint32_t kPortBase = 0x40004C20u;  // ports 3 and 4

std::vector<uint8_t> bytes_of(const std::vector<uint16_t>& halfwords) {
    std::vector<uint8_t> b;
    for (uint16_t h : halfwords) {
        b.push_back(static_cast<uint8_t>(h));
        b.push_back(static_cast<uint8_t>(h >> 8));
    }
    return b;
}

// The engine with code, RAM and the port page as plain memory, running one
// instruction at a time.
class Engine {
public:
    Engine() {
        uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4);
        uc_mem_map(uc_, 0, 0x10000, UC_PROT_ALL);
        uc_mem_map_ptr(uc_, kRam, ram.size(), UC_PROT_ALL, ram.data());
        uc_mem_map_ptr(uc_, kPortPage, ports.size(), UC_PROT_ALL, ports.data());
    }
    ~Engine() { uc_close(uc_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Runs `code` at kCode for one instruction from state `s`; returns the PC after it.
    uint32_t step(const std::vector<uint8_t>& code, sim::core::fast::State& s) {
        uc_mem_write(uc_, kCode, code.data(), code.size());
        for (int r = 0; r <= 12; ++r) uc_reg_write(uc_, UC_ARM_REG_R0 + r, &s.r[r]);
        uc_reg_write(uc_, UC_ARM_REG_LR, &s.r[14]);
        uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &s.apsr);
        uc_emu_start(uc_, kCode | 1u, 0xFFFFFFFEu, 0, 1);
        for (int r = 0; r <= 12; ++r) uc_reg_read(uc_, UC_ARM_REG_R0 + r, &s.r[r]);
        uc_reg_read(uc_, UC_ARM_REG_LR, &s.r[14]);
        uc_reg_read(uc_, UC_ARM_REG_APSR_NZCV, &s.apsr);
        s.apsr &= 0xF0000000u;
        uint32_t pc = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        return pc & ~1u;
    }

    std::array<uint8_t, 0x10000> ram{};
    std::array<uint8_t, 0x400> ports{};

private:
    uc_engine* uc_ = nullptr;
};

// The core's side: the same memory, through the program's accesses.
struct Memory {
    std::array<uint8_t, 0x10000> ram{};
    std::array<uint8_t, 0x400> ports{};
    uint16_t port_read(uint32_t at, uint16_t) {
        uint16_t v;
        std::memcpy(&v, &ports[at - kPortPage], 2);
        return v;
    }
    void port_write(uint32_t at, uint16_t value, uint16_t) { std::memcpy(&ports[at - kPortPage], &value, 2); }
    uint32_t word_read(uint32_t at, uint16_t) {
        uint32_t v;
        std::memcpy(&v, &ram[at - kRam], 4);
        return v;
    }
};

struct Case {
    const char* name;
    std::vector<uint16_t> code;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"ldrh_port", {0x8C59}},                  // ldrh r1, [r3, #34]
    {"strh_port", {0x8459}},                  // strh r1, [r3, #34]
    {"ldrh_port_offset_0", {0x8818}},         // ldrh r0, [r3]
    {"ldr_narrow", {0x6868}},                 // ldr r0, [r5, #4]
    {"ldr_w_imm12", {0xF8D5, 0x2104}},        // ldr.w r2, [r5, #260]
    {"ldr_w_pre_down", {0xF85C, 0x2D04}},     // ldr.w r2, [ip, #-4]!
    {"ldr_w_pre_up", {0xF855, 0x0F08}},       // ldr.w r0, [r5, #8]!
    {"ldr_w_offset_down", {0xF85C, 0x2C10}},  // ldr.w r2, [ip, #-16]
    {"ubfx_1", {0xF3C2, 0x3EC0}},             // ubfx lr, r2, #15, #1
    {"ubfx_12", {0xF3C4, 0x1149}},            // ubfx r1, r4, #5, #10
    {"ubfx_32", {0xF3C4, 0x011F}},            // ubfx r1, r4, #0, #32
    {"bfi_1", {0xF36E, 0x1145}},              // bfi r1, lr, #5, #1
    {"bfi_8", {0xF362, 0x210F}},              // bfi r1, r2, #8, #8
    {"bfi_32", {0xF362, 0x011F}},             // bfi r1, r2, #0, #32
    {"bfc", {0xF36F, 0x1245}},                // bfc r2, #5, #1
    {"bic_imm8", {0xF022, 0x0240}},           // bic r2, r2, #64
    {"bic_rotated", {0xF421, 0x4180}},        // bic r1, r1, #16384
    {"orr_imm8", {0xF041, 0x0140}},           // orr r1, r1, #64
    {"orr_00xy00xy", {0xF041, 0x11AB}},       // orr r1, r1, #0x00AB00AB
    {"orr_xy00xy00", {0xF041, 0x21AB}},       // orr r1, r1, #0xAB00AB00
    {"orr_xyxyxyxy", {0xF041, 0x31AB}},       // orr r1, r1, #0xABABABAB
    {"and_imm", {0xF004, 0x03F0}},            // and r3, r4, #240
    {"and_rotated_top", {0xF004, 0x4300}},    // and r3, r4, #0x80000000
    {"subs_reg", {0x1A40}},                   // subs r0, r0, r1
    {"subs_reg_other", {0x1B13}},             // subs r3, r2, r4
    {"cmp_low", {0x4288}},                    // cmp r0, r1
    {"cmp_high", {0x4560}},                   // cmp r0, ip
    {"cmp_high_first", {0x45A4}},             // cmp ip, r4
    {"nop", {0xBF00}},
    {"nop_w", {0xF3AF, 0x8000}},
    {"beq_back", {0xD0FA}},               // beq .-8
    {"bne_forward", {0xD105}},            // bne .+14
    {"bcs", {0xD2FE}},                    // bcs .
    {"bge", {0xDA02}},                    // bge .+8
    {"bhi", {0xD801}},                    // bhi .+6
    {"blt", {0xDB01}},                    // blt .+6
    {"bgt", {0xDC01}},                    // bgt .+6
    {"bls", {0xD901}},                    // bls .+6
    {"bvs", {0xD601}},                    // bvs .+6
    {"bmi", {0xD401}},                    // bmi .+6
    {"b", {0xE7FC}},                      // b .-4
    {"bne_w_back", {0xF47F, 0xAF0D}},     // bne.w .-482
    {"beq_w_forward", {0xF000, 0x8123}},  // beq.w .+0x24A
    {"b_w", {0xF000, 0xB850}},            // b.w .+0xA4
};

class FastInstruction : public ::testing::TestWithParam<Case> {};

TEST_P(FastInstruction, DoesWhatTheEngineDoes) {
    const Case& c = GetParam();
    const std::vector<uint8_t> code = bytes_of(c.code);
    const auto program = sim::core::fast::decode(kCode, code);
    ASSERT_TRUE(program.has_value()) << "not decoded";
    EXPECT_EQ(program->count, 1u);
    Engine engine;
    std::mt19937 rng(7);
    for (int round = 0; round < 64; ++round) {
        sim::core::fast::State s;
        for (auto& r : s.r) r = rng();
        // Small and equal values now and then, for the compares and the flags.
        if (round % 4 == 1) s.r[1] = s.r[0];
        if (round % 4 == 2) {
            s.r[0] = 0x7FFFFFFFu;
            s.r[1] = 0xFFFFFFFFu;
            s.r[12] = 0x80000000u;
        }
        if (round % 4 == 3) {
            s.r[0] = 5;
            s.r[1] = 9;
            s.r[4] = 5;
            s.r[12] = 5;
        }
        s.apsr = rng() & 0xF0000000u;
        s.r[3] = kPortBase;
        s.r[5] = kRam + 0x100;
        s.r[12] = round % 4 == 0 ? kRam + 0x800 : s.r[12];
        if (c.name == std::string("ldr_w_pre_down") || c.name == std::string("ldr_w_offset_down")) {
            s.r[12] = kRam + 0x800;
        }
        Memory mem;
        for (auto& b : mem.ram) b = static_cast<uint8_t>(rng());
        for (auto& b : mem.ports) b = static_cast<uint8_t>(rng());
        engine.ram = mem.ram;
        engine.ports = mem.ports;
        sim::core::fast::State want = s;
        const uint32_t want_pc = engine.step(code, want);
        sim::core::fast::State got = s;
        const uint32_t got_pc = sim::core::fast::run(*program, got, mem);
        for (int r : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14}) {
            EXPECT_EQ(got.r[r], want.r[r]) << "r" << r << " round " << round;
        }
        EXPECT_EQ(got.apsr, want.apsr) << "flags, round " << round;
        EXPECT_EQ(got_pc, want_pc) << "next address, round " << round;
        EXPECT_EQ(mem.ports, engine.ports) << "port registers, round " << round;
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Subset, FastInstruction, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FastDecode, ReadsAndWritesTheRegistersTheBlockUses) {
    // ldr.w r2, [ip, #-4]!; ldrh r1, [r3, #34]; ubfx lr, r2, #15, #1;
    // bfi r1, lr, #5, #1; strh r1, [r3, #34]; cmp r0, ip; bne.w (back to the start)
    const auto code =
        bytes_of({0xF85C, 0x2D04, 0x8C59, 0xF3C2, 0x3EC0, 0xF36E, 0x1145, 0x8459, 0x4560, 0xF47F, 0xAFF5});
    const auto p = sim::core::fast::decode(0x8FE, code);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->count, 7u);
    EXPECT_EQ(p->regs_read, (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 12) | (1u << 14));
    EXPECT_EQ(p->regs_written, (1u << 1) | (1u << 2) | (1u << 12) | (1u << 14));
    EXPECT_TRUE(p->flags_written);
    EXPECT_TRUE(p->branch);
    EXPECT_EQ(p->cond, 1u);  // NE
    EXPECT_EQ(p->target, 0x8FEu);
    EXPECT_EQ(p->next, 0x8FEu + code.size());
    ASSERT_EQ(p->accesses.size(), 3u);
    EXPECT_FALSE(p->accesses[0].port);
    EXPECT_EQ(p->accesses[0].offset, 0u - 4u);
    EXPECT_TRUE(p->accesses[1].port);
    EXPECT_EQ(p->accesses[1].offset, 34u);
    // The instruction indexes are the cycles of the accesses within a pass.
    ASSERT_EQ(p->ops.size(), 6u);
    EXPECT_EQ(p->ops[4].kind, sim::core::fast::Kind::StrhImm);
    EXPECT_EQ(p->ops[4].index, 4u);
}

TEST(FastDecode, TheBusyWaitOnTheCycleCounter) {
    // ldr r3, [r2, #4]; subs r3, r3, r0; cmp r3, r1; bcc (back to the start)
    const auto p = sim::core::fast::decode(0x800, bytes_of({0x6853, 0x1A1B, 0x428B, 0xD3FB}));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->count, 4u);
    EXPECT_EQ(p->cond, 3u);  // CC
    EXPECT_EQ(p->target, 0x800u);
    ASSERT_EQ(p->accesses.size(), 1u);
    EXPECT_FALSE(p->accesses[0].port);
    EXPECT_EQ(p->accesses[0].offset, 4u);
}

TEST(FastDecode, LeavesEverythingElseToTheEngine) {
    const Case cases[] = {
        {"it_block", {0xBF18, 0x2701}},                     // it ne; movne r7, #1
        {"adds", {0x3401}},                                 // adds r4, #1 (not in the subset)
        {"push", {0xB500}},                                 // push {lr}
        {"ldr_to_pc", {0xF85D, 0xFB04}},                    // ldr.w pc, [sp], #4
        {"ldr_literal", {0x4B89}},                          // ldr r3, [pc, #548]
        {"ldr_sp", {0x9B00}},                               // ldr r3, [sp]
        {"orrs_flags", {0xF051, 0x0140}},                   // orrs r1, r1, #64
        {"orr_to_sp", {0xF04D, 0x0D40}},                    // orr sp, sp, #64
        {"mov_imm_w", {0xF04F, 0x0140}},                    // mov.w r1, #64
        {"ldr_post_index", {0xF85C, 0x2B04}},               // ldr.w r2, [ip], #4
        {"ldr_writeback_same_reg", {0xF852, 0x2D04}},       // ldr.w r2, [r2, #-4]!
        {"base_changed_before", {0xF853, 0x2D04, 0x8C59}},  // ldr.w r2, [r3, #-4]!; ldrh r1, [r3, #34]
        {"branch_not_last", {0xD1FE, 0xBF00}},              // bne .; nop
        {"ubfx_past_bit_31", {0xF3C4, 0x711F}},             // ubfx r1, r4, #28, #32
        {"bfi_msb_below_lsb", {0xF362, 0x2103}},            // bfi r1, r2, #8, msb 3
        {"str", {0x6018}},                                  // str r0, [r3]
        {"bl", {0xF7FF, 0xFFFE}},                           // bl .
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(sim::core::fast::decode(kCode, bytes_of(c.code)).has_value()) << c.name;
    }
}

// ---- Whole runs: the core's own execution on and off -------------------------

const sim::core::Image& image(const char* name) {
    static std::map<std::string, sim::core::Image> images;
    auto it = images.find(name);
    if (it == images.end()) {
        it = images.emplace(name, sim::core::Image::load_file(std::string(SIM_FIRMWARE_DIR) + "/" + name))
                 .first;
    }
    return it->second;
}

struct Outcome {
    std::vector<model::RegAccess> accesses;
    std::vector<std::pair<uint64_t, std::string>> latches;  // time, the first driver's bits
    uint64_t cycles = 0, blocks = 0, fast = 0;
    std::array<uint32_t, 16> regs{};
    std::vector<uint8_t> ram;
};

Outcome outcome(const sim::core::Emulator& emu);

// Presses after latches, or (`at_cycles`) at cycles that fall inside frames,
// so that the button interrupt arrives while a channel loop runs.
Outcome run_image(const char* name, int drivers, bool fast, uint64_t latches, int presses,
                  bool at_cycles = false, bool idle_skip = true) {
    sim::core::Options opts;
    opts.drivers = drivers;
    opts.idle_skip = idle_skip;
    opts.record_accesses = true;
    opts.fast_blocks = fast;
    sim::core::Emulator emu(image(name), opts);
    emu.run_until_latches(2);
    if (presses > 0) emu.press_now();  // the first effect starts
    for (int i = 1; i < presses; ++i) {
        if (at_cycles) {
            emu.press_at_cycle(emu.cycles() + 4'000'000u * static_cast<uint64_t>(i) +
                               1'234u * static_cast<uint64_t>(i));
        } else {
            emu.press_after_latch(2 + 9 * static_cast<uint64_t>(i));
        }
    }
    emu.run_until_latches(latches);
    return outcome(emu);
}

Outcome outcome(const sim::core::Emulator& emu) {
    Outcome r;
    r.accesses = emu.board().accesses();
    for (const auto& l : emu.board().link.latches())
        r.latches.emplace_back(l.time, l.drivers[0].bits.to_string());
    r.cycles = emu.cycles();
    r.blocks = emu.blocks_executed();
    r.fast = emu.fast_passes();
    for (int i = 0; i <= 12; ++i) r.regs[static_cast<size_t>(i)] = emu.reg(UC_ARM_REG_R0 + i);
    r.regs[13] = emu.reg(UC_ARM_REG_SP);
    r.regs[14] = emu.reg(UC_ARM_REG_LR);
    r.regs[15] = emu.reg(UC_ARM_REG_APSR_NZCV);
    r.ram = emu.read_memory(kRam, 0x10000);
    return r;
}

void expect_same(const Outcome& on, const Outcome& off) {
    EXPECT_EQ(on.cycles, off.cycles);
    EXPECT_EQ(on.blocks, off.blocks);
    ASSERT_EQ(on.accesses.size(), off.accesses.size());
    for (size_t i = 0; i < on.accesses.size(); ++i) {
        ASSERT_EQ(on.accesses[i], off.accesses[i]) << "access " << i;
    }
    EXPECT_EQ(on.latches, off.latches);
    EXPECT_EQ(on.regs, off.regs);
    EXPECT_EQ(on.ram, off.ram);
}

TEST(FastRuns, FxstripSameAccessesFramesRegistersAndMemory) {
    // The set-up, then effects 1 to 4, each picked by a press between frames.
    const Outcome on = run_image("fxstrip.elf", 1, true, 40, 4);
    const Outcome off = run_image("fxstrip.elf", 1, false, 40, 4);
    // Every grayscale frame's channel loop ran in the core from its second
    // pass on (the first shares a block with the routine's entry).
    EXPECT_GE(on.fast, 38u * 47u);
    EXPECT_EQ(off.fast, 0u);
    ASSERT_EQ(on.latches.size(), 40u);
    expect_same(on, off);
}

TEST(FastRuns, FxstripPressesAtAnyCycleTakenAtTheSameCycle) {
    const Outcome on = run_image("fxstrip.elf", 1, true, 60, 5, true);
    const Outcome off = run_image("fxstrip.elf", 1, false, 60, 5, true);
    EXPECT_GT(on.fast, 0u);
    ASSERT_EQ(on.latches.size(), 60u);
    expect_same(on, off);
}

TEST(FastRuns, FxstripEveryBusyWaitPassExecutedBothWays) {
    // Eight presses during the set-up select the red chase, whose frames are
    // 1,000,000-cycle waits apart; without idle skipping every pass of a
    // wait reads the cycle counter (and is recorded).
    auto chase = [](bool fast, bool skip) {
        sim::core::Options opts;
        opts.record_accesses = true;
        opts.fast_blocks = fast;
        opts.idle_skip = skip;
        opts.timing.model = sim::core::Timing::One;  // the passes counted one cycle an instruction
        sim::core::Emulator emu(image("fxstrip.elf"), opts);
        emu.run_until_latches(1);
        for (uint64_t i = 1; i <= 8; ++i) emu.press_at_cycle(emu.cycles() + 500 * i);
        emu.run_until_latches(2 + 4);
        return outcome(emu);
    };
    const Outcome on = chase(true, false);
    const Outcome off = chase(false, false);
    const Outcome skipping = chase(true, true);
    EXPECT_GT(on.fast, skipping.fast + 500'000u);  // the waits' passes ran in the core
    ASSERT_EQ(on.latches.size(), 6u);
    expect_same(on, off);
    EXPECT_EQ(on.latches, skipping.latches);
    EXPECT_EQ(on.cycles, skipping.cycles);
}

TEST(FastRuns, QuadchainSameAccessesFramesRegistersAndMemory) {
    const Outcome on = run_image("quadchain.elf", 4, true, 3, 0);
    const Outcome off = run_image("quadchain.elf", 4, false, 3, 0);
    ASSERT_EQ(on.latches.size(), 3u);
    expect_same(on, off);
}

}  // namespace
