// SPDX-License-Identifier: Apache-2.0
#include "vb/Error.h"
#include "vb/Variant.h"

#include <langinfo.h>
#include <locale.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cwctype>
#include <limits>
#include <system_error>

namespace tawqi::vb {

namespace {

// Blanks around a number that a conversion takes.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// What Val drops anywhere in its text: blanks, tabs and line feeds, but not a carriage return,
// which ends the number like any other character.
bool IsValIgnored(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsOctalDigit(char c) {
    return c >= '0' && c <= '7';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A number read from the start of a text.
struct Scanned {
    std::size_t end = 0;  // the first character that is not part of it
    bool found = false;   // false: the text does not start with a number
    double value = 0;
};

// The bits of an octal number regrouped as hex digits, so that from_chars rounds it only once.
std::string OctalAsHex(std::string_view octal) {
    std::string bits;
    bits.reserve(octal.size() * 3 + 3);
    for (char c : octal) {
        const int d = c - '0';
        bits += (d & 4) ? '1' : '0';
        bits += (d & 2) ? '1' : '0';
        bits += (d & 1) ? '1' : '0';
    }
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    std::string hex;
    hex.reserve(bits.size() / 4);
    for (std::size_t i = 0; i < bits.size(); i += 4) {
        const int n = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 +
                      (bits[i + 3] - '0');
        hex += "0123456789abcdef"[n];
    }
    return hex;
}

// &H / &O numbers: the unsigned value of the digits after the two-character prefix.
Scanned ScanRadix(std::string_view s, bool hex) {
    std::size_t end = 2;
    while (end < s.size() && (hex ? IsHexDigit(s[end]) : IsOctalDigit(s[end]))) ++end;
    if (end == 2) return {};
    std::string digits(s.substr(2, end - 2));
    if (!hex) digits = OctalAsHex(digits);
    double value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                   std::chars_format::hex);
    if (r.ec == std::errc::result_out_of_range) Raise(err::kOverflow);
    return {end, true, value};
}

// Decimal order of a number's leading digit, enough to tell a too large number from a too
// small one when from_chars finds either out of range.
long long DecimalOrder(std::string_view intDigits, std::string_view fracDigits,
                       std::string_view expDigits, bool expNegative) {
    long long order = 0;
    if (const auto first = intDigits.find_first_not_of('0'); first != std::string_view::npos) {
        order = static_cast<long long>(intDigits.size() - first);
    } else if (const auto f = fracDigits.find_first_not_of('0'); f != std::string_view::npos) {
        order = -static_cast<long long>(f);
    } else {
        return 0;
    }
    constexpr long long kCap = 1'000'000'000'000LL;
    long long exponent = 0;
    for (char c : expDigits) exponent = std::min(exponent * 10 + (c - '0'), kCap);
    return expNegative ? order - exponent : order + exponent;
}

Scanned ScanDecimal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t intStart = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    const std::string_view intDigits = s.substr(intStart, i - intStart);
    std::string_view fracDigits;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < s.size() && IsDigit(s[i])) ++i;
        fracDigits = s.substr(fracStart, i - fracStart);
    }
    if (intDigits.empty() && fracDigits.empty()) return {};
    std::size_t end = i;

    // An exponent without digits ("1e", "1e+") is not part of the number.
    std::string_view expDigits;
    bool expNegative = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) expNegative = s[j++] == '-';
        const std::size_t expStart = j;
        while (j < s.size() && IsDigit(s[j])) ++j;
        if (j > expStart) {
            expDigits = s.substr(expStart, j - expStart);
            end = j;
        }
    }

    // from_chars takes no '+' and rounds the whole decimal text exactly once.
    std::string text;
    text.reserve(end + 2);
    if (negative) text += '-';
    if (intDigits.empty()) text += '0';
    text += intDigits;
    if (!fracDigits.empty()) {
        text += '.';
        text += fracDigits;
    }
    if (!expDigits.empty()) {
        text += expNegative ? "e-" : "e";
        text += expDigits;
    }
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        if (DecimalOrder(intDigits, fracDigits, expDigits, expNegative) > 0) Raise(err::kOverflow);
        value = negative ? -0.0 : 0.0;  // too small: reads as zero
    }
    return {end, true, value};
}

