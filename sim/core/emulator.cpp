#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

const std::array<const char*, kEffectCount + 1> kEffectRoutines = {
    "",
    "breath_fresh_Red",
    "breath_fresh_Green",
    "breath_fresh_Blue",
    "breath_fresh_Yellow",
    "breath_fresh_Pink",
    "breath_fresh_Teal",
    "breath_fresh_White",
    "ChasingEffect_Red",
    "ChasingEffect_Green",
    "ChasingEffect_Blue",
    "ChasingEffectFade_Red",
    "ChasingEffect_Custom",
    "breath_fresh_BreathingWithCorlorChanging",
};

namespace {

// The ROM: the pointer table, one slot array per table, one stub per service.
constexpr uint32_t kRomBase = 0x02000000u;
constexpr uint32_t kRomSize = 0x3000u;
constexpr uint32_t kRomTables = 32;
constexpr uint32_t kRomSlots = 32;
constexpr uint32_t kSlotArrays = 0x02000900u;
constexpr uint32_t kStubs = 0x02001A00u;
constexpr uint32_t kStubsEnd = kStubs + 2u * kRomTables * kRomSlots;
constexpr uint16_t kThumbBxLr = 0x4770u;

constexpr uint32_t kExcReturnThread = 0xFFFFFFF9u;
constexpr uint32_t kButtonException = 16u + 35u;  // vector-table index 51
constexpr uint32_t kNeverAddress = 0xFFFFFFFCu;
constexpr uint32_t kStackPaint = 0xC5C5C5C5u;
constexpr int kQemuExceptionExit = 8;

// Peripheral ranges bound to the board model.
struct Region {
    uint32_t base, size;
};
constexpr Region kRegions[] = {
    {0x40004000u, 0x1000u},   // watchdog and the port blocks
    {0x40010000u, 0x1000u},   // clock system
    {0x40011000u, 0x1000u},   // flash controller
    {0xE0000000u, 0x100000u}, // private peripheral bus: DWT, SCS, system control
};

constexpr uint8_t kTagNone = 0;
// 1..13: entry of that effect routine
constexpr uint8_t kTagDefault = 20;
constexpr uint8_t kTagMain = 21;
constexpr uint8_t kTagSelfLoop = 22;
constexpr uint8_t kTagSpin = 23;  // busy wait on the cycle counter
constexpr uint8_t kTagWatch = 24;  // entry of a watched function
constexpr uint8_t kTagVectors = 25;  // execution inside the vector table
constexpr uint32_t kVectorTableBytes = 57 * 4;

constexpr uint32_t kCycleCounter = 0xE0001004u;

// Does this Thumb instruction (first halfword hw, second hw2) possibly lower SP?
bool lowers_sp(uint16_t hw, uint16_t hw2, bool wide) {
    if (!wide) {
        if ((hw & 0xFE00) == 0xB400) return true;  // PUSH
        if ((hw & 0xFF80) == 0xB080) return true;  // SUB SP, #imm
        if ((hw & 0xFF00) == 0x4600 && (((hw >> 4) & 8) | (hw & 7)) == 13) return true;  // MOV SP, Rm
        if ((hw & 0xFF00) == 0x4400 && (((hw >> 4) & 8) | (hw & 7)) == 13) return true;  // ADD SP, Rm
        return false;
    }
    if (hw == 0xE92D) return true;                            // STMDB SP!
    if (hw == 0xF84D && (hw2 & 0x0F00) == 0x0D00) return true;  // STR Rt, [SP, #-imm]!
    if ((hw & 0xFBEF) == 0xF1AD && ((hw2 >> 8) & 0xF) == 13) return true;  // SUB.W SP, SP, #imm
    if ((hw & 0xFBFF) == 0xF2AD && ((hw2 >> 8) & 0xF) == 13) return true;  // SUBW SP, SP, #imm
    if ((hw & 0xFFEF) == 0xEBAD && ((hw2 >> 8) & 0xF) == 13) return true;  // SUB.W SP, SP, Rm
    if ((hw & 0xFFBF) == 0xED2D) return true;                 // VPUSH
    if ((hw & 0xFFF0) == 0xE920 || (hw & 0xFFF0) == 0xE8A0) return (hw & 0xF) == 13;  // STM to SP
    return false;
}

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
    }
}

}  // namespace

