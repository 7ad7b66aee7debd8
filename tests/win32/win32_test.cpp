// SPDX-License-Identifier: Apache-2.0
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "support/Files.h"
#include "support/Raised.h"
#include "vb/Error.h"
#include "win32/AtomicFile.h"
#include "win32/Win32.h"

namespace fs = std::filesystem;
using namespace tawqi;

namespace {

using tawqi::test::ErrorNumber;
using tawqi::test::ScopedEnv;

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
public:
    // mkdtemp replaces the XXXXXX in place, so it gets the string's own writable buffer. It makes
    // the folder with mode 0700. When it fails the constructor throws, and the destructor of a
    // half-built object does not run, so there is no path to remove.
    TempDir() {
        std::string templ = "/tmp/win32-test-XXXXXX";
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal through ec instead of throwing, since
        // an exception leaving a destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Two copies would hold the same path, and the first to be destroyed would remove the folder
    // under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

// Replaces whatever the file held. The stream closes on return, so the next call already sees the
// full text; binary mode keeps the "\r\n" of the share maps as given.
void WriteFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}


// Windows-style spelling of a local absolute path, as the program builds them.
std::string Backslashed(const fs::path& p) {
    // "/tmp/x/f.bmp" becomes "\tmp\x\f.bmp", which LocalPath is expected to turn back into the
    // same path. This holds only for names without a backslash of their own, because that one
    // would come back as a slash too.
    std::string s = p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// ---- Paths -----------------------------------------------------------------------------

class LocalPathTest : public ::testing::Test {
protected:
    // The order matters: the file is written, then TAWQI_SHARES is pointed at it, then the map is
    // read again. A reload any earlier would take in the previous map.
    void UseShares(const std::string& ini) {
        WriteFile(dir_.path() / "shares.ini", ini);
        shares_.emplace("TAWQI_SHARES", (dir_.path() / "shares.ini").string());
        win32::ReloadShareMap();
    }
    void TearDown() override {
        // The override has to end before the reload. The other way round, the map would be read
        // from this test's file once more and stay cached for the tests that follow.
        shares_.reset();
        win32::ReloadShareMap();
    }
    TempDir dir_;
    std::optional<ScopedEnv> shares_;
};

// Each line tries one freedom of the format: both comment signs, a CRLF ending, blanks around name
// and value, a trailing separator on either side, and a share written with forward slashes. The
// entries under [Other] repeat names from [Shares] with other targets, so reading the wrong
// section shows up as "/wrong/..." in a result. "root" is not a share but the base for shares that
// are not listed.
const char* const kShares =
    "; the bank's servers\n"
    "# another comment\n"
    "[Shares]\r\n"
    "  \\\\Server1\\Quelt   =   /srv/quelt   \r\n"
    "\\\\SRV2\\Pics\\ = /srv/pics/\n"
    "//srv3/docs=/srv/docs\n"
    "root = /srv/root\n"
    "[Other]\n"
    "\\\\SERVER1\\QUELT = /wrong/section\n"
    "\\\\OnlyOther\\S = /wrong/section\n"
    "root = /wrong/root\n";

TEST_F(LocalPathTest, MapsWindowsPathsToLocalOnes) {
    UseShares(kShares);
    // An empty local path means that the Windows path is refused or names nothing reachable; only
    // the empty input gives it for another reason.
    struct Case {
        const char* windows;
        const char* local;
    };
    // A ".." counts only as a whole component: "a..b" and "..x" are ordinary names and pass. Where
    // it does count, it is refused and not resolved, so even "\\server1\quelt\a\..", which would
    // end at the share itself, gives an empty path. Drive letters are dropped, so "C:\x\y" becomes
    // "/x/y".
    const Case cases[] = {
        {"", ""},
        {"a\\b\\c", "a/b/c"},
        {"a/b\\c", "a/b/c"},
        {"tempPic.bmp", "tempPic.bmp"},
        {"C:\\x\\y", "/x/y"},
        {"d:/x", "/x"},
        {"\\tmpx1.bmp", "/tmpx1.bmp"},
        {"/tmp/x\\y", "/tmp/x/y"},
        // Taken literally, backslashes and all.
        {"\\\\?\\/tmp/x\\y", "/tmp/x\\y"},
        {"\\\\?\\\\\\server1\\quelt", "\\\\server1\\quelt"},
        // Mapped shares: names compare without case, separators may be mixed.
        {"\\\\SERVER1\\QUELT\\Link.ini", "/srv/quelt/Link.ini"},
        {"\\\\server1\\quelt\\sub\\f.txt", "/srv/quelt/sub/f.txt"},
        {"//Server1/Quelt\\x", "/srv/quelt/x"},
        {"\\\\server1\\quelt", "/srv/quelt"},
        {"\\\\server1\\quelt\\", "/srv/quelt"},
        {"\\\\srv2\\pics\\a.bmp", "/srv/pics/a.bmp"},
        {"\\\\SRV3\\Docs\\d", "/srv/docs/d"},
        {"\\\\server1\\quelt\\a..b\\..x", "/srv/quelt/a..b/..x"},
        // Not mapped: under root, server and share as written.
        {"\\\\Other\\Share\\f.ini", "/srv/root/Other/Share/f.ini"},
        {"\\\\server1\\elsewhere\\f", "/srv/root/server1/elsewhere/f"},
        {"\\\\onlyother\\s\\f", "/srv/root/onlyother/s/f"},
        // Nothing may climb out of the mapped folder or root.
        {"\\\\server1\\quelt\\..\\secret", ""},
        {"\\\\server1\\quelt\\a\\..\\..\\x", ""},
        {"\\\\server1\\quelt\\a\\..", ""},
        {"\\\\Other\\Share\\..\\..\\etc\\passwd", ""},
        {"\\\\..\\..\\etc\\passwd", ""},
        {"\\\\server\\..\\x", ""},
        {"\\\\.\\share\\x", ""},
        // Not a share at all.
        {"\\\\server", ""},
        {"\\\\server\\", ""},
        {"\\\\\\share\\x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win32::LocalPath(c.windows).string(), c.local) << c.windows;
}

TEST_F(LocalPathTest, WithoutRootAnUnmappedShareIsUnreachable) {
    // The section is spelled in lower case here and as "[Shares]" elsewhere, so its name has to
    // compare without case as well.
    UseShares("[shares]\n\\\\Server1\\Quelt=/srv/quelt\n");
    EXPECT_EQ(win32::LocalPath("\\\\server1\\quelt\\f").string(), "/srv/quelt/f");
    // With no root to fall back on, the unlisted share gives an empty path, and FileExists has to
    // answer false for it instead of raising an error.
    EXPECT_TRUE(win32::LocalPath("\\\\Other\\Share\\f").empty());
    EXPECT_FALSE(win32::FileExists("\\\\Other\\Share\\f"));
}

TEST_F(LocalPathTest, MapIsCachedUntilReloaded) {
    // The first lookup happens after the file was rewritten and must still give "/one/f". So
    // ReloadShareMap has to read the file at once; if it merely emptied the cache, that lookup
    // would already find "/two".
    UseShares("[Shares]\n\\\\s\\a=/one\n");
    WriteFile(dir_.path() / "shares.ini", "[Shares]\n\\\\s\\a=/two\n");
    EXPECT_EQ(win32::LocalPath("\\\\s\\a\\f").string(), "/one/f");
    win32::ReloadShareMap();
    EXPECT_EQ(win32::LocalPath("\\\\s\\a\\f").string(), "/two/f");
}

TEST_F(LocalPathTest, MapComesFromTheProgramFolderWithoutTawqiShares) {
    const fs::path before = win32::ProgramFolder();
    WriteFile(dir_.path() / "shares.ini", "[Shares]\nroot=/from/program/folder\n");
    {
        // A null value stands for a variable that is not set at all, which is what sends the
        // lookup to shares.ini in the program folder.
        ScopedEnv unset("TAWQI_SHARES", nullptr);
        win32::SetProgramFolder(dir_.path());
        EXPECT_EQ(win32::ProgramFolder(), dir_.path());
        // No ReloadShareMap call comes in between, so SetProgramFolder has to bring in the new
        // folder's map by itself. Server and share are kept below root: "\\s\a\f" becomes root +
        // "/s/a/f".
        EXPECT_EQ(win32::LocalPath("\\\\s\\a\\f").string(), "/from/program/folder/s/a/f");
        // The program folder is shared by the whole process, so it is put back before later tests
        // run.
        win32::SetProgramFolder(before);
    }
    EXPECT_EQ(win32::ProgramFolder(), before);
}

TEST(ProgramFolder, DefaultsToTheFolderOfTheProgramFile) {
    // On Linux this link names the running binary, whatever the working directory or argv[0] may
    // be.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(win32::ProgramFolder(), exe.parent_path());
}

// ---- Files -----------------------------------------------------------------------------

TEST(Files, LengthExistenceAndDeletion) {
    TempDir dir;
    const fs::path file = dir.path() / "tempPic.bmp";
    WriteFile(file, "12345");
    // The calls under test get the Windows spelling, while the checks on disk use the native path,
    // so a mistake in the path mapping cannot hide itself.
    const std::string w = Backslashed(file);

    EXPECT_TRUE(win32::FileExists(w));
    EXPECT_EQ(win32::FileLength(w), 5);
    win32::DeleteFile(w);
    // symlink_status looks at the name itself and does not follow links, so the check proves that
    // the directory entry is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_FALSE(win32::FileExists(w));
    EXPECT_EQ(ErrorNumber([&] { win32::DeleteFile(w); }), vb::err::kFileNotFound);
    EXPECT_EQ(ErrorNumber([&] { win32::FileLength(w); }), vb::err::kFileNotFound);

    // An empty file has length 0, which must stay distinct from a missing file, where FileLength
    // raises an error.
    WriteFile(file, "");
    EXPECT_EQ(win32::FileLength(w), 0);
}

// A path of this machine's is used as written where it exists so; otherwise it is a Windows
// path like any other.
TEST(Files, APathThatExistsAsWrittenIsUsedAsWritten) {
    TempDir dir;
    // On Linux a backslash is a legal character in a file name. LocalPath alone would turn this
    // one into "a/b.bmp" inside the folder, so the string that AsWrittenWhereItExists returns has
    // to keep LocalPath from converting it.
    const fs::path named = dir.path() / "a\\b.bmp";
    WriteFile(named, "12345");
    const std::string kept = win32::AsWrittenWhereItExists(named.string());
    EXPECT_EQ(win32::LocalPath(kept), named);
    EXPECT_EQ(win32::FileLength(kept), 5);
    // Neither of these files exists, so both strings come back unchanged, with or without a
    // backslash in them.
    for (const std::string& other : {(dir.path() / "c\\d.bmp").string(), dir.str() + "/plain.bmp"})
        EXPECT_EQ(win32::AsWrittenWhereItExists(other), other);
}

// Only a regular file is opened, and a FIFO without a writer does not hold the caller.
TEST(Files, OnlyRegularFilesAreRead) {
    TempDir dir;
    const fs::path file = dir.path() / "f.jpg", fifo = dir.path() / "pipe.jpg";
    WriteFile(file, "12345");
    // Opening a FIFO for reading normally blocks until a writer opens it. None ever does here, so
    // a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The second argument is an upper limit in bytes: 3 cuts "12345" to "123", while 100 returns
    // the five bytes there are.
    EXPECT_EQ(win32::ReadRegularFile(file, 3), std::optional<std::string>("123"));
    EXPECT_EQ(win32::ReadRegularFile(file, 100), std::optional<std::string>("12345"));
    // /dev/zero has no end, so without the check for a regular file this would return ten zero
    // bytes. The folder and the missing name must give nullopt as well, not an error.
    for (const fs::path& p : {fifo, fs::path("/dev/zero"), dir.path(), dir.path() / "none"})
        EXPECT_EQ(win32::ReadRegularFile(p, 10), std::nullopt) << p;
}

// What a write killed before its rename leaves goes with the next write of the same file; a
// write under way, a link and other files' temporaries stay.
TEST(AtomicFile, TheNextWriteRemovesWhatAKilledOneLeft) {
    TempDir dir;
    const fs::path target = dir.path() / "Setting.ini";
    // Lists the dot files in the folder. They are sorted because directory_iterator gives no
    // particular order and the result is compared with a fixed list.
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit runs no destructors, so the temporary of half stays on disk just as after a kill. The
    // kernel closes the child's descriptors, and any flock held through them ends with it.
    if (child == 0) {
        win32::AtomicFile half(target);
        half.Write("half", 4);
        ::_exit(0);  // killed before the rename
    }
    int status = 0;
    // Without the wait, the listing below could run before the child has made its temporary.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(temporaries().size(), 1u);
    const std::string killed = temporaries().front();

    // These four must survive, each for its own reason. ".Setting.ini.old" lacks the six-character
    // ending, ".Other.ini.AbC123" belongs to another target, ".Setting.ini.Lnk123" has the right
    // shape but is a link, and ".Setting.ini.Liv123" has the right shape and is a regular file,
    // but is locked as if its writer were still at work.
    WriteFile(dir.path() / ".Setting.ini.old", "not ours");
    WriteFile(dir.path() / ".Other.ini.AbC123", "another file's");
    fs::create_symlink(dir.path() / "Other.ini", dir.path() / ".Setting.ini.Lnk123");
    WriteFile(dir.path() / ".Setting.ini.Liv123", "under way");
    const int live = ::open((dir.path() / ".Setting.ini.Liv123").c_str(), O_RDONLY | O_CLOEXEC);
    // An flock belongs to the open file description, not to the process. A second open of the same
    // file, even from this process, therefore conflicts with it, and one process can play both
    // writers. The descriptor must stay open until Commit is done, since closing it drops the
    // lock.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    win32::AtomicFile file(target);
    ASSERT_TRUE(file.Write("whole", 5));
    ASSERT_TRUE(file.Sync());
    ASSERT_TRUE(file.Commit());
    ::close(live);
    EXPECT_EQ(test::ReadFile(target), "whole");
    // Sorted by byte value: "Liv" comes before "Lnk", and both before "old" because capitals
    // precede small letters. The killed child's temporary has to be missing from the list.
    EXPECT_EQ(temporaries(), (std::vector<std::string>{".Other.ini.AbC123", ".Setting.ini.Liv123",
                                                       ".Setting.ini.Lnk123", ".Setting.ini.old"}))
        << "gone: " << killed;
}

// Writers of the same file at once each see their write land: the clean-up of one never
// takes the temporary of another still under way.
TEST(AtomicFile, WritersOfOneFileAtOnceAllSucceed) {
    TempDir dir;
    const fs::path target = dir.path() / "Setting.ini";
    // Four processes with 3000 writes each make 12000 replacements of one file, enough for the
    // clean-up of one writer to meet the temporaries of the others many times.
    constexpr int kWriters = 4, kWrites = 3000;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child counts its failures and hands them over as its exit status, because a
            // gtest failure recorded in a forked child stays in the child's memory. A status has
            // only eight bits: 256 failures would read as 0, hence the cap at 255.
            int failures = 0;
            const std::string text = "writer " + std::to_string(w);
            for (int i = 0; i < kWrites; ++i) {
                win32::AtomicFile file(target);
                // The || stops at the first failure, so a write that fails counts once and is not
                // committed.
                if (!file.Write(text.data(), text.size()) || !file.Commit()) ++failures;
            }
            ::_exit(std::min(failures, 255));
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WEXITSTATUS means something only after a normal exit; a child ended by a signal is
        // caught here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failed writes of one writer (at most 255 shown)";
    }
    // Which writer comes last is open, so only the common start of the text is checked. The loop
    // below then demands that no temporary is left beside the target.
    EXPECT_TRUE(test::ReadFile(target).starts_with("writer "));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path(), target) << "left behind";
}

TEST(Files, FoldersAreNotFiles) {
    TempDir dir;
    const std::string w = Backslashed(dir.path());
    // A folder fails in two ways: for FileExists and FileLength it counts as not found, while
    // DeleteFile raises the path/file access error and leaves it in place.
    EXPECT_FALSE(win32::FileExists(w));
    EXPECT_EQ(ErrorNumber([&] { win32::FileLength(w); }), vb::err::kFileNotFound);
    EXPECT_EQ(ErrorNumber([&] { win32::DeleteFile(w); }), vb::err::kPathFileAccess);
    EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(Files, LinksAreDeletedNotTheirTargets) {
    TempDir dir;
    const fs::path target = dir.path() / "target.jpg";
    WriteFile(target, "abc");
    const fs::path link = dir.path() / "link.jpg";
    const fs::path dangling = dir.path() / "dangling.jpg";
    fs::create_symlink(target, link);
    fs::create_symlink(dir.path() / "nothing", dangling);

    // FileLength follows the link and gives the 3 bytes of "abc", whereas DeleteFile acts on the
    // link itself.
    EXPECT_EQ(win32::FileLength(Backslashed(link)), 3);
    win32::DeleteFile(Backslashed(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(target));

    // FileExists follows the link and finds nothing, yet DeleteFile must still remove it. A
    // DeleteFile that first asked FileExists would raise "file not found" here.
    EXPECT_FALSE(win32::FileExists(Backslashed(dangling)));
    win32::DeleteFile(Backslashed(dangling));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
}

TEST(Files, UnreachableShareIsNotFound) {
    TempDir dir;
    // The section is empty, so there is neither a share nor a root, and UNC paths lead nowhere.
    WriteFile(dir.path() / "shares.ini", "[Shares]\n");
    ScopedEnv shares("TAWQI_SHARES", (dir.path() / "shares.ini").string());
    win32::ReloadShareMap();
    EXPECT_EQ(ErrorNumber([] { win32::DeleteFile("\\\\nowhere\\share\\f"); }),
              vb::err::kFileNotFound);
    EXPECT_EQ(ErrorNumber([] { win32::FileLength("\\\\nowhere\\share\\f"); }),
              vb::err::kFileNotFound);
    // A path refused because of ".." raises the same error as one that is unreachable; callers
    // cannot tell the two apart.
    EXPECT_EQ(ErrorNumber([] { win32::DeleteFile("\\\\s\\a\\..\\f"); }), vb::err::kFileNotFound);
}

// ---- The temporary folder --------------------------------------------------------------

class TempFolderTest : public ::testing::Test {
protected:
    // PrivateTempFolder keeps its first choice for the life of the process. Clearing it before
    // each test lets the test's environment take effect; clearing it afterwards keeps later tests
    // from being handed a folder that is removed along with runtime_ or tmp_.
    void SetUp() override { win32::detail::ResetTempFolderForTests(); }
    void TearDown() override { win32::detail::ResetTempFolderForTests(); }

    // A private folder of ours: a real folder, mode 0700, owned by us.
    static void ExpectPrivate(const fs::path& folder) {
        // lstat does not follow links, so a link to a folder fails the S_ISDIR check below instead
        // of passing as its target.
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a folder
        // with one of those set does not pass as 0700 either.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        EXPECT_EQ(st.st_uid, ::geteuid()) << folder;
    }
    static bool IsFreshFolderIn(const fs::path& folder, const fs::path& base) {
        // rfind with position 0 can match only at the start, so this asks whether the name begins
        // with "tawqi-".
        return folder.parent_path() == base && folder.filename().string().rfind("tawqi-", 0) == 0;
    }

    TempDir runtime_;
    TempDir tmp_;
    // Declared after tmp_, whose path it needs while being built. Fallback folders then land
    // inside tmp_ and are removed with it.
    ScopedEnv tmpdir_{"TMPDIR", tmp_.str()};
};

TEST_F(TempFolderTest, UsesTheRuntimeFolder) {
    // The slash at the end is deliberate: a runtime folder given with one must be accepted too.
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_.str() + "/");
    const fs::path& folder = win32::PrivateTempFolder();
    // A folder of this run inside the user's runtime folder.
    EXPECT_EQ(folder.parent_path(), runtime_.path() / "tawqi");
    EXPECT_EQ(folder.filename().string().rfind("run-", 0), 0u) << folder;
    ExpectPrivate(folder);
    ExpectPrivate(folder.parent_path());
    // Equal addresses show that a second call returns the stored path itself and does not make
    // another folder.
    EXPECT_EQ(&win32::PrivateTempFolder(), &folder);
}

TEST_F(TempFolderTest, NarrowsAWideFolderOfOurs) {
    const fs::path planted = runtime_.path() / "tawqi";
    // The umask cuts the mode create_directory gives, so chmod sets 0777 outright. The folder is
    // ours, so it must be narrowed to 0700 and used, not passed over.
    fs::create_directory(planted);
    ::chmod(planted.c_str(), 0777);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_.str());
    EXPECT_EQ(win32::PrivateTempFolder().parent_path(), planted);
    ExpectPrivate(planted);
}

TEST_F(TempFolderTest, RefusesAPlantedLink) {
    TempDir elsewhere;
    ::chmod(elsewhere.path().c_str(), 0755);
    // If the link were followed, its target would be ours and would be narrowed like any wide
    // folder. The target's mode is therefore checked at the end: it must still be 0755.
    fs::create_directory_symlink(elsewhere.path(), runtime_.path() / "tawqi");
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_.str());

    const fs::path folder = win32::PrivateTempFolder();
    EXPECT_TRUE(IsFreshFolderIn(folder, tmp_.path())) << folder;
    ExpectPrivate(folder);
    struct stat st {};
    ASSERT_EQ(::stat(elsewhere.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the link's target was changed";
}

TEST_F(TempFolderTest, RefusesAFileInTheWay) {
    WriteFile(runtime_.path() / "tawqi", "");
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_.str());
    const fs::path folder = win32::PrivateTempFolder();
    EXPECT_TRUE(IsFreshFolderIn(folder, tmp_.path())) << folder;
    ExpectPrivate(folder);
}

TEST_F(TempFolderTest, RefusesFoldersOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    // The test runs as root here, so another user's id is enough to make the folder foreign.
    const uid_t nobody = 65534;
    {
        // The runtime folder itself is someone else's.
        ASSERT_EQ(::chown(runtime_.path().c_str(), nobody, nobody), 0);
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_.str());
        EXPECT_TRUE(IsFreshFolderIn(win32::PrivateTempFolder(), tmp_.path()));
        // Ownership goes back to root so that the second block tests the subfolder alone, and the
        // reset makes the next call choose again instead of returning the first block's folder.
        ASSERT_EQ(::chown(runtime_.path().c_str(), 0, 0), 0);
        win32::detail::ResetTempFolderForTests();
    }
    {
        // Ours, but someone else put the subfolder there.
        const fs::path planted = runtime_.path() / "tawqi";
        fs::create_directory(planted);
        ASSERT_EQ(::chown(planted.c_str(), nobody, nobody), 0);
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_.str());
        const fs::path folder = win32::PrivateTempFolder();
        EXPECT_TRUE(IsFreshFolderIn(folder, tmp_.path())) << folder;
        ExpectPrivate(folder);
    }
}

