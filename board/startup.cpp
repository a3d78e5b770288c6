// Start-up: the vector table at address 0, the reset path and the catch-all
// handler. Reset_Handler runs SystemInit, then the run-time start-up: copy the
// initialised data from flash, zero-fill the rest, run static initialisers,
// call main and, should it return, spin for ever.
#include <cstddef>
#include <cstdint>

#include "board/system.h"

int main();

extern "C" {

// Symbols of the linker script.
extern uint32_t __STACK_END;  // NOLINT(bugprone-reserved-identifier): 0x20010000, the top of RAM
extern const uint32_t ldscript_data_load[];  // initial values of .data, in flash
extern uint32_t ldscript_data_start[];
extern uint32_t ldscript_data_end[];
extern uint32_t ldscript_bss_start[];
extern uint32_t ldscript_bss_end[];
extern void (*ldscript_init_array_start[])(void);
extern void (*ldscript_init_array_end[])(void);

[[noreturn]] void Reset_Handler(void) __attribute__((weak));
void Default_Handler(void) __attribute__((weak));  // never returns

// Every named handler is a weak alias of Default_Handler; a module that
// defines a handler of the same name replaces it.
void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));
void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void MemManage_Handler(void) __attribute__((weak, alias("Default_Handler")));
void BusFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void UsageFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));
void DebugMon_Handler(void) __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler(void) __attribute__((weak, alias("Default_Handler")));
void PSS_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void CS_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void PCM_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void WDT_A_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void FPU_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void FLCTL_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void COMP_E0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void COMP_E1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TA0_0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TA0_N_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TA1_0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TA1_N_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TA2_0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TA2_N_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TA3_0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TA3_N_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EUSCIA0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EUSCIA1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EUSCIA2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EUSCIA3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EUSCIB0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EUSCIB1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EUSCIB2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EUSCIB3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void ADC14_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void T32_INT1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void T32_INT2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void T32_INTC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void AES256_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void RTC_C_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA_ERR_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA_INT3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA_INT2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA_INT1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA_INT0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void PORT1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void PORT2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void PORT3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void PORT4_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void PORT5_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void PORT6_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));

// One 32-bit word: the initial stack pointer (entry 0) or a handler address.
union Vector {
    const void* stack;
    void (*handler)(void);
};

// Placed at address 0 by the linker script, where the core reads it at reset.
extern const Vector interruptVectors[57];
__attribute__((section(".vectors"), used)) constexpr Vector interruptVectors[57] = {
    {.stack = &__STACK_END},          // 0: initial stack pointer
    {.handler = Reset_Handler},       // 1
    {.handler = NMI_Handler},         // 2
    {.handler = HardFault_Handler},   // 3
    {.handler = MemManage_Handler},   // 4
    {.handler = BusFault_Handler},    // 5
    {.handler = UsageFault_Handler},  // 6
    {.handler = nullptr},             // 7: reserved
    {.handler = nullptr},             // 8: reserved
    {.handler = nullptr},             // 9: reserved
    {.handler = nullptr},             // 10: reserved
    {.handler = SVC_Handler},         // 11
    {.handler = DebugMon_Handler},    // 12
    {.handler = nullptr},             // 13: reserved
    {.handler = PendSV_Handler},      // 14
    {.handler = SysTick_Handler},     // 15
    // Device interrupts 0..40 at indices 16..56.
    {.handler = PSS_IRQHandler},
    {.handler = CS_IRQHandler},
    {.handler = PCM_IRQHandler},
    {.handler = WDT_A_IRQHandler},
    {.handler = FPU_IRQHandler},
    {.handler = FLCTL_IRQHandler},
    {.handler = COMP_E0_IRQHandler},
    {.handler = COMP_E1_IRQHandler},
    {.handler = TA0_0_IRQHandler},
    {.handler = TA0_N_IRQHandler},
    {.handler = TA1_0_IRQHandler},
    {.handler = TA1_N_IRQHandler},
    {.handler = TA2_0_IRQHandler},
    {.handler = TA2_N_IRQHandler},
    {.handler = TA3_0_IRQHandler},
    {.handler = TA3_N_IRQHandler},
    {.handler = EUSCIA0_IRQHandler},
    {.handler = EUSCIA1_IRQHandler},
    {.handler = EUSCIA2_IRQHandler},
    {.handler = EUSCIA3_IRQHandler},
    {.handler = EUSCIB0_IRQHandler},
    {.handler = EUSCIB1_IRQHandler},
    {.handler = EUSCIB2_IRQHandler},
    {.handler = EUSCIB3_IRQHandler},
    {.handler = ADC14_IRQHandler},
    {.handler = T32_INT1_IRQHandler},
    {.handler = T32_INT2_IRQHandler},
    {.handler = T32_INTC_IRQHandler},
    {.handler = AES256_IRQHandler},
    {.handler = RTC_C_IRQHandler},
    {.handler = DMA_ERR_IRQHandler},
    {.handler = DMA_INT3_IRQHandler},
    {.handler = DMA_INT2_IRQHandler},
    {.handler = DMA_INT1_IRQHandler},
    {.handler = DMA_INT0_IRQHandler},
    {.handler = PORT1_IRQHandler},  // 51
    {.handler = PORT2_IRQHandler},
    {.handler = PORT3_IRQHandler},
    {.handler = PORT4_IRQHandler},
    {.handler = PORT5_IRQHandler},
    {.handler = PORT6_IRQHandler},  // 56
};
static_assert(sizeof(interruptVectors) == 57 * 4, "57 words of 32 bits");

}  // extern "C"

namespace {

// Words between two linker symbols.
std::size_t words_between(const uint32_t* begin, const uint32_t* end) {
    return (reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(begin)) / 4u;
}

// Word copies written out by hand through volatile stores, so that the
// compiler does not turn them into calls of a library memcpy / memset, which
// the image does not link.
void init_memory() {
    volatile uint32_t* const data = ldscript_data_start;
    const std::size_t data_words = words_between(ldscript_data_start, ldscript_data_end);
    for (std::size_t i = 0; i < data_words; ++i) {
        data[i] = ldscript_data_load[i];
    }
    volatile uint32_t* const bss = ldscript_bss_start;
    const std::size_t bss_words = words_between(ldscript_bss_start, ldscript_bss_end);
    for (std::size_t i = 0; i < bss_words; ++i) {
        bss[i] = 0;
    }
}

[[noreturn]] void run_time_start() {
    init_memory();
    const std::size_t inits = (reinterpret_cast<uintptr_t>(ldscript_init_array_end) -
                               reinterpret_cast<uintptr_t>(ldscript_init_array_start)) /
                              sizeof(ldscript_init_array_start[0]);
    for (std::size_t i = 0; i < inits; ++i) {
        ldscript_init_array_start[i]();
    }
    (void)main();
    for (;;) {
        __asm volatile("");  // the final loop: nothing more runs
    }
}

}  // namespace

extern "C" {

void Reset_Handler(void) {
    SystemInit();
    run_time_start();
}

void Default_Handler(void) {
    for (;;) {
        __asm volatile("");
    }
}

}  // extern "C"
