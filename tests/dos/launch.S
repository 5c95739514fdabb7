// LAUNCH.COM HANDLES PROGRAM.EXE ARGUMENTS: closes the handles whose digits
// make up the first word (such as 1, or 0234), as a parent may before it
// starts a program, then runs the program with the rest of the command tail
// and ends with its exit status. After whatever the program printed, it
// prints one line of hexadecimal words: how many files the program opened
// for reading and writing (function 3Dh, access code 2), and the lowest
// handle DOS gave such a file (FFFF for none).
//
// The launcher's own standard output is kept on a duplicate while the
// program runs and put back on handle 1 afterwards, so the line reaches the
// redirected output even when the program ran without a standard output.
// The program inherits that duplicate, at the lowest handle that was free
// before the launcher closed any.

#include "launcher.inc"

    .code16
    .text
    .globl Start
Start:
    KEEP_64K
    call TakeCommandTail
    movw $1, %bx
    movb $0x45, %ah
    int $0x21
    movw %ax, SavedOutput
    movw $HandlesToClose, %si
1:  lodsb
    cmpb $0, %al
    je 2f
    subb $'0', %al
    movzbw %al, %bx
    movb $0x3E, %ah
    int $0x21
    jmp 1b
2:
    HOOK_VECTOR 0x21, OldInt21, Int21Hook
    // Run the program with the rest of the launcher's command tail.
    RUN_PROGRAM
    setc ExecFailed
    RESTORE_VECTOR 0x21, OldInt21
    movw SavedOutput, %bx
    movw $1, %cx
    movb $0x46, %ah
    int $0x21
    movw SavedOutput, %bx
    movb $0x3E, %ah
    int $0x21
    cmpb $0, ExecFailed
    jne Failed
    KEEP_PROGRAM_STATUS
    movw ReadWriteOpens, %ax
    call PutHexWord
    movw LowestHandle, %ax
    call PutHexWord
    END_LINE
Failed:
    END_NOT_RUN

// The first word of the command tail at 81h, NUL-terminated, to
// HandlesToClose; the second to ProgramName; what follows it, up to the CR,
// to ProgramTail as a tail of its own.
TakeCommandTail:
    movw $0x81, %si
    cld
    movw $HandlesToClose, %di
    call TakeWord
    movw $ProgramName, %di
    call TakeWord
    jmp TakeTail

    LAUNCHER_ROUTINES

// Notes the handle of every file opened for reading and writing. DOS's
// carry flag goes back to the caller in the flags its INT saved, the others
// as they were.
Int21Hook:
    cmpw $0x3D02, %ax
    je 1f
    ljmp *%cs:OldInt21
1:  pushf
    lcall *%cs:OldInt21
    pushw %bp
    movw %sp, %bp
    jc 2f
    andw $0xFFFE, 6(%bp)
    incw %cs:ReadWriteOpens
    cmpw %cs:LowestHandle, %ax
    jae 3f
    movw %ax, %cs:LowestHandle
    jmp 3f
2:  orw $1, 6(%bp)
3:  popw %bp
    iret

OldInt21:        .word 0, 0
SavedOutput:     .word 0
ExecFailed:      .byte 0
ReadWriteOpens:  .word 0
LowestHandle:    .word 0xFFFF
HandlesToClose:  .space 128
    LAUNCHER_DATA ProgramTail

    .section .note.GNU-stack, "", @progbits
