// GCC may call memcpy and memset even in freestanding code, for a large
// struct copy or clear; the DOS programs have no C library to supply them.
// String instructions, so the compiler cannot turn a loop in here back into
// a call to the function itself.
#include <stddef.h>

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
    void* to = destination;
    asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

extern "C" void* memset(void* destination, int value, size_t count) {
    void* to = destination;
    asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return destination;
}
