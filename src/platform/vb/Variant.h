// SPDX-License-Identifier: Apache-2.0
// The program's dynamically typed value and its conversions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vb/Error.h"

namespace tawqi::vb {

class Variant;

// How a member of an object is reached: read, written, or called.
enum class CallKind : std::uint8_t { Get, Put, Method };

// Anything a Variant can refer to: components, pictures, forms' controls.
// Members are reached by name only, as late-bound callers reach them.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object();
    // `args` in call order; for Put the value to write is the last one. The callee may write
    // into any argument: the caller copies back those it passed by reference.
    virtual Variant Invoke(std::string_view member, CallKind kind, std::span<Variant> args) = 0;
    // The same, but a failure the member expects to meet often (nothing on file) comes back in
    // `failure`, the very error Invoke would raise, instead of being thrown through every frame
    // on the way: false then. Any other failure is thrown as from Invoke, which this is by default.
    virtual bool TryInvoke(std::string_view member, CallKind kind, std::span<Variant> args,
                           Variant& result, std::optional<VbError>& failure);
    // For error texts only.
    virtual std::string TypeName() const;
};

using ObjectRef = std::shared_ptr<Object>;

class Variant {
public:
    enum class Type : std::uint8_t { Empty, Null, Integer, Long, Double, Text, Object };

    Variant() = default;  // empty: never assigned
    Variant(std::int32_t v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(std::string_view v) : value_(std::string(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}
    Variant(ObjectRef v) : value_(std::move(v)) {}
    // A bool would silently become a number; say which number is meant.
    Variant(bool) = delete;

    static Variant Null();
    static Variant Integer(std::int16_t v);  // the 16-bit integer subtype

    Type type() const { return static_cast<Type>(value_.index()); }
    bool IsEmpty() const { return type() == Type::Empty; }
    bool IsNull() const { return type() == Type::Null; }
    bool IsNumber() const;  // 16/32-bit integer or double
    bool IsText() const { return type() == Type::Text; }
    bool IsObject() const { return type() == Type::Object; }

    // Conversions raise VbError as the toolkit's runtime does: Null is "Invalid use of Null",
    // a text that is not a number is "Type mismatch", a value out of range is "Overflow".
    std::string ToText() const;        // empty -> "", numbers -> NumberText
    double ToDouble() const;           // empty -> 0; a text must be a number as a whole
    std::int32_t ToLong() const;       // nearest, half to even
    std::int16_t ToInteger() const;    // nearest, half to even
    std::uint8_t ToByte() const;       // nearest, half to even, 0..255
    ObjectRef ToObject() const;        // "Object required" unless an object (a null reference is fine)

    // Subtype name as the toolkit's TypeName gives it: "Empty", "Null", "Integer", "Long",
    // "Double", "String", "Object".
    std::string TypeName() const;

    // Identity of type and value; for tests and records, not the program's comparisons.
    friend bool Same(const Variant& a, const Variant& b);

private:
    struct NullTag {
        friend bool operator==(NullTag, NullTag) { return true; }
    };
    using Storage = std::variant<std::monostate, NullTag, std::int16_t, std::int32_t, double,
                                 std::string, ObjectRef>;
    Storage value_;
};

// The program's comparisons. Empty counts as 0 beside a number and as "" beside a text; a
// number beside a text compares with the text's value as a number (Type mismatch when the text
// is not one); texts compare by character codes. Anything beside Null gives no result, which
// the operators read as false.
enum class Order : std::int8_t { Less = -1, Equal = 0, Greater = 1, Unknown = 2 };
Order Compare(const Variant& a, const Variant& b);
bool operator==(const Variant& a, const Variant& b);
bool operator!=(const Variant& a, const Variant& b);
bool operator<(const Variant& a, const Variant& b);
bool operator<=(const Variant& a, const Variant& b);
bool operator>(const Variant& a, const Variant& b);
bool operator>=(const Variant& a, const Variant& b);

// The numeric value of a text: blanks, tabs and line feeds are ignored anywhere; an optional
// sign, digits with at most one decimal point and an optional exponent, or &H / &O with hex or
// octal digits; reading stops at the first character that cannot continue the number; no
// number reads 0. Overflow when the number does not fit a double.
double Val(std::string_view text);
// The value of a text that is a number as a whole (blanks around it allowed; sign, exponent,
// &H and &O as Val reads them), as conversions read it; nothing when it is not one. Overflow
// when the number does not fit a double.
std::optional<double> ParseNumber(std::string_view text);

// Nearest integer, a half going to the even one; Overflow when it does not fit.
std::int32_t RoundToLong(double v);
std::int16_t RoundToInteger(double v);
std::uint8_t RoundToByte(double v);
// Nearest whole number as a double, half to even (no range check).
double RoundHalfEven(double v);

// Text of a number: at most 15 significant digits, the shortest form that shows them, whole
// numbers without a decimal point, exponent form ("1E+15", "1E-05") for very large or small
// values. 15 digits, so that binary noise (0.1 + 0.2) never reaches the operator.
std::string NumberText(double v);

// Format with a digit pattern of '#', '0', ',' and '.', such as "###,###,##0": rounds to the
// pattern's decimals (halves away from zero), at least as many digits as the pattern has '0's,
// digit groups of three when the pattern has a ',' among its integer digits. The group
// separator is the user's locale's (LC_NUMERIC), or "," where the locale has none.
std::string Format(double v, std::string_view pattern);
std::string Format(double v, std::string_view pattern, std::string_view groupSeparator);
std::string LocaleGroupSeparator();

// Text helpers with the toolkit's meanings. Blanks are spaces only, as Trim removes them.
std::string Trim(std::string_view s);
std::string UCase(std::string_view s);   // Unicode-aware upper case of UTF-8 text
// Names that ignore ASCII case only (member names, class ids, sections, options, shares);
// every other byte compares as it is.
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string LowerAscii(std::string_view s);
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);
std::size_t Len(std::string_view s);     // characters (UTF-16 units) of UTF-8 text
std::string Left(std::string_view s, std::size_t n);  // first n characters
// A value that reads its own way (a database, a server, a number, a file name) kept whole
// inside a right-to-left line: between a first-strong isolate and its end, so that "BANKDB_#"
// never shows as "#_BANKDB". Shown, never stored or compared.
std::string Isolated(std::string_view value);

// UTF-8, strictly: no overlong forms, no surrogates, nothing past U+10FFFF.
// DecodeUtf8: the code point at s[i] and its length in bytes, or 0 when the bytes there are
// not valid.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp);
void AppendUtf8(std::string& out, char32_t cp);
bool IsValidUtf8(std::string_view s);

}  // namespace tawqi::vb
