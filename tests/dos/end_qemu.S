// ENDQEMU.COM: ends the FreeDOS test machine once its batch is done. DOS's
// buffers go to the disk first (INT 21h 0Dh), so the files the batch wrote
// can be read from the image; then 2Ah written to QEMU's isa-debug-exit port
// (0F4h) ends QEMU with status 2Ah * 2 + 1 = 85, which nothing else gives.

    .code16
    .text
    .globl Start
Start:
    movb $0x0D, %ah
    int $0x21
    movb $0x2A, %al
    outb %al, $0xF4
    // Without the exit device, the machine just stops here.
1:  hlt
    jmp 1b

    .section .note.GNU-stack, "", @progbits