const char* to_string(FaultKind kind) {
    switch (kind) {
        case FaultKind::None: return "none";
        case FaultKind::DefaultHandler: return "Default_Handler reached";
        case FaultKind::UnmappedAccess: return "access to unmapped memory";
        case FaultKind::UnknownRegister: return "access to an unknown peripheral register";
        case FaultKind::WriteToFlash: return "write to flash";
        case FaultKind::OutsideCode: return "execution outside flash and the ROM stubs";
        case FaultKind::UnknownService: return "call of an unknown ROM service";
        case FaultKind::StackOverflow: return "stack below its reserve";
        case FaultKind::CpuException: return "processor exception";
    }
    return "?";
}

const char* to_string(StopReason reason) {
    switch (reason) {
        case StopReason::Cycle: return "cycle limit";
        case StopReason::Latches: return "frame count";
        case StopReason::Condition: return "condition";
        case StopReason::Fault: return "fault";
        case StopReason::Interrupted: return "interrupted";
    }
    return "?";
}

std::string Fault::describe() const {
    std::string s = to_string(kind);
    s += " at pc " + hex32(pc) + ", cycle " + std::to_string(cycle);
    if (kind != FaultKind::DefaultHandler) s += ", address " + hex32(address);
    if (!detail.empty()) s += ": " + detail;
    return s;
}

// C callbacks of Unicorn.
struct Emulator::Hooks {
    static void block(uc_engine* /*uc*/, uint64_t address, uint32_t size, void* user) {
        auto& e = *static_cast<Emulator*>(user);
        const auto addr = static_cast<uint32_t>(address);
        if (e.attention_ || e.cycles_ >= e.next_event_ ||
            e.stop_flag_.load(std::memory_order_relaxed) || e.until_.condition) {
            if (e.slow_block(addr)) return;
        }
        e.block_addr_ = addr;
        e.recent_[e.recent_pos_++ & (e.recent_.size() - 1)] = addr;
        ++e.blocks_;
        if (addr < e.code_end_) {
            BlockInfo& b = e.flash_blocks_[addr >> 1];
            if (!b.filled || b.size != size) b = e.make_block(addr, size);
            if (b.tag == kTagSpin) e.skip_spin(addr);
            if (e.check_sp_) {
                e.check_sp();
                if (e.stopping_) return;
            }
            e.check_sp_ = b.moves_sp;
            e.cycles_ += b.count;
            e.last_count_ = b.count;
            if (b.tag != kTagNone) e.block_tags(addr, b.tag);
        } else if (addr >= kStubs && addr < kStubsEnd) {
            if (e.check_sp_) {
                e.check_sp();
                if (e.stopping_) return;
            }
            e.check_sp_ = false;
            e.cycles_ += 1;
            e.last_count_ = 1;
            e.rom_stub(addr);
        } else {
            e.set_fault(FaultKind::OutsideCode, addr, "");
            e.stopping_ = true;
            uc_emu_stop(e.uc_);
            return;
        }
        if (addr == e.effect_return_) {
            e.effect_return_ = UINT32_MAX;
            if (!e.runs_.empty()) {
                e.runs_.back().end = e.cycles_;
                e.runs_.back().finished = true;
            }
            e.notify_effect(0);
        }
        if (addr == e.watch_return_) {
            Watch& w = e.watches_[e.watch_active_];
            const uint64_t took = e.cycles_ - e.last_count_ - e.watch_start_;
            ++w.stats.calls;
            w.stats.cycles += took;
            w.stats.min = std::min(w.stats.min, took);
            w.stats.max = std::max(w.stats.max, took);
            e.watch_return_ = UINT32_MAX;
        }
        if (addr == e.main_return_ && !e.main_returned_) {
            e.main_returned_ = true;
            e.main_return_cycle_ = e.cycles_;
        }
        if (e.main_returned_ && e.after_main_.size() < 16 &&
            std::find(e.after_main_.begin(), e.after_main_.end(), addr) == e.after_main_.end()) {
            e.after_main_.push_back(addr);
        }
    }

    static void interrupt(uc_engine* uc, uint32_t intno, void* user) {
        auto& e = *static_cast<Emulator*>(user);
        if (static_cast<int>(intno) == kQemuExceptionExit && e.in_handler_) {
            e.exc_return_ = true;
        } else {
            e.set_fault(FaultKind::CpuException, e.block_addr_,
                        "core exception " + std::to_string(intno));
            e.stopping_ = true;
        }
        uc_emu_stop(uc);
    }

