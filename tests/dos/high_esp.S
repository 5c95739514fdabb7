// HIGHESP.COM PROGRAM.EXE: runs the program with an empty command tail and
// the upper half of ESP set to 5A5Ah, as any program that ran before it in
// 32-bit code may leave it, and ends with the program's exit status (254
// when it could not be run). DOS switches to the program's stack by SP
// alone, so the upper half reaches the program as it was left here.

#include "launcher.inc"

    .code16
    .text
    .globl Start
Start:
    KEEP_64K
    // The first word of the command tail is the program's name.
    movw $0x81, %si
    movw $ProgramName, %di
    cld
    call TakeWord
    movl %esp, %eax
    andl $0xFFFF, %eax
    orl $0x5A5A0000, %eax
    movl %eax, %esp
    RUN_PROGRAM clear_esp=1
    jc Failed
    END_WITH_PROGRAM_STATUS
Failed:
    END_NOT_RUN

    LAUNCHER_ROUTINES

EmptyTail:       .byte 0, 13
    LAUNCHER_DATA EmptyTail

    .section .note.GNU-stack, "", @progbits