TEST_F(TempFolderTest, FallsBackToAFreshFolder) {
    struct Case {
        const char* what;
        std::optional<std::string> xdg;
    };
    // nullopt leaves the variable unset and "" sets it to nothing; these are separate states of
    // the environment, and both must lead to the fallback, as must a relative path.
    const Case cases[] = {
        {"unset", std::nullopt},
        {"empty", ""},
        {"relative", "run/user"},
        {"missing", runtime_.str() + "/missing"},
    };
    for (const Case& c : cases) {
        win32::detail::ResetTempFolderForTests();
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg ? c.xdg->c_str() : nullptr);
        const fs::path folder = win32::PrivateTempFolder();
        EXPECT_TRUE(IsFreshFolderIn(folder, tmp_.path())) << c.what << ": " << folder;
        ExpectPrivate(folder);
    }
    // A runtime folder that is missing must not be created on the way to the fallback.
    EXPECT_FALSE(fs::exists(runtime_.path() / "missing"));
}

TEST_F(TempFolderTest, FallsBackToTmpWithoutTmpdir) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", nullptr);
    const fs::path folder = win32::PrivateTempFolder();
    EXPECT_TRUE(IsFreshFolderIn(folder, "/tmp")) << folder;
    ExpectPrivate(folder);
    // This folder lies directly in /tmp and not inside one of the fixture's folders, so it has to
    // be removed by hand.
    fs::remove_all(folder);
}

