// Arithmetic on numbers held as 32-bit words, least significant first. The spans of one call have the
// modulus' length k unless it says otherwise, and R is 2^(32k). False means failure.
#pragma once

#include <cstdint>
#include <span>

namespace kandrel {

using Words = std::span<uint32_t>;
using ConstWords = std::span<const uint32_t>;

inline constexpr int kWordBits = 32;

// The reduction estimates quotients from the top of the modulus, which must not be too small for that.
inline constexpr uint32_t kMinTopWord = 0x40000000;

// 1, 0 or -1 as a is above, equal to or below b.
int pl_compare(ConstWords a, ConstWords b);
// a += b; answers the carry, 0 or 1.
int pl_add(Words a, ConstWords b);
// a -= b; answers the borrow, 0 or -1.
int pl_sub(Words a, ConstWords b);
// The index of the highest bit that is set; -1 for zero.
int pl_find_bn_MSB1(ConstWords a);
// The inverse of an odd x modulo 2^32.
uint32_t pl_inverse32(uint32_t x);
// Whether any two-bit window of the exponent is 3.
bool pl_need_base_to_3(ConstWords e);

// q = n / d and n = n mod d. Fails when the quotient does not fit a word.
[[nodiscard]] bool pl_div32(uint32_t& q, std::span<uint32_t, 3> n, std::span<const uint32_t, 2> d);
// x = x * 2^32 mod m, given an estimate q of the quotient.
[[nodiscard]] bool pl_mult_base_mod_m(Words x, ConstWords m, uint32_t q);
// x = a * R mod m: enters the Montgomery domain.
[[nodiscard]] bool pl_mult_R_mod_m(Words x, ConstWords a, ConstWords m);

// r = a * b / R modulo m; below R, but not always below m. m_prime is -1/m modulo 2^32; r is neither a nor b.
[[nodiscard]] bool pl_montmul_ref(Words r, ConstWords a, ConstWords b, ConstWords m, uint32_t m_prime);
// r = a / R mod m: leaves the Montgomery domain.
[[nodiscard]] bool pl_montmul_one_opt(Words r, ConstWords a, ConstWords m, uint32_t m_prime);

}  // namespace kandrel