    static bool bad_memory(uc_engine* /*uc*/, uc_mem_type type, uint64_t address, int size,
                           int64_t /*value*/, void* user) {
        auto& e = *static_cast<Emulator*>(user);
        const auto addr = static_cast<uint32_t>(address);
        const std::string what = std::to_string(size) + "-byte ";
        switch (type) {
            case UC_MEM_WRITE_PROT:
                e.set_fault(FaultKind::WriteToFlash, addr, what + "write");
                break;
            case UC_MEM_FETCH_UNMAPPED:
            case UC_MEM_FETCH_PROT:
                e.set_fault(FaultKind::OutsideCode, addr, "instruction fetch");
                break;
            case UC_MEM_WRITE_UNMAPPED:
                e.set_fault(FaultKind::UnmappedAccess, addr, what + "write");
                break;
            default:
                e.set_fault(FaultKind::UnmappedAccess, addr, what + "read");
                break;
        }
        return false;
    }

    struct RegionUser {
        Emulator* emu;
        uint32_t base;
    };

    static uint64_t mmio_read(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
        auto& r = *static_cast<RegionUser*>(user);
        Emulator& e = *r.emu;
        const uint32_t addr = r.base + static_cast<uint32_t>(offset);
        e.board_->clock.set(e.cycles_);
        uint32_t value = 0;
        if (!e.board_->read(addr, size, value)) {
            e.mmio_error(addr, size, "read");
            return 0;
        }
        return value;
    }

    static void mmio_write(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value,
                           void* user) {
        auto& r = *static_cast<RegionUser*>(user);
        Emulator& e = *r.emu;
        const uint32_t addr = r.base + static_cast<uint32_t>(offset);
        e.board_->clock.set(e.cycles_);
        if (!e.board_->write(addr, size, static_cast<uint32_t>(value))) {
            e.mmio_error(addr, size, "write");
            return;
        }
        if (e.board_->sys.reset_requested()) {
            e.reset_pending_ = true;
            e.attention_ = true;
        }
    }
};

namespace {
// Stable storage for the MMIO callbacks' user data (one per region and emulator).
struct RegionUsers {
    std::array<Emulator::Hooks::RegionUser, std::size(kRegions)> users;
};
}  // namespace

void Emulator::mmio_error(uint32_t addr, unsigned size, const char* what) {
    if (!faulted()) {
        set_fault(FaultKind::UnknownRegister, addr, std::to_string(size) + "-byte " + what);
        fault_.pc = block_addr_;
    }
    mmio_fault_ = true;
    attention_ = true;
}

