#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "framework/FastCodec.h"

namespace ZURAV {

// Raw values of the three sentinels, the same values the codec writes as single bytes.
constexpr int64_t iNMA = Tarvik::NMA;
constexpr int64_t iNDA = Tarvik::NDA;
constexpr int64_t iNA = Tarvik::NA;

// An exact decimal: the amount times 10^9 in a signed 64-bit raw value, or one of the sentinels
// NMA, NDA and NA (the lowest 64-bit value plus 1, 2 and 3), which stand for an absent amount and
// sort below every real one. A plain value: no shared state, any thread.
//
// Making an amount or a price from a number:
//   OXFloat(1.08485, 5)     a double, rounded to the decimals it is meant to have
//   OXFloat(1000000, 0)     a whole amount: one million
//   OXFloat("1.08485")      decimal text, exact
//   OXFloat::ZERO           zero (OXFloat() is NA, not zero)
// OXFloat(int64_t) is the raw form, for a count of billionths as toInt() gives it or as it
// travels on the wire: OXFloat(int64_t{1084850000}) is 1.08485. Only a signed 64-bit integer
// (int64_t, long long, and on Linux long, which is int64_t there) is ever a raw count, so
// `long qty = 1000000; OXFloat(qty)` is 0.001, not a million. OXFloat(1000000), OXFloat(0),
// OXFloat(1.08485), an OXFloat from any other integer type (int, short, char, bool, the unsigned
// types, size_t) or a floating-point one, explicit or implicit, does not compile; neither does
// operator* or *= with a floating-point, bool or character factor. One pip under a price of five
// decimals: price - OXFloat("0.0001"), or in the market's ticks, price - market.minIncrement * 10.
class OXFloat {
    // A signed 64-bit integer type: int64_t, and long long where that is another type.
    template <typename T>
    static constexpr bool IS_RAW_COUNT = std::is_integral<T>::value &&
                                         (std::is_signed<T>::value && sizeof(T) == sizeof(int64_t));
    template <typename T>
    static constexpr bool IS_CHARACTER =
        std::is_same<T, char>::value || std::is_same<T, wchar_t>::value ||
#if defined(__cpp_char8_t)
        std::is_same<T, char8_t>::value ||
#endif
        std::is_same<T, char16_t>::value || std::is_same<T, char32_t>::value;
    // A whole factor: an integer type but bool and the character types.
    template <typename T>
    static constexpr bool IS_FACTOR =
        std::is_integral<T>::value && !std::is_same<T, bool>::value && !IS_CHARACTER<T>;
    // A number, character, bool or enumeration: what a deleted overload catches before it could
    // be promoted or converted to one that is kept.
    template <typename T>
    static constexpr bool IS_SCALAR = std::is_arithmetic<T>::value || std::is_enum<T>::value;

    template <typename T>
    using IfOtherRawCount =
        std::enable_if_t<IS_RAW_COUNT<T> && !std::is_same<T, int64_t>::value, int>;
    // An integer, bool, character or enumeration type that is not a raw count.
    template <typename T>
    using IfNotRawCount =
        std::enable_if_t<IS_SCALAR<T> && !IS_RAW_COUNT<T> && !std::is_floating_point<T>::value,
                         int>;
    template <typename T>
    using IfFloatingPoint = std::enable_if_t<std::is_floating_point<T>::value, int>;
    template <typename T>
    using IfFactor = std::enable_if_t<IS_FACTOR<T>, int>;
    template <typename T>
    using IfNotFactor = std::enable_if_t<IS_SCALAR<T> && !IS_FACTOR<T>, int>;

  public:
    static const OXFloat NMA;
    static const OXFloat NDA;
    static const OXFloat NA;
    static const OXFloat ZERO;

