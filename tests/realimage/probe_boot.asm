; Probe boot sector: the BOOT input of the real-image test.
;
; kerfmill takes bytes 0-2 and 62-511 of this sector (the jump, the code and
; the boot signature), keeps bytes 11-35 and 37-61 of the target's first
; sector, and stamps its OEM name into bytes 3-10 and FFh into byte 36. The
; BIOS loads the merged sector at 0000:7C00 and jumps to it. This code then
; reports, on QEMU's debug console (port E9h), what it finds in its own copy
; of bytes 3-61, as one line:
;
;   probe oem=kerfmill drive=FF bps=0200 spt=0012 heads=0002 serial=1A2B3C4D label=[REAL-IMAGE1]
;
; and ends QEMU through the isa-debug-exit device (port F4h), so that the
; test does not have to wait for a time-out. Nothing here calls the BIOS: the
; debug console needs no set-up, and the sector reads only its own bytes.
;
; Assemble with: nasm -f bin -o probe_boot.bin probe_boot.asm

        cpu     386
        bits    16
        org     7C00h                   ; where the BIOS puts the boot sector

DebugConsole    equ     0E9h            ; QEMU -debugcon, default port
DebugExit       equ     0F4h            ; QEMU -device isa-debug-exit,iobase=0xf4
ExitValue       equ     2Ah             ; QEMU's exit status is 2Ah*2+1 = 85

; Offsets of the fields in a FAT12/FAT16 boot sector, read through DS = 0.
OemField        equ     7C00h + 3       ; 8 bytes
BytesPerSector  equ     7C00h + 11      ; word
SectorsPerTrack equ     7C00h + 24      ; word
Heads           equ     7C00h + 26      ; word
DriveNumber     equ     7C00h + 36      ; byte
VolumeSerial    equ     7C00h + 39      ; dword
VolumeLabel     equ     7C00h + 43      ; 11 bytes

        jmp     short Start             ; bytes 0-2 (kept by the merge)
        nop

; Bytes 3-61 are replaced by the merge. They hold values that no disk has, so
; that a merge which left them in place shows up in the probe's line (an OEM
; name "notmerge", a drive byte 80h, and EEh in every parameter).
        db      "notmerge"              ; 3-10
        times   36 - ($ - $$) db 0EEh   ; 11-35
        db      80h                     ; 36
        times   62 - ($ - $$) db 0EEh   ; 37-61

Start:                                  ; byte 62: the code (kept by the merge)
        cli
        xor     ax, ax                  ; the fields are at 0000:7C00h + offset,
        mov     ds, ax                  ; whatever CS:IP the BIOS jumped with
        mov     ss, ax
        mov     sp, 7C00h               ; stack below the sector
        sti
        cld

        mov     si, TextOem
        call    PutText
        mov     si, OemField
        mov     cx, 8
        call    PutBytes

        mov     si, TextDrive
        call    PutText
        mov     al, [DriveNumber]
        call    PutHexByte

        mov     si, TextBytesPerSector
        call    PutText
        mov     ax, [BytesPerSector]
        call    PutHexWord

        mov     si, TextSectorsPerTrack
        call    PutText
        mov     ax, [SectorsPerTrack]
        call    PutHexWord

        mov     si, TextHeads
        call    PutText
        mov     ax, [Heads]
        call    PutHexWord

        mov     si, TextSerial
        call    PutText
        mov     ax, [VolumeSerial + 2]  ; little-endian: high word first
        call    PutHexWord
        mov     ax, [VolumeSerial]
        call    PutHexWord

        mov     si, TextLabel
        call    PutText
        mov     si, VolumeLabel
        mov     cx, 11
        call    PutBytes
        mov     si, TextEnd
        call    PutText

        mov     al, ExitValue           ; QEMU exits here when it has the
        out     DebugExit, al           ; isa-debug-exit device
Halt:   cli                             ; otherwise stop here until the
        hlt                             ; test's time limit ends QEMU
        jmp     Halt

; DS:SI = zero-terminated text.
PutText:
        lodsb
        test    al, al
        jz      .done
        out     DebugConsole, al
        jmp     PutText
.done:  ret

; DS:SI = bytes, CX = how many; written as they are.
PutBytes:
        lodsb
        out     DebugConsole, al
        loop    PutBytes
        ret

; AX as four upper-case hexadecimal digits.
PutHexWord:
        push    ax
        mov     al, ah
        call    PutHexByte
        pop     ax
        ; falls through to print the low byte
; AL as two upper-case hexadecimal digits.
PutHexByte:
        push    ax
        shr     al, 4
        call    PutHexDigit
        pop     ax
        ; falls through to print the low digit
; The low four bits of AL as one hexadecimal digit.
PutHexDigit:
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .out
        add     al, 'A' - '9' - 1
.out:   out     DebugConsole, al
        ret

TextOem                 db "probe oem=", 0
TextDrive               db " drive=", 0
TextBytesPerSector      db " bps=", 0
TextSectorsPerTrack     db " spt=", 0
TextHeads               db " heads=", 0
TextSerial              db " serial=", 0
TextLabel               db " label=[", 0
TextEnd                 db "]", 10, 0

        times   510 - ($ - $$) db 0     ; nasm fails here if the code outgrows the sector
        dw      0AA55h                  ; boot signature, bytes 510-511