Emulator::Emulator(const Image& image, const Options& opts)
    : image_(image), board_(std::make_unique<model::Board>(opts.drivers)), opts_(opts) {
    board_->set_recording(opts.record_accesses);
    board_->rom.set_recording(true);
    board_->link.keep_latches(opts.keep_latches);

    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_),
          "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "cpu model");

    // Flash: the image's content.
    check(uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    check(uc_mem_write(uc_, kFlashBase, image_.flash().data(), image_.flash().size()),
          "load flash");
    code_end_ = kFlashBase;
    for (const Chunk& c : image_.chunks()) {
        if (c.addr < kFlashBase + kFlashSize) {
            code_end_ = std::max<uint32_t>(code_end_, c.addr + static_cast<uint32_t>(c.bytes.size()));
        }
    }
    flash_blocks_.resize((code_end_ - kFlashBase + 1) / 2 + 1);

    // SRAM, with the image's RAM content.
    check(uc_mem_map(uc_, kRamBase, kRamSize, UC_PROT_ALL), "map RAM");
    for (const Chunk& c : image_.chunks()) {
        if (c.addr >= kRamBase) {
            check(uc_mem_write(uc_, c.addr, c.bytes.data(), c.bytes.size()), "load RAM");
        }
    }

    // ROM: pointer table -> slot arrays -> one `bx lr` stub per service.
    check(uc_mem_map(uc_, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC), "map ROM");
    std::vector<uint8_t> rom(kRomSize, 0);
    auto put32 = [&](uint32_t addr, uint32_t v) {
        for (int i = 0; i < 4; ++i) rom[addr - kRomBase + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    for (uint32_t t = 0; t < kRomTables; ++t) {
        const uint32_t slots = kSlotArrays + 4u * kRomSlots * t;
        put32(kRomTable + 4u * t, slots);
        for (uint32_t s = 0; s < kRomSlots; ++s) {
            const uint32_t stub = kStubs + 2u * (kRomSlots * t + s);
            put32(slots + 4u * s, stub | 1u);
            rom[stub - kRomBase] = kThumbBxLr & 0xFF;
            rom[stub - kRomBase + 1] = kThumbBxLr >> 8;
        }
    }
    check(uc_mem_write(uc_, kRomBase, rom.data(), rom.size()), "load ROM");

    // Peripherals.
    auto users = std::make_shared<RegionUsers>();
    region_users_ = users;
    for (size_t i = 0; i < std::size(kRegions); ++i) {
        users->users[i] = Hooks::RegionUser{this, kRegions[i].base};
        check(uc_mmio_map(uc_, kRegions[i].base, kRegions[i].size, &Hooks::mmio_read,
                          &users->users[i], &Hooks::mmio_write, &users->users[i]),
              "map peripherals");
    }

    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::block), this, 1, 0),
          "block hook");
    hooks_.push_back(h);
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::interrupt), this, 1,
                      0),
          "interrupt hook");
    hooks_.push_back(h);
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Hooks::bad_memory),
                      this, 1, 0),
          "memory hook");
    hooks_.push_back(h);

    // Symbols the core watches.
    auto addr_of = [&](const char* name) {
        auto s = image_.symbol(name);
        return s ? s->address() : UINT32_MAX;
    };
    default_handler_ = addr_of("Default_Handler");
    main_ = addr_of("main");
    for (int k = 1; k <= kEffectCount; ++k) effect_addr_[k] = addr_of(kEffectRoutines[k]);

    // Sinks see the link through the model's observer.
    board_->link.on_lines = [this](uint64_t time, uint8_t lines) {
        for (FrameSink* s : sinks_) s->lines(time, lines);
    };
    board_->link.on_latch = [this](const model::Latch& l) {
        if (effect_ != 0 && !runs_.empty()) ++runs_.back().latches;
        for (FrameSink* s : sinks_) s->latch(l, effect_);
        const uint64_t n = l.index + 1;
        while (!press_latches_.empty() && press_latches_.back() <= n) {
            press_latches_.pop_back();
            board_->rom.press();
            irq_check_ = true;
            attention_ = true;
        }
        if (n >= until_.latches) {
            stop_latch_ = true;
            attention_ = true;
        }
    };
    board_->link.on_fault = [this](const model::ProtocolFault& f) {
        for (FrameSink* s : sinks_) s->fault(f);
    };
}

Emulator::~Emulator() {
    if (uc_ != nullptr) uc_close(uc_);
}

uint64_t Emulator::latches() const { return board_->link.latch_count(); }

bool Emulator::watch(const std::string& function) {
    const auto s = image_.symbol(function);
    if (!s) return false;
    watches_.push_back(Watch{function, s->address(), {}});
    for (BlockInfo& b : flash_blocks_) b.filled = false;  // retag on next use
    return true;
}

const CallStats& Emulator::calls_of(const std::string& function) const {
    static const CallStats kNone;
    for (const Watch& w : watches_) {
        if (w.name == function) return w.stats;
    }
    return kNone;
}

void Emulator::set_fault(FaultKind kind, uint32_t address, std::string detail) {
    if (faulted()) return;
    fault_ = Fault{kind, block_addr_, address, cycles_, std::move(detail)};
    reason_ = StopReason::Fault;
}

