/* Memory layout of both images: flash from 0, RAM 0x20000000..0x20010000 with
 * the top 512 bytes reserved for the stack. */

__STACK_SIZE = 512;

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

__STACK_END = ORIGIN(SRAM) + LENGTH(SRAM);   /* 0x20010000 */
__STACK_LIMIT = __STACK_END - __STACK_SIZE;  /* 0x2000FE00 */

ENTRY(Reset_Handler)

SECTIONS
{
    /* The vector table, where the core reads it at reset. */
    .vectors 0x00000000 :
    {
        KEEP(*(.vectors))
    } > FLASH

    .text :
    {
        *(.text .text.*)
    } > FLASH

    .rodata :
    {
        . = ALIGN(4);
        *(.rodata .rodata.*)
    } > FLASH

    .ARM.exidx :
    {
        *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
    } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        ldscript_init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        ldscript_init_array_end = .;
    } > FLASH

    /* Initialised globals: run from RAM, initial values held in flash. */
    .data :
    {
        . = ALIGN(4);
        ldscript_data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        ldscript_data_end = .;
    } > SRAM AT > FLASH
    ldscript_data_load = LOADADDR(.data);

    /* Zero-filled globals. */
    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        ldscript_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        ldscript_bss_end = .;
    } > SRAM
}

ASSERT(ldscript_bss_end <= __STACK_LIMIT, "data and zero-filled globals reach into the 512-byte stack")
ASSERT(__STACK_END == 0x20010000, "the stack must start at the top of RAM")
