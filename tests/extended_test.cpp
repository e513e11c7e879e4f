#include "bus/i2c.h"
#include "platform/extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>

using platform::Extended;

namespace {

Extended E(std::int64_t v) {
    return Extended::FromInt(v);
}

constexpr bool kX87LongDouble = LDBL_MANT_DIG == 64;

// The progress value of the i-th of `size` bytes: i / (size / 100), truncated.
std::int64_t Progress(std::int64_t i, std::int64_t size) {
    return (E(i) / (E(size) / E(100))).TruncToInt64();
}

} // namespace

TEST(DelayCount, TellingFrequencies) {
    struct Case {
        std::int32_t f;
        std::int64_t n;
    };
    const Case cases[] = {
        {1, 1'000'000}, {5, 200'000}, {10, 100'000}, {20, 50'000}, {30, 33'333}, {40, 25'000},
        {50, 20'000},   {60, 16'666}, {70, 14'285},  {80, 12'500}, {90, 11'111}, {100, 10'000},
        {200, 5'000},   {250, 3'999}, {500, 1'999},  {1000, 999},  {2000, 499},  {4000, 249},
        {5000, 200},    {6000, 166},  {7000, 142},   {8000, 124},  {9000, 111},  {10000, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DelayCount(c.f), c.n) << "f = " << c.f;
}

// Over the whole clamp range the count is the plain quotient, or one less exactly where the
// extended-precision reciprocal of a divisor of 1,000,000 lands below it; on a compiler whose
// long double is the x87 format, it is also what that arithmetic gives.
TEST(DelayCount, SweepOfTheClampRange) {
    for (std::int32_t f = 1; f <= 10000; ++f) {
        const std::int64_t n = DelayCount(f);
        const std::int64_t quotient = 1'000'000 / f;
        if (1'000'000 % f != 0) {
            EXPECT_EQ(n, quotient) << "f = " << f;
        } else {
            EXPECT_TRUE(n == quotient || n == quotient - 1) << "f = " << f;
        }
        if constexpr (kX87LongDouble) {
            volatile long double lf = f;
            long double period = 1.0L / lf;
            period = period * 1000000.0L;
            EXPECT_EQ(n, static_cast<std::int64_t>(period)) << "f = " << f;
        }
    }
}

TEST(DelayCount, NoPositiveCountOutsideTheRange) {
    EXPECT_LT(DelayCount(0), 0);
    EXPECT_LT(DelayCount(-5), 0);
}

TEST(Extended, ProgressAtTheLastByte) {
    struct Case {
        std::int64_t size;
        std::int64_t last;
    };
    // With a 53-bit significand 7 and 14 would end at 99; with 64 bits 9 and 15 do.
    const Case cases[] = {{1, 100}, {7, 100}, {9, 99}, {14, 100}, {15, 99}, {100, 100}, {256, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(Progress(c.size, c.size), c.last) << "size " << c.size;
    EXPECT_EQ(Progress(37, 256), 14);
}

// Bit for bit: significand and exponent of every quotient and product.
TEST(Extended, MatchesX87ArithmeticOnRandomOperands) {
    if constexpr (!kX87LongDouble) {
        GTEST_SKIP() << "long double is not the x87 format here";
    } else {
        auto same = [](const Extended& e, long double x) {
            if (x == 0)
                return e.IsZero();
            int exponent = 0;
            const long double m = std::frexp(std::fabs(x), &exponent); // [0.5, 1)
            const auto sig = static_cast<std::uint64_t>(std::ldexp(m, 64));
            return e.IsNegative() == (x < 0) && e.Significand() == sig &&
                   e.Exponent() == exponent - 64;
        };
        std::mt19937_64 rng(12345);
        for (int k = 0; k < 200000; ++k) {
            const std::int64_t a = static_cast<std::int64_t>(rng() >> (rng() % 64));
            std::int64_t b = static_cast<std::int64_t>(rng() >> (1 + rng() % 63));
            if (b == 0)
                b = 3;
            const std::int64_t sa = (k & 1) ? -a : a;
            volatile long double la = sa, lb = b;
            const long double q = la / lb;
            volatile long double vq = q;
            const long double p = vq * lb;
            const Extended eq = E(sa) / E(b);
            const Extended ep = eq * E(b);
            ASSERT_TRUE(same(eq, q)) << sa << " / " << b;
            ASSERT_TRUE(same(ep, p)) << sa << " / " << b << " * " << b;
        }
    }
}

TEST(Extended, ProgressMatchesX87ForManySizes) {
    if constexpr (!kX87LongDouble) {
        GTEST_SKIP() << "long double is not the x87 format here";
    } else {
        for (std::int64_t size = 1; size <= 600; ++size) {
            for (std::int64_t i = 1; i <= size; ++i) {
                volatile long double li = i, ls = size;
                const long double perCent = ls / 100.0L;
                const long double v = li / perCent;
                ASSERT_EQ(Progress(i, size), static_cast<std::int64_t>(v)) << i << "/" << size;
            }
        }
    }
}

TEST(Extended, TruncationAndSpecialValues) {
    EXPECT_EQ((E(7) / E(2)).TruncToInt64(), 3);
    EXPECT_EQ((E(-7) / E(2)).TruncToInt64(), -3);
    EXPECT_EQ(E(INT64_MAX).TruncToInt64(), INT64_MAX);
    EXPECT_EQ(E(INT64_MIN).TruncToInt64(), INT64_MIN);
    EXPECT_EQ((E(1) / E(0)).TruncToInt64(), INT64_MIN);
    EXPECT_TRUE((E(1) / E(0)).IsInfinite());
    EXPECT_EQ((E(0) / E(5)).TruncToInt64(), 0);
    EXPECT_EQ((E(1) / E(3) * E(3)).TruncToInt64(), 1); // 0.333...3 x 3 rounds up to 1
}
