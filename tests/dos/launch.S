// LAUNCH.COM SETUP PROGRAM.EXE ARGUMENTS: runs the program with the rest of
// the command tail, in the surroundings that SETUP asks for, and ends with
// its exit status. SETUP is one word, read from left to right:
//   0-4     closes that handle first, as a parent may before it starts a
//           program (such as 1, or 0234);
//   F       fills DOS's system file table at the program's first DOS call,
//           so that no file can be opened until the program ends;
//   CFFN    at the program's Nth call (one hexadecimal digit N) of DOS
//           function FFh (two hexadecimal digits), types Ctrl-C into the
//           BIOS keyboard buffer (INT 16h, AH=05h) before DOS sees the call;
//   BFFN    likewise, but raises INT 1Bh, as Ctrl-Break does;
//   RFFN    likewise, but raises INT 23h itself, as DOS does when it acts on
//           a break at the entry of a call: for calls at which this DOS does
//           not look for one (FreeDOS does not at 25h and 35h), and for
//           DOSes that never do;
//   -       nothing, for a run that needs none of these.
// With BREAK ON, DOS acts on a typed break at the very call it was typed at.
// Whatever is left in the keyboard buffer when the program ends is taken
// out, so that no later program meets the break.
//
// After whatever the program printed, it prints one line of hexadecimal
// words: how many files the program opened for reading and writing
// (function 3Dh, access code 2), the lowest handle DOS gave such a file
// (FFFF for none), how many of the program's opens failed, and how many
// breaks were typed (0 or 1).
//
// The launcher's own standard output is kept on a duplicate while the
// program runs and put back on handle 1 afterwards, so the line reaches the
// redirected output even when the program ran without a standard output.
// The program inherits that duplicate, at the lowest handle that was free
// before the launcher closed any.

#include "launcher.inc"

// Handles the launcher keeps room for, to hold a whole file table.
JftEntries = 64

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
    call ApplySetup
    HOOK_VECTOR 0x21, OldInt21, Int21Hook
    // Run the program with the rest of the launcher's command tail.
    RUN_PROGRAM
    setc ExecFailed
    RESTORE_VECTOR 0x21, OldInt21
    call EmptyKeyboardBuffer
    movw SavedOutput, %bx
    movw $1, %cx
    movb $0x46, %ah
    int $0x21
    // The duplicate and the files that filled the table: every handle above
    // the standard ones is the launcher's own.
    movw $5, %bx
1:  movb $0x3E, %ah
    int $0x21
    incw %bx
    cmpw $JftEntries, %bx
    jb 1b
    cmpb $0, ExecFailed
    jne Failed
    KEEP_PROGRAM_STATUS
    movw $ReadWriteOpens, %si
    movw $4, %cx
1:  lodsw
    pushw %cx
    pushw %si
    call PutHexWord
    popw %si
    popw %cx
    loop 1b
    END_LINE
Failed:
    END_NOT_RUN

// The first word of the command tail at 81h, NUL-terminated, to Setup; the
// second to ProgramName; what follows it, up to the CR, to ProgramTail as a
// tail of its own.
TakeCommandTail:
    movw $0x81, %si
    cld
    movw $Setup, %di
    call TakeWord
    movw $ProgramName, %di
    call TakeWord
    jmp TakeTail

ApplySetup:
    movw $Setup, %si
NextSetup:
    lodsb
    cmpb $0, %al
    je 3f
    cmpb $'F', %al
    je 1f
    cmpb $'C', %al
    je 2f
    cmpb $'B', %al
    je 2f
    cmpb $'R', %al
    je 2f
    subb $'0', %al
    cmpb $4, %al
    ja NextSetup
    movzbw %al, %bx
    movb $0x3E, %ah
    int $0x21
    jmp NextSetup
// The table has more entries than a program's 20 handles can hold, so the
// launcher first takes room for more.
1:  movb $1, FillPending
    movw $JftEntries, %bx
    movb $0x67, %ah
    int $0x21
    jmp NextSetup
2:  movb %al, BreakKind
    call HexDigit
    movb %al, %bl
    shlb $4, %bl
    call HexDigit
    orb %al, %bl
    movb %bl, BreakFunction
    call HexDigit
    movb %al, BreakCountdown
    jmp NextSetup
3:  ret

