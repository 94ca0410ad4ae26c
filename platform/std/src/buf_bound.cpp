#include "platform/std/buf_bound.h"

#include "platform/std/byte_order.h"
#include "platform/std/memory.h"
#include "platform/std/smath.h"
#include "platform/std/strings.h"

namespace kandrel {

void BufBound_Advance(BufBound* out, int count) { out->wrote = std::max(smath_Add(out->wrote, count), 0); }

char* BufBound_ValidateWrite(BufBound* out, int* count) {
  const int stored = BufBound_ReallyWrote(out);
  const int wanted = std::max(*count, 0);
  *count = std::min(wanted, out->size - stored);
  BufBound_Advance(out, wanted);
  return out->start + stored;
}

void BufBound_Write(BufBound* out, const void* src, int count) {
  char* place = BufBound_ValidateWrite(out, &count);
  std_memmove(place, src, count);
}

void BufBound_Puts(BufBound* out, const char* text) { BufBound_Write(out, text, std_strlen(text)); }

void BufBound_Putc(BufBound* out, char c) {
  if (BufBound_Left(out) > 0) out->start[out->wrote] = c;
  BufBound_Advance(out, 1);
}

void BufBound_Putnc(BufBound* out, char c, int count) {
  char* place = BufBound_ValidateWrite(out, &count);
  std_memset(place, c, count);
}

void BufBound_WriteLE(BufBound* out, const void* src, int count, const char* fields) {
  char* place = BufBound_ValidateWrite(out, &count);
  std_CopyLE(place, count, src, count, fields);
}

void BufBound_WriteBE(BufBound* out, const void* src, int count, const char* fields) {
  char* place = BufBound_ValidateWrite(out, &count);
  std_CopyBE(place, count, src, count, fields);
}

void BufBound_ForceNullTerm(BufBound* out) {
  if (out->size > 0) out->start[std::min(out->wrote, out->size - 1)] = '\0';
  BufBound_Advance(out, 1);
}

}  // namespace kandrel
