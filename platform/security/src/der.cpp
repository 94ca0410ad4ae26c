/*
 * Walks DER elements in place with cursors that hold the readable bytes and the length still to be
 * consumed. Stepping into a field moves the outer cursor past a child of definite length at once,
 * but only past the header of an indefinite one, whose end is not known yet. Closing the child
 * makes up for that difference. The decoders for tags and lengths move their input only when they
 * succeed.
 */
#include "platform/security/src/der.h"

#include <algorithm>

namespace kandrel {
namespace {

using enum DerResult;

// An identifier byte has its class in the top two bits, the constructed flag 0x20 below them and
// the tag number in the low five.
constexpr uint8_t kClassMask = 0xC0;
constexpr uint8_t kUniversalClass = 0x00;
constexpr uint8_t kContextClass = 0x80;
constexpr uint8_t kNumberMask = 0x1F;

constexpr uint8_t kLongForm = 0x80;
constexpr uint8_t kReservedLength = 0xFF;
constexpr size_t kTerminatorSize = 2;
constexpr uint8_t kMaxUnusedBits = 7;

std::optional<uint8_t> take_byte(Bytes& input) {
  if (input.empty()) return std::nullopt;
  const uint8_t byte = input.front();
  input = input.subspan(1);
  return byte;
}

// Leading zeros are allowed, but at most two bytes after them.
std::optional<uint32_t> take_long_length(Bytes& input, unsigned count) {
  uint32_t length = 0;
  for (; count > 0; --count) {
    const auto byte = take_byte(input);
    // Testing before the shift keeps the result within 16 bits. 82 01 2C gives 300 and so does 83
    // 00 01 2C, but 83 01 00 00 is refused at its third byte.
    if (!byte || length > UINT8_MAX) return std::nullopt;
    length = length << 8 | *byte;
  }
  return length;
}

std::optional<uint32_t> take_length(Bytes& input) {
  const auto first = take_byte(input);
  if (!first || *first == kReservedLength) return std::nullopt;
  if (*first < kLongForm) return *first;
  if (*first == kLongForm) return kIndefiniteLength;
  return take_long_length(input, *first - kLongForm);
}

// May leave `input` past the tag when it fails, so callers pass a copy of their cursor.
DerResult take_header(Bytes& input, DerTag expected, uint32_t& len) {
  DerTag tag{};
  if (const DerResult result = pl_pbl_secasn1_decode_tag(input, tag); result != kOk) return result;
  if (expected != DerTag::kAny && tag != expected) return kOtherTag;
  return pl_pbl_secasn1_decode_length(input, len);
}

// Both limits are tested before anything changes. An indefinite cursor keeps its marker as length,
// and only its data shrinks.
DerResult consume(secasn1_data& cursor, size_t count) {
  if (count > cursor.data.size() || (!cursor.is_indefinite() && count > cursor.len)) return kMalformed;
  cursor.data = cursor.data.subspan(count);
  if (!cursor.is_indefinite()) cursor.len -= count;
  return kOk;
}

}  // namespace

DerResult pl_pbl_secasn1_decode_tag(Bytes& input, DerTag& tag) {
  tag = DerTag::kAny;
  if (input.empty()) return kMalformed;
  const uint8_t identifier = input.front();
  if ((identifier & kNumberMask) == kNumberMask) return kMalformed;  // a number that goes on in further bytes
  // 0x30, a constructed SEQUENCE, becomes 16, while the context-specific 0xA0 stays as it is.
  // Other classes keep kAny, which matches no specific expected tag.
  if ((identifier & kClassMask) == kUniversalClass) tag = static_cast<DerTag>(identifier & kNumberMask);
  if ((identifier & kClassMask) == kContextClass) tag = static_cast<DerTag>(identifier);
  input = input.subspan(1);
  return kOk;
}

DerResult pl_pbl_secasn1_decode_length(Bytes& input, uint32_t& len) {
  len = 0;
  Bytes rest = input;
  const auto length = take_length(rest);
  if (!length || (*length != kIndefiniteLength && *length > rest.size())) return kMalformed;
  input = rest;
  len = *length;
  return kOk;
}

DerResult pl_pbl_secasn1_start(Bytes input, secasn1_data& out) {
  if (input.empty()) return kBadArgument;
  uint32_t len = 0;
  const DerResult result = take_header(input, DerTag::kSequence, len);
  if (result == kOk) out = {input, len};
  return result;
}

DerResult pl_pbl_secasn1_next_field(secasn1_data& outer, secasn1_data& inner, DerTag expected) {
  if (!outer.is_indefinite() && (outer.len > kIndefiniteLength || outer.len > outer.data.size()))
    return kBadArgument;
  if (outer.len == 0) return kNoMoreFields;
  // An element takes at least two bytes, one for its tag and one for its length.
  if (outer.len == 1) return kMalformed;

  secasn1_data child{outer.data};
  if (const DerResult result = take_header(child.data, expected, child.len); result != kOk) return result;
  const size_t header_size = outer.data.size() - child.data.size();
  if (child.is_indefinite() && expected != DerTag::kAny && expected != DerTag::kSequence) return kMalformed;

  // The contents of an indefinite child are passed when it is closed; until then only its greatest size is
  // known.
  const size_t limit = child.is_indefinite() ? kIndefiniteLength - header_size : child.len;
  // Also catches a child that fits in the readable data but not in the outer length. With 5 left
  // in `outer`, the child 02 01 07 consumes 3, leaves 2 and yields the one byte 07.
  if (consume(outer, header_size + (child.is_indefinite() ? 0 : child.len)) != kOk) return kMalformed;
  inner = {child.data.first(std::min(limit, child.data.size())), child.len};
  return kOk;
}

// Must come before the next field of `outer` is read, because it measures from where `outer`
// stands. A definite child was consumed in advance, so the two positions must coincide. After 3
// bytes of indefinite contents the distance is 3, and `outer` moves by 5 to pass the terminator as
// well.
DerResult pl_pbl_secasn1_close_sequence(secasn1_data& outer, const secasn1_data& inner) {
  if (!inner.at_end()) return kMalformed;
  const uintptr_t distance = address_of(inner.data.data()) - address_of(outer.data.data());
  if (!inner.is_indefinite()) return distance == 0 ? kOk : kMalformed;
  return distance <= outer.data.size() ? consume(outer, distance + kTerminatorSize) : kMalformed;
}

DerResult pl_pbl_secasn1_end(const secasn1_data& outermost) { return outermost.at_end() ? kOk : kMalformed; }

DerResult pl_pbl_secasn1_decode_bit_string(const secasn1_data& in, secasn1_bit_string& out) {
  Bytes bits = in.contents();
  const auto unused = take_byte(bits);
  // The first byte counts the unused bits at the end: 07 80 is one bit, held in the byte 80. With
  // no bytes after it, the count must be 0.
  if (!unused || *unused > (bits.empty() ? 0 : kMaxUnusedBits)) return kMalformed;
  out = {bits, *unused};
  return kOk;
}

DerResult pl_pbl_secasn1_decode_boolean(const secasn1_data& in, bool& out) {
  if (in.contents().size() != 1) return kMalformed;
  // Any non-zero byte is true, not just the FF that DER prescribes.
  out = in.contents().front() != 0;
  return kOk;
}

}  // namespace kandrel