TEST_F(TempFolderTest, ChosenOncePerProcess) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_.str());
    // Taken as a copy, so the later comparison is with the value of the first call. The changed
    // variable must have no effect, not even an empty "tawqi" folder left in the new place.
    const fs::path first = win32::PrivateTempFolder();
    TempDir other;
    ScopedEnv changed("XDG_RUNTIME_DIR", other.str());
    EXPECT_EQ(win32::PrivateTempFolder(), first);
    EXPECT_FALSE(fs::exists(other.path() / "tawqi"));
}

TEST_F(TempFolderTest, GetTempPathFillsTheProgramsBuffer) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_.str());
    const std::string expected = win32::PrivateTempFolder().string() + "/";
    EXPECT_EQ(expected.rfind(runtime_.str() + "/tawqi/run-", 0), 0u) << expected;

    std::vector<char> buffer(255, '\0');
    // On success the result is the length without the NUL; when the buffer is too small it is the
    // size needed, NUL included. For a 40-character path, a buffer of 255 gives 40, while one of
    // 40 gives 41 and keeps its contents.
    EXPECT_EQ(win32::GetTempPathA(255, buffer.data()), expected.size());
    EXPECT_EQ(std::string(buffer.data()), expected);

    // One short of room for the NUL: nothing written, the size needed returned.
    std::vector<char> small(expected.size(), 'x');
    EXPECT_EQ(win32::GetTempPathA(std::uint32_t(small.size()), small.data()), expected.size() + 1);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(expected.size(), 'x'));
    // A size of 0 with a null buffer asks only for the size needed.
    EXPECT_EQ(win32::GetTempPathA(0, nullptr), expected.size() + 1);
}