Scanned ScanNumber(std::string_view s) {
    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h') return ScanRadix(s, true);
        if (s[1] == 'O' || s[1] == 'o') return ScanRadix(s, false);
    }
    return ScanDecimal(s);
}

template <class T>
T RoundTo(double v) {
    const double r = RoundHalfEven(v);
    // Written so that NaN fails too.
    if (!(r >= std::numeric_limits<T>::min() && r <= std::numeric_limits<T>::max()))
        Raise(err::kOverflow);
    return static_cast<T>(r);
}

// 15 significant digits of a finite, non-negative value: d.dddddddddddddd x 10^exponent.
struct Significant {
    std::string digits;
    int exponent = 0;
};

Significant SignificantDigits(double a) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
    Significant s;
    s.digits.assign(1, buf[0]);
    s.digits.append(buf + 2, 14);
    const char* e = std::find(buf, r.ptr, 'e');
    const bool negative = e[1] == '-';
    int magnitude = 0;
    std::from_chars(e + 2, r.ptr, magnitude);
    s.exponent = negative ? -magnitude : magnitude;
    return s;
}

struct Pattern {
    std::size_t minIntDigits = 0;
    bool grouped = false;
    std::size_t decimals = 0;
    std::size_t minDecimals = 0;  // up to the last '0' after the point
};

[[noreturn]] void Unsupported(std::string_view pattern) {
    Raise(err::kInvalidProcedureCall,
          "Format pattern not supported: \"" + std::string(pattern) + "\"");
}

Pattern ParsePattern(std::string_view pattern) {
    Pattern p;
    bool point = false;
    bool placeholder = false;
    bool commaPending = false;
    for (char c : pattern) {
        if (c == '0' || c == '#') {
            placeholder = true;
            if (point) {
                ++p.decimals;
                if (c == '0') p.minDecimals = p.decimals;
            } else {
                if (c == '0') ++p.minIntDigits;
                p.grouped = p.grouped || commaPending;
                commaPending = false;
            }
        } else if (c == ',' && !point) {
            commaPending = true;
        } else if (c == '.' && !point && !commaPending) {
            point = true;
        } else {
            Unsupported(pattern);
        }
    }
    // A comma with no digit after it scales by thousands in the toolkit; nobody here needs it.
    if (commaPending || !placeholder) Unsupported(pattern);
    return p;
}

// |v| x 10^decimals as a whole number in decimal digits, halves away from zero. Rounds from the
// 15 significant digits, as the number is shown, so that 1.005 gives 1.01 at two decimals.
std::string ScaledDigits(double a, std::size_t decimals) {
    if (a == 0) return "0";
    const Significant s = SignificantDigits(a);
    const long long kept = s.exponent + static_cast<long long>(decimals) + 1;
    if (kept < 0) return "0";
    const auto all = static_cast<long long>(s.digits.size());
    std::string n;
    char next = '0';
    if (kept >= all) {
        n = s.digits;
        n.append(static_cast<std::size_t>(kept - all), '0');
    } else {
        n.assign(s.digits, 0, static_cast<std::size_t>(kept));
        next = s.digits[static_cast<std::size_t>(kept)];
    }
    if (next >= '5') {
        std::size_t i = n.size();
        while (i > 0 && n[i - 1] == '9') n[--i] = '0';
        if (i == 0)
            n.insert(0, 1, '1');
        else
            ++n[i - 1];
    }
    return n.empty() ? "0" : n;
}

std::string Grouped(std::string_view digits, std::string_view separator) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 * separator.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

// Case mapping independent of the process's locale, which Qt or the user may have set.
locale_t Utf8CaseLocale() {
    struct Holder {
        locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        ~Holder() {
            if (loc != locale_t{}) freelocale(loc);
        }
    };
    static const Holder holder;
    return holder.loc;
}

}  // namespace

