// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/Raised.h"
#include "com/Com.h"
#include "win32/Win32.h"

namespace tawqi::vb {
// Readable failure messages for values.
void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.TypeName();
    // Null and objects are shown by their type name alone; other values add their text in quotes,
    // so a failure tells the number 42 from the string "42".
    if (!v.IsObject() && !v.IsNull()) *os << " \"" << v.ToText() << '"';
}
}  // namespace tawqi::vb

namespace {

namespace fs = std::filesystem;
using tawqi::com::Arg;
using tawqi::com::Call;
using tawqi::com::CreateObject;
using tawqi::com::Get;
using tawqi::com::GetPath;
using tawqi::com::Put;
using tawqi::vb::ObjectRef;
using tawqi::vb::Variant;
using tawqi::vb::VbError;

// The test component compares the requested id with this one ignoring case, and answers any other
// id with a null pointer.
constexpr const char* kEcho = "Tawqi.TestEcho";
// Creation failures start with this text, its trailing blank included, then the class id as the
// caller spelled it and a colon.
constexpr const char* kCannotCreate = "تعذر إنشاء المكوّن ";

using tawqi::test::Raised;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A temporary folder with the test's own registry file, used in place of the program's.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable string;
        // afterwards it holds the name of the folder that was made.
        std::string pattern = (fs::temp_directory_path() / "tawqi-com-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // Only the path is set here. No file exists until a test writes one, so a creation before
        // that meets a missing registry.
        registry_ = folder_ / "components.ini";
        tawqi::com::SetRegistryFile(registry_);
    }
    void TearDown() override {
        // The setting outlives the fixture, so it is cleared before the folder goes; otherwise
        // later code in this process would still be pointed at a deleted path.
        tawqi::com::SetRegistryFile({});
        std::error_code ec;
        // With an error code, a removal that fails does not throw out of TearDown.
        fs::remove_all(folder_, ec);
    }

    void WriteFile(const fs::path& file, const std::string& content) {
        // Binary mode keeps the bytes as given, which the cases with "\r\n" and a byte order mark
        // depend on.
        std::ofstream out(file, std::ios::binary);
        out << content;
        ASSERT_TRUE(out.good()) << file;
    }
    void WriteRegistry(const std::string& content) { WriteFile(registry_, content); }
    // Gives the smallest registry that maps one class: Entry("Tawqi.Other", "fake.so") is a
    // [Classes] line followed by "Tawqi.Other = fake.so".
    static std::string Entry(const std::string& classId, const std::string& module) {
        return "[Classes]\n" + classId + " = " + module + "\n";
    }

    fs::path folder_;
    fs::path registry_;
};

// ---- Creating objects ------------------------------------------------------------------------

TEST_F(RegistryTest, CreatesTheClassItsModuleMakes) {
    WriteRegistry(Entry(kEcho, TAWQI_TEST_COMPONENT));
    const ObjectRef echo = CreateObject(kEcho);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->TypeName(), "TestEcho");
    // Each object is its own.
    const ObjectRef other = CreateObject(kEcho);
    EXPECT_NE(echo, other);
    // Count raises the counter of the first object from 0 to 1; the second still reads 0, so the
    // two share no state.
    Call(Variant(echo), "Count");
    EXPECT_EQ(Get(Variant(other), "Calls").ToLong(), 0);
}

TEST_F(RegistryTest, ReadsTheRegistryFormatsAnAdministratorWrites) {
    const std::string module = TAWQI_TEST_COMPONENT;
    // Expressed from the registry's folder, not from the working directory, because that is the
    // base the last case expects. The assertion below keeps that case from passing with an
    // absolute path.
    const std::string relative = fs::relative(module, folder_).string();
    ASSERT_FALSE(fs::path(relative).is_absolute());
    // In the case with other sections, wrong entries for the same class stand both before and
    // after [Classes], so a reader that ignored sections would fail whether it kept the first
    // match or the last.
    const struct {
        const char* what;
        std::string registry;
        const char* classId;
    } cases[] = {
        {"plain", Entry(kEcho, module), kEcho},
        {"class id in another case", Entry("TAWQI.testecho", module), "tawqi.TESTECHO"},
        {"section name in another case", "[classes]\nTawqi.TestEcho=" + module + "\n", kEcho},
        {"blanks, tabs and comments",
         "; modules\n# more\n  [Classes]  \n\t Tawqi.TestEcho \t=\t " + module + " \t\n", kEcho},
        {"Windows line ends and a byte order mark",
         "\xEF\xBB\xBF[Classes]\r\nTawqi.TestEcho = " + module + "\r\n", kEcho},
        {"other sections ignored",
         "[Other]\nTawqi.TestEcho = /nowhere/lib.so\n[Classes]\nTawqi.Else = /nowhere/x.so\n"
         "Tawqi.TestEcho = " +
             module + "\n[Later]\nTawqi.TestEcho = /nowhere/lib.so\n",
         kEcho},
        {"path relative to the registry's folder", Entry(kEcho, relative), kEcho},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRegistry(c.registry);
        // Catching the error here reports its number and text under the case's trace and lets the
        // remaining cases run.
        try {
            EXPECT_NE(CreateObject(c.classId), nullptr);
        } catch (const VbError& e) {
            ADD_FAILURE() << e.number() << " " << e.description();
        }
    }
}

