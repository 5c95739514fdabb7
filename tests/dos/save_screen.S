// SCREEN.COM: writes the text screen (80 x 25 character and attribute bytes
// at B800:0000) to standard output, so a batch can keep what a program left
// on the console in a file.

    .code16
    .text
    .globl Start
Start:
    movb $0x40, %ah
    movw $1, %bx
    movw $80 * 25 * 2, %cx
    xorw %dx, %dx
    pushw %ds
    pushw $0xB800
    popw %ds
    int $0x21
    popw %ds
    ret

    .section .note.GNU-stack, "", @progbits
