// CRITERR.COM PROGRAM.EXE ARGUMENTS: runs the program with the rest of the
// command tail and, while it runs, fails every open (function 3Dh) as DOS
// fails a call on a drive that is not ready: it raises INT 24h with error
// number 2 in the low byte of DI (and a high byte that means nothing), and
// when the handler answers "fail" (AL = 3), returns error 83 with the carry
// set. After whatever the program printed it prints the last answer as four
// hexadecimal digits (FFFF when no INT 24h came back) and CR LF, and ends
// with the program's exit status (254 when it could not be run). On DOSBox,
// whose DOS never raises INT 24h itself, this is the only way a program
// meets one.

    .code16
    .text
    .globl Start
Start:
    // A .COM program holds all free memory; keep 64 KB, the rest is for
    // the program it runs.
    movw $0x1000, %bx
    movb $0x4A, %ah
    int $0x21
    // The first word of the command tail is the program's name; the rest,
    // up to the CR, is the program's own tail.
    movw $0x81, %si
    movw $ProgramName, %di
    cld
1:  lodsb
    cmpb $' ', %al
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
    stosb
    cmpb $13, %al
    jne 4b
    movw %di, %ax
    subw $ProgramTail + 2, %ax
    movb %al, ProgramTail
    movw $0x3521, %ax
    int $0x21
    movw %bx, OldInt21
    movw %es, OldInt21 + 2
    pushw %cs
    popw %es
    movw $0x2521, %ax
    movw $Int21Hook, %dx
    int $0x21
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
    pushw %ds
    movw $0x2521, %ax
    lds OldInt21, %dx
    int $0x21
    popw %ds
    cmpb $0, ExecFailed
    jne Failed
    movw Answer, %ax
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
    movw $6, %cx
    movw $HexText, %dx
    movw $1, %bx
    movb $0x40, %ah
    int $0x21
    movb $0x4D, %ah
    int $0x21
    movb $0x4C, %ah
    int $0x21
Failed:
    movw $0x4CFE, %ax
    int $0x21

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
SavedSp:         .word 0
ExecFailed:      .byte 0
Answer:          .word 0xFFFF
HexText:         .ascii "0000\r\n"
ProgramTail:     .space 128           // length, text, CR
ExecBlock:       .word 0                  // the environment: a copy of ours
TailPointer:     .word ProgramTail, 0
Fcb1Pointer:     .word 0x5C, 0
Fcb2Pointer:     .word 0x6C, 0
ProgramName:     .space 128

    .section .note.GNU-stack, "", @progbits