TEST_F(TempFolderTest, GetTempPathLeavesTheBufferForATooLongFolder) {
    // Folder names of 40 characters are added until the path has at least 260, each one well
    // within the usual limit of 255 bytes for a single name.
    fs::path deep = runtime_.path();
    while (deep.string().size() < 260) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    ScopedEnv xdg("XDG_RUNTIME_DIR", deep.string());
    const std::string folder = win32::PrivateTempFolder().string();
    ASSERT_EQ(fs::path(folder).parent_path(), deep / "tawqi");

    // Longer than the program's buffer, and longer than the 254 characters the call ever
    // writes, however large the buffer.
    for (const std::uint32_t size : {255u, 1024u}) {
        std::vector<char> buffer(size, '\0');
        // The two extra characters are the trailing slash, which the folder's own path lacks, and
        // the NUL: a folder of 310 characters gives 312.
        EXPECT_EQ(win32::GetTempPathA(size, buffer.data()), folder.size() + 2) << size;
        EXPECT_EQ(buffer, std::vector<char>(size, '\0')) << size;
    }
}

// ---- Environment -----------------------------------------------------------------------

TEST(Environ, NamesCompareWithoutCase) {
    ScopedEnv a("TawqiTestVar", "value");
    // POSIX keeps names that differ only in case as separate variables. A lookup that matches
    // both, such as "Tawqi_Dup", has to return the one set first.
    ScopedEnv b("TAWQI_DUP", "first");
    ScopedEnv c("tawqi_dup", "second");
    EXPECT_EQ(win32::Environ("TAWQITESTVAR"), "value");
    EXPECT_EQ(win32::Environ("tawqitestvar"), "value");
    EXPECT_EQ(win32::Environ("TawqiTestVar"), "value");
    EXPECT_EQ(win32::Environ("Tawqi_Dup"), "first");
    // The whole name has to match: neither a shortened name nor one that runs on into "=value"
    // finds the entry.
    EXPECT_EQ(win32::Environ("TawqiTestVa"), "");
    EXPECT_EQ(win32::Environ("TawqiTestVar=value"), "");
    EXPECT_EQ(win32::Environ("TAWQI_NOT_SET_ANYWHERE"), "");
    EXPECT_EQ(win32::Environ(""), "");
}

