#include "platform/security/src/word_math.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

namespace kandrel {
namespace {

constexpr int kMaxCorrections = 15;

constexpr uint32_t low(uint64_t value) { return static_cast<uint32_t>(value); }
constexpr uint32_t high(uint64_t value) { return static_cast<uint32_t>(value >> kWordBits); }
constexpr uint64_t join(uint32_t upper, uint32_t lower) { return uint64_t{upper} << kWordBits | lower; }

bool montgomery_length(ConstWords m) { return m.size() >= 4 && m.size() % 2 == 0; }

// x += factor * y; answers the word that is carried out.
uint32_t add_multiple(Words x, ConstWords y, uint32_t factor) {
  uint32_t carry = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const uint64_t sum = uint64_t{factor} * y[i] + x[i] + carry;
    x[i] = low(sum);
    carry = high(sum);
  }
  return carry;
}

// x -= factor * y; answers the word that is borrowed.
uint32_t subtract_multiple(Words x, ConstWords y, uint32_t factor) {
  uint32_t borrow = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const uint64_t product = uint64_t{factor} * y[i] + borrow;
    borrow = high(product) + (x[i] < low(product) ? 1 : 0);
    x[i] -= low(product);
  }
  return borrow;
}

// Reduces the number with the words x and the further word `top` into [0, m), given an estimate of the
// quotient. Answers the true quotient, or nothing when the estimate is too far off.
std::optional<uint32_t> reduce(Words x, uint32_t top, ConstWords m, uint32_t quotient) {
  int64_t excess = int64_t{top} - subtract_multiple(x, m, quotient);
  for (int corrections = 0; excess != 0; ++corrections) {
    if (corrections == kMaxCorrections) return std::nullopt;
    quotient += excess < 0 ? -1 : 1;
    excess += excess < 0 ? pl_add(x, m) : pl_sub(x, m);
  }
  for (; pl_compare(x, m) >= 0; ++quotient) pl_sub(x, m);
  return quotient;
}

// Adds the multiple of m that clears r's lowest word, and drops that word. `top` is what lies above r's
// words, before and, as the answer, after.
uint32_t montgomery_step(Words r, uint64_t top, ConstWords m, uint32_t m_prime) {
  const uint32_t factor = r[0] * m_prime;
  uint32_t carry = high(uint64_t{factor} * m[0] + r[0]);
  for (size_t i = 1; i < r.size(); ++i) {
    const uint64_t sum = uint64_t{factor} * m[i] + r[i] + carry;
    r[i - 1] = low(sum);
    carry = high(sum);
  }
  r.back() = low(top + carry);
  return high(top + carry);
}

// 2^126 divided by the top two words of m.
std::optional<uint64_t> reciprocal_of(ConstWords m) {
  const auto divisor = m.last<2>();
  if (divisor[1] == kMinTopWord && divisor[0] == 0) return UINT64_MAX;  // 2^64 does not fit
  std::array<uint32_t, 4> dividend = {0, 0, 0, kMinTopWord};
  uint32_t upper = 0;
  uint32_t lower = 0;
  if (!pl_div32(upper, std::span(dividend).last<3>(), divisor) ||
      !pl_div32(lower, std::span(dividend).first<3>(), divisor)) {
    return std::nullopt;
  }
  return join(upper, lower);
}

// The top two words of x times the reciprocal, divided by 2^94. The product of the two low words cannot
// matter.
uint32_t estimate_quotient(ConstWords x, uint64_t reciprocal) {
  const auto top = x.last<2>();
  const uint64_t cross1 = uint64_t{top[1]} * low(reciprocal);
  const uint64_t cross2 = uint64_t{top[0]} * high(reciprocal);
  const uint64_t upper = uint64_t{top[1]} * high(reciprocal) + high(cross1) + high(cross2) +
                         high(uint64_t{low(cross1)} + low(cross2));
  return low(std::min<uint64_t>(upper >> (94 - 64), UINT32_MAX));
}

}  // namespace

int pl_compare(ConstWords a, ConstWords b) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

int pl_add(Words a, ConstWords b) { return static_cast<int>(add_multiple(a, b, 1)); }

int pl_sub(Words a, ConstWords b) { return -static_cast<int>(subtract_multiple(a, b, 1)); }

int pl_find_bn_MSB1(ConstWords a) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != 0) return static_cast<int>((i + 1) * kWordBits) - 1 - std::countl_zero(a[i]);
  }
  return -1;
}

uint32_t pl_inverse32(uint32_t x) {
  uint32_t inverse = 1;
  for (uint32_t bit = 2; bit != 0; bit <<= 1) inverse |= x * inverse & bit;
  return inverse;
}

bool pl_need_base_to_3(ConstWords e) {
  constexpr uint32_t kUpperBitOfEachWindow = 0xAAAAAAAA;
  return std::ranges::any_of(e,
                             [](uint32_t word) { return (word & word << 1 & kUpperBitOfEachWindow) != 0; });
}

bool pl_div32(uint32_t& q, std::span<uint32_t, 3> n, std::span<const uint32_t, 2> d) {
  if (d[1] == 0 || pl_compare(n.last<2>(), d) >= 0) return false;
  const uint32_t estimate = low(std::min<uint64_t>(join(n[2], n[1]) / d[1], UINT32_MAX));
  const auto quotient = reduce(n.first<2>(), n[2], d, estimate);
  if (!quotient) return false;
  n[2] = 0;
  q = *quotient;
  return true;
}

bool pl_mult_base_mod_m(Words x, ConstWords m, uint32_t q) {
  const uint32_t top = x.back();
  std::copy_backward(x.begin(), x.end() - 1, x.end());
  x.front() = 0;
  return reduce(x, top, m, q).has_value();
}

bool pl_mult_R_mod_m(Words x, ConstWords a, ConstWords m) {
  std::ranges::copy(a, x.begin());
  if (m.size() < 2 || m.back() < kMinTopWord) return false;
  const auto reciprocal = reciprocal_of(m);
  if (!reciprocal) return false;
  for (size_t i = 0; i < m.size(); ++i) {
    if (!pl_mult_base_mod_m(x, m, estimate_quotient(x, *reciprocal))) return false;
  }
  return true;
}

bool pl_montmul_ref(Words r, ConstWords a, ConstWords b, ConstWords m, uint32_t m_prime) {
  if (!montgomery_length(m)) return false;
  std::ranges::fill(r, 0);
  uint32_t top = 0;
  for (const uint32_t word : a)
    top = montgomery_step(r, uint64_t{top} + add_multiple(r, b, word), m, m_prime);
  return top == 0 || top + pl_sub(r, m) == 0;
}

bool pl_montmul_one_opt(Words r, ConstWords a, ConstWords m, uint32_t m_prime) {
  if (!montgomery_length(m)) return false;
  std::ranges::copy(a, r.begin());
  for (size_t i = 0; i < m.size(); ++i) montgomery_step(r, 0, m, m_prime);
  // A multiple of m comes out as m itself.
  if (pl_compare(r, m) == 0) std::ranges::fill(r, 0);
  return true;
}

}  // namespace kandrel
