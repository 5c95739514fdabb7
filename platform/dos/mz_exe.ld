/* Links a real-mode DOS .EXE straight out of the ELF: the first section is
   the MZ header, written here from the sizes of the other sections, so no
   tool of its own is needed to make the file.

   Memory, from the start of the load image:
     code segment    CS = 0 (relative), IP = DosStart; the code, padded to a
                     paragraph
     data segment    SS = DS = ES, offsets from 0: .rodata and .data (in the
                     file), .bss and the stack (not in the file; DOS gives
                     them as the header's extra paragraphs)
   The minimum and the maximum of the extra paragraphs are the same: DOS gives
   the program exactly its PSP, code, data and stack at load, and the rest of
   conventional memory stays free, with no shrinking at run time.
   The header has no relocations: DOS adds the load segment to CS and SS, and
   the start-up code copies SS into DS and ES. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(DosStart)

StackBytes = 1024;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                             /* "MZ" */
    SHORT(0)                                  /* the last page is whole */
    SHORT(FileBytes / 512)                    /* 512-byte pages in the file */
    SHORT(0)                                  /* relocation entries */
    SHORT(HeaderBytes / 16)                   /* header paragraphs */
    SHORT(ExtraParagraphs)                    /* minimum memory past the image */
    SHORT(ExtraParagraphs)                    /* maximum: the same, no more */
    SHORT(DataParagraph)                      /* SS, from the image start */
    SHORT(StackTop)                           /* SP */
    SHORT(0)                                  /* checksum, unused */
    SHORT(DosStart)                           /* IP */
    SHORT(0)                                  /* CS, from the image start */
    SHORT(0x1C)                               /* where relocations would be */
    SHORT(0)                                  /* overlay number */
    . = HeaderBytes;
  }

  /* DosStart comes first, so no function lies at offset 0 and no function
     pointer is null. */
  .text 0 : AT(HeaderBytes)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  CodeBytes = SIZEOF(.text);
  DataParagraph = CodeBytes / 16;

  /* Sixteen zero bytes first, so no object lies at DS:0 and no data pointer
     is null either. */
  .data 0 : AT(HeaderBytes + CodeBytes)
  {
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(16);
  }
  /* The header is padded so that the file is whole 512-byte pages: DOS
     loaders differ in whether they take the bytes of a short last page into
     account when they size the load image, and with whole pages they all
     agree that it is the code and data. */
  ImageBytes = CodeBytes + SIZEOF(.data);
  HeaderBytes = 32 + (512 - (32 + ImageBytes) % 512) % 512;
  FileBytes = HeaderBytes + ImageBytes;
  ASSERT(FileBytes % 512 == 0, "the file must be whole pages")

  .bss (NOLOAD) :
  {
    BssStart = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    BssEnd = .;
  }

  .stack (NOLOAD) :
  {
    . += StackBytes;
    StackTop = .;
  }
  ExtraParagraphs = (StackTop - SIZEOF(.data)) / 16;

  /* Nothing runs before DosMain, so there must be nothing to construct. */
  .constructors (NOLOAD) : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.constructors) == 0, "static constructors would never run in the DOS build")
  ASSERT(StackTop < 0x10000, "the data segment must fit in 64 KB")
  ASSERT(CodeBytes <= 0x10000, "the code segment must fit in 64 KB")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.* .dtors .dtors.*) }
}