TEST(Environ, TempIsAlwaysThere) {
    // These spellings are cleared because an inherited one would answer the lookups below in place
    // of the fallback.
    ScopedEnv u1("temp", nullptr), u2("TEMP", nullptr), u3("tmp", nullptr), u4("TMP", nullptr);
    TempDir tmp;
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", tmp.str());
    win32::detail::ResetTempFolderForTests();
    const std::string folder = win32::PrivateTempFolder().string();
    ASSERT_FALSE(folder.empty());
    for (const char* name : {"TEMP", "temp", "Tmp", "TMP"})
        EXPECT_EQ(win32::Environ(name), folder) << name;

    // A variable that is really set takes precedence over the private folder.
    ScopedEnv set("TEMP", "/var/tmp/x");
    EXPECT_EQ(win32::Environ("temp"), "/var/tmp/x");
    // The remembered folder lies in tmp, which is removed at the end of this test, so the choice
    // is cleared for the tests after it.
    win32::detail::ResetTempFolderForTests();
}

// Scratch files that are read back go only to a folder that is the user's alone.
TEST(Environ, ScratchFilesGoToAFolderOfTheUsersAlone) {
    TempDir dir;
    const std::string priv = win32::PrivateTempFolder().string();
    const struct {
        const char* name;
        fs::perms mode;
        bool kept;
    } cases[] = {
        {"own", fs::perms::owner_all, true},
        {"readable", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec, true},
        {"shared", fs::perms::all | fs::perms::sticky_bit, false},
        {"group", fs::perms::owner_all | fs::perms::group_write, false},
        {"others", fs::perms::owner_all | fs::perms::others_write, false},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir.path() / c.name;
        fs::create_directory(folder);
        // Set separately because the umask would take write bits away from a newly created folder.
        fs::permissions(folder, c.mode, fs::perm_options::replace);
        EXPECT_EQ(win32::OwnFolderOrPrivate(folder.string()), c.kept ? folder.string() : priv)
            << c.name;
    }
    WriteFile(dir.path() / "file", "x");
    for (const std::string& other : {dir.str() + "/missing", dir.str() + "/file", std::string()})
        EXPECT_EQ(win32::OwnFolderOrPrivate(other), priv) << other;
    // The folder that is kept comes back in the caller's spelling, backslashes included, and not
    // as a local path.
    EXPECT_EQ(win32::OwnFolderOrPrivate(Backslashed(dir.path() / "own")),
              Backslashed(dir.path() / "own"));
}

