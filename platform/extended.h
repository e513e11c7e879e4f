#pragma once

#include <cstdint>

namespace platform {

// A binary floating-point number with a 64-bit significand, rounded to nearest (ties to even)
// after every operation: the arithmetic of the x87 extended format, done in integers so that the
// delay counts and the progress values come out the same on every compiler and processor,
// whatever `long double` happens to be there.
//
// The value is Significand * 2^Exponent; a non-zero Significand has its top bit set. The
// exponent range is wider than the x87's, which makes no difference to the modest numbers the
// program computes with.
class Extended {
public:
    constexpr Extended() = default;

    // Exact for every 64-bit integer.
    static Extended FromInt(std::int64_t value);

    friend Extended operator*(const Extended& a, const Extended& b);
    // Division by zero gives an infinity of the dividend's sign (a NaN for 0 / 0).
    friend Extended operator/(const Extended& a, const Extended& b);

    // Truncation toward zero. A value outside the signed 64-bit range, an infinity or a NaN gives
    // INT64_MIN, the x87's "integer indefinite".
    std::int64_t TruncToInt64() const;

    bool IsZero() const { return Kind == Class::Zero; }
    bool IsInfinite() const { return Kind == Class::Infinite; }
    bool IsNegative() const { return Negative; }
    std::uint64_t Significand() const { return Sig; }
    int Exponent() const { return Exp; }

private:
    enum class Class { Zero, Finite, Infinite, NaN };

    static Extended Round(bool negative, int exponent, std::uint64_t sig, bool roundBit,
                          bool sticky);

    Class Kind = Class::Zero;
    bool Negative = false;
    int Exp = 0;
    std::uint64_t Sig = 0;
};

} // namespace platform
