/* glibc's list of C library functions that are stubs on 32-bit x86. The DOS
   programs are freestanding and call none, so the list is empty. */
