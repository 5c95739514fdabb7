; hello-boot.asm: a boot sector that says hello and halts.
;
; It prints one line through the BIOS (INT 10h, teletype output), so that it
; shows on a real PC's screen, and writes the same line to port E9h, which
; QEMU passes to its debug console (-debugcon stdio or file:NAME). Then it
; halts for good. It needs nothing from its disk, so it boots from any image
; that kerfmill installs it on.
;
; Bytes 3-61 are where kerfmill keeps the target's parameter block; the code
; starts after them.
;
; Assemble with: nasm -f bin -o hello-boot.bin hello-boot.asm

        cpu     8086
        bits    16
        org     7C00h                   ; where the BIOS loads a boot sector

DebugPort       equ     0E9h

        jmp     short Start             ; bytes 0-2, kept by kerfmill
        nop
        times   62 - ($ - $$) db 0      ; bytes 3-61, taken from the target

Start:
        cli
        xor     ax, ax                  ; the text is at 0000:7Cxx, whatever
        mov     ds, ax                  ; CS:IP the BIOS jumped with
        mov     ss, ax
        mov     sp, 7C00h               ; stack below the sector
        sti
        cld
        mov     si, Message
.next:
        lodsb
        test    al, al
        jz      .halt
        out     DebugPort, al
        mov     ah, 0Eh                 ; teletype output of AL
        mov     bx, 0007h               ; page 0, light grey
        int     10h
        jmp     .next
.halt:
        cli
        hlt
        jmp     .halt                   ; a non-maskable interrupt ends hlt

Message db      "Hello from a kerfmill boot sector", 13, 10, 0

        times   510 - ($ - $$) db 0
        dw      0AA55h                  ; boot signature, bytes 510-511
