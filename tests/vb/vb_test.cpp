// SPDX-License-Identifier: Apache-2.0
#include "support/Raised.h"
#include "vb/Error.h"
#include "vb/Variant.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tawqi::vb {
namespace {

using test::ErrorNumber;

class Thing : public Object {
public:
    Variant Invoke(std::string_view, CallKind, std::span<Variant>) override { return {}; }
};

// Sets LC_ALL for one test and puts the old value back.
class ScopedLcAll {
public:
    explicit ScopedLcAll(const char* value) {
        if (const char* old = std::getenv("LC_ALL")) old_ = old;
        setenv("LC_ALL", value, 1);
    }
    ~ScopedLcAll() {
        if (old_)
            setenv("LC_ALL", old_->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
    ScopedLcAll(const ScopedLcAll&) = delete;
    ScopedLcAll& operator=(const ScopedLcAll&) = delete;

private:
    std::optional<std::string> old_;
};

bool LocaleExists(const char* name) {
    const locale_t loc = newlocale(LC_NUMERIC_MASK, name, locale_t{});
    if (loc == locale_t{}) return false;
    freelocale(loc);
    return true;
}

TEST(Val, ReadsTheLeadingNumberIgnoringBlanks) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"150%", 150},
        {"", 0},
        {"1 2 3", 123},
        {"- 5", -5},
        {".5", 0.5},
        {"-.5", -0.5},
        {"+7", 7},
        {"1.2.3", 1.2},
        {"&HFF", 255},
        {"&hff", 255},
        {"& H F F", 255},
        {"&O17", 15},
        {"&o18", 1},
        {"&H", 0},
        {"&HG", 0},
        {"&", 0},
        {"abc", 0},
        {" 12abc", 12},
        {"\t1\n2", 12},
        {"1\r2", 1},
        {"\r5", 0},
        {"1e3", 1000},
        {"1.5E-2", 0.015},
        {"1e", 1},
        {"1e+", 1},
        {"2E+x", 2},
        {"1e5.5", 1e5},
        {"+-5", 0},
        {"1,000", 1},
        {"0.1", 0.1},
        {"1e-400", 0},
        {"5.", 5},
        {"&HFFFFFFFF", 4294967295.0},
        // Rounded once from all the bits, not digit by digit.
        {"&O1777777777777777777777", 18446744073709551615.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    for (const auto& c : cases) EXPECT_EQ(Val(c.text), c.value) << '"' << c.text << '"';
}

TEST(Val, OverflowsPastTheDoubleRange) {
    EXPECT_EQ(ErrorNumber([] { Val("1e400"); }), err::kOverflow);
    EXPECT_EQ(ErrorNumber([] { Val("-1e99999999999999999999"); }), err::kOverflow);
    EXPECT_EQ(ErrorNumber([] { Val("&H" + std::string(300, 'F')); }), err::kOverflow);
    EXPECT_EQ(ErrorNumber([] { Val("1e308"); }), 0);
}

TEST(ParseNumber, WantsTheWholeTextToBeANumber) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {" 12 ", 12}, {"1e3", 1000}, {"-1.5", -1.5}, {"&HFF", 255}, {"\t.5\n", 0.5},
        {"", {}},     {"  ", {}},    {"12abc", {}},  {"abc", {}},   {"1 2", {}},
        {"1e", {}},   {"-", {}},     {".", {}},      {"&H", {}},    {"150%", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(Rounding, HalvesGoToEvenAndRangesOverflow) {
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(-0.5), 0);
    EXPECT_EQ(RoundHalfEven(0.49999999999999994), 0);
    EXPECT_EQ(RoundHalfEven(4503599627370497.0), 4503599627370497.0);  // 2^52 + 1

    const struct {
        double v;
        std::optional<long long> integer, lng, byte;  // nothing: Overflow
    } cases[] = {
        {2.5, 2, 2, 2},
        {3.5, 4, 4, 4},
        {-2.5, -2, -2, {}},
        {-0.5, 0, 0, 0},
        {2.6, 3, 3, 3},
        {32767.5, {}, 32768, {}},
        {-32768.5, -32768, -32768, {}},
        {-32769.5, {}, -32770, {}},
        {255.5, 256, 256, {}},
        {254.5, 254, 254, 254},
        {2147483647.5, {}, {}, {}},
        {2147483646.5, {}, 2147483646, {}},
        {-2147483648.5, {}, -2147483648LL, {}},
        {1e300, {}, {}, {}},
        {std::numeric_limits<double>::quiet_NaN(), {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        if (c.integer)
            EXPECT_EQ(RoundToInteger(c.v), *c.integer);
        else
            EXPECT_EQ(ErrorNumber([&] { RoundToInteger(c.v); }), err::kOverflow);
        if (c.lng)
            EXPECT_EQ(RoundToLong(c.v), *c.lng);
        else
            EXPECT_EQ(ErrorNumber([&] { RoundToLong(c.v); }), err::kOverflow);
        if (c.byte)
            EXPECT_EQ(RoundToByte(c.v), *c.byte);
        else
            EXPECT_EQ(ErrorNumber([&] { RoundToByte(c.v); }), err::kOverflow);
    }
}

TEST(NumberText, FifteenDigitsAndTheClassicExponentForm) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {1e15, "1E+15"},
        {1.5e-7, "1.5E-07"},
        {123456789012345, "123456789012345"},
        {999999999999999.9, "1E+15"},
        {0.1 + 0.2, "0.3"},
        {2.5, "2.5"},
        {100, "100"},
        {-7, "-7"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {-0.0, "0"},
        {0, "0"},
        {1.0 / 3, "0.333333333333333"},
        {-2.0 / 3, "-0.666666666666667"},
        {1.25e100, "1.25E+100"},
        {-4.9e-324, "-4.94065645841247E-324"},
        {123.456, "123.456"},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberText(c.v), c.text) << c.v;
}

TEST(Format, GroupsRoundsAndPads) {
    const struct {
        double v;
        const char* pattern;
        const char* text;
    } cases[] = {
        {0.29, "###,###,##0", "0"},
        {1024, "###,###,##0", "1,024"},
        {1234567, "###,###,##0", "1,234,567"},
        {999.6, "###,###,##0", "1,000"},
        {0, "###,###,##0", "0"},
        {-1234, "###,###,##0", "-1,234"},
        {1234567890123, "###,###,##0", "1,234,567,890,123"},
        {2.5, "0", "3"},
        {0.5, "0", "1"},
        {-2.5, "0", "-3"},
        {-0.4, "0", "0"},
        {1234, "0", "1234"},
        {7, "000", "007"},
        {0, "#", ""},
        {1234.5, "#,##0.00", "1,234.50"},
        {1.005, "0.00", "1.01"},  // from the digits shown, not the binary value below 1.005
        {1.5, "0.##", "1.5"},
        {2, "0.##", "2"},
        {0.25, "#.0#", ".25"},
        {0.2, "0.0#", "0.2"},
        {-0.004, "0.00", "0.00"},
        {9.995, "0.00", "10.00"},
        {1e20, "#,##0", "100,000,000,000,000,000,000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(c.v, c.pattern, ","), c.text) << c.v << " " << c.pattern;
}

TEST(Format, TakesAnySeparatorAndRefusesUnknownPatterns) {
    EXPECT_EQ(Format(1234567, "###,###,##0", "\u066C"), "1\u066C234\u066C567");
    EXPECT_EQ(Format(1234567, "#,##0", "\u202F"), "1\u202F234\u202F567");
    EXPECT_EQ(Format(123, "#,##0", "\u202F"), "123");
    EXPECT_EQ(Format(1234, "0000", "."), "1234");  // no ',' in the pattern: no groups
    EXPECT_EQ(Format(0.5, "", ","), "0.5");
    for (const char* pattern : {"#,##0,", "$#,##0", "0.0.0", "0%", ",", "0,.00"})
        EXPECT_EQ(ErrorNumber([&] { Format(1, pattern, ","); }), err::kInvalidProcedureCall) << pattern;
}

TEST(LocaleGroupSeparator, IsACommaWhereTheLocaleHasNone) {
    {
        ScopedLcAll c("C.UTF-8");
        EXPECT_EQ(LocaleGroupSeparator(), ",");
        EXPECT_EQ(Format(1234567, "###,###,##0"), "1,234,567");
    }
    ScopedLcAll missing("xx_NOWHERE.UTF-8");
    EXPECT_EQ(LocaleGroupSeparator(), ",");
}

// A locale that the machine does not have is compiled from the system's locale sources into a
// folder of the test's own (LOCPATH), when those sources are there.
bool MakeLocale(const char* name, const std::filesystem::path& folder) {
    if (LocaleExists(name)) return true;
    const std::string base(name, std::string_view(name).find('.'));
    if (!std::filesystem::exists("/usr/share/i18n/locales/" + base)) return false;
    const std::string cmd = "localedef -i " + base + " -f UTF-8 '" + (folder / name).string() +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    setenv("LOCPATH", folder.c_str(), 1);
    return LocaleExists(name);
}

TEST(LocaleGroupSeparator, IsTheUsersLocales) {
    const struct {
        const char* locale;
        const char* separator;
    } cases[] = {
        {"de_DE.UTF-8", "."},
        {"fr_FR.UTF-8", "\u202F"},
        {"en_US.UTF-8", ","},
    };
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tawqi-locales-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    int tried = 0;
    for (const auto& c : cases) {
        if (!MakeLocale(c.locale, folder)) continue;
        ++tried;
        ScopedLcAll scoped(c.locale);
        EXPECT_EQ(LocaleGroupSeparator(), c.separator) << c.locale;
        EXPECT_EQ(Format(1234567, "###,###,##0"),
                  std::string("1") + c.separator + "234" + c.separator + "567")
            << c.locale;
    }
    unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    if (tried == 0) GTEST_SKIP() << "no locale with a group separator, nor the sources to make one";
}

TEST(Variant, SubtypesAndTheirNames) {
    const ObjectRef thing = std::make_shared<Thing>();
    const struct {
        Variant v;
        Variant::Type type;
        const char* name;
    } cases[] = {
        {Variant(), Variant::Type::Empty, "Empty"},
        {Variant::Null(), Variant::Type::Null, "Null"},
        {Variant::Integer(3), Variant::Type::Integer, "Integer"},
        {Variant(3), Variant::Type::Long, "Long"},
        {Variant(3.0), Variant::Type::Double, "Double"},
        {Variant("3"), Variant::Type::Text, "String"},
        {Variant(thing), Variant::Type::Object, "Object"},
        {Variant(ObjectRef{}), Variant::Type::Object, "Object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.type(), c.type) << c.name;
        EXPECT_EQ(c.v.TypeName(), c.name);
        EXPECT_EQ(c.v.IsNumber(), c.type == Variant::Type::Integer ||
                                      c.type == Variant::Type::Long ||
                                      c.type == Variant::Type::Double)
            << c.name;
    }
}

TEST(Variant, ConversionsOfEachSubtype) {
    const ObjectRef thing = std::make_shared<Thing>();
    // Expected results; an int beside a value is the error number instead.
    const struct {
        Variant v;
        const char* text;
        int textError;
        double number;
        int numberError;
        std::int32_t lng;
        int longError;
    } cases[] = {
        {Variant(), "", 0, 0, 0, 0, 0},
        {Variant::Null(), "", 94, 0, 94, 0, 94},
        {Variant::Integer(-32768), "-32768", 0, -32768, 0, -32768, 0},
        {Variant(2147483647), "2147483647", 0, 2147483647, 0, 2147483647, 0},
        {Variant(2.5), "2.5", 0, 2.5, 0, 2, 0},
        {Variant(3.5), "3.5", 0, 3.5, 0, 4, 0},
        {Variant(1e10), "10000000000", 0, 1e10, 0, 0, 6},
        {Variant(" 12 "), " 12 ", 0, 12, 0, 12, 0},
        {Variant("1e3"), "1e3", 0, 1000, 0, 1000, 0},
        {Variant("&H10"), "&H10", 0, 16, 0, 16, 0},
        {Variant(""), "", 0, 0, 13, 0, 13},
        {Variant("12abc"), "12abc", 0, 0, 13, 0, 13},
        {Variant("abc"), "abc", 0, 0, 13, 0, 13},
        {Variant("1e400"), "1e400", 0, 0, 6, 0, 6},
        {Variant(thing), "", 13, 0, 13, 0, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.TypeName() + " " + c.text);
        if (c.textError == 0)
            EXPECT_EQ(c.v.ToText(), c.text);
        else
            EXPECT_EQ(ErrorNumber([&] { c.v.ToText(); }), c.textError);
        if (c.numberError == 0)
            EXPECT_EQ(c.v.ToDouble(), c.number);
        else
            EXPECT_EQ(ErrorNumber([&] { c.v.ToDouble(); }), c.numberError);
        if (c.longError == 0)
            EXPECT_EQ(c.v.ToLong(), c.lng);
        else
            EXPECT_EQ(ErrorNumber([&] { c.v.ToLong(); }), c.longError);
    }
}

TEST(Variant, NarrowConversionsAndObjects) {
    EXPECT_EQ(Variant(32767).ToInteger(), 32767);
    EXPECT_EQ(ErrorNumber([] { Variant(32768).ToInteger(); }), err::kOverflow);
    EXPECT_EQ(ErrorNumber([] { Variant::Null().ToInteger(); }), err::kInvalidUseOfNull);
    EXPECT_EQ(Variant("255").ToByte(), 255);
    EXPECT_EQ(ErrorNumber([] { Variant(-1).ToByte(); }), err::kOverflow);
    EXPECT_EQ(ErrorNumber([] { Variant("x").ToByte(); }), err::kTypeMismatch);
    EXPECT_EQ(Variant().ToByte(), 0);

    const ObjectRef thing = std::make_shared<Thing>();
    EXPECT_EQ(Variant(thing).ToObject(), thing);
    EXPECT_EQ(Variant(ObjectRef{}).ToObject(), nullptr);
    for (const Variant& v : {Variant(), Variant::Null(), Variant(1), Variant("x")})
        EXPECT_EQ(ErrorNumber([&] { v.ToObject(); }), err::kObjectRequired) << v.TypeName();

    try {
        Variant::Null().ToText();
        ADD_FAILURE() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.description(), "Invalid use of Null");
    }
}

TEST(Compare, MixesOfEmptyNullTextAndNumbers) {
    const struct {
        Variant a, b;
        std::optional<Order> expected;  // nothing: Type mismatch
    } cases[] = {
        {Variant(), Variant(), Order::Equal},
        {Variant(), Variant(0), Order::Equal},
        {Variant(), Variant(0.5), Order::Less},
        {Variant(), Variant(""), Order::Equal},
        {Variant(), Variant("a"), Order::Less},
        {Variant(), Variant("0"), Order::Less},  // Empty is "" beside a text
        {Variant::Null(), Variant::Null(), Order::Unknown},
        {Variant::Null(), Variant(1), Order::Unknown},
        {Variant("a"), Variant::Null(), Order::Unknown},
        {Variant(), Variant::Null(), Order::Unknown},
        {Variant::Integer(2), Variant(2.0), Order::Equal},
        {Variant(2), Variant(10), Order::Less},
        {Variant(2147483647), Variant(2147483646), Order::Greater},
        {Variant("10"), Variant("9"), Order::Less},  // texts by character codes
        {Variant("abc"), Variant("abd"), Order::Less},
        {Variant("a"), Variant("A"), Order::Greater},
        {Variant("\u00e9"), Variant("z"), Order::Greater},
        {Variant("ab"), Variant("ab"), Order::Equal},
        {Variant(10), Variant("9"), Order::Greater},  // number beside text: numbers
        {Variant(" 10 "), Variant(10.0), Order::Equal},
        {Variant(1), Variant("x"), {}},
        {Variant(""), Variant(0), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.TypeName() + " vs " + c.b.TypeName());
        if (!c.expected) {
            EXPECT_EQ(ErrorNumber([&] { Compare(c.a, c.b); }), err::kTypeMismatch);
            continue;
        }
        const Order want = *c.expected;
        EXPECT_EQ(Compare(c.a, c.b), want);
        EXPECT_EQ(c.a == c.b, want == Order::Equal);
        EXPECT_EQ(c.a != c.b, want == Order::Less || want == Order::Greater);
        EXPECT_EQ(c.a < c.b, want == Order::Less);
        EXPECT_EQ(c.a <= c.b, want == Order::Less || want == Order::Equal);
        EXPECT_EQ(c.a > c.b, want == Order::Greater);
        EXPECT_EQ(c.a >= c.b, want == Order::Greater || want == Order::Equal);
    }
}

TEST(Compare, ObjectsAreEqualOnlyToThemselves) {
    const ObjectRef one = std::make_shared<Thing>();
    const ObjectRef two = std::make_shared<Thing>();
    EXPECT_TRUE(Variant(one) == Variant(one));
    EXPECT_TRUE(Variant(ObjectRef{}) == Variant(ObjectRef{}));
    EXPECT_EQ(ErrorNumber([&] { Compare(Variant(one), Variant(two)); }), err::kTypeMismatch);
    EXPECT_EQ(ErrorNumber([&] { Compare(Variant(one), Variant(1)); }), err::kTypeMismatch);
    EXPECT_EQ(ErrorNumber([&] { Compare(Variant(), Variant(one)); }), err::kTypeMismatch);
    EXPECT_EQ(Compare(Variant(one), Variant::Null()), Order::Unknown);
}

TEST(Same, WantsTheSameSubtypeAndValue) {
    const ObjectRef one = std::make_shared<Thing>();
    EXPECT_TRUE(Same(Variant(), Variant()));
    EXPECT_TRUE(Same(Variant::Null(), Variant::Null()));
    EXPECT_TRUE(Same(Variant("a"), Variant(std::string("a"))));
    EXPECT_TRUE(Same(Variant(one), Variant(one)));
    EXPECT_FALSE(Same(Variant::Integer(2), Variant(2)));
    EXPECT_FALSE(Same(Variant(2), Variant(2.0)));
    EXPECT_FALSE(Same(Variant(), Variant("")));
    EXPECT_FALSE(Same(Variant(), Variant::Null()));
    EXPECT_FALSE(Same(Variant(one), Variant(std::make_shared<Thing>())));
}

TEST(TextHelpers, TrimUCaseLenLeft) {
    EXPECT_EQ(Trim("  a b  "), "a b");
    EXPECT_EQ(Trim("\t a\n "), "\t a\n");  // spaces only
    EXPECT_EQ(Trim("   "), "");

    const struct {
        const char* in;
        const char* upper;
    } upper[] = {
        {"abc xyz 019", "ABC XYZ 019"},
        {"\u00e9t\u00e9 stra\u00dfe", "\u00c9T\u00c9 STRA\u00dfE"},
        {"\u03b1\u03b2\u0436", "\u0391\u0392\u0416"},
        {"\u0645\u062d\u0645\u062f a", "\u0645\u062d\u0645\u062f A"},  // Arabic has no case
        {"\U00010428", "\U00010400"},                                  // outside the BMP
        {"a\xff"
         "b\xc3",
         "A\xff"
         "B\xc3"},  // not UTF-8: kept
        {"\xc0\xaf"
         "a",
         "\xc0\xaf"
         "A"},  // overlong: kept
    };
    for (const auto& c : upper) EXPECT_EQ(UCase(c.in), c.upper) << c.in;

    EXPECT_EQ(Len(""), 0u);
    EXPECT_EQ(Len("abc"), 3u);
    EXPECT_EQ(Len("\u0645\u062d\u0645\u062f"), 4u);
    EXPECT_EQ(Len("a\U0001F600"), 3u);  // a surrogate pair
    EXPECT_EQ(Len("a\xff"), 2u);

    EXPECT_EQ(Left("\u0645\u062d\u0645\u062f", 2), "\u0645\u062d");
    EXPECT_EQ(Left("a\U0001F600b", 2), "a\U0001F600");
    EXPECT_EQ(Left("abc", 0), "");
    EXPECT_EQ(Left("abc", 10), "abc");
    EXPECT_EQ(Left("\xff\xfe"
                   "a",
                   2),
              "\xff\xfe");
}

TEST(TextHelpers, IsValidUtf8AsTheDecoderReadsIt) {
    const struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"Mezzeh 12", true},
        {"\u0641\u0631\u0639 1", true},
        {"a\U0001F600b", true},
        {"abc\xc3", false},  // cut short after ASCII
        {"abc\xc0\xaf"
         "d",
         false},                    // overlong
        {"ab\xed\xa0\x80", false},  // a surrogate
        {"ab\xff", false},
        {"\xc7\x81", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(ResumeNext, RecordsTheErrorAndGoesOn) {
    Err().Clear();
    ResumeNext run;
    std::vector<int> ran;
    EXPECT_TRUE(run([&] { ran.push_back(1); }));
    EXPECT_FALSE(run([&] {
        ran.push_back(2);
        Variant::Null().ToLong();
        ran.push_back(-1);
    }));
    EXPECT_EQ(Err().Number(), err::kInvalidUseOfNull);
    EXPECT_EQ(Err().Description(), "Invalid use of Null");
    // A statement that succeeds leaves the error for the handler to look at.
    EXPECT_TRUE(run([&] { ran.push_back(3); }));
    EXPECT_EQ(Err().Number(), err::kInvalidUseOfNull);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

    EXPECT_FALSE(run([] { throw VbError(1234, "custom", "Bank"); }));
    EXPECT_EQ(Err().Number(), 1234);
    EXPECT_EQ(Err().Description(), "custom");
    EXPECT_EQ(Err().Source(), "Bank");

    EXPECT_FALSE(run([] { throw std::bad_alloc(); }));
    EXPECT_EQ(Err().Number(), err::kOutOfMemory);
    EXPECT_FALSE(run([] { throw std::runtime_error("disk on fire"); }));
    EXPECT_EQ(Err().Number(), err::kInternal);
    EXPECT_NE(Err().Description().find("disk on fire"), std::string::npos);

    Err().Clear();
    EXPECT_EQ(Err().Number(), 0);
    EXPECT_EQ(Err().Description(), "");
    EXPECT_EQ(Err().Source(), "");

    // The program's end is no error: it passes through.
    struct End {};
    EXPECT_THROW(run([] { throw End{}; }), End);
    EXPECT_EQ(Err().Number(), 0);
}

}  // namespace
}  // namespace tawqi::vb