TEST_F(RegistryTest, EachFailureIs429WithTheClassAndTheCause) {
    // This file exists but holds plain text, so it gets past the check for a missing module and
    // fails at loading.
    WriteFile(folder_ / "fake.so", "not a module\n");
    const std::string registry = registry_.string();
    // Each row breaks creation at a different point, from finding the class to making it. The
    // missing module is registered by a relative path, yet the message must hold the path joined
    // to the registry's folder.
    const struct {
        const char* what;
        std::string registry;  // empty: no registry file at all
        const char* classId;
        std::vector<std::string> mentions;
    } cases[] = {
        {"unknown class", Entry(kEcho, TAWQI_TEST_COMPONENT), "Tawqi.Nope",
         {"غير مسجل في ملف المكوّنات", registry}},
        {"class only in another section", "[Other]\nTawqi.TestEcho = " TAWQI_TEST_COMPONENT "\n",
         kEcho, {"غير مسجل", registry}},
        {"entry without a module", "[Classes]\nTawqi.TestEcho =\n", kEcho, {"غير مسجل"}},
        {"no registry file", "", kEcho, {"تعذر قراءة ملف المكوّنات", registry}},
        {"module not there", Entry(kEcho, "missing/libnone.so"), kEcho,
         {"الوحدة غير موجودة", (folder_ / "missing/libnone.so").string()}},
        {"not a loadable module", Entry(kEcho, "fake.so"), kEcho,
         {"تعذر تحميل الوحدة", "fake.so"}},
        {"module without the entry point", Entry(kEcho, TAWQI_TEST_NOT_COMPONENT), kEcho,
         {"الوحدة ليست مكوّناً", TAWQI_TEST_NOT_COMPONENT}},
        {"module for another interface version", Entry(kEcho, TAWQI_TEST_OLD_ABI), kEcho,
         {"إصدار الوحدة غير متوافق"}},
        {"module that does not make the class", Entry("Tawqi.Other", TAWQI_TEST_COMPONENT),
         "Tawqi.Other", {"الوحدة لا تصنع هذا الصنف", TAWQI_TEST_COMPONENT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The file of the preceding row must go first, or the row with an empty registry would
        // read it instead of finding none.
        fs::remove(registry_, ec);
        if (!c.registry.empty()) WriteRegistry(c.registry);
        const VbError e = Raised([&] { CreateObject(c.classId); });
        EXPECT_EQ(e.number(), 429);
        EXPECT_TRUE(e.description().starts_with(kCannotCreate + std::string(c.classId) + ": "))
            << e.description();
        for (const std::string& part : c.mentions)
            EXPECT_TRUE(Contains(e.description(), part)) << e.description() << "\n  lacks " << part;
    }
}

// The module has already been used once when the class disappears from the file, so the 429 shows
// that neither the old entry nor the loaded module is enough to create the object.
TEST_F(RegistryTest, ReadsTheRegistryAgainAtEachCreation) {
    WriteRegistry(Entry(kEcho, TAWQI_TEST_COMPONENT));
    EXPECT_NE(CreateObject(kEcho), nullptr);
    WriteRegistry(Entry("Tawqi.Else", TAWQI_TEST_COMPONENT));
    EXPECT_EQ(Raised([] { CreateObject(kEcho); }).number(), 429);
    // The new path is set before its file exists: setting it must not need the file, which is read
    // at the creation below.
    tawqi::com::SetRegistryFile(folder_ / "elsewhere.ini");
    WriteFile(folder_ / "elsewhere.ini", Entry(kEcho, TAWQI_TEST_COMPONENT));
    EXPECT_NE(CreateObject(kEcho), nullptr);
}

// Precedence is the path set by the program, then TAWQI_COMPONENTS, then components.ini in the
// program's folder. An empty path removes the first of these, which is why the test starts with
// one.
TEST(RegistryFile, EnvironmentThenProgramFolderUnlessSet) {
    tawqi::com::SetRegistryFile({});
    ASSERT_EQ(setenv("TAWQI_COMPONENTS", "/srv/tawqi/components.ini", 1), 0);
    EXPECT_EQ(tawqi::com::RegistryFile(), fs::path("/srv/tawqi/components.ini"));
    tawqi::com::SetRegistryFile("/tmp/mine.ini");
    EXPECT_EQ(tawqi::com::RegistryFile(), fs::path("/tmp/mine.ini"));
    tawqi::com::SetRegistryFile({});
    // The variable belongs to the whole process, so it has to be removed before the program folder
    // can be the answer.
    ASSERT_EQ(unsetenv("TAWQI_COMPONENTS"), 0);
    EXPECT_EQ(tawqi::com::RegistryFile(), tawqi::win32::ProgramFolder() / "components.ini");
}

// ---- Calls -----------------------------------------------------------------------------------

class CallTest : public RegistryTest {
protected:
    void SetUp() override {
        // The base must run first: it sets registry_, which WriteRegistry writes to.
        RegistryTest::SetUp();
        WriteRegistry(Entry(kEcho, TAWQI_TEST_COMPONENT));
        echo_ = Variant(CreateObject(kEcho));
    }
    // Made anew for each test, with level 0 and no calls counted; expectations such as Level being
    // 0 and Calls being 2 rely on that.
    Variant echo_;
};

TEST_F(CallTest, ByReferenceArgumentsReceiveWhatTheCalleeWrote) {
    Variant v = 21;
    // Twice overwrites its argument and also returns it. It computes 2 * 21.0, so v starts as an
    // integer and ends as the Double 42.0.
    EXPECT_TRUE(Same(Call(echo_, "Twice", {Arg::Ref(v)}), Variant(42.0)));
    EXPECT_TRUE(Same(v, Variant(42.0))) << ::testing::PrintToString(v);

    std::string text = "ab";
    Call(echo_, "Append", {Arg::Ref(text), "cd"});
    EXPECT_EQ(text, "abcd");

    double d = 1.25;
    Call(echo_, "Twice", {Arg::Ref(d)});
    EXPECT_EQ(d, 2.5);

    // Converted to the variable's type on the way back.
    std::string number = "21";
    // The callee reads "21" as 21.0 and writes the number 42.0, which becomes the text "42"
    // because the variable is a string.
    Call(echo_, "Twice", {Arg::Ref(number)});
    EXPECT_EQ(number, "42");

    // Only the arguments passed by reference change.
    Variant first = "x";
    std::string second = "y";
    Call(echo_, "Append", {Arg::Ref(first), Arg(second)});
    EXPECT_TRUE(Same(first, Variant("xy")));
    EXPECT_EQ(second, "y");
}

TEST_F(CallTest, ByValueArgumentsAreLeftAlone) {
    Variant v = 21;
    // Twice still writes 42.0, but into the call's own argument: the result shows it and v keeps
    // 21.
    EXPECT_TRUE(Same(Call(echo_, "Twice", {v}), Variant(42.0)));
    EXPECT_TRUE(Same(v, Variant(21)));
    std::string text = "ab";
    EXPECT_EQ(Call(echo_, "Append", {text, "cd"}).ToText(), "abcd");
    EXPECT_EQ(text, "ab");
}

TEST_F(CallTest, CopyBackConversionFailureReachesTheCaller) {
    double d = 1;
    // The callee succeeds and writes "1x"; the error comes afterwards, as that text cannot become
    // a double. 13 is Visual Basic's type mismatch.
    EXPECT_EQ(Raised([&] { Call(echo_, "Append", {Arg::Ref(d), "x"}); }).number(), 13);
    std::string text = "a";
    // Null has no string form, so writing it back to a std::string raises 94, invalid use of Null.
    EXPECT_EQ(Raised([&] { Call(echo_, "WriteNull", {Arg::Ref(text)}); }).number(), 94);
    // A Variant takes whatever was written.
    Variant v = "a";
    Call(echo_, "WriteNull", {Arg::Ref(v)});
    EXPECT_TRUE(v.IsNull());
}

TEST_F(CallTest, ComponentErrorsReachTheCallerAndCopyNothingBack) {
    const VbError own = Raised([&] { Call(echo_, "Fail"); });
    EXPECT_EQ(own.number(), 1001);
    EXPECT_EQ(own.description(), "خطأ من المكوّن");

    // Crash throws a std::runtime_error rather than a VbError. The caller still receives a
    // VbError, number 440, with the exception's text after the prefix.
    const VbError other = Raised([&] { Get(echo_, "Crash"); });
    EXPECT_EQ(other.number(), 440);
    EXPECT_EQ(other.description(), "Automation error: disk on fire");

    Variant v = "before";
    std::string text = "before";
    // WriteThenFail stores "written" before it raises, so values may be copied back only once the
    // callee has returned normally. Both a Variant and a typed variable are checked, as the latter
    // also needs a conversion.
    EXPECT_EQ(Raised([&] { Call(echo_, "WriteThenFail", {Arg::Ref(v)}); }).number(), 1001);
    EXPECT_EQ(Raised([&] { Call(echo_, "WriteThenFail", {Arg::Ref(text)}); }).number(), 1001);
    EXPECT_TRUE(Same(v, Variant("before")));
    EXPECT_EQ(text, "before");
}

TEST_F(CallTest, MemberNamesIgnoreCase) {
    EXPECT_TRUE(Same(Call(echo_, "TWICE", {2}), Variant(4.0)));
    Put(echo_, "VALUE", Variant("kept"));
    EXPECT_TRUE(Same(Get(echo_, "value"), Variant("kept")));
    EXPECT_TRUE(Same(Get(echo_, "vAlUe"), Variant("kept")));
}

TEST_F(CallTest, PropertiesAndFunctionsAnswerBothCallForms) {
    // A function read as a property, and properties called as methods.
    EXPECT_TRUE(Same(Get(echo_, "Twice", {3}), Variant(6.0)));
    // Cell answers row * 10 + column, so 2 and 3 give 23, and swapped arguments would show up as
    // 32.
    EXPECT_TRUE(Same(Call(echo_, "Cell", {2, 3}), Variant(23)));
    EXPECT_TRUE(Same(Get(echo_, "Cell", {4, 5}), Variant(45)));
    EXPECT_TRUE(Same(Call(echo_, "Level"), Variant(0)));
    // Each reaches the member exactly once.
    Get(echo_, "Count");
    Call(echo_, "Count");
    // Count was reached once through Get and once through Call, making 2. A form that tried the
    // member twice would give more; reading Calls does not add to it.
    EXPECT_TRUE(Same(Get(echo_, "Calls"), Variant(2)));
}

TEST_F(CallTest, UnsupportedMembersAndArguments) {
    const VbError unknown = Raised([&] { Get(echo_, "Nope"); });
    // The message joins the object's type name and the member's name as the caller wrote it.
    EXPECT_EQ(unknown.number(), 438);
    EXPECT_EQ(unknown.description(),
              "Object doesn't support this property or method: TestEcho.Nope");
    EXPECT_EQ(Raised([&] { Call(echo_, "nope", {1}); }).number(), 438);
    // Read-only property, and a function, written to.
    EXPECT_EQ(Raised([&] { Put(echo_, "Level", Variant(3)); }).number(), 438);
    EXPECT_EQ(Raised([&] { Put(echo_, "Twice", Variant(3)); }).number(), 438);
    // The refused write must have left the value as it was.
    EXPECT_TRUE(Same(Get(echo_, "Level"), Variant(0)));

    // Twice reads argument 0 and Cell reads 0 and 1; with one of them absent the call ends in 450,
    // wrong number of arguments.
    EXPECT_EQ(Raised([&] { Call(echo_, "Twice"); }).number(), 450);
    EXPECT_EQ(Raised([&] { Get(echo_, "Cell", {1}); }).number(), 450);
}

TEST_F(CallTest, NonObjectsAreRefused) {
    // The last value is of object type but refers to nothing; it must give 424, object required,
    // like the plain values, and not be followed.
    const Variant notObjects[] = {Variant(), Variant::Null(), Variant(5), Variant("Tawqi"),
                                  Variant(ObjectRef())};
    for (const Variant& target : notObjects) {
        SCOPED_TRACE(::testing::PrintToString(target));
        EXPECT_EQ(Raised([&] { Get(target, "Level"); }).number(), 424);
        EXPECT_EQ(Raised([&] { Call(target, "Count"); }).number(), 424);
        EXPECT_EQ(Raised([&] { Put(target, "Value", Variant(1)); }).number(), 424);
        EXPECT_EQ(Raised([&] { GetPath(target, "Child.Level"); }).number(), 424);
    }
}

TEST_F(CallTest, PathsOfMembers) {
    EXPECT_TRUE(Same(GetPath(echo_, "Level"), Variant(0)));
    EXPECT_TRUE(Same(GetPath(echo_, "Child.Level"), Variant(1)));
    // Each Child is a new object one level above its parent, so three steps from level 0 end at 3.
    EXPECT_TRUE(Same(GetPath(echo_, "child.CHILD.Child.level"), Variant(3)));
    EXPECT_TRUE(GetPath(echo_, "Child.Child").IsObject());
    // A step that is not an object, and one that is not a member.
    EXPECT_EQ(Raised([&] { GetPath(echo_, "Level.Child"); }).number(), 424);
    const VbError unknown = Raised([&] { GetPath(echo_, "Child.Nope.Level"); });
    EXPECT_EQ(unknown.number(), 438);
    EXPECT_TRUE(Contains(unknown.description(), "TestEcho.Nope"));
}

TEST_F(CallTest, ObjectsOutliveTheirCreator) {
    // A child reached through its parent stays usable after the parent is gone.
    Variant child = Get(echo_, "Child");
    // Drops the test's reference to the parent. The child's Level still runs code inside the
    // module, so the module has to stay loaded as well.
    echo_ = Variant();
    EXPECT_TRUE(Same(Get(child, "Level"), Variant(1)));
}

// ---- The API component -----------------------------------------------------------------------

class ApiTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        WriteRegistry(Entry("ORV_API.ORVApi", TAWQI_API_COMPONENT));
        // Registered in capitals and requested in small letters, so the lookup must ignore case
        // here too.
        api_ = Variant(CreateObject("orv_api.orvapi"));
    }
    Variant api_;
};