    // NA: the absence of an amount.
    constexpr OXFloat() : _value(iNA) {}
    // The raw value, a count of billionths, unchanged.
    constexpr explicit OXFloat(int64_t raw) : _value(raw) {}
    template <typename T, IfOtherRawCount<T> = 0>
    constexpr explicit OXFloat(T raw) : _value(static_cast<int64_t>(raw)) {}
    // No other number is a raw count: a floating-point number or a whole amount is given with
    // its decimals, OXFloat(1.08485, 5) or OXFloat(1000000, 0); zero is OXFloat::ZERO. These
    // overloads are deleted, not left out, so that the type traits see OXFloat as not made from
    // such a number (a static_assert would need an overload that the traits find viable).
    // Compilers quote the line of a deleted function they refuse ("use of deleted function",
    // "declared here"): each line says what to write instead.
    template <typename T, IfNotRawCount<T> = 0>
    OXFloat(T) = delete;  // n whole units: OXFloat(n, 0); n billionths: OXFloat(int64_t{n})
    template <typename T, IfFloatingPoint<T> = 0>
    OXFloat(T) = delete;  // give the decimals: OXFloat(1.08485, 5); OXFloat(x, 0) whole units
    // dvalue rounded to `precision` decimals by the current rounding mode (ties to even by
    // default). Throws std::out_of_range for a precision outside 0 to 9, and for a value outside
    // MIN_DOUBLE..MAX_DOUBLE, not a number, or whose scaled value does not fit in 64 bits.
    OXFloat(double dvalue, int precision);
    // Decimal text: an optional '-' as the first character; the integer part, which may start
    // with white space and one sign of its own ("- 1.5" and "-+1.5" are -1.5), or a point where
    // the integer part would start (".5"); then optionally any one separator character ('.',
    // ',' or anything else: "1,5" and "1e5" are 1.5) and fraction digits, of which the first
    // nine count (more are cut, not rounded); then nothing but white space. So one group of
    // thousands reads as decimals: "1,000" and "1 000" are 1.000000000, one. Text without a
    // number, with anything else after the fraction's digits ("1,000,000", "1 000 000",
    // "1.2.3", "12abc", "1.5e-3"), with two minus signs, with a fraction behind white space or a
    // sign, or whose amount does not fit, gives NA; so does a null pointer.
    explicit OXFloat(const char* val);
    explicit OXFloat(const std::string& val);

    int64_t toInt() const { return _value; }
    // The raw value divided by 1e9; the sentinels are not treated apart.
    double toDouble() const { return static_cast<double>(_value) / 1e9; }
    // Writes the text and a NUL at buf (at least TEXT_SIZE bytes); returns the text's length.
    // "NMA", "NDA", "N/A", or an optional '-', the integer part and exactly nine decimals.
    size_t toString(char* buf) const;
    std::string toString() const;

    static constexpr size_t TEXT_SIZE = 22;

    bool operator==(const OXFloat& o) const { return _value == o._value; }
    bool operator!=(const OXFloat& o) const { return _value != o._value; }
    bool operator<(const OXFloat& o) const { return _value < o._value; }
    bool operator<=(const OXFloat& o) const { return _value <= o._value; }
    bool operator>(const OXFloat& o) const { return _value > o._value; }
    bool operator>=(const OXFloat& o) const { return _value >= o._value; }
    // -1, 0 or 1 as the raw value is less than, equal to or greater than o's.
    int compare(const OXFloat& o) const { return _value < o._value ? -1 : _value > o._value; }

    // Arithmetic on real amounts. A sentinel operand, or a result that does not fit in 64 bits,
    // gives NA.
    OXFloat operator+(const OXFloat& o) const;
    OXFloat operator-(const OXFloat& o) const;
    OXFloat& operator+=(const OXFloat& o) { return *this = *this + o; }
    OXFloat& operator-=(const OXFloat& o) { return *this = *this - o; }
    // A factor is a whole number of any integer type, signed or unsigned, of any width, but bool
    // and the character types. A floating-point factor does not compile, rather than being cut
    // to a whole one; neither does a bool, a character or an enumeration.
    OXFloat operator*(int64_t factor) const;
    template <typename T, IfFactor<T> = 0>
    OXFloat operator*(T factor) const {
        if constexpr (std::is_unsigned<T>::value && sizeof(T) >= sizeof(int64_t)) {
            // Above the signed range only zero has a product that fits.
            if (factor > static_cast<T>(INT64_MAX)) return _value == 0 ? *this : NA;
        }
        return *this * static_cast<int64_t>(factor);
    }
    template <typename T, IfFactor<T> = 0>
    OXFloat& operator*=(T factor) {
        return *this = *this * factor;
    }
    template <typename T, IfNotFactor<T> = 0>
    OXFloat operator*(T) const = delete;  // a whole factor only, of an integer type
    template <typename T, IfNotFactor<T> = 0>
    OXFloat& operator*=(T) = delete;  // a whole factor only, of an integer type

    // True for a real amount, false for NMA, NDA and NA.
    static bool isValid(const OXFloat& x) { return x._value > iNA || x._value < iNMA; }

  private:
    int64_t _value;
};

std::ostream& operator<<(std::ostream& os, const OXFloat& x);

}  // namespace ZURAV
