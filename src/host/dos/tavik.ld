/* Links TAVIK.EXE: a small-model MZ executable without relocations.
 *
 *   file offset 0     the 32-byte MZ header, written here
 *   file offset 32    the code segment: .text, linked at offset 0
 *   next paragraph    the data segment: .rodata, .data, the constructor
 *                     list, linked at offset 0 again; .bss follows in memory
 *
 * DOS loads everything after the header at the first paragraph after the
 * program segment prefix, so CS at entry is the code's own paragraph and the
 * data segment is CS plus __data_paragraph.  The header asks DOS for enough
 * memory past the image to hold .bss, the smallest string space and the
 * stack (__minimum_end); the start-up code then takes as much of the 64 KB
 * segment as DOS gave.
 */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

__stack_reserve = 0x1000;
/* The smallest string space, 48 KB.  A text longer than a disk buffer is
 * read into room for the longest text allowed (32 KB); beside it, this
 * leaves room for a name, a line or an item of more than 4 KB wherever the
 * run holds it, the uploader's first name included, which the log's ring,
 * the pair kept and the line written in one piece each hold once (the
 * DOS-side tests check the longest of each, in this memory and in a full
 * data segment, against the README). */
__minimum_heap = 0xC000;

SECTIONS
{
  .mzheader 0 : AT(0)
  {
    SHORT(0x5A4D)                                  /* "MZ" */
    SHORT(__file_size % 512)                       /* bytes in the last page */
    SHORT((__file_size + 511) / 512)               /* pages */
    SHORT(0)                                       /* relocations */
    SHORT(2)                                       /* header paragraphs */
    SHORT((__minimum_end - __image_end + 15) / 16) /* paragraphs needed past the image */
    SHORT(0xFFFF)                                  /* paragraphs wanted */
    SHORT(__data_paragraph)                        /* SS */
    SHORT(__minimum_end)                           /* SP */
    SHORT(0)                                       /* checksum */
    SHORT(_start)                                  /* IP */
    SHORT(0)                                       /* CS */
    SHORT(0x1C)                                    /* relocation table offset */
    SHORT(0)                                       /* overlay */
    LONG(0)
  }

  .text 0 : AT(32)
  {
    *(.start)
    *(.text .text.*)
  }
  __code_end = .;

  __data_paragraph = (__code_end + 15) / 16;

  .data 0 : AT(32 + __data_paragraph * 16)
  {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __image_end = .;
  __file_size = 32 + __data_paragraph * 16 + __image_end;

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __heap_start = .;
  __minimum_end = ALIGN(__heap_start + __minimum_heap + __stack_reserve, 16);

  /* Near pointers reach 64 KB: code and data each fit in one segment. */
  ASSERT(__code_end <= 0x10000, "TAVIK.EXE: the code is larger than one 64 KB segment")
  ASSERT(__minimum_end <= 0x10000, "TAVIK.EXE: the data is larger than one 64 KB segment")

  /DISCARD/ :
  {
    *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*) *(.fini_array*) *(.dtors)
  }
}
