// Start-up code and interrupt entries: the places where DOS or the processor
// enters the program with segment registers of its own choosing.
//
// The C++ code runs with CS = code segment and DS = ES = SS = data segment,
// the upper half of ESP clear, and 32-bit near calls (calll/retl). An
// interrupt entry can reach the data segment only through CS, so the start-up
// code keeps it in a word of the code segment.

    .code16

    .section .text.start, "ax"
    .globl DosStart
DosStart:
    // DOS enters with DS = ES = the program segment prefix and SS:SP at the
    // top of the stack in the data segment.
    movw %ds, %bx
    movw %ss, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %cs:DataSegmentWord
    cld
    // DOS hands out the memory past the load image as it finds it.
    movw $BssStart, %di
    movw $BssEnd, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movzwl %sp, %esp
    xorl %ebp, %ebp
    movzwl %bx, %ebx
    pushl %ebx
    calll DosMain
    // DosMain never returns; should it, end the process plainly.
    movw $0x4CFF, %ax
    int $0x21

DataSegmentWord:
    .word 0

// INT 23h: DOS calls it on the program's own stack, as at the start of the
// interrupted call. If the handler returns, IRET lets DOS go on with that
// call.
    .globl KeyboardBreakEntry
KeyboardBreakEntry:
    pushal
    pushw %ds
    pushw %es
    movw %cs:DataSegmentWord, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    cld
    calll DosOnKeyboardBreak
    popw %es
    popw %ds
    popal
    iret

// INT 24h: DOS is in the middle of a call and on its own stack; only the
// error number is noted, and AL = 3 makes the call fail at once.
    .globl CriticalErrorEntry
CriticalErrorEntry:
    pushw %ds
    movw %cs:DataSegmentWord, %ds
    movw %di, CriticalErrorNumber
    movb $1, CriticalErrorSeen
    popw %ds
    movb $3, %al
    iret

// INT 00h: on an 80386 the saved CS:IP is the faulting instruction itself.
// The fault is in the program's own code, so SS is already the data segment.
    .globl DivideFaultEntry
DivideFaultEntry:
    movw %sp, %bp
    movzwl 0(%bp), %eax
    movzwl 2(%bp), %edx
    movw %cs:DataSegmentWord, %bx
    movw %bx, %ds
    movw %bx, %es
    movzwl %sp, %esp
    cld
    sti
    pushl %eax
    pushl %edx
    calll DosOnDivideFault
    .section .note.GNU-stack, "", @progbits