Emulator::BlockInfo Emulator::make_block(uint32_t addr, uint32_t size) const {
    BlockInfo b;
    b.size = size;
    b.filled = true;
    const auto& flash = image_.flash();
    uint32_t count = 0;
    for (uint32_t a = addr; a < addr + size && a + 1 < flash.size();) {
        const uint16_t hw = static_cast<uint16_t>(flash[a] | (flash[a + 1] << 8));
        const unsigned top5 = hw >> 11;
        a += (top5 == 0x1D || top5 == 0x1E || top5 == 0x1F) ? 4 : 2;
        ++count;
    }
    b.count = static_cast<uint16_t>(std::max<uint32_t>(count, 1));
    const bool watched = std::any_of(watches_.begin(), watches_.end(),
                                     [&](const Watch& w) { return w.addr == addr; });
    if (addr < kFlashBase + kVectorTableBytes) {
        b.tag = kTagVectors;
    } else if (watched) {
        b.tag = kTagWatch;
    } else if (addr == default_handler_) {
        b.tag = kTagDefault;
    } else if (addr == main_) {
        b.tag = kTagMain;
    } else {
        for (int k = 1; k <= kEffectCount; ++k) {
            if (addr == effect_addr_[k]) b.tag = static_cast<uint8_t>(k);
        }
    }
    auto hw = [&](uint32_t a) {
        return a + 1 < flash.size() ? static_cast<uint16_t>(flash[a] | (flash[a + 1] << 8))
                                    : uint16_t{0};
    };
    for (uint32_t a = addr; a < addr + size && a + 1 < flash.size();) {
        const uint16_t h = hw(a);
        const bool wide = (h >> 11) >= 0x1D;
        if (lowers_sp(h, wide ? hw(a + 2) : 0, wide)) b.moves_sp = true;
        a += wide ? 4 : 2;
    }
    if (b.tag != kTagNone) return b;
    // `b .`: a loop that does nothing until an event arrives.
    if (size == 2 && hw(addr) == 0xE7FE) b.tag = kTagSelfLoop;
    // A busy wait on the cycle counter (see skip_spin).
    if (size == 8) {
        const uint16_t ldr = hw(addr), sub = hw(addr + 2), cmp = hw(addr + 4), bcc = hw(addr + 6);
        const int rt = ldr & 7, rd = sub & 7, rn = (sub >> 3) & 7;
        const bool shape = (ldr & 0xF800) == 0x6800 && (sub & 0xFE00) == 0x1A00 &&
                           (cmp & 0xFFC0) == 0x4280 && (bcc & 0xFF00) == 0xD300;
        const auto target = static_cast<uint32_t>(
            static_cast<int64_t>(addr) + 6 + 4 + 2 * static_cast<int8_t>(bcc & 0xFF));
        if (shape && rn == rt && (cmp & 7) == rd && target == addr) b.tag = kTagSpin;
    }
    return b;
}

void Emulator::block_tags(uint32_t addr, uint8_t tag) {
    if (tag >= 1 && tag <= kEffectCount) {
        uint32_t lr = 0;
        uc_reg_read(uc_, UC_ARM_REG_LR, &lr);
        effect_return_ = lr & ~1u;
        runs_.push_back(EffectRun{tag, cycles_, 0, latches(), 0, false});
        notify_effect(tag);
    } else if (tag == kTagWatch) {
        for (size_t i = 0; i < watches_.size(); ++i) {
            if (watches_[i].addr == addr) watch_active_ = i;
        }
        uint32_t lr = 0;
        uc_reg_read(uc_, UC_ARM_REG_LR, &lr);
        watch_return_ = lr & ~1u;
        // Cycles from the first instruction of the function on.
        watch_start_ = cycles_ - flash_blocks_[addr >> 1].count;
    } else if (tag == kTagMain) {
        uint32_t lr = 0;
        uc_reg_read(uc_, UC_ARM_REG_LR, &lr);
        main_return_ = lr & ~1u;
    } else if (tag == kTagVectors) {
        set_fault(FaultKind::OutsideCode, addr, "execution inside the vector table");
        stopping_ = true;
        uc_emu_stop(uc_);
    } else if (tag == kTagDefault) {
        set_fault(FaultKind::DefaultHandler, addr, "");
        stopping_ = true;
        uc_emu_stop(uc_);
    } else if (tag == kTagSelfLoop && opts_.idle_skip && !until_.condition && !in_handler_) {
        // Nothing can change until the next event: skip the idle iterations.
        const uint64_t target = std::min(next_event_, cycles_ + (uint64_t{1} << 22));
        if (target > cycles_) {
            skipped_ += target - cycles_;
            cycles_ = target;
        }
    }
}