std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t least = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        least = 0x10000;
    } else {
        return 0;
    }
    cp = b0 & (0x7F >> len);
    if (s.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        // Most of a text is ASCII, which needs no decoding.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = DecodeUtf8(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

double Val(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (!IsValIgnored(c)) s += c;
    const Scanned n = ScanNumber(s);
    return n.found ? n.value : 0.0;
}

std::optional<double> ParseNumber(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    const std::string_view s = text.substr(begin, end - begin);
    const Scanned n = ScanNumber(s);
    if (!n.found || n.end != s.size()) return std::nullopt;
    return n.value;
}

double RoundHalfEven(double v) {
    if (!std::isfinite(v)) return v;
    // On the magnitude, so that a - floor(a) is exact.
    const double a = std::fabs(v);
    double r = std::floor(a);
    const double rest = a - r;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
    return std::copysign(r, v);
}

std::int32_t RoundToLong(double v) {
    return RoundTo<std::int32_t>(v);
}
std::int16_t RoundToInteger(double v) {
    return RoundTo<std::int16_t>(v);
}
std::uint8_t RoundToByte(double v) {
    return RoundTo<std::uint8_t>(v);
}

std::string NumberText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
    if (v == 0) return "0";  // -0 too
    const Significant s = SignificantDigits(std::fabs(v));
    const std::string digits = s.digits.substr(0, s.digits.find_last_not_of('0') + 1);
    const int x = s.exponent;
    std::string out = v < 0 ? "-" : "";
    if (x >= 15 || x < -4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += x < 0 ? "E-" : "E+";
        const int magnitude = x < 0 ? -x : x;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    } else if (x >= 0) {
        const auto whole = static_cast<std::size_t>(x) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-x - 1), '0');
        out += digits;
    }
    return out;
}

std::string Format(double v, std::string_view pattern) {
    const bool grouping = pattern.find(',') != std::string_view::npos;
    return Format(v, pattern, grouping ? LocaleGroupSeparator() : std::string(","));
}

std::string Format(double v, std::string_view pattern, std::string_view groupSeparator) {
    if (pattern.empty() || !std::isfinite(v)) return NumberText(v);
    const Pattern p = ParsePattern(pattern);
    std::string n = ScaledDigits(std::fabs(v), p.decimals);
    const bool zero = n.find_first_not_of('0') == std::string::npos;
    if (n.size() <= p.decimals) n.insert(0, p.decimals + 1 - n.size(), '0');

    std::string whole = n.substr(0, n.size() - p.decimals);
    std::string fraction = n.substr(n.size() - p.decimals);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.size() < p.minIntDigits) whole.insert(0, p.minIntDigits - whole.size(), '0');
    while (fraction.size() > p.minDecimals && fraction.back() == '0') fraction.pop_back();

    std::string out = (v < 0 && !zero) ? "-" : "";
    out += p.grouped ? Grouped(whole, groupSeparator) : whole;
    if (!fraction.empty()) {
        out += '.';
        out += fraction;
    }
    return out;
}

std::string LocaleGroupSeparator() {
    const locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t{});
    if (loc == locale_t{}) return ",";
    const char* raw = nl_langinfo_l(THOUSEP, loc);
    std::string separator = raw != nullptr ? raw : "";
    freelocale(loc);
    // A locale in another encoding than UTF-8 could give bytes that are no text of ours.
    if (separator.empty() || !IsValidUtf8(separator)) return ",";
    return separator;
}

std::string Trim(std::string_view s) {
    const auto begin = s.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(' ');
    return std::string(s.substr(begin, end - begin + 1));
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string UCase(std::string_view s) {
    const locale_t loc = Utf8CaseLocale();
    std::string out;
    out.reserve(s.size());
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = DecodeUtf8(s, i, cp);
        if (n == 0) {
            out += s[i++];  // not UTF-8: kept as it is
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp);
        } else if (loc != locale_t{}) {
            AppendUtf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)));
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::size_t Len(std::string_view s) {
    std::size_t units = 0;
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = DecodeUtf8(s, i, cp);
        units += (n != 0 && cp >= 0x10000) ? 2 : 1;
        i += n != 0 ? n : 1;
    }
    return units;
}

std::string Isolated(std::string_view value) {
    return "\u2068" + std::string(value) + "\u2069";
}

std::string Left(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    char32_t cp = 0;
    for (std::size_t count = 0; count < n && i < s.size(); ++count) {
        const std::size_t len = DecodeUtf8(s, i, cp);
        i += len != 0 ? len : 1;
    }
    return std::string(s.substr(0, i));
}

}  // namespace tawqi::vb
