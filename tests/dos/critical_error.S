// CRITERR.COM PROGRAM.EXE ARGUMENTS: runs the program with the rest of the
// command tail and, while it runs, fails every open (function 3Dh) as DOS
// fails a call on a drive that is not ready: it raises INT 24h with error
// number 2 in the low byte of DI (and a high byte that means nothing), and
// when the handler answers "fail" (AL = 3), returns error 83 with the carry
// set. After whatever the program printed it prints the last answer as four
// hexadecimal digits (FFFF when no INT 24h came back), a space and CR LF,
// and ends
// with the program's exit status (254 when it could not be run). On DOSBox,
// whose DOS never raises INT 24h itself, this is the only way a program
// meets one.

#include "launcher.inc"

    .code16
    .text
    .globl Start
Start:
    KEEP_64K
    // The first word of the command tail is the program's name; the rest,
    // up to the CR, is the program's own tail.
    movw $0x81, %si
    movw $ProgramName, %di
    cld
    call TakeWord
    call TakeTail
    HOOK_VECTOR 0x21, OldInt21, Int21Hook
    RUN_PROGRAM
    setc ExecFailed
    RESTORE_VECTOR 0x21, OldInt21
    cmpb $0, ExecFailed
    jne Failed
    KEEP_PROGRAM_STATUS
    movw Answer, %ax
    call PutHexWord
    END_LINE
Failed:
    END_NOT_RUN

    LAUNCHER_ROUTINES

// An open meets a drive that is not ready: AH says a read error on a disk
// (drive A: in AL), with fail, retry and ignore allowed.
Int21Hook:
    cmpb $0x3D, %ah
    je 1f
    ljmp *%cs:OldInt21
1:  pushw %di
    movw $0x3800, %ax
    movw $0xA502, %di
    int $0x24
    popw %di
    movb %al, %cs:Answer
    movb $0, %cs:Answer + 1
    movw $83, %ax
    stc
    lret $2

OldInt21:        .word 0, 0
ExecFailed:      .byte 0
Answer:          .word 0xFFFF
    LAUNCHER_DATA ProgramTail

    .section .note.GNU-stack, "", @progbits