void Emulator::check_sp() {
    uint32_t sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    if (sp < sampled_sp_) {
        sampled_sp_ = sp;
        if (sp < kStackFloor && !faulted()) {
            set_fault(FaultKind::StackOverflow, sp, "SP " + hex32(sp));
            stopping_ = true;
            uc_emu_stop(uc_);
        }
    }
}

// The block is `ldr Rt, [Rb, #4]; subs Rd, Rt, Rs; cmp Rd, Rl; bcc <block>`
// with Rb holding the DWT base: it repeats while (CYCCNT - Rs) < Rl. Each
// pass reads the count at its own end, 4 cycles after the previous one, so
// the pass that ends the wait is known in advance; the passes before it are
// skipped (never past the next event) and that pass then runs as usual.
void Emulator::skip_spin(uint32_t addr) {
    if (!opts_.idle_skip || in_handler_ || until_.condition) return;
    const auto& f = image_.flash();
    auto hw = [&](uint32_t a) { return static_cast<uint16_t>(f[a] | (f[a + 1] << 8)); };
    const uint16_t ldr = hw(addr), sub = hw(addr + 2), cmp = hw(addr + 4);
    const int rb = (ldr >> 3) & 7, rs = (sub >> 6) & 7, rl = (cmp >> 3) & 7;
    int ids[3] = {UC_ARM_REG_R0 + rb, UC_ARM_REG_R0 + rs, UC_ARM_REG_R0 + rl};
    uint32_t base = 0, start = 0, limit = 0;
    void* ptrs[3] = {&base, &start, &limit};
    uc_reg_read_batch(uc_, ids, ptrs, 3);
    const uint32_t offset = ((ldr >> 6) & 0x1F) * 4u;
    if (base + offset != kCycleCounter) return;
    constexpr uint64_t kPass = 4;
    const uint32_t first = static_cast<uint32_t>(cycles_ + kPass) - start;
    if (first >= limit) return;  // this pass ends the wait
    uint64_t passes = (uint64_t{limit} - first + kPass - 1) / kPass;  // passes that do not end it
    if (next_event_ > cycles_) {
        passes = std::min(passes, (next_event_ - cycles_) / kPass);
    } else {
        passes = 0;
    }
    cycles_ += passes * kPass;
    skipped_ += passes * kPass;
}

void Emulator::notify_effect(int effect) {
    if (until_.effect_change) {
        stop_effect_ = true;
        attention_ = true;
    }
    effect_ = effect;
    for (FrameSink* s : sinks_) s->effect(cycles_, effect);
}

