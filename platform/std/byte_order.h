// Copies of records into a given byte order.
//
// `fields` describes the record and is read round and round until the bytes run out: "S", "L" and
// "Q" are integers of 2, 4 and 8 bytes, and a decimal number stands for that many plain bytes.
// After a 0, any other character or an integer that is cut short, the rest is plain bytes.
#pragma once

namespace kandrel {

// Both copy the smaller of the two sizes and return that count (0 when it is negative).
int std_CopyLE(void* dst, int dst_size, const void* src, int src_size, const char* fields);
int std_CopyBE(void* dst, int dst_size, const void* src, int src_size, const char* fields);

}  // namespace kandrel