// ---- Per-user settings store -----------------------------------------------------------

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(config_); }
    TempDir base_;  // holds the configuration home and nothing else
    // The order of these members matters: config_ is built from base_, and xdg_ from config_.
    fs::path config_ = base_.path() / "config";
    ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.string()};
};

TEST_F(SettingsTest, ValuesRoundTrip) {
    // Most of these would suffer in a plain ini file: commas can split into a list, "@" starts
    // Qt's own encoding, ";" and "#" can start a comment, and outer blanks, quotes and backslashes
    // can get lost. The empty string must come back as a stored value and not as "default".
    const std::string values[] = {
        "محمد عبد الله",
        "plain",
        "a, b, c",
        "@Variant(x)",
        "\"quoted\"",
        "  blanks  ",
        "semi;colon = and # hash",
        "back\\slash",
        "",
    };
    for (const std::string& v : values) {
        win32::SaveSetting("Tawqi", "Setup", "UName", v);
        EXPECT_EQ(win32::GetSetting("Tawqi", "Setup", "UName", "default"), v) << v;
    }
}

TEST_F(SettingsTest, SectionsAndTitlesAreSeparate) {
    win32::SaveSetting("Tawqi", "Setup", "UName", "one");
    win32::SaveSetting("Tawqi", "Other", "UName", "two");
    win32::SaveSetting("Another", "Setup", "UName", "three");
    EXPECT_EQ(win32::GetSetting("Tawqi", "Setup", "UName"), "one");
    EXPECT_EQ(win32::GetSetting("Tawqi", "Other", "UName"), "two");
    EXPECT_EQ(win32::GetSetting("Another", "Setup", "UName"), "three");
    // The caller's default covers a missing key and a missing section alike; where none is passed,
    // the result is an empty string.
    EXPECT_EQ(win32::GetSetting("Tawqi", "Setup", "Missing", "def"), "def");
    EXPECT_EQ(win32::GetSetting("Tawqi", "Nothing", "UName", "def"), "def");
    EXPECT_EQ(win32::GetSetting("NoSuchTitle", "Setup", "UName"), "");
}

