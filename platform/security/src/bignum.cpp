/*
 * Turns big-endian strings into word arrays and raises one such number to a power modulo another.
 * The exponentiation checks its operands, answers exponents 0 and 1 directly and leaves larger
 * ones to a class that works window by window. That class borrows its buffers from one heap
 * workspace and keeps only views of them, cut to the length of the modulus.
 */
#include "platform/security/src/bignum.h"

#include <algorithm>

#include "platform/kandrel_heap/heap.h"
#include "platform/security/src/word_math.h"

namespace kandrel {
namespace {

constexpr int kWindowBits = 2;

using Number = std::array<uint32_t, kBigintWords>;

struct Workspace {
  Number accumulator;
  Number spare;
  Number squared;
  Number cubed;
};

ConstWords words_of(const BIGINT& x) { return ConstWords(x.a).first(x.n); }

// Windows start at even bits, so none of them straddles two words.
uint32_t window_at(ConstWords exponent, int bit) {
  return exponent[bit / kWordBits] >> (bit % kWordBits) & ((1U << kWindowBits) - 1);
}

// Left-to-right exponentiation in windows of two bits. A failed step is remembered and reported at the end.
class Exponentiation {
 public:
  // Montgomery reduction needs minus the inverse of the lowest modulus word, modulo 2^32. It
  // exists only for an odd modulus.
  Exponentiation(Workspace& workspace, ConstWords modulus)
      : modulus_(modulus),
        m_prime_(-pl_inverse32(modulus.front())),
        accumulator_(Words(workspace.accumulator).first(modulus.size())),
        spare_(Words(workspace.spare).first(modulus.size())),
        squared_(Words(workspace.squared).first(modulus.size())),
        cubed_(Words(workspace.cubed).first(modulus.size())) {}

  // The exponent is at least 2. `result` holds the base, in the Montgomery domain, until the last step.
  bool run(Words result, ConstWords base, ConstWords exponent) {
    good_ = pl_mult_R_mod_m(result, base, modulus_);
    multiply(squared_, result, result);
    if (pl_need_base_to_3(exponent)) multiply(cubed_, squared_, result);
    const std::array<ConstWords, 4> powers = {ConstWords{}, result, squared_, cubed_};

    // Rounds the top bit down to the start of its window. For the exponent 65537 that is bit 16
    // with window 1, so the accumulator starts as the square. Bit 14 then takes one squaring and
    // the seven windows below it two each, which gives base^65536, and the last window, 1,
    // multiplies by the base.
    int bit = pl_find_bn_MSB1(exponent) / kWindowBits * kWindowBits;
    // After a top window of 1, the first squaring is one that is already done.
    const bool head_start = window_at(exponent, bit) == 1;
    std::ranges::copy(head_start ? squared_ : powers[window_at(exponent, bit)], accumulator_.begin());
    for (int squarings = head_start ? 1 : kWindowBits; (bit -= kWindowBits) >= 0; squarings = kWindowBits) {
      for (int i = 0; i < squarings; ++i) accumulate(accumulator_);
      if (const uint32_t window = window_at(exponent, bit); window != 0) accumulate(powers[window]);
    }
    return good_ && pl_montmul_one_opt(result, accumulator_, modulus_, m_prime_);
  }

 private:
  // After a failure no further product is computed, though the loop in `run` still goes through
  // its steps.
  void multiply(Words product, ConstWords a, ConstWords b) {
    good_ = good_ && pl_montmul_ref(product, a, b, modulus_, m_prime_);
  }

  // The product goes to the idle buffer, so it never overwrites its own factors; the swap
  // exchanges views, not words.
  void accumulate(ConstWords factor) {
    multiply(spare_, accumulator_, factor);
    std::swap(spare_, accumulator_);
  }

  ConstWords modulus_;
  uint32_t m_prime_;
  Words accumulator_;
  Words spare_;
  Words squared_;
  Words cubed_;
  bool good_ = true;
};

// Runs after the top word of m was found to be non-zero, so fewer words means a smaller number. If
// b has more words, the bit count proves the extra ones zero.
bool is_below(const BIGINT& b, const BIGINT& m) {
  const int bits = pl_find_bn_MSB1(words_of(b)) + 1;
  if (bits > static_cast<int>(m.n) * kWordBits) return false;
  return b.n < m.n || pl_compare(ConstWords(b.a).first(m.n), words_of(m)) < 0;
}

}  // namespace

MathResult pl_secmath_BIGINT_read_unsigned_bin(BIGINT& x, Bytes bytes) {
  if (bytes.data() == nullptr || bytes.empty()) return MathResult::kBadArgument;
  if (bytes.size() > sizeof x.a) return MathResult::kTooLong;
  x.a = {};
  for (size_t i = 0; i < bytes.size(); ++i) {
    x.a[i / sizeof(uint32_t)] |= uint32_t{bytes[bytes.size() - 1 - i]} << (i % sizeof(uint32_t) * 8);
  }
  // Leading zeros do not count: 00 01 02 03 04 05 gives a[0] = 0x02030405, a[1] = 1 and n = 2.
  // Zero still has one word.
  x.n = std::max(pl_find_bn_MSB1(x.a), 0) / kWordBits + 1;
  return MathResult::kOk;
}

MathResult pl_secmath_BIGINT_modexp(BIGINT& r, const BIGINT& b, const BIGINT& e, const BIGINT& m) {
  const auto workspace = make_stack_pool<Workspace>();
  if (!workspace || std::max({b.n, e.n, m.n}) > kBigintWords) return MathResult::kFailed;
  r.n = m.n;
  if (m.n <= 1 || words_of(m).back() < kMinTopWord || !is_below(b, m)) return MathResult::kFailed;

  const int top_bit = pl_find_bn_MSB1(words_of(e));
  // Exponents 0 and 1 need no Montgomery step, so they pass with an even modulus too.
  if (top_bit > 0 && m.a[0] % 2 == 0) return MathResult::kFailed;

  // The base, widened to the modulus' length, rests in a buffer that is not needed before it has been read.
  std::ranges::copy(words_of(b), workspace->spare.begin());
  const ConstWords base = ConstWords(workspace->spare).first(m.n);
  const Words result = Words(r.a).first(m.n);
  if (top_bit < 0) {
    std::ranges::fill(result, 0);
    result.front() = 1;
  } else if (top_bit == 0) {
    std::ranges::copy(base, result.begin());
  } else if (!Exponentiation(*workspace, words_of(m)).run(result, base, words_of(e))) {
    std::ranges::fill(result, 0);
    return MathResult::kFailed;
  }
  return MathResult::kOk;
}

}  // namespace kandrel
