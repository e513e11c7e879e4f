#include "extended.h"

#include <bit>
#include <limits>

namespace platform {

Extended Extended::FromInt(std::int64_t value) {
    Extended r;
    if (value == 0)
        return r;
    r.Kind = Class::Finite;
    r.Negative = value < 0;
    // The magnitude of INT64_MIN does not fit an int64_t, but it does fit the unsigned type.
    std::uint64_t mag =
        r.Negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int shift = std::countl_zero(mag);
    r.Sig = mag << shift;
    r.Exp = -shift;
    return r;
}

Extended Extended::Round(bool negative, int exponent, std::uint64_t sig, bool roundBit,
                         bool sticky) {
    Extended r;
    r.Kind = Class::Finite;
    r.Negative = negative;
    r.Exp = exponent;
    r.Sig = sig;
    if (roundBit && (sticky || (sig & 1u))) {
        ++r.Sig;
        if (r.Sig == 0) { // carried out of the top: 1.111...1 + ulp = 10.000...0
            r.Sig = std::uint64_t{1} << 63;
            ++r.Exp;
        }
    }
    return r;
}

Extended operator*(const Extended& a, const Extended& b) {
    using C = Extended::Class;
    Extended r;
    r.Negative = a.Negative != b.Negative;
    if (a.Kind == C::NaN || b.Kind == C::NaN || (a.Kind == C::Infinite && b.Kind == C::Zero) ||
        (a.Kind == C::Zero && b.Kind == C::Infinite)) {
        r.Kind = C::NaN;
        return r;
    }
    if (a.Kind == C::Infinite || b.Kind == C::Infinite) {
        r.Kind = C::Infinite;
        return r;
    }
    if (a.Kind == C::Zero || b.Kind == C::Zero)
        return r;

    // 64 x 64 -> 128-bit product from 32-bit halves.
    const std::uint64_t mask = 0xFFFFFFFFu;
    std::uint64_t a0 = a.Sig & mask, a1 = a.Sig >> 32;
    std::uint64_t b0 = b.Sig & mask, b1 = b.Sig >> 32;
    std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    std::uint64_t mid = (p00 >> 32) + (p01 & mask) + (p10 & mask);
    std::uint64_t lo = (p00 & mask) | (mid << 32);
    std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);

    // Both factors lie in [2^63, 2^64), so the product lies in [2^126, 2^128).
    int exponent = a.Exp + b.Exp + 64;
    if (!(hi >> 63)) {
        hi = (hi << 1) | (lo >> 63);
        lo <<= 1;
        --exponent;
    }
    bool roundBit = (lo >> 63) != 0;
    bool sticky = (lo << 1) != 0;
    return Extended::Round(r.Negative, exponent, hi, roundBit, sticky);
}

Extended operator/(const Extended& a, const Extended& b) {
    using C = Extended::Class;
    Extended r;
    r.Negative = a.Negative != b.Negative;
    if (a.Kind == C::NaN || b.Kind == C::NaN || (a.Kind == C::Zero && b.Kind == C::Zero) ||
        (a.Kind == C::Infinite && b.Kind == C::Infinite)) {
        r.Kind = C::NaN;
        return r;
    }
    if (a.Kind == C::Infinite || b.Kind == C::Zero) {
        r.Kind = C::Infinite;
        return r;
    }
    if (a.Kind == C::Zero || b.Kind == C::Infinite)
        return r;

    // Long division of the significands. The remainder is kept as a 65-bit number (carry, rem);
    // it always stays below twice the divisor.
    std::uint64_t rem = a.Sig;
    bool carry = false;
    int exponent = a.Exp - b.Exp - 63;
    if (a.Sig < b.Sig) { // make the quotient's integer part 1
        carry = (rem >> 63) != 0;
        rem <<= 1;
        --exponent;
    }
    std::uint64_t q = 0;
    bool roundBit = false;
    for (int k = 0; k < 65; ++k) {
        bool bit = carry || rem >= b.Sig;
        if (bit)
            rem -= b.Sig; // modulo 2^64: the true difference is below the divisor
        if (k < 64)
            q = (q << 1) | (bit ? 1u : 0u);
        else
            roundBit = bit;
        carry = (rem >> 63) != 0;
        rem <<= 1;
    }
    bool sticky = carry || rem != 0;
    return Extended::Round(r.Negative, exponent, q, roundBit, sticky);
}

std::int64_t Extended::TruncToInt64() const {
    constexpr std::int64_t indefinite = std::numeric_limits<std::int64_t>::min();
    switch (Kind) {
    case Class::Zero:
        return 0;
    case Class::Infinite:
    case Class::NaN:
        return indefinite;
    case Class::Finite:
        break;
    }
    if (Exp >= 0) // |value| >= 2^63; -2^63 itself happens to equal the indefinite value
        return indefinite;
    int shift = -Exp;
    if (shift >= 64)
        return 0;
    std::uint64_t mag = Sig >> shift;
    return Negative ? -static_cast<std::int64_t>(mag) : static_cast<std::int64_t>(mag);
}

} // namespace platform