TEST_F(SettingsTest, StoredInAPrivateFolderOfTheConfigurationHome) {
    win32::SaveSetting("Tawqi", "Setup", "UName", "اسم");
    const fs::path folder = config_ / "Tawqi";
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Reads the raw bytes, not through GetSetting, to pin the format on disk: an ini section and
    // the Arabic value as plain UTF-8, not as escapes.
    std::ifstream in(folder / "settings.ini", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[Setup]"), std::string::npos) << text;
    EXPECT_NE(text.find("UName=اسم"), std::string::npos) << text;
}

TEST_F(SettingsTest, TitleStaysInsideTheConfigurationHome) {
    // Joined to the path as they stand, "../escape" would land beside config_, and "a/b" would
    // make a folder "a" in it. Such titles must still store and return their value, only under
    // some other name.
    for (const char* title : {"../escape", "..", "a/b"}) {
        win32::SaveSetting(title, "Setup", "UName", "v");
        EXPECT_EQ(win32::GetSetting(title, "Setup", "UName"), "v") << title;
    }
    std::vector<fs::path> outside;
    for (const auto& entry : fs::directory_iterator(base_.path())) outside.push_back(entry.path());
    EXPECT_EQ(outside, std::vector<fs::path>{config_});
    EXPECT_FALSE(fs::exists(config_ / "a"));
}

TEST_F(SettingsTest, HomeConfigWithoutXdgConfigHome) {
    // The home folder starts out empty, so SaveSetting has to create ".config" as well as the
    // title's folder.
    TempDir home;
    ScopedEnv h("HOME", home.str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    win32::SaveSetting("Tawqi", "Setup", "UName", "here");
    EXPECT_TRUE(fs::exists(home.path() / ".config" / "Tawqi" / "settings.ini"));
    EXPECT_EQ(win32::GetSetting("Tawqi", "Setup", "UName"), "here");
}

TEST_F(SettingsTest, UnwritableStoreRaises75) {
    // A folder where the file should be: fails for root too.
    fs::create_directories(config_ / "Tawqi" / "settings.ini");
    EXPECT_EQ(ErrorNumber([] { win32::SaveSetting("Tawqi", "Setup", "UName", "x"); }),
              vb::err::kPathFileAccess);
    // A file where the folder should be.
    WriteFile(config_ / "Blocked", "");
    EXPECT_EQ(ErrorNumber([] { win32::SaveSetting("Blocked", "Setup", "UName", "x"); }),
              vb::err::kPathFileAccess);
}

// ---- Synthetic key strokes -------------------------------------------------------------

QApplication& App() {
    // QApplication keeps references to argc and argv, so both must live as long as it does; hence
    // the statics. The object is created at the first call and is not deleted, so its destructor
    // does not run at exit.
    static int argc = 1;
    static char name[] = "win32-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Every key event that reaches it, before any widget handling.
class KeyRecorder : public QWidget {
public:
    struct Seen {
        QEvent::Type type;
        int key;
        QString text;
    };
    std::vector<Seen> seen;

protected:
    bool event(QEvent* e) override {
        // Returning true here keeps the keys from QWidget::event, which would use Tab to move the
        // focus away from the recorder.
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            const auto* k = static_cast<QKeyEvent*>(e);
            seen.push_back({e->type(), k->key(), k->text()});
            return true;
        }
        return QWidget::event(e);
    }
};

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs the application object before the first widget is made, and the tests create
        // theirs right after this.
        App();
        win32::SetKeyEventObserver(
            [this](const win32::KeyEventRecord& r) { records_.push_back(r); });
    }
    // The observer holds a pointer to this fixture, so it must be gone before the fixture is.
    void TearDown() override { win32::SetKeyEventObserver(nullptr); }

    // A window of the given controls, shown and active, with the focus on the first.
    void Show(QWidget& window, const std::vector<QWidget*>& controls) {
        // The layout makes the controls children of the window, which then deletes them; that is
        // why tests create them with new and keep the window on the stack.
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* c : controls) layout->addWidget(c);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // A failed ASSERT leaves only this function, so each caller has to check HasFatalFailure()
        // before it goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        controls.front()->setFocus();
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), controls.front());
    }

    std::vector<win32::KeyEventRecord> records_;
};

TEST_F(KeyboardTest, TabMovesTheFocusOnceTheHandlerHasReturned) {
    struct Case {
        const char* what;
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"line edit", [] { return new QLineEdit; }},
        {"list",
         [] {
             auto* c = new QComboBox;
             c->addItems({"one", "two"});
             return c;
         }},
        {"editable list",
         [] {
             auto* c = new QComboBox;
             c->setEditable(true);
             c->addItems({"one", "two"});
             return c;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records_.clear();
        QWidget window;
        QWidget* first = c.make();
        auto* second = new QLineEdit;
        // If one stroke were handled twice, the focus would pass second and end up here.
        auto* third = new QLineEdit;
        Show(window, {first, second, third});
        if (HasFatalFailure()) return;
        QWidget* focusedFirst = QApplication::focusWidget();

        // The call only queues the stroke, so the focus is still where it was on the next line and
        // moves once events are processed. The key press alone does it; no release is sent.
        win32::keybd_event(9, 0, win32::KEYEVENTF_EXTENDEDKEY, 0);
        EXPECT_EQ(QApplication::focusWidget(), focusedFirst);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), second);

        ASSERT_EQ(records_.size(), 1u);
        EXPECT_EQ(records_[0].virtualKey, 9);
        EXPECT_EQ(records_[0].flags, 1u);
    }
}

