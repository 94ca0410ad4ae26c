// The bounded writer under the formatters. It appends to a buffer of fixed size, drops what does
// not fit and keeps counting, so that its owner learns both what was stored and how long the whole
// output would have been. A count of 0 or less writes nothing. A writer belongs to one thread.
#pragma once

#include <algorithm>

namespace kandrel {

struct BufBound {
  char* start;
  int size;
  int wrote;  // runs on past `size`, and stops at the largest int
};

inline void BufBound_Init(BufBound* out, char* buffer, int size) { *out = {buffer, std::max(size, 0), 0}; }

inline int BufBound_BufSize(const BufBound* out) { return out->size; }
inline int BufBound_Wrote(const BufBound* out) { return out->wrote; }
inline int BufBound_ReallyWrote(const BufBound* out) { return std::min(out->size, out->wrote); }

// Negative once the output has overflowed.
inline int BufBound_Left(const BufBound* out) { return out->size - out->wrote; }

// Moves the write position either way, but never before the start.
void BufBound_Advance(BufBound* out, int count);

// Counts `*count` bytes as written, lowers `*count` to those that fit and returns where they go.
char* BufBound_ValidateWrite(BufBound* out, int* count);

void BufBound_Write(BufBound* out, const void* src, int count);
void BufBound_Puts(BufBound* out, const char* text);
void BufBound_Putc(BufBound* out, char c);
void BufBound_Putnc(BufBound* out, char c, int count);

// Write a record in one byte order; byte_order.h explains `fields`.
void BufBound_WriteLE(BufBound* out, const void* src, int count, const char* fields);
void BufBound_WriteBE(BufBound* out, const void* src, int count, const char* fields);

// Appends a NUL, over the last byte of a buffer that is full.
void BufBound_ForceNullTerm(BufBound* out);

}  // namespace kandrel
