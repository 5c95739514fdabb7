// Text output to standard output through a 128-byte buffer.
//
// One Write or WriteLine is one output call. On a character device the
// buffer goes out at the end of every call and whenever it fills; on a file
// only when it fills and when standard output is closed at exit.
#pragma once

#include "platform.h"

// An item printed right-aligned in a field of Width columns. A longer item is
// written whole.
template <class T>
struct Field {
    T Item;
    uint16_t Width;
};

template <class T>
Field<T> InField(T item, uint16_t width) {
    return Field<T>{item, width};
}

void OpenStandardText();
void CloseStandardText();

// Used by Write and WriteLine; call those instead.
bool BeginOutputCall();
void EndOutputCall();
void PutText(TextSpan text, uint16_t width);
void PutText(const char* text, uint16_t width);
void PutChar(char c, uint16_t width);
void PutNumber(int32_t number, uint16_t width);
void PutLineEnd();

inline void PutItem(const char* text) { PutText(text, 0); }
inline void PutItem(TextSpan text) { PutText(text, 0); }
inline void PutItem(char c) { PutChar(c, 0); }
inline void PutItem(int32_t number) { PutNumber(number, 0); }
inline void PutItem(Field<const char*> f) { PutText(f.Item, f.Width); }
inline void PutItem(Field<TextSpan> f) { PutText(f.Item, f.Width); }
inline void PutItem(Field<char> f) { PutChar(f.Item, f.Width); }
inline void PutItem(Field<int32_t> f) { PutNumber(f.Item, f.Width); }

template <class... Items>
void Write(const Items&... items) {
    if (!BeginOutputCall()) return;
    (PutItem(items), ...);
    EndOutputCall();
}

template <class... Items>
void WriteLine(const Items&... items) {
    if (!BeginOutputCall()) return;
    (PutItem(items), ...);
    PutLineEnd();
    EndOutputCall();
}
