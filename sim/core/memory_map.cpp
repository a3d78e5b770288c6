// The memory map and loading: flash, SRAM, the ROM service table and its
// hooked stubs, the peripheral ranges bound to the board model, and reads of
// emulated memory.
#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "sim/core/core_internal.h"

namespace sim::core {

using namespace detail;

namespace {
// Stable storage for the MMIO callbacks' user data (one per region and emulator).
struct RegionUsers {
    // Entry i belongs to kRegions[i]. The engine keeps raw pointers to these entries, so the array
    // must stay in place for as long as the regions are mapped.
    std::array<Emulator::Hooks::RegionUser, std::size(kRegions)> users;
};
}  // namespace

// Flash with the image, SRAM with its initial data, the ROM service table with
// one stub per service, and the peripheral ranges bound to the board model.
void Emulator::map_memory() {
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "cpu model");

    // Flash: the image's content.
    check(uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    check(uc_mem_write(uc_, kFlashBase, image_.flash().data(), image_.flash().size()), "load flash");

    // SRAM, with the image's RAM content: memory of ours, so that the blocks
    // the core runs itself read it directly.
    ram_.assign(kRamSize, 0);
    check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map RAM");
    for (const Chunk& c : image_.chunks()) {
        if (c.addr >= kRamBase) {
            check(uc_mem_write(uc_, c.addr, c.bytes.data(), c.bytes.size()), "load RAM");
        }
    }

    // ROM: pointer table -> slot arrays -> one `bx lr` stub per service.
    check(uc_mem_map(uc_, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC), "map ROM");
    const std::vector<uint8_t> rom = rom_layout::content();
    check(uc_mem_write(uc_, kRomBase, rom.data(), rom.size()), "load ROM");

    // Peripherals.
    auto users = std::make_shared<RegionUsers>();
    region_users_ = users;
    for (size_t i = 0; i < std::size(kRegions); ++i) {
        users->users[i] = Hooks::RegionUser{this, kRegions[i].base};
        const bool ports = kRegions[i].ports;
        check(uc_mmio_map(uc_, kRegions[i].base, kRegions[i].size,
                          ports ? &Hooks::port_read : &Hooks::mmio_read, &users->users[i],
                          ports ? &Hooks::port_write : &Hooks::mmio_write, &users->users[i]),
              "map peripherals");
    }
}

// Turns a memory access the engine could not carry out into a fault record with its kind, address
// and a short text such as "4-byte write".
bool Emulator::Hooks::bad_memory(uc_engine* /*uc*/, uc_mem_type type, uint64_t address, int size,
                                 int64_t /*value*/, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    const auto addr = static_cast<uint32_t>(address);
    const std::string what = std::to_string(size) + "-byte ";
    switch (type) {
        case UC_MEM_WRITE_PROT: e.set_fault(FaultKind::WriteToFlash, addr, what + "write"); break;
        case UC_MEM_FETCH_UNMAPPED:
        case UC_MEM_FETCH_PROT: e.set_fault(FaultKind::OutsideCode, addr, "instruction fetch"); break;
        case UC_MEM_WRITE_UNMAPPED: e.set_fault(FaultKind::UnmappedAccess, addr, what + "write"); break;
        default: e.set_fault(FaultKind::UnmappedAccess, addr, what + "read"); break;
    }
    // False tells the engine that the access was not repaired, so the emulation ends with an error
    // and the access is not retried.
    return false;
}

uint64_t Emulator::Hooks::mmio_read(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
    auto& r = *static_cast<RegionUser*>(user);
    Emulator& e = *r.emu;
    const uint32_t addr = r.base + static_cast<uint32_t>(offset);
    e.board_->clock.set(e.stamps_.stamp(e.clock_, e.cache_, addr, size, true));
    e.clock_.bus_wait(addr);
    uint32_t value = 0;
    if (!e.board_->read(addr, size, value)) {
        e.mmio_error(addr, size, "read");
        return 0;
    }
    return value;
}

void Emulator::Hooks::mmio_write(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value,
                                 void* user) {
    auto& r = *static_cast<RegionUser*>(user);
    Emulator& e = *r.emu;
    const uint32_t addr = r.base + static_cast<uint32_t>(offset);
    if (e.debug_.take_dropped()) return;  // a watched write, undone before the debugger sees it
    e.board_->clock.set(e.stamps_.stamp(e.clock_, e.cache_, addr, size, false));
    e.clock_.bus_wait(addr);
    if (!e.board_->write(addr, size, static_cast<uint32_t>(value))) {
        e.mmio_error(addr, size, "write");
        return;
    }
    if (e.board_->sys.reset_requested()) {
        e.exceptions_.request_reset();
        e.attention_ = true;
    }
}

uint64_t Emulator::Hooks::port_read(uc_engine* uc, uint64_t offset, unsigned size, void* user) {
    auto& r = *static_cast<RegionUser*>(user);
    Emulator& e = *r.emu;
    const uint32_t addr = r.base + static_cast<uint32_t>(offset);
    if (e.board_->recording() || !model::Ports::contains(addr, size)) {
        return mmio_read(uc, offset, size, user);
    }
    e.clock_.port_wait();
    return e.board_->ports.read(addr, size);
}

void Emulator::Hooks::port_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto& r = *static_cast<RegionUser*>(user);
    Emulator& e = *r.emu;
    const uint32_t addr = r.base + static_cast<uint32_t>(offset);
    if (e.debug_.dropping() || !model::Ports::contains(addr, size)) {
        mmio_write(uc, offset, size, value, user);
        return;
    }
    e.board_->clock.set(e.stamps_.stamp(e.clock_, e.cache_, addr, size, false));
    e.clock_.port_wait();
    e.board_->write_port(addr, size, static_cast<uint32_t>(value));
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
    board_->clock.set(clock_.block_start());  // the stub's own instruction
    uint32_t result = board_->rom_call(table, slot, args);
    uc_reg_write(uc_, UC_ARM_REG_R0, &result);
    exceptions_.check_line();
    attention_ = true;
}

std::vector<uint8_t> Emulator::read_memory(uint32_t addr, size_t bytes) const {
    std::vector<uint8_t> out(bytes);
    // A length of zero gives an empty vector at any address without asking the engine. Otherwise
    // the whole range must be readable, or the call throws and returns no partial data.
    if (bytes != 0 && uc_mem_read(uc_, addr, out.data(), bytes) != UC_ERR_OK) {
        throw std::out_of_range("emulator: cannot read " + std::to_string(bytes) + " bytes at " +
                                hex32(addr));
    }
    return out;
}

}  // namespace sim::core