TEST_F(ApiTest, TakesAnAccessCodeOfSixDigits) {
    // Text, an integer and a double are all taken as long as they amount to exactly six digits.
    EXPECT_NO_THROW(Put(api_, "openkey", Variant("240913")));
    EXPECT_NO_THROW(Put(api_, "OpenKey", Variant(240913)));
    EXPECT_NO_THROW(Put(api_, "openkey", Variant(240913.0)));
}

TEST_F(ApiTest, RefusesAnythingElse) {
    // Several entries are six characters long without being six digits, such as " 24091", "+24091"
    // and "2409.1"; "24O913" holds a letter O. Digits of another script are refused, and 1e6 is a
    // whole number with seven digits.
    const Variant refused[] = {
        Variant("12345"),   Variant("abcdef"),   Variant("1234567"), Variant(""),
        Variant(" 24091"),  Variant("240913 "),  Variant("24O913"),  Variant("+24091"),
        Variant("2409.1"),  Variant("٢٤٠٩١٣"),   Variant(12345),     Variant(2409130),
        Variant(240913.5),  Variant(-24091),     Variant(1e6),       Variant(),
        Variant::Null(),    Variant(api_.ToObject()),
    };
    for (const Variant& code : refused) {
        SCOPED_TRACE(::testing::PrintToString(code));
        const VbError e = Raised([&] { Put(api_, "openkey", code); });
        EXPECT_EQ(e.number(), 5);
        // Never echoes what was typed.
        EXPECT_EQ(e.description(), "رمز الوصول غير صالح");
    }
    // The code itself is valid here; the extra index argument is what gets refused, with 450
    // instead of 5.
    EXPECT_EQ(Raised([&] { Put(api_, "openkey", Variant("240913"), {1}); }).number(), 450);
}

TEST_F(ApiTest, AccessCodeIsNeverReadBack) {
    Put(api_, "openkey", Variant("240913"));
    // Reading gives 438, the number for an unsupported member, even though a write has just
    // succeeded; the method form must not open another way to it.
    EXPECT_EQ(Raised([&] { Get(api_, "openkey"); }).number(), 438);
    EXPECT_EQ(Raised([&] { Call(api_, "OPENKEY"); }).number(), 438);
}

}  // namespace