// The upper-case hexadecimal digit at SI, to AL.
HexDigit:
    lodsb
    subb $'0', %al
    cmpb $9, %al
    jbe 1f
    subb $'A' - '0' - 10, %al
1:  ret

EmptyKeyboardBuffer:
    movb $0x01, %ah
    int $0x16
    jz 1f
    movb $0x00, %ah
    int $0x16
    jmp EmptyKeyboardBuffer
1:  ret

    LAUNCHER_ROUTINES

// Every call of the program passes here (the launcher's own EXEC too, which
// is left alone). DOS's carry flag goes back to the caller in the flags its
// INT saved, the others as they were.
Int21Hook:
    cmpb $0x4B, %ah
    je ToDos
    cmpb $0, %cs:FillPending
    je 1f
    call FillFileTable
1:  cmpb $0, %cs:BreakCountdown
    je 2f
    cmpb %cs:BreakFunction, %ah
    jne 2f
    decb %cs:BreakCountdown
    jnz 2f
    call TypeBreak
2:  cmpb $0x3D, %ah
    je Open
ToDos:
    ljmp *%cs:OldInt21
// Notes each open that failed, and the handle of every file opened for
// reading and writing.
Open:
    pushw %bp
    movw %sp, %bp
    pushw %ax                   // -2(%bp): the access code in its low byte
    pushf
    lcall *%cs:OldInt21
    jc 2f
    andw $0xFFFE, 6(%bp)
    cmpb $2, -2(%bp)
    jne 3f
    incw %cs:ReadWriteOpens
    cmpw %cs:LowestHandle, %ax
    jae 3f
    movw %ax, %cs:LowestHandle
    jmp 3f
2:  orw $1, 6(%bp)
    incw %cs:FailedOpens
3:  movw %bp, %sp
    popw %bp
    iret

TypeBreak:
    incw %cs:BreaksTyped
    cmpb $'B', %cs:BreakKind
    je 1f
    cmpb $'R', %cs:BreakKind
    je 2f
    pushw %ax
    pushw %cx
    movb $0x05, %ah
    movw $0x2E03, %cx           // Ctrl-C: scan code 2Eh, character 03h
    int $0x16
    popw %cx
    popw %ax
    ret
1:  int $0x1B
    ret
// As DOS does: a handler that returns with IRET, or with RETF and the carry
// clear, lets the call go on; one that returns with RETF and the carry set
// ends the program.
2:  movw %ax, %cs:SavedAx
    movw %sp, %cs:StackAtBreak
    clc
    int $0x23
    movw %cs:SavedAx, %ax
    jnc 3f
    cmpw %cs:StackAtBreak, %sp
    je 3f
    movw $0x4C00, %ax
    int $0x21
3:  movw %cs:StackAtBreak, %sp      // drops the flags that RETF leaves
    ret

// Opens NUL until DOS refuses, each without inheritance and in the
// launcher's name: the handles go into the launcher's table, not the
// program's. Done at the program's first call, since EXEC itself needs an
// entry of the table to load the program.
FillFileTable:
    movb $0, %cs:FillPending
    pushw %ax
    pushw %bx
    pushw %dx
    pushw %ds
    movb $0x62, %ah
    pushf
    lcall *%cs:OldInt21
    movw %bx, %cs:ProgramPsp
    movw %cs, %bx
    movb $0x50, %ah
    pushf
    lcall *%cs:OldInt21
    pushw %cs
    popw %ds
1:  movw $0x3D80, %ax           // read, not inherited
    movw $NulName, %dx
    pushf
    lcall *%cs:OldInt21
    jnc 1b
    movw %cs:ProgramPsp, %bx
    movb $0x50, %ah
    pushf
    lcall *%cs:OldInt21
    popw %ds
    popw %dx
    popw %bx
    popw %ax
    ret



OldInt21:        .word 0, 0
SavedOutput:     .word 0
ExecFailed:      .byte 0
FillPending:     .byte 0
BreakKind:       .byte 0
BreakFunction:   .byte 0
BreakCountdown:  .byte 0
ProgramPsp:      .word 0
SavedAx:         .word 0
StackAtBreak:    .word 0
NulName:         .asciz "NUL"
ReadWriteOpens:  .word 0                  // the four words of the line
LowestHandle:    .word 0xFFFF
FailedOpens:     .word 0
BreaksTyped:     .word 0
Setup:           .space 128
    LAUNCHER_DATA ProgramTail

    .section .note.GNU-stack, "", @progbits