void Emulator::rom_stub(uint32_t addr) {
    const uint32_t index = (addr - kStubs) / 2;
    const uint32_t table = index / kRomSlots, slot = index % kRomSlots;
    if (!model::RomServices::known(table, slot)) {
        set_fault(FaultKind::UnknownService, addr,
                  "table " + std::to_string(table) + " slot " + std::to_string(slot));
        stopping_ = true;
        uc_emu_stop(uc_);
        return;
    }
    int ids[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    std::array<uint32_t, 4> args{};
    void* ptrs[4] = {&args[0], &args[1], &args[2], &args[3]};
    uc_reg_read_batch(uc_, ids, ptrs, 4);
    board_->clock.set(cycles_);
    uint32_t result = board_->rom_call(table, slot, args);
    uc_reg_write(uc_, UC_ARM_REG_R0, &result);
    irq_check_ = true;
    attention_ = true;
}

void Emulator::schedule_next_event() {
    uint64_t next = until_.cycle;
    if (!press_cycles_.empty()) next = std::min(next, press_cycles_.back());
    next_event_ = next;
}

bool Emulator::slow_block(uint32_t addr) {
    auto stop = [&](StopReason why) {
        reason_ = why;
        stopping_ = true;
        resume_ = addr;
        uc_emu_stop(uc_);
        return true;
    };
    attention_ = false;
    if (mmio_fault_ || faulted()) return stop(StopReason::Fault);
    if (reset_pending_) {
        stopping_ = false;
        resume_ = addr;
        uc_emu_stop(uc_);
        return true;
    }
    if (stop_flag_.load(std::memory_order_relaxed)) return stop(StopReason::Interrupted);
    if (stop_latch_) {
        stop_latch_ = false;
        return stop(StopReason::Latches);
    }
    if (stop_effect_) {
        stop_effect_ = false;
        return stop(StopReason::Condition);
    }
    if (cycles_ >= until_.cycle) return stop(StopReason::Cycle);
    while (!press_cycles_.empty() && press_cycles_.back() <= cycles_) {
        press_cycles_.pop_back();
        board_->rom.press();
        irq_check_ = true;
    }
    schedule_next_event();
    if (irq_check_ && !in_handler_) {
        irq_check_ = false;
        if (board_->rom.irq_line()) {
            irq_entry_ = true;
            resume_ = addr;
            stopping_ = false;
            uc_emu_stop(uc_);
            return true;
        }
    }
    if (until_.condition && until_.condition()) return stop(StopReason::Condition);
    return false;
}

void Emulator::reset_cpu() {
    started_ = true;
    const uint32_t sp = image_.flash_word(0);
    resume_ = image_.flash_word(4) & ~1u;
    std::vector<uint32_t> paint((kStackTop - kStackFloor) / 4, kStackPaint);
    check(uc_mem_write(uc_, kStackFloor, paint.data(), paint.size() * 4), "paint stack");
    uint32_t lr = 0xFFFFFFFFu, zero = 0;
    check(uc_reg_write(uc_, UC_ARM_REG_SP, &sp), "reset SP");
    check(uc_reg_write(uc_, UC_ARM_REG_LR, &lr), "reset LR");
    uc_reg_write(uc_, UC_ARM_REG_IPSR, &zero);
    in_handler_ = false;
    effect_return_ = UINT32_MAX;
    if (effect_ != 0) notify_effect(0);
}

void Emulator::enter_interrupt(uint32_t return_pc) {
    uint32_t r[6] = {};
    int ids[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                  UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    void* ptrs[6] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5]};
    uc_reg_read_batch(uc_, ids, ptrs, 6);
    uint32_t xpsr = 0, sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    xpsr |= 1u << 24;  // Thumb
    if ((sp & 4u) != 0) {
        sp -= 4;
        xpsr |= 1u << 9;  // the frame was realigned to 8 bytes
    } else {
        xpsr &= ~(1u << 9);
    }
    sp -= 32;
    const uint32_t frame[8] = {r[0], r[1], r[2], r[3], r[4], r[5], return_pc | 1u, xpsr};
    if (sp < kRamBase || uc_mem_write(uc_, sp, frame, sizeof frame) != UC_ERR_OK) {
        set_fault(FaultKind::StackOverflow, sp, "exception frame outside RAM");
        return;
    }
    sampled_sp_ = std::min(sampled_sp_, sp);
    if (sp < kStackFloor) {
        set_fault(FaultKind::StackOverflow, sp, "SP " + hex32(sp) + " on interrupt entry");
        return;
    }
    uint32_t lr = kExcReturnThread, ipsr = kButtonException;
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
    in_handler_ = true;
    ++irqs_;
    resume_ = image_.flash_word(4u * kButtonException) & ~1u;
}

void Emulator::exit_interrupt() {
    uint32_t sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    uint32_t frame[8] = {};
    if (uc_mem_read(uc_, sp, frame, sizeof frame) != UC_ERR_OK) {
        set_fault(FaultKind::StackOverflow, sp, "exception frame outside RAM on return");
        return;
    }
    int ids[5] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12};
    void* ptrs[5] = {&frame[0], &frame[1], &frame[2], &frame[3], &frame[4]};
    uc_reg_write_batch(uc_, ids, ptrs, 5);
    uc_reg_write(uc_, UC_ARM_REG_LR, &frame[5]);
    const uint32_t xpsr = frame[7];
    sp += 32 + (((xpsr >> 9) & 1u) != 0 ? 4u : 0u);
    uint32_t flags = xpsr & ~0x1FFu & ~(1u << 9);  // thread mode
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &flags);
    uint32_t zero = 0;
    uc_reg_write(uc_, UC_ARM_REG_IPSR, &zero);
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    resume_ = frame[6] & ~1u;
    in_handler_ = false;
    irq_check_ = true;  // a press during the handler is still pending
    attention_ = true;
}

