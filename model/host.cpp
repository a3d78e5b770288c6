// Host binding of the firmware's three seams (register access, ROM service
// calls, cycle delay) to the installed HostBoard.
#include "model/host.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "board/delay.h"
#include "board/hw.h"
#include "board/rom.h"

namespace model {
namespace {

// Not owned. The newest HostBoard replaces the one before it, and an earlier one is not put back
// when the newer is destroyed.
HostBoard* g_current = nullptr;

HostBoard& host() {
    if (g_current == nullptr) {
        throw BadAccess("firmware ran without an installed HostBoard");
    }
    return *g_current;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The access happens at the current cycle and only then costs its one cycle. tick() comes last, so
// a scheduled press or the handler runs after the value was taken, and a stop throws although the
// access has already been made and recorded.
uint32_t read(uint32_t addr, unsigned width) {
    HostBoard& h = host();
    uint32_t value = 0;
    if (!h.board.read(addr, width, value)) {
        throw BadAccess("read of " + std::to_string(width * 8) + " bits at " + hex(addr));
    }
    h.board.clock.advance(1);
    h.tick();
    return value;
}

void write(uint32_t addr, unsigned width, uint32_t value) {
    HostBoard& h = host();
    if (!h.board.write(addr, width, value)) {
        throw BadAccess("write of " + std::to_string(width * 8) + " bits at " + hex(addr));
    }
    h.board.clock.advance(1);
    h.tick();
}

// Runs fn and clears the flag on every way out, a thrown stop included.
template <class Fn>
void guarded(bool& flag, Fn fn) {
    // RunStopped can leave the handler through one of its own accesses. Without the destructor the
    // flag would stay true and take_interrupts would never run the handler again on this board.
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{flag};
    flag = true;
    fn();
}

}  // namespace

HostBoard::HostBoard(int drivers, uint64_t power_up_seed) : board(drivers, power_up_seed) {
    g_current = this;
}

HostBoard::~HostBoard() {
    // A newer board may have taken over the binding; destroying the older one must not uninstall
    // it.
    if (g_current == this) {
        g_current = nullptr;
    }
}

HostBoard* current_host() { return g_current; }

// Stops are tested before presses, so a press due at the same tick as a stop is not made.
void HostBoard::tick() {
    if (stop_now_.load()) {
        throw RunStopped("stop requested");
    }
    const uint64_t now = board.clock.now();
    // At or past the limit, not equal to it, since one delay can jump far over the cycle asked
    // for.
    if (now >= stop_cycle_) {
        throw RunStopped("stop at cycle " + std::to_string(stop_cycle_));
    }
    if (board.link.latch_count() >= stop_latches_) {
        throw RunStopped("stop after " + std::to_string(stop_latches_) + " latches");
    }
    // Makes each press that is due and drops it from the list, so it happens once. A delay from
    // cycle 100 to 1100 with presses set for 300 and 900 makes both at 1100.
    auto due = [&](std::vector<uint64_t>& list, uint64_t reached) {
        const auto it = std::remove_if(list.begin(), list.end(), [&](uint64_t at) {
            if (at > reached) {
                return false;
            }
            board.rom.press();
            return true;
        });
        list.erase(it, list.end());
    };
    due(press_cycles_, now);
    due(press_latches_, board.link.latch_count());
    // Only after both lists are settled: the handler's own accesses re-enter tick(), which edits
    // the same lists.
    take_interrupts();
    if (on_tick) on_tick(board.clock.now());
}

void HostBoard::press_from_outside() {
    board.rom.press();
    take_interrupts();
}

// The interrupt is taken between two accesses of the main thread, never
// inside the handler; a press made while it runs is taken after it returns.
void HostBoard::take_interrupts() {
    // Loops for as long as the line is raised, so the handler has to clear its flags through the
    // ROM service. Nested calls from the handler's accesses find in_handler_ set and return at
    // once.
    while (!in_handler_ && handler_ != nullptr && board.rom.irq_line()) {
        ++irqs_;
        guarded(in_handler_, handler_);
    }
}

}  // namespace model

// The firmware's seams, host side.
namespace board {

uint32_t read16(uint32_t addr) { return model::read(addr, 2); }
void write16(uint32_t addr, uint32_t value) { model::write(addr, 2, value & 0xFFFFu); }
uint32_t read32(uint32_t addr) { return model::read(addr, 4); }
void write32(uint32_t addr, uint32_t value) { model::write(addr, 4, value); }

void nop() {
    model::HostBoard& h = model::host();
    h.board.clock.advance(1);
    h.tick();
}

uint32_t rom_call(uint32_t table, uint32_t slot, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    model::HostBoard& h = model::host();
    const uint32_t result = h.board.rom_call(table, slot, {a0, a1, a2, a3});
    h.board.clock.advance(1);
    h.tick();
    return result;
}

void delay_cycles(uint32_t cycles) {
    model::HostBoard& h = model::host();
    // Board::delay advances the clock itself, so no extra cycle is added. The whole delay gets a
    // single tick, hence an interrupt falling inside it is taken at its end.
    h.board.delay(cycles);
    h.tick();
}

}  // namespace board
