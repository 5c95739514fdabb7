// WATCH.COM PROGRAM.EXE ARGUMENTS: runs the program with the rest of the
// command tail and, after whatever it printed, prints one line of
// hexadecimal words: the size in paragraphs of the memory block that it held
// (the one that starts with its PSP), that block's owner, the PSP, the
// divide-fault vector (00h) as segment and offset before and after the run,
// and the critical errors (INT 24h) that reached the watcher: how many while
// the program ran, how many once it had asked DOS to end it, and AX and DI
// of the last one. Ends with the program's exit status. A program that ends
// while the divide vector is still its own has not given it back.
//
// The watcher's INT 24h answers "fail" and only counts: DOS hands a program
// the vector that was current when it started, and gives it back when the
// program ends, so while the program runs only a program that did not take
// the vector over lets an error through to the watcher, and once the program
// has ended, DOS's own work for it (closing the files it left open) meets
// the watcher's handler instead of the shell's prompt.
//
// The size is read from the block's memory control block, the paragraph
// before the PSP, in an INT 21h hook at the program's own call of 4Ch: by
// then everything the program did to its memory is done, and DOS has not
// freed it yet.

#include "launcher.inc"

    .code16
    .text
    .globl Start
Start:
    KEEP_64K
    call TakeProgramName
    HOOK_VECTOR 0x21, OldInt21, Int21Hook
    // The divide-fault vector points at the watcher's own entry while the
    // program runs, so a vector that the program does not give back shows
    // whatever ran before.
    HOOK_VECTOR 0x00, OriginalInt00, WatcherDivideFault
    movw %cs, VectorBefore
    movw $WatcherDivideFault, VectorBefore + 2
    HOOK_VECTOR 0x24, OriginalInt24, WatcherCriticalError
    // Run the program with the rest of the watcher's command tail.
    RUN_PROGRAM
    setc ExecFailed
    movw $0x3500, %ax
    int $0x21
    movw %es, VectorAfter
    movw %bx, VectorAfter + 2
    pushw %cs
    popw %es
    // Give back INT 21h, INT 00h and INT 24h.
    RESTORE_VECTOR 0x21, OldInt21
    RESTORE_VECTOR 0x00, OriginalInt00
    RESTORE_VECTOR 0x24, OriginalInt24
    cmpb $0, ExecFailed
    jne Failed
    KEEP_PROGRAM_STATUS
    movw BlockParagraphs, %ax
    call PutHexWord
    movw BlockOwner, %ax
    call PutHexWord
    movw ProgramPsp, %ax
    call PutHexWord
    movw $8, %cx
    movw $VectorBefore, %si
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

// The first word of the command tail at 81h, NUL-terminated, to ProgramName;
// what follows it to ProgramTail.
TakeProgramName:
    movw $0x81, %si
    movw $ProgramName, %di
    cld
    call TakeWord
    jmp TakeTail

    LAUNCHER_ROUTINES

WatcherCriticalError:
    cmpb $0, %cs:ProgramEnding
    jne 1f
    incw %cs:CriticalWhileRunning
    jmp 2f
1:  incw %cs:CriticalAtEnd
2:  movw %ax, %cs:LastCriticalAx
    movw %di, %cs:LastCriticalDi
    movb $3, %al
    iret

// A divide fault that the program did not take for itself ends it with 253.
WatcherDivideFault:
    movw $0x4CFD, %ax
    int $0x21

Int21Hook:
    cmpb $0x4C, %ah
    jne 1f
    pushw %ax
    pushw %bx
    pushw %es
    movb $0x62, %ah
    pushf
    lcall *%cs:OldInt21
    movw %bx, %cs:ProgramPsp
    decw %bx
    movw %bx, %es
    movw %es:3, %ax
    movw %ax, %cs:BlockParagraphs
    movw %es:1, %ax
    movw %ax, %cs:BlockOwner
    movb $1, %cs:ProgramEnding
    popw %es
    popw %bx
    popw %ax
1:  ljmp *%cs:OldInt21

OldInt21:        .word 0, 0
OriginalInt00:   .word 0, 0
OriginalInt24:   .word 0, 0
ProgramEnding:   .byte 0
ExecFailed:      .byte 0
BlockParagraphs: .word 0
BlockOwner:      .word 0
ProgramPsp:      .word 0
VectorBefore:    .word 0, 0           // segment, offset
VectorAfter:     .word 0, 0
CriticalWhileRunning: .word 0         // these four follow VectorAfter
CriticalAtEnd:   .word 0
LastCriticalAx:  .word 0
LastCriticalDi:  .word 0
    LAUNCHER_DATA ProgramTail

    .section .note.GNU-stack, "", @progbits
