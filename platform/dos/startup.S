// Start-up code and interrupt entries: the places where DOS or the processor
// enters the program with segment registers of its own choosing.
//
// The C++ code runs with CS = code segment and DS = ES = SS = data segment,
// the upper half of ESP clear, and 32-bit near calls (calll/retl). An
// interrupt entry can reach the data segment only through CS, so the start-up
// code keeps it in a word of the code segment.

    .code16

#include "start_codes.h"

    .section .text.start, "ax"
    .globl DosStart
DosStart:

// Everything after this check is 80386 code (operand and address size
// prefixes, FS and GS), which an 8086 or 80286 would run as other
// instructions, in real mode, with disks mounted. So the check comes first
// and is written with 8086 instructions only, from ProcessorCheck to
// ProcessorCheckEnd (the tests decode exactly that range as 8086 code).
// FLAGS bits 12-15 tell the processors apart: an 8086 or 80186 keeps all
// four set, an 80286 in real mode keeps them clear, and an 80386 lets POPF
// set bits 12-14 (IOPL and NT; under a virtual-8086 monitor at least NT).
    .globl ProcessorCheck
ProcessorCheck:
    pushf
    popw %cx                    // the caller's FLAGS, given back below
    movw %cx, %ax
    andw $0x0FFF, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je ProcessorTooOld
    movw %cx, %ax
    orw $0x7000, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    pushw %cx
    popf
    testw $0x7000, %ax
    jz ProcessorTooOld
    jmp ProcessorFound
// One line through function 09h, which any DOS has, then the status that
// tells this end apart from every other. DOS looks for a break at function
// 09h; the parent's INT 23h handler would end the run with ERRORLEVEL 0, as
// if it had run, so a handler of the check's own goes into the vector table
// first. DOS acts on a break only inside a call, never between the two
// writes, and gives the parent's vector back from the program segment
// prefix when the process ends.
ProcessorTooOld:
    xorw %ax, %ax
    movw %ax, %es
    movw $ProcessorCheckBreak, %es:0x23 * 4
    movw %cs, %es:0x23 * 4 + 2
    pushw %cs
    popw %ds
    movw $ProcessorTooOldText, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C00 + OLD_PROCESSOR_STATUS, %ax
    int $0x21
// A break during the line ends the run as any break does.
ProcessorCheckBreak:
    movw $0x4C00 + KEYBOARD_BREAK_STATUS, %ax
    int $0x21
    .globl ProcessorCheckEnd
ProcessorCheckEnd:

ProcessorTooOldText:
    .ascii "This program needs an 80386 or later processor.\r\n$"

ProcessorFound:
    // DOS enters with DS = ES = the program segment prefix and SS:SP at the
    // top of the stack in the data segment.
    movw %ds, %bx
    movw %ss, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %cs:DataSegmentWord
    cld
    // DOS hands out the memory past the load image as it finds it.
    movw $BssStart, %di
    movw $BssEnd, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movzwl %sp, %esp
    xorl %ebp, %ebp
    movzwl %bx, %ebx
    pushl %ebx
    calll DosMain
    // DosMain never returns; should it, end the process plainly.
    movw $0x4CFF, %ax
    int $0x21

DataSegmentWord:
    .word 0

// INT 23h: DOS calls it on the program's own stack, as at the start of the
// interrupted call. If the handler returns, IRET lets DOS go on with that
// call.
    .globl KeyboardBreakEntry
KeyboardBreakEntry:
    pushal
    pushw %ds
    pushw %es
    movw %cs:DataSegmentWord, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    cld
    calll DosOnKeyboardBreak
    popw %es
    popw %ds
    popal
    iret

// INT 24h: DOS is in the middle of a call and on its own stack; only the
// error number is noted, and AL = 3 makes the call fail at once.
    .globl CriticalErrorEntry
CriticalErrorEntry:
    pushw %ds
    movw %cs:DataSegmentWord, %ds
    movw %di, CriticalErrorNumber
    movb $1, CriticalErrorSeen
    popw %ds
    movb $3, %al
    iret

// INT 00h: on an 80386 the saved CS:IP is the faulting instruction itself.
// The fault is in the program's own code, so SS is already the data segment.
    .globl DivideFaultEntry
DivideFaultEntry:
    movw %sp, %bp
    movzwl 0(%bp), %eax
    movzwl 2(%bp), %edx
    movw %cs:DataSegmentWord, %bx
    movw %bx, %ds
    movw %bx, %es
    movzwl %sp, %esp
    cld
    sti
    pushl %eax
    pushl %edx
    calll DosOnDivideFault
    .section .note.GNU-stack, "", @progbits
