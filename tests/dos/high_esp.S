// HIGHESP.COM PROGRAM.EXE: runs the program with an empty command tail and
// the upper half of ESP set to 5A5Ah, as any program that ran before it in
// 32-bit code may leave it, and ends with the program's exit status (254
// when it could not be run). DOS switches to the program's stack by SP
// alone, so the upper half reaches the program as it was left here.

    .code16
    .text
    .globl Start
Start:
    // A .COM program holds all free memory; keep 64 KB, the rest is for
    // the program it runs.
    movw $0x1000, %bx
    movb $0x4A, %ah
    int $0x21
    // The first word of the command tail is the program's name.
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
    movw %cs, TailPointer + 2
    movw %cs, Fcb1Pointer + 2
    movw %cs, Fcb2Pointer + 2
    movw %sp, SavedSp
    movl %esp, %eax
    andl $0xFFFF, %eax
    orl $0x5A5A0000, %eax
    movl %eax, %esp
    movw $ProgramName, %dx
    movw $ExecBlock, %bx
    movw $0x4B00, %ax
    int $0x21
    // Older DOS versions keep no register across EXEC.
    cli
    movw %cs, %ax
    movw %ax, %ss
    movzwl %cs:SavedSp, %esp
    sti
    movw %ax, %ds
    movw %ax, %es
    jc Failed
    movb $0x4D, %ah
    int $0x21
    movb $0x4C, %ah
    int $0x21
Failed:
    movw $0x4CFE, %ax
    int $0x21

SavedSp:         .word 0
EmptyTail:       .byte 0, 13
ExecBlock:       .word 0                  // the environment: a copy of ours
TailPointer:     .word EmptyTail, 0
Fcb1Pointer:     .word 0x5C, 0
Fcb2Pointer:     .word 0x6C, 0
ProgramName:     .space 128

    .section .note.GNU-stack, "", @progbits