TEST_F(KeyboardTest, GoesToTheFocusAtTheTimeItIsProcessed) {
    QWidget window;
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    Show(window, {first, second});
    if (HasFatalFailure()) return;

    // The target is looked up when the events are processed, not when they are queued, so
    // everything goes to second. Without Shift, 'A' types a small "a", its release types nothing,
    // and '7' completes "a7". The observer still records all three calls.
    win32::keybd_event('A', 0, 0, 0);
    win32::keybd_event('A', 0, win32::KEYEVENTF_KEYUP, 0);
    win32::keybd_event('7', 0, 0, 0);
    EXPECT_EQ(first->text(), "");
    second->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(first->text(), "");
    EXPECT_EQ(second->text(), "a7");
    ASSERT_EQ(records_.size(), 3u);
    EXPECT_EQ(records_[1].virtualKey, 'A');
    EXPECT_EQ(records_[1].flags, win32::KEYEVENTF_KEYUP);
}

TEST_F(KeyboardTest, VirtualKeysBecomeQtKeys) {
    QWidget window;
    auto* recorder = new KeyRecorder;
    recorder->setFocusPolicy(Qt::StrongFocus);
    Show(window, {recorder});
    if (HasFatalFailure()) return;

    struct Case {
        std::uint8_t vk;
        int key;
        const char* text;
    };
    // The text is what the key event must carry: control characters for Backspace, Tab, Return and
    // Escape, none for arrows and function keys. Codes without an entry, such as 47, 91 and 124,
    // are still delivered, as Key_unknown with empty text.
    const Case cases[] = {
        {8, Qt::Key_Backspace, "\b"}, {9, Qt::Key_Tab, "\t"},    {13, Qt::Key_Return, "\r"},
        {27, Qt::Key_Escape, "\x1b"}, {32, Qt::Key_Space, " "},  {33, Qt::Key_PageUp, ""},
        {34, Qt::Key_PageDown, ""},   {35, Qt::Key_End, ""},     {36, Qt::Key_Home, ""},
        {37, Qt::Key_Left, ""},       {38, Qt::Key_Up, ""},      {39, Qt::Key_Right, ""},
        {40, Qt::Key_Down, ""},       {45, Qt::Key_Insert, ""},  {46, Qt::Key_Delete, ""},
        {48, Qt::Key_0, "0"},         {57, Qt::Key_9, "9"},      {65, Qt::Key_A, "a"},
        {77, Qt::Key_M, "m"},         {90, Qt::Key_Z, "z"},      {112, Qt::Key_F1, ""},
        {123, Qt::Key_F12, ""},       {16, Qt::Key_Shift, ""},  {124, Qt::Key_unknown, ""},
        {47, Qt::Key_unknown, ""},    {91, Qt::Key_unknown, ""},
    };
    for (const Case& c : cases) {
        recorder->seen.clear();
        win32::keybd_event(c.vk, 0, win32::KEYEVENTF_EXTENDEDKEY, 0);
        win32::keybd_event(c.vk, 0, win32::KEYEVENTF_KEYUP | win32::KEYEVENTF_EXTENDEDKEY, 0);
        EXPECT_TRUE(recorder->seen.empty()) << "delivered before the handler returned";
        QCoreApplication::processEvents();
        // Checked with ASSERT because the next lines index both elements.
        ASSERT_EQ(recorder->seen.size(), 2u) << int(c.vk);
        EXPECT_EQ(recorder->seen[0].type, QEvent::KeyPress) << int(c.vk);
        EXPECT_EQ(recorder->seen[1].type, QEvent::KeyRelease) << int(c.vk);
        for (const auto& s : recorder->seen) {
            EXPECT_EQ(s.key, c.key) << int(c.vk);
            EXPECT_EQ(s.text, QString::fromLatin1(c.text)) << int(c.vk);
        }
        // The same table read the other way, as the key events of the forms need it.
        if (c.key != Qt::Key_unknown) {
            // Several codes share Key_unknown, so there is no single code to go back to.
            EXPECT_EQ(win32::VirtualKeyOf(c.key), c.vk) << int(c.vk);
        }
    }
    // The way back accepts more keys than the way out produces: code 13 gives Key_Return, but
    // Key_Enter also returns 13, and Backtab shares code 9 with Tab. A key without a code gives 0.
    EXPECT_EQ(win32::VirtualKeyOf(Qt::Key_Enter), 13);
    EXPECT_EQ(win32::VirtualKeyOf(Qt::Key_Backtab), 9);
    EXPECT_EQ(win32::VirtualKeyOf(Qt::Key_Copy), 0);
}

TEST_F(KeyboardTest, WithoutFocusTheStrokeIsDropped) {
    QWidget window;
    auto* edit = new QLineEdit;
    Show(window, {edit});
    if (HasFatalFailure()) return;
    // The stroke is queued while edit has the focus, and the focus is gone before it is processed.
    // It must then vanish without a crash, yet the observer still has its record, since that
    // reports the call and not the delivery.
    win32::keybd_event('B', 0, 0, 0);
    window.close();
    edit->clearFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->text(), "");
    ASSERT_EQ(records_.size(), 1u);
}

}  // namespace
