// A DER decoder that works in place, one element at a time. It also takes the indefinite-length form of a
// SEQUENCE. Start on the outermost element, step into each field with next_field, and confirm with
// close_sequence and end that nothing was left over.
#pragma once

#include "platform/base/bounds.h"

namespace kandrel {

enum class [[nodiscard]] DerResult{
    kOk = 0,
    kOtherTag = 1,  // the cursor is as it was, so another tag can be tried
    kNoMoreFields = 2, kMalformed = 3, kBadArgument = 4,
};

// A universal tag has lost its "constructed" bit; a context-specific one is the whole identifier byte.
enum class DerTag : uint8_t {
  kAny = 0,  // also what the application and private classes decode to
  kBoolean = 1,
  kInteger = 2,
  kBitString = 3,
  kOctetString = 4,
  kObjectIdentifier = 6,
  kSequence = 16,
  kSet = 17,
  kUtcTime = 23,
};

constexpr DerTag primitive_tag(uint8_t number) { return static_cast<DerTag>(0x80 | number); }
constexpr DerTag constructed_tag(uint8_t number) { return static_cast<DerTag>(0xA0 | number); }

// Lengths have 16 bits, and this one means that the contents end with 00 00.
inline constexpr uint32_t kIndefiniteLength = 0xFFFF;

// A cursor over one element's contents.
struct secasn1_data {
  Bytes data;        // from the current position to the furthest that may be read
  uint32_t len = 0;  // contents not yet consumed

  [[nodiscard]] bool is_indefinite() const { return len == kIndefiniteLength; }

  // The contents not yet consumed; nothing when their length is indefinite.
  [[nodiscard]] Bytes contents() const {
    return is_indefinite() ? Bytes{} : slice(data, 0, len).value_or(Bytes{});
  }

  // Whether only the terminator, if any, is left.
  [[nodiscard]] bool at_end() const {
    return is_indefinite() ? data.size() >= 2 && data[0] == 0 && data[1] == 0 : len == 0;
  }
};

struct secasn1_bit_string {
  Bytes data;
  uint32_t unused_bits = 0;
};

struct clk_julian_time {
  uint32_t year;
  uint32_t month;  // from 1
  uint32_t day;    // from 1
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
};

// These two advance `input` when they succeed. A definite length is known to fit in what then remains.
DerResult pl_pbl_secasn1_decode_tag(Bytes& input, DerTag& tag);
DerResult pl_pbl_secasn1_decode_length(Bytes& input, uint32_t& len);

// Opens the SEQUENCE at the start of `input`.
DerResult pl_pbl_secasn1_start(Bytes input, secasn1_data& out);
// Steps into the next element of `outer`. A failure changes neither cursor.
DerResult pl_pbl_secasn1_next_field(secasn1_data& outer, secasn1_data& inner, DerTag expected);
DerResult pl_pbl_secasn1_close_sequence(secasn1_data& outer, const secasn1_data& inner);
DerResult pl_pbl_secasn1_end(const secasn1_data& outermost);

DerResult pl_pbl_secasn1_decode_bit_string(const secasn1_data& in, secasn1_bit_string& out);
DerResult pl_pbl_secasn1_decode_boolean(const secasn1_data& in, bool& out);
// A UTCTime or else a GeneralizedTime. A time that no calendar has is 0 seconds, not an error.
DerResult pl_pbl_secasn1_decode_time(const secasn1_data& in, uint32_t& seconds, bool utc);

// Seconds since 1980-01-06 00:00:00; 0 for an invalid time, an earlier one, or one after 2099.
uint32_t pl_pbl_clk_julian_to_secs(const clk_julian_time& time);

}  // namespace kandrel
