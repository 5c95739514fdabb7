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

    .code16
    .text
    .globl Start
Start:
    // A .COM program holds all free memory; keep 64 KB, the rest is for
    // the program it runs.
    movw $0x1000, %bx
    movb $0x4A, %ah
    int $0x21
    call TakeProgramName
    // Hook INT 21h.
    movw $0x3521, %ax
    int $0x21
    movw %bx, OldInt21
    movw %es, OldInt21 + 2
    pushw %cs
    popw %es
    movw $0x2521, %ax
    movw $Int21Hook, %dx
    int $0x21
    // The divide-fault vector points at the watcher's own entry while the
    // program runs, so a vector that the program does not give back shows
    // whatever ran before.
    movw $0x3500, %ax
    int $0x21
    movw %bx, OriginalInt00
    movw %es, OriginalInt00 + 2
    pushw %cs
    popw %es
    movw $0x2500, %ax
    movw $WatcherDivideFault, %dx
    int $0x21
    movw %cs, VectorBefore
    movw $WatcherDivideFault, VectorBefore + 2
    movw $0x3524, %ax
    int $0x21
    movw %bx, OriginalInt24
    movw %es, OriginalInt24 + 2
    pushw %cs
    popw %es
    movw $0x2524, %ax
    movw $WatcherCriticalError, %dx
    int $0x21
    // Run the program with the rest of the watcher's command tail.
    movw %cs, TailPointer + 2
    movw %cs, Fcb1Pointer + 2
    movw %cs, Fcb2Pointer + 2
    movw %sp, SavedSp
    movw $ProgramName, %dx
    movw $ExecBlock, %bx
    movw $0x4B00, %ax
    int $0x21
    // Older DOS versions keep no register across EXEC.
    cli
    movw %cs, %ax
    movw %ax, %ss
    movw %cs:SavedSp, %sp
    sti
    movw %ax, %ds
    movw %ax, %es
    setc ExecFailed
    movw $0x3500, %ax
    int $0x21
    movw %es, VectorAfter
    movw %bx, VectorAfter + 2
    pushw %cs
    popw %es
    // Give back INT 21h, INT 00h and INT 24h.
    movw $0x2521, %ax
    movw $OldInt21, %si
    call SetVectorFrom
    movw $0x2500, %ax
    movw $OriginalInt00, %si
    call SetVectorFrom
    movw $0x2524, %ax
    movw $OriginalInt24, %si
    call SetVectorFrom
    cmpb $0, ExecFailed
    jne Failed
    movb $0x4D, %ah
    int $0x21
    movb %al, ExitStatus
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
    movw $2, %cx
    movw $LineEnd, %dx
    call PutText
    movb ExitStatus, %al
    movb $0x4C, %ah
    int $0x21
Failed:
    movw $0x4CFE, %ax
    int $0x21

// INT 21h function AX with DS:DX = the offset and segment at SI.
SetVectorFrom:
    pushw %ds
    movw (%si), %dx
    movw 2(%si), %ds
    int $0x21
    popw %ds
    ret

// The first word of the command tail at 81h, NUL-terminated, to ProgramName;
// what follows it, up to the CR, to ProgramTail as a tail of its own.
TakeProgramName:
    movw $0x81, %si
    movw $ProgramName, %di
    cld
1:  lodsb
    cmpb $' ', %al
    je 1b
    cmpb $'\t', %al
    je 1b
2:  cmpb $' ', %al
    jbe 3f
    stosb
    lodsb
    jmp 2b
3:  movb $0, (%di)
    decw %si
    movw $ProgramTail + 1, %di
4:  lodsb
    cmpb $13, %al
    je 5f
    stosb
    jmp 4b
5:  stosb
    movw %di, %ax
    subw $ProgramTail + 2, %ax
    movb %al, ProgramTail
    ret

// AX as four hexadecimal digits and a space.
PutHexWord:
    movw $HexText, %di
    movw $4, %cx
1:  rolw $4, %ax
    movb %al, %bl
    andb $0x0F, %bl
    addb $'0', %bl
    cmpb $'9', %bl
    jbe 2f
    addb $'A' - '9' - 1, %bl
2:  movb %bl, (%di)
    incw %di
    loop 1b
    movw $5, %cx
    movw $HexText, %dx
    // fall through
// CX bytes at DX to standard output.
PutText:
    movw $1, %bx
    movb $0x40, %ah
    int $0x21
    ret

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
SavedSp:         .word 0
ExecFailed:      .byte 0
ExitStatus:      .byte 0
BlockParagraphs: .word 0
BlockOwner:      .word 0
ProgramPsp:      .word 0
VectorBefore:    .word 0, 0           // segment, offset
VectorAfter:     .word 0, 0
CriticalWhileRunning: .word 0         // these four follow VectorAfter
CriticalAtEnd:   .word 0
LastCriticalAx:  .word 0
LastCriticalDi:  .word 0
HexText:         .ascii "0000 "
LineEnd:         .byte 13, 10
ProgramTail:     .space 128           // length, text, CR
ExecBlock:       .word 0                  // the environment: a copy of ours
TailPointer:     .word ProgramTail, 0
Fcb1Pointer:     .word 0x5C, 0
Fcb2Pointer:     .word 0x6C, 0
ProgramName:     .space 128

    .section .note.GNU-stack, "", @progbits