StopReason Emulator::run(const Until& until) {
    until_ = until;
    if (faulted()) return StopReason::Fault;
    if (!started_) reset_cpu();
    if (cycles_ >= until_.cycle) return StopReason::Cycle;
    if (latches() >= until_.latches) return StopReason::Latches;
    stop_latch_ = false;
    stop_effect_ = false;
    attention_ = true;
    schedule_next_event();
    for (;;) {
        stopping_ = false;
        irq_entry_ = false;
        exc_return_ = false;
        const uc_err err = uc_emu_start(uc_, resume_ | 1u, kNeverAddress, 0, 0);
        if (err != UC_ERR_OK) {
            if (!faulted()) {
                set_fault(err == UC_ERR_INSN_INVALID ? FaultKind::CpuException
                                                     : FaultKind::UnmappedAccess,
                          block_addr_, uc_strerror(err));
            }
            return StopReason::Fault;
        }
        if (faulted()) return StopReason::Fault;
        if (exc_return_) {
            exit_interrupt();
            continue;
        }
        if (irq_entry_) {
            enter_interrupt(resume_);
            if (faulted()) return StopReason::Fault;
            continue;
        }
        if (reset_pending_) {
            reset_pending_ = false;
            board_->sys.clear_reset();
            ++resets_;
            reset_cpu();
            continue;
        }
        if (stopping_) return reason_;
        set_fault(FaultKind::OutsideCode, block_addr_, "the core stopped on its own");
        return StopReason::Fault;
    }
}

void Emulator::press_at_cycle(uint64_t cycle) {
    press_cycles_.push_back(cycle);
    std::sort(press_cycles_.begin(), press_cycles_.end(), std::greater<>());
    attention_ = true;
    schedule_next_event();
}

void Emulator::press_after_latch(uint64_t n) {
    if (n <= latches()) {
        press_now();
        return;
    }
    press_latches_.push_back(n);
    std::sort(press_latches_.begin(), press_latches_.end(), std::greater<>());
}

void Emulator::press_now() {
    board_->rom.press();
    irq_check_ = true;
    attention_ = true;
}

uint32_t Emulator::lowest_sp() const {
    uint32_t lowest = sampled_sp_;
    std::vector<uint32_t> words((kStackTop - kStackFloor) / 4);
    if (started_ && uc_mem_read(uc_, kStackFloor, words.data(), words.size() * 4) == UC_ERR_OK) {
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i] != kStackPaint) {
                lowest = std::min(lowest, kStackFloor + static_cast<uint32_t>(4 * i));
                break;
            }
        }
    }
    return lowest;
}

std::vector<uint8_t> Emulator::read_memory(uint32_t addr, size_t bytes) const {
    std::vector<uint8_t> out(bytes);
    if (bytes != 0 && uc_mem_read(uc_, addr, out.data(), bytes) != UC_ERR_OK) {
        throw std::out_of_range("emulator: cannot read " + std::to_string(bytes) + " bytes at " +
                                hex32(addr));
    }
    return out;
}

std::vector<uint8_t> Emulator::read_symbol(const std::string& name, size_t bytes) const {
    auto s = image_.symbol(name);
    if (!s) throw std::out_of_range("emulator: no symbol " + name);
    return read_memory(s->address(), bytes);
}

uint8_t Emulator::read_u8(const std::string& name) const { return read_symbol(name, 1)[0]; }

uint32_t Emulator::read_u32(const std::string& name) const {
    return static_cast<uint32_t>(read_i32s(name, 1)[0]);
}

std::vector<int32_t> Emulator::read_i32s(const std::string& name, size_t count) const {
    const auto raw = read_symbol(name, 4 * count);
    std::vector<int32_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(raw[4 * i]) | (static_cast<uint32_t>(raw[4 * i + 1]) << 8) |
                           (static_cast<uint32_t>(raw[4 * i + 2]) << 16) |
                           (static_cast<uint32_t>(raw[4 * i + 3]) << 24);
        out[i] = static_cast<int32_t>(v);
    }
    return out;
}

uint32_t Emulator::reg(int uc_reg) const {
    uint32_t v = 0;
    uc_reg_read(uc_, uc_reg, &v);
    return v;
}

std::vector<uint32_t> Emulator::recent_blocks() const {
    std::vector<uint32_t> out;
    const size_t n = std::min(recent_pos_, recent_.size());
    for (size_t i = recent_pos_ - n; i < recent_pos_; ++i) {
        out.push_back(recent_[i & (recent_.size() - 1)]);
    }
    return out;
}

}  // namespace sim
