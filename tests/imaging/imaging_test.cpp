// SPDX-License-Identifier: Apache-2.0
// The picture work of the main window: acquisition, zoom and panning, fitting, compression and
// the size readout, driven through the window as the operator and the program drive it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "support/ClerkDesk.h"
#include "support/Files.h"
#include "support/Installation.h"
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "imaging/CommonDialogBox.h"
#include "imaging/PictureEdit.h"
#include "imaging/PictureTools.h"
#include "imageutils/ImageUtils.h"
#include "forms/Selection.h"
#include "imaging/SizeReadout.h"
#include "support/Harness.h"
#include "win32/Clipboard.h"
#include "win32/Win32.h"

namespace tawqi {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ScriptedOperator;
using testing::Settle;

const fs::path kPictures = fs::path(TAWQI_TEST_DATA) / "pictures";

std::string Picture(const char* name) { return (kPictures / name).string(); }

// What was written ("+name": closed after writing or renamed into place) and deleted ("-name")
// in one folder, in order, for the names asked for. Read from the kernel, so nothing in between
// is missed or merged.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
    }
    ~FolderWatch() { close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    std::vector<std::string> Take(const std::set<std::string>& names) {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                const std::string name = e->len ? e->name : "";
                if (names.count(name)) out.push_back((e->mask & IN_DELETE ? "-" : "+") + name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return out;
    }

private:
    int fd_;
};

const std::set<std::string> kPictureFiles = {"tempPic.bmp", "tempPic.jpg", "tmpx1.bmp",
                                             "tmpx2.bmp"};

// A picture of thin vertical strokes, one pixel wide and `gap` pixels apart, on white.
QImage Strokes(int width, int height, int gap) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int x = 0; x < width; x += gap)
        for (int y = 0; y < height; ++y) img.setPixel(x, y, qRgb(0, 0, 0));
    return img;
}

// Runs of dark pixels across one row: the strokes that can still be seen.
int DarkRuns(const QImage& img, int y) {
    int runs = 0;
    bool dark = false;
    for (int x = 0; x < img.width(); ++x) {
        const bool d = qGray(img.pixel(x, y)) < 200;
        if (d && !dark) ++runs;
        dark = d;
    }
    return runs;
}

// A file that nobody, not even its owner or root, can delete or replace while it lasts: what
// another user's file in a shared folder is to this one. Not every file system or user may
// set the flag; ok() says whether it took.
class Immutable {
public:
    explicit Immutable(const fs::path& file) : file_(file) { ok_ = Set(true); }
    ~Immutable() {
        if (ok_) Set(false);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool ok() const { return ok_; }

private:
    bool Set(bool on) const {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    fs::path file_;
    bool ok_ = false;
};

class ImagingTest : public testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        // A clerk signed in at a desk of the test's own, whose settings keep a chosen scanner.
        desk_ = std::make_unique<test::ClerkDesk>("imaging");
        ResetModuleValues();
        NewMainWindowForTests();
        folder_ = win32::PrivateTempFolder() / ("imaging-" + std::to_string(counter_++));
        fs::create_directories(folder_);
        // The fitting's scratch files beside the temporary pictures, as on a usual system.
        setenv("TEMP", win32::PrivateTempFolder().c_str(), 1);
        f_ = &frmScan();
        EXPECT_TRUE(test::StartSignedIn());
        for (const std::string& name : kPictureFiles) fs::remove(win32::PrivateTempFolder() / name);
        // The blink has its own tests; here it would only add events.
        f_->Timer1().SetTimerEnabled(false);
    }
    void TearDown() override {
        WidgetTest::TearDown();
        desk_.reset();
        fs::remove_all(folder_);
    }

    // A picture file of the test's own.
    std::string Save(const QImage& img, const char* name) {
        const fs::path p = folder_ / name;
        EXPECT_TRUE(img.save(QString::fromStdString(p.string()), "BMP"));
        return p.string();
    }
    // The operator drops a file on the viewport; the handler runs right after the drop.
    void Drop(const std::string& path) {
        f_->Picture1().FilesDropped({path});
        Settle();
    }
    QSize WorkingPixels() {
        const auto pic = f_->Image1().Picture();
        return pic ? pic->image().size() : QSize();
    }
    fs::path Scratch(const char* name) { return fs::path(win32::Environ("temp")) / name; }

    static inline int counter_ = 0;
    std::unique_ptr<test::ClerkDesk> desk_;
    fs::path folder_;
    FrmScan* f_ = nullptr;
};

// ---- Zoom and panning -------------------------------------------------------------------------

TEST_F(ImagingTest, ZoomSizesTheShownPictureAndSetsTheScrollRanges) {
    const struct {
        int pixelsWide, pixelsHigh;
        int entry;  // of the zoom list; -1 none
        double width, height;
        int vmax, hmax;
    } cases[] = {
        {660, 531, 4, 9900, 7965, 50, 0},      // rv 1.5; rh 0.97 raised to 1
        {660, 531, 6, 19800, 15930, 200, 94},  // 93.83 rounded
        {660, 531, 0, 990, 796.5, 0, 0},
        {660, 531, -1, 0, 0, 0, 0},            // no entry: factor 0
        {660, 531, 3, 7425, 5973.75, 12, 0},   // a range of 12.5 goes to 12
        {660, 649, 3, 7425, 7301.25, 38, 0},   // and one of 37.5 to 38
        {1, 30000, 9, 60, 1800000, 32767, 0},  // beyond the 16-bit range: its end
    };
    for (const auto& c : cases) {
        QImage img(c.pixelsWide, c.pixelsHigh, QImage::Format_RGB32);
        img.fill(Qt::white);
        f_->Image1().SetPicture(std::make_shared<picture::Picture>(img));
        // From another entry, so that the program's own selection raises the zoom step.
        f_->Combo1().SetListIndex(c.entry == 1 ? 2 : 1);
        f_->VScroll1().SetValue(f_->VScroll1().Max());
        forms::Boundary([&] { f_->Combo1().SetListIndex(c.entry); });
        const auto ctx = ::testing::Message() << c.pixelsWide << "x" << c.pixelsHigh << " entry "
                                              << c.entry;
        EXPECT_DOUBLE_EQ(f_->Image3().Width(), c.width) << ctx;
        EXPECT_DOUBLE_EQ(f_->Image3().Height(), c.height) << ctx;
        EXPECT_EQ(f_->VScroll1().Max(), c.vmax) << ctx;
        EXPECT_EQ(f_->HScroll1().Max(), c.hmax) << ctx;
        EXPECT_EQ(f_->VScroll1().Value(), 0) << ctx;
        EXPECT_EQ(f_->HScroll1().Value(), 0) << ctx;
        EXPECT_EQ(f_->VScroll1().LargeChange(), 100) << ctx;
        EXPECT_DOUBLE_EQ(f_->Image3().Left(), 0) << ctx;
        EXPECT_DOUBLE_EQ(f_->Image3().Top(), 0) << ctx;
        EXPECT_FALSE(f_->Image2().Visible()) << ctx;
    }
}

TEST_F(ImagingTest, ScrollingMovesTheShownPicture100TwipsAUnitPastItsEdge) {
    QImage img(660, 531, QImage::Format_RGB32);
    img.fill(Qt::white);
    f_->Image1().SetPicture(std::make_shared<picture::Picture>(img));
    f_->Combo1().SetListIndex(6);  // 200%
    const auto shown = f_->Image3().Picture();
    f_->VScroll1().SetValue(200);
    f_->HScroll1().SetValue(94);
    EXPECT_DOUBLE_EQ(f_->Image3().Top(), -20000) << "the picture overflows by 10620 only";
    EXPECT_DOUBLE_EQ(f_->Image3().Left(), -9400);
    EXPECT_DOUBLE_EQ(f_->Image3().Width(), 19800);
    EXPECT_DOUBLE_EQ(f_->Image3().Height(), 15930);

    // Zooming again puts the picture back in the corner and keeps what is shown.
    f_->Combo1().SetListIndex(4);
    EXPECT_DOUBLE_EQ(f_->Image3().Top(), 0);
    EXPECT_DOUBLE_EQ(f_->Image3().Left(), 0);
    EXPECT_EQ(f_->Image3().Picture(), shown);

    // The widest range: the product stays in 32 bits.
    QImage tall(1, 30000, QImage::Format_RGB32);
    tall.fill(Qt::white);
    f_->Image1().SetPicture(std::make_shared<picture::Picture>(tall));
    f_->Combo1().SetListIndex(9);
    f_->VScroll1().SetValue(32767);
    EXPECT_DOUBLE_EQ(f_->Image3().Top(), -3276700);
}

// ---- Fitting ------------------------------------------------------------------------------------

TEST_F(ImagingTest, FittingReducesOnlyPicturesWiderThan10000Twips) {
    const struct {
        std::string file;
        QSize before, after;
    } cases[] = {
        {Picture("signature-666px.bmp"), {666, 248}, {666, 248}},  // 9990 twips
        {Picture("signature-667px.bmp"), {667, 248}, {660, 245}},  // 10005 twips
        {Save(Strokes(1000, 500, 10), "wide.bmp"), {1000, 500}, {660, 330}},
        {Save(Strokes(600, 2000, 10), "tall.bmp"), {600, 2000}, {600, 2000}},  // width only
    };
    for (const auto& c : cases) {
        f_->Combo1().SetListIndex(7);
        Drop(c.file);
        EXPECT_EQ(WorkingPixels(), c.after) << c.file;
        EXPECT_DOUBLE_EQ(f_->Image1().Width(), c.after.width() * 15.0) << c.file;
        // The view and the bar as the fitting leaves them.
        EXPECT_EQ(f_->Combo1().ListIndex(), 4);
        EXPECT_EQ(f_->HScroll2().Value(), 50);
        EXPECT_TRUE(f_->Image3().Visible());
        EXPECT_DOUBLE_EQ(f_->Image3().Width(), c.after.width() * 15.0) << c.file;
        ASSERT_NE(f_->Image3().Picture(), nullptr);
        EXPECT_EQ(f_->Image3().Picture()->image().size(), c.after) << "the JPEG is shown";
        EXPECT_TRUE(win32::FileExists(f_->TempBmpPath));
        EXPECT_TRUE(win32::FileExists(f_->TempJpgPath));
        for (const char* scratch : {"tmpx1.bmp", "tmpx2.bmp"})
            EXPECT_FALSE(fs::exists(Scratch(scratch))) << scratch;
    }
}

TEST_F(ImagingTest, TheReductionKeepsThinStrokes) {
    // 100 strokes a pixel wide; a reduction that samples instead of averaging loses a third.
    Drop(Save(Strokes(1000, 500, 10), "strokes.bmp"));
    ASSERT_EQ(WorkingPixels(), QSize(660, 330));
    EXPECT_EQ(DarkRuns(f_->Image1().Picture()->image(), 165), 100);
}

// The scratch files go to the "temp" folder only when it is the user's alone; otherwise, and
// without the variable, to the private folder, where "\tempPic.bmp" is TempBmpPath itself.
TEST_F(ImagingTest, FittingWritesAndDeletesItsFilesInOrder) {
    const fs::path shared = folder_ / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);  // as /tmp
    const struct {
        const char* what;
        std::optional<std::string> temp;
    } cases[] = {
        {"the private folder", win32::PrivateTempFolder().string()},
        {"no temp", std::nullopt},
        {"a folder others can write to", shared.string()},
        {"a folder that is not there", (folder_ / "missing").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::ScopedEnv temp("TEMP", c.temp);
        f_->HScroll2().SetValue(5);
        for (const std::string& name : kPictureFiles) fs::remove(win32::PrivateTempFolder() / name);
        FolderWatch watch(win32::PrivateTempFolder()), others(shared);
        Drop(Picture("signature-wide-1000px.bmp"));
        EXPECT_EQ(watch.Take(kPictureFiles), (std::vector<std::string>{
            // the bar to 25: a compression of the picture as acquired
            "+tempPic.bmp", "+tempPic.jpg",
            // the reduction, through its scratch files
            "+tmpx1.bmp", "-tempPic.bmp", "+tempPic.bmp", "+tmpx2.bmp", "-tempPic.bmp",
            // the bar to 50, then the step run once more
            "-tempPic.jpg", "+tempPic.bmp", "+tempPic.jpg",
            "-tempPic.jpg", "-tempPic.bmp", "+tempPic.bmp", "+tempPic.jpg",
            "-tmpx1.bmp", "-tmpx2.bmp"}));
        EXPECT_TRUE(others.Take(kPictureFiles).empty());
        EXPECT_EQ(WorkingPixels(), QSize(660, 246)) << "245.52 pixels high, rounded";
        EXPECT_EQ(
            win32::LocalPath(win32::OwnFolderOrPrivate(win32::Environ("temp")) + "\\tempPic.bmp"),
            win32::LocalPath(f_->TempBmpPath));
    }
}

// Files another user left in the scratch folder, which this one can neither delete nor
// replace, never become the working picture.
TEST_F(ImagingTest, ScratchFilesLeftByOthersAreNeverTaken) {
    const fs::path shared = folder_ / "shared", own = folder_ / "own";
    fs::create_directories(shared);
    fs::create_directories(own);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
    const struct {
        const char* what;
        fs::path folder;
        const char* planted;
        QSize after;
    } cases[] = {
        // Not used at all: the reduction runs in the private folder.
        {"a shared folder", shared, "tmpx2.bmp", {660, 246}},
        {"a shared folder", shared, "tempPic.bmp", {660, 246}},
        // The user's own, yet a file stuck there: each step that could not write its file
        // stops the reduction, and the picture stays as acquired.
        {"the user's folder", own, "tmpx1.bmp", {1000, 372}},
        {"the user's folder", own, "tempPic.bmp", {1000, 372}},
        {"the user's folder", own, "tmpx2.bmp", {1000, 372}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.planted);
        const fs::path planted = c.folder / c.planted;
        fs::copy_file(Picture("signature-660x933.jpg"), planted);
        {
            const Immutable stuck(planted);
            if (!stuck.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
            const test::ScopedEnv temp("TEMP", c.folder.string());
            Drop(Picture("signature-wide-1000px.bmp"));
            EXPECT_EQ(WorkingPixels(), c.after);
            EXPECT_EQ(f_->HScroll2().Value(), 50);
            EXPECT_EQ(test::ReadFile(planted), test::ReadFile(Picture("signature-660x933.jpg")));
        }
        fs::remove(planted);
    }
}

TEST_F(ImagingTest, FittingCompressesOnceMoreWhenTheBarWasNotAt25) {
    const struct {
        int barBefore;
        int compressions;
    } cases[] = {{5, 3}, {25, 2}, {50, 3}};
    for (const auto& c : cases) {
        f_->HScroll2().SetValue(c.barBefore);
        FolderWatch watch(win32::PrivateTempFolder());
        Drop(Picture("signature-666px.bmp"));
        const auto events = watch.Take({"tempPic.jpg"});
        EXPECT_EQ(std::count(events.begin(), events.end(), "+tempPic.jpg"), c.compressions)
            << "bar at " << c.barBefore;
        // The last one is at 50, as a compression at 50 made afterwards shows.
        const std::string fitted = test::ReadFile(win32::LocalPath(f_->TempJpgPath));
        f_->HScroll2().SetValue(55);
        f_->HScroll2().SetValue(50);
        EXPECT_EQ(test::ReadFile(win32::LocalPath(f_->TempJpgPath)), fitted)
            << "bar at " << c.barBefore;
    }
}

// The stored JPEG of a fitted scan, byte for byte as the fitting has always made it, for scans
// of an A4 page at 150, 300 and 600 dpi, with the bar at 25 (a new account) and at 50 (a second
// picture) before, and for a turn of the 300-dpi scan.
TEST_F(ImagingTest, AFittedScanStoresTheSameJpegAtEverySize) {
    const auto scan = [](int width, int height) {
        QImage img(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y) {
            uchar* row = img.scanLine(y);
            for (int x = 0; x < width; ++x, row += 3) {
                // Paper with a grain, a dark stroke every so often, a tinted band.
                const bool stroke = (x / 7 + y / 11) % 53 == 0;
                const int grain = int((unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 28);
                row[0] = uchar(stroke ? 30 : 225 + grain);
                row[1] = uchar(stroke ? 40 : 222 + grain - (y * 16 / height));
                row[2] = uchar(stroke ? 90 : 215 + grain + (x * 24 / width));
            }
        }
        img.setDotsPerMeterX(width * 10000 / 2100);
        img.setDotsPerMeterY(width * 10000 / 2100);
        return img;
    };
    const auto stored = [&] {
        return QCryptographicHash::hash(
                   QByteArray::fromStdString(test::ReadFile(win32::LocalPath(f_->TempJpgPath))),
                   QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    };
    const struct {
        int dpi, width, height, barBefore;
        bool turn;
        const char* sha256;
    } cases[] = {
        {150, 1240, 1754, 25, false,
         "6e885d6f4243be4efcc02996dc5aaad4520eda651c20dc2ff47a3cf244304f63"},
        {150, 1240, 1754, 50, false,
         "6e885d6f4243be4efcc02996dc5aaad4520eda651c20dc2ff47a3cf244304f63"},
        {300, 2480, 3508, 25, false,
         "e6265cce5995572abc539cb28a79956aa2cd8e2a013fc5c6d5dc7546716ef1cc"},
        {300, 2480, 3508, 50, false,
         "e6265cce5995572abc539cb28a79956aa2cd8e2a013fc5c6d5dc7546716ef1cc"},
        {300, 2480, 3508, 50, true,
         "3bb95aefe62afacd2ae2fbe8dc75b95757b6e29c91df973cf9bbe86d9a4f0c6e"},
        {600, 4960, 7016, 50, false,
         "2af3aa4b6274738829afa79e9959a5072bc1625b6406914a26de823e7d7ae203"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, bar at " + std::to_string(c.barBefore) +
                     (c.turn ? ", turned" : ""));
        const std::string file = (folder_ / "scan.bmp").string();
        ASSERT_TRUE(scan(c.width, c.height).save(QString::fromStdString(file), "BMP"));
        f_->HScroll2().SetValue(c.barBefore);
        Drop(file);
        fs::remove(file);
        if (c.turn) f_->cmdRotateRight_Click();
        ASSERT_EQ(WorkingPixels().width(), 660);
        EXPECT_EQ(stored(), c.sha256);
    }
}

TEST_F(ImagingTest, TheShownPictureIsHiddenWhileTheFittingYields) {
    std::vector<bool> shownAtYield;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { shownAtYield.push_back(f_->Image3().Visible()); });
    probe.start(0);
    Drop(Picture("signature-667px.bmp"));
    probe.stop();
    ASSERT_FALSE(shownAtYield.empty());
    EXPECT_FALSE(shownAtYield.front()) << "hidden from its first yield";
    EXPECT_TRUE(f_->Image3().Visible());
}

TEST_F(ImagingTest, AScratchFolderThatCannotBeWrittenLeavesThePictureAsAcquired) {
    const fs::path own = folder_ / "own";
    fs::create_directories(own);
    fs::permissions(own, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    // Root writes past the mode; the flag stops it too.
    const Immutable closed(own);
    if (::access(own.c_str(), W_OK) == 0 && !closed.ok()) GTEST_SKIP() << "cannot close a folder";
    {
        const test::ScopedEnv temp("TEMP", own.string());
        Drop(Picture("signature-667px.bmp"));
    }
    EXPECT_EQ(WorkingPixels(), QSize(667, 248));
    EXPECT_EQ(f_->HScroll2().Value(), 50);
    EXPECT_TRUE(f_->Image3().Visible());
    EXPECT_TRUE(win32::FileExists(f_->TempJpgPath)) << "compressed all the same";
}

// ---- Compression and the readout -----------------------------------------------------------

TEST_F(ImagingTest, TheCompressionReadsTheBarAfterItsYield) {
    Drop(Picture("signature-666px.bmp"));
    ASSERT_EQ(f_->HScroll2().Value(), 50);
    // The bar moved while the step yields: the quality it moved to is the one that counts.
    QTimer::singleShot(0, [&] { forms::Boundary([&] { f_->HScroll2().SetValue(80); }); });
    forms::Boundary([&] { f_->HScroll2_Change(); });
    const std::string made = test::ReadFile(win32::LocalPath(f_->TempJpgPath));
    f_->HScroll2().SetValue(81);
    f_->HScroll2().SetValue(80);
    EXPECT_EQ(test::ReadFile(win32::LocalPath(f_->TempJpgPath)), made);
}

TEST_F(ImagingTest, QualityBelow10CompressesAt10) {
    Drop(Picture("signature-666px.bmp"));
    std::map<int, std::string> made;
    for (int bar : {5, 10, 15, 95}) {
        f_->HScroll2().SetValue(bar);
        made[bar] = test::ReadFile(win32::LocalPath(f_->TempJpgPath));
        // The bitmap beside it is the working picture whatever it was loaded from.
        EXPECT_EQ(test::ReadFile(win32::LocalPath(f_->TempBmpPath)).substr(0, 2), "BM");
    }
    EXPECT_EQ(made[5], made[10]);
    EXPECT_NE(made[10], made[15]);
    EXPECT_GT(made[95].size(), made[15].size());
}

TEST_F(ImagingTest, TheReadoutShowsWholeKilobytesAndTurnsOpaqueOnlyAboveTheLimit) {
    const struct {
        double bytes;
        vb::Variant limit;
        const char* caption;
        bool over;
    } cases[] = {
        {30720, vb::Variant(30), "30 KB", false},
        {30721, vb::Variant(30), "30 KB", true},
        {1048576, vb::Variant(30), "1,024 KB", true},
        {300, vb::Variant(30), "0 KB", false},
        {300, vb::Variant(), "0 KB", true},  // no limit read: it counts as 0
        {30720, vb::Variant("30"), "30 KB", false},
    };
    // A locale whose digit-group separator is a comma.
    const test::ScopedEnv commaGroups("LC_ALL", "C.UTF-8");
    for (const auto& c : cases) {
        EXPECT_EQ(SizeCaption(c.bytes / 1024), c.caption) << c.bytes;
        EXPECT_EQ(OverSizeLimit(c.bytes / 1024, c.limit), c.over) << c.bytes;
    }
    EXPECT_EQ(SizeCaption(std::nullopt), "") << "nothing measured, nothing shown";
    EXPECT_FALSE(OverSizeLimit(std::nullopt, vb::Variant()));
}

TEST_F(ImagingTest, TheReadoutMeasuresTheJpegThatWasMade) {
    Drop(Picture("signature-660x933.jpg"));
    const double kb = double(win32::FileLength(f_->TempJpgPath)) / 1024;
    EXPECT_EQ(f_->Label5().Caption(), vb::Format(kb, "###,###,##0") + " KB");
    EXPECT_FALSE(f_->Label5().Transparent()) << "no limit read yet counts as 0";
    SignSizeKB = vb::Variant(kb - 0.01);
    f_->HScroll2_Change();
    EXPECT_FALSE(f_->Label5().Transparent());
    SignSizeKB = vb::Variant(kb);
    f_->HScroll2_Change();
    EXPECT_TRUE(f_->Label5().Transparent());
}

TEST_F(ImagingTest, CompressingWithoutAPictureDeletesBothFilesAndShowsNothing) {
    test::WriteFile(win32::LocalPath(f_->TempBmpPath), "old");
    test::WriteFile(win32::LocalPath(f_->TempJpgPath), "old");
    SignSizeKB = vb::Variant(30);
    f_->Label5().SetTransparent(false);
    f_->HScroll2().SetValue(20);
    EXPECT_FALSE(win32::FileExists(f_->TempBmpPath));
    EXPECT_FALSE(win32::FileExists(f_->TempJpgPath));
    EXPECT_EQ(f_->Image3().Picture(), nullptr);
    EXPECT_TRUE(f_->Label5().Transparent());
    EXPECT_EQ(f_->Label5().Caption(), "");
}

// ---- Acquisition --------------------------------------------------------------------------------

// The open dialog as the operator sees it, and what the operator does in it.
ScriptedOperator::Action InDialog(std::function<void(QFileDialog&)> act) {
    return [act](const forms::ModalInfo& info) {
        auto* dialog = qobject_cast<QFileDialog*>(info.window);
        ASSERT_NE(dialog, nullptr) << "expected the open dialog, got " << info.text;
        act(*dialog);
    };
}

TEST_F(ImagingTest, OpenCommandShowsTheDialogAndFitsTheChosenPicture) {
    ScriptedOperator op;
    QString folder;
    op.Then(InDialog([&](QFileDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Open");
        EXPECT_EQ(d.nameFilters(),
                  (QStringList{"Picture (*.bmp *.jpg *.gif *.pcx)",
                               "كل الصور (*.bmp *.dib *.jpg *.jpeg *.jpe *.gif *.png *.tif *.tiff *.pcx)"}));
        EXPECT_EQ(d.selectedNameFilter(), d.nameFilters().front()) << "the design's entry first";
        EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(d.layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(d.parentWidget(), f_->window()) << "modal to the main window";
        folder = d.directory().absolutePath();
        d.selectFile(QString::fromStdString(Picture("signature-667px.bmp")));
        static_cast<QDialog&>(d).accept();  // as the open button does
    }));
    f_->Command4().Press();
    Settle();
    EXPECT_TRUE(op.Done());
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_TRUE(folder == QDir(pictures).absolutePath() || folder == QDir::homePath())
        << folder.toStdString();
    EXPECT_EQ(WorkingPixels(), QSize(660, 245));
    EXPECT_TRUE(win32::FileExists(f_->TempJpgPath));
}

TEST_F(ImagingTest, TheOpenDialogListsEveryKindOfPictureTheProgramReadsInEitherCase) {
    for (const char* name : {"a.bmp", "b.JPG", "c.jpeg", "d.PNG", "e.tif", "f.TIFF", "g.gif", "h.pcx",
                             "i.txt", "j.doc"})
        test::WriteFile(folder_ / name, "x");
    const std::vector<std::pair<QString, std::string>> expected = {
        {"Picture (*.bmp *.jpg *.gif *.pcx)", "a.bmp b.JPG g.gif h.pcx"},
        {"كل الصور (*.bmp *.dib *.jpg *.jpeg *.jpe *.gif *.png *.tif *.tiff *.pcx)",
         "a.bmp b.JPG c.jpeg d.PNG e.tif f.TIFF g.gif h.pcx"},
    };
    ScriptedOperator op;
    std::vector<std::string> listed;
    op.Then(InDialog([&](QFileDialog& d) {
        EXPECT_EQ(d.nameFilters().size(), qsizetype(expected.size()));
        d.setDirectory(QString::fromStdString(folder_.string()));
        auto* files = d.findChild<QAbstractItemView*>("listView");
        ASSERT_NE(files, nullptr);
        for (const auto& [entry, names] : expected) {
            d.selectNameFilter(entry);
            std::string shown;
            // The folder is read on a thread of the dialog's: what matches comes a moment later.
            (void)QTest::qWaitFor([&] {
                QStringList all;
                QAbstractItemModel* m = files->model();
                for (int r = 0; r < m->rowCount(files->rootIndex()); ++r)
                    all << m->index(r, 0, files->rootIndex()).data().toString();
                all.sort();
                shown = all.join(' ').toStdString();
                return shown == names;
            }, 5000);
            listed.push_back(shown);
        }
        // Qt's own texts are Arabic (its sizes and dates follow the desk's locale).
        const auto arabic = [](const QString& t) {
            return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; });
        };
        for (QLabel* label : d.findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty()) {
                EXPECT_TRUE(arabic(label->text())) << label->text().toStdString();
            }
        }
        for (QAbstractButton* button : d.findChildren<QAbstractButton*>()) {
            if (button->isVisible() && !button->text().isEmpty()) {
                EXPECT_TRUE(arabic(button->text())) << button->text().toStdString();
            }
        }
        d.findChild<QAbstractButton*>("detailModeButton")->click();
        auto* details = d.findChild<QAbstractItemView*>("treeView");
        ASSERT_NE(details, nullptr);
        QAbstractItemModel* dm = details->model();
        for (int col = 0; col < dm->columnCount(details->rootIndex()); ++col) {
            const QString h = dm->headerData(col, Qt::Horizontal).toString();
            EXPECT_TRUE(arabic(h)) << h.toStdString();
        }
        d.reject();
    }));
    f_->Command4().Press();
    Settle();
    ASSERT_TRUE(op.Done());
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(listed[i], expected[i].second) << expected[i].first.toStdString();
}

TEST_F(ImagingTest, CancellingTheOpenDialogChangesNothing) {
    Drop(Picture("signature-666px.bmp"));
    f_->Combo1().SetListIndex(6);
    f_->VScroll1().SetValue(3);
    const std::string bmp = test::ReadFile(win32::LocalPath(f_->TempBmpPath));
    const std::string jpg = test::ReadFile(win32::LocalPath(f_->TempJpgPath));
    const auto working = f_->Image1().Picture(), shown = f_->Image3().Picture();
    ScriptedOperator op;
    op.Then(InDialog([](QFileDialog& d) { d.reject(); }));
    f_->Command4().Press();
    Settle();
    EXPECT_TRUE(op.Done());
    EXPECT_EQ(f_->Image1().Picture(), working);
    EXPECT_EQ(f_->Image3().Picture(), shown);
    EXPECT_EQ(f_->Combo1().ListIndex(), 6);
    EXPECT_EQ(f_->VScroll1().Value(), 3);
    EXPECT_EQ(test::ReadFile(win32::LocalPath(f_->TempBmpPath)), bmp);
    EXPECT_EQ(test::ReadFile(win32::LocalPath(f_->TempJpgPath)), jpg);
}

TEST_F(ImagingTest, AnUnreadableOrRefusedFileIsNamedAndLeavesTheWorkAsItWas) {
    Drop(Picture("signature-666px.bmp"));
    f_->HScroll2().SetValue(30);  // the clerk's quality
    Settle();
    const auto working = f_->Image1().Picture();
    const std::string jpg = test::ReadFile(win32::LocalPath(f_->TempJpgPath));
    // Cut short, text under a picture's name, and a picture too large to take; opened and
    // dropped.
    for (const char* name : {"bad/truncated.jpg", "bad/text-named.jpg", "bad/bomb-60000x60000.bmp"}) {
        for (const bool dropped : {false, true}) {
            SCOPED_TRACE(std::string(name) + (dropped ? " dropped" : " opened"));
            const std::string path = Picture(name);
            ScriptedOperator op;
            if (!dropped) {
                op.Then(InDialog([&](QFileDialog& d) {
                    d.selectFile(QString::fromStdString(path));
                    static_cast<QDialog&>(d).accept();  // as the open button does
                }));
            }
            op.Then([&](const forms::ModalInfo& info) {
                EXPECT_EQ(info.kind, forms::ModalInfo::Kind::MessageBox);
                EXPECT_EQ(info.style, 16);
                EXPECT_EQ(info.text, "تعذرت قراءة الصورة من الملف:\r\n\u2068" + path + "\u2069");
                qobject_cast<QMessageBox*>(info.window)->accept();
            });
            FolderWatch watch(win32::PrivateTempFolder());
            if (dropped) Drop(path);
            else f_->Command4().Press();
            Settle();
            EXPECT_TRUE(op.Done());
            EXPECT_EQ(f_->Image1().Picture(), working);
            EXPECT_EQ(f_->HScroll2().Value(), 30);
            EXPECT_TRUE(watch.Take({"tempPic.bmp", "tempPic.jpg"}).empty()) << "the work stays";
            EXPECT_EQ(test::ReadFile(win32::LocalPath(f_->TempJpgPath)), jpg);
        }
    }
}

TEST_F(ImagingTest, OpenDialogFilterTextAndPathLengths) {
    const struct {
        std::string filter;
        std::string inPlace;
        QStringList entries;
    } filters[] = {
        {"Picture|*.bmp;*.jpg;*.gif;*.pcx", "Picture\0*.bmp;*.jpg;*.gif;*.pcx\0"s,
         {"Picture (*.bmp *.jpg *.gif *.pcx)"}},
        {"Picture|*.bmp|", "Picture\0*.bmp\0"s, {"Picture (*.bmp)"}},
        {"Bitmaps|*.bmp|JPEG|*.jpg;*.jpeg", "Bitmaps\0*.bmp\0JPEG\0*.jpg;*.jpeg\0"s,
         {"Bitmaps (*.bmp)", "JPEG (*.jpg *.jpeg)"}},
    };
    for (const auto& c : filters) {
        ScriptedOperator op;
        QStringList seen;
        op.Then(InDialog([&](QFileDialog& d) {
            seen = d.nameFilters();
            d.reject();
        }));
        std::string filter = c.filter, title = "Open", initial = folder_.string();
        EXPECT_EQ(ShowOpenDialog(*f_, filter, title, initial), "");
        EXPECT_EQ(filter, c.inPlace) << c.filter;
        EXPECT_EQ(seen, c.entries) << c.filter;
    }

    // A path of 254 characters fits the buffer of 255 with its NUL; one more does not.
    // Characters, not bytes: an Arabic letter is two bytes and still one character.
    const auto repeat = [](const std::string& letter, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += letter;
        return out;
    };
    const struct {
        std::size_t length;
        std::string letter;
    } lengths[] = {{254, "x"}, {255, "x"}, {254, "ب"}, {255, "ب"}};
    for (const auto& [length, letter] : lengths) {
        SCOPED_TRACE(letter + std::to_string(length));
        fs::path file = folder_ / "p";
        std::size_t characters = file.string().size();
        // Folders of 100 letters, within the file system's limit on a name's bytes.
        while (length - characters - 1 > 104) {
            file /= repeat(letter, 100);
            characters += 101;
        }
        file /= repeat(letter, length - characters - 5) + ".bmp";
        fs::create_directories(file.parent_path());
        ASSERT_EQ(QString::fromStdString(file.string()).size(), qsizetype(length));
        fs::copy_file(Picture("signature-666px.bmp"), file, fs::copy_options::overwrite_existing);
        ScriptedOperator op;
        op.Then(InDialog([&](QFileDialog& d) {
            EXPECT_EQ(d.directory().absolutePath().toStdString(), folder_.string());
            d.selectFile(QString::fromStdString(file.string()));
            static_cast<QDialog&>(d).accept();  // as the open button does
        }));
        std::string filter = "Picture|*.bmp", title = "Open", initial = folder_.string();
        EXPECT_EQ(ShowOpenDialog(*f_, filter, title, initial), length == 254 ? file.string() : "");
        fs::remove_all(folder_ / "p");
    }
}

TEST_F(ImagingTest, AFailedScanKeepsTheWorkingPictureAndNeverTakesAnOldClipboardPicture) {
    Drop(Picture("signature-666px.bmp"));
    const auto working = f_->Image1().Picture();
    QImage stale(123, 45, QImage::Format_RGB32);
    stale.fill(Qt::red);
    win32::SetClipboardBitmap(stale);
    // The operator gives up on whatever the scanner layer shows: no scanner to choose, the
    // choice of scanner, or the scan under way.
    forms::SetModalObserver([](const forms::ModalInfo& info) {
        if (auto* box = qobject_cast<QMessageBox*>(info.window)) box->reject();
        else if (auto* dialog = qobject_cast<QDialog*>(info.window)) dialog->reject();
    });
    FolderWatch watch(win32::PrivateTempFolder());
    f_->Command5().Press();
    Settle();
    testing::RefuseUnexpectedModals();

    EXPECT_EQ(f_->Image1().Picture(), working);
    const auto events = watch.Take({"tempPic.bmp", "tempPic.jpg"});
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "-tempPic.bmp") << "both deleted before the scan";
    EXPECT_EQ(events[1], "-tempPic.jpg");
    EXPECT_TRUE(win32::FileExists(f_->TempJpgPath)) << "the fitting ran all the same";
    EXPECT_EQ(f_->HScroll2().Value(), 50);
}

TEST_F(ImagingTest, AScannerChosenOnceScansIntoTheWorkingPicture) {
    if (!std::getenv("SANE_CONFIG_DIR")) GTEST_SKIP() << "needs SANE's test scanner (test.sh)";
    ScriptedOperator op;
    op.Then([](const forms::ModalInfo& info) {
        ASSERT_EQ(info.window->objectName(), "twainChooser");
        auto* devices = info.window->findChild<QListWidget*>("devices");
        auto* resolution = info.window->findChild<QComboBox*>("resolution");
        ASSERT_TRUE(QTest::qWaitFor([&] { return devices->count() > 0; }, 10000));
        devices->setCurrentRow(0);
        // 300 dpi over the test scanner's page: wider than the viewport takes, so it is fitted.
        resolution->setCurrentIndex(resolution->findData(300));
        info.window->findChild<QPushButton*>("ok")->click();
    });
    f_->Command1().Press();
    Settle();
    EXPECT_TRUE(op.Done());
    EXPECT_EQ(f_->Image1().Picture(), nullptr) << "choosing scans nothing";

    // The scan runs under its progress window, which closes by itself.
    std::vector<std::string> asked;
    forms::SetModalObserver([&](const forms::ModalInfo& info) {
        if (info.window && info.window->objectName() == "twainProgress") return;
        asked.push_back(info.text);
        testing::Refuse(info);
    });
    f_->Command5().Press();
    Settle();
    testing::RefuseUnexpectedModals();

    EXPECT_TRUE(asked.empty());
    ASSERT_NE(f_->Image1().Picture(), nullptr);
    EXPECT_EQ(WorkingPixels().width(), 660) << "reduced to the viewport";
    EXPECT_TRUE(win32::FileExists(f_->TempJpgPath));
    EXPECT_TRUE(f_->Image3().Visible());
}

TEST_F(ImagingTest, APictureDroppedOnTheViewportOpensLikeTheOpenCommand) {
    f_->Show();
    Settle();
    Drop(Picture("signature-666px.bmp"));  // so that a picture is shown to drop on
    QWindow* window = f_->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint viewport = f_->Picture1().widget()->mapTo(f_->window(), QPoint(0, 0));
    const struct {
        const char* where;
        QPoint at;
        const char* file;
        QSize fitted;
    } cases[] = {
        {"on the shown picture", viewport + QPoint(20, 20), "signature-667px.bmp", {660, 245}},
        {"beside it", viewport + QPoint(640, 300), "signature-660x933.jpg", {660, 933}},
    };
    for (const auto& c : cases) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Picture(c.file)))});
        QDragEnterEvent enter(c.at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        EXPECT_TRUE(enter.isAccepted()) << c.where;
        QDropEvent drop(QPointF(c.at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        EXPECT_TRUE(drop.isAccepted()) << c.where;
        Settle();
        EXPECT_EQ(WorkingPixels(), c.fitted) << c.where;
    }
    // Text is no picture file: the viewport does not take it.
    QMimeData text;
    text.setText("a signature");
    QDragEnterEvent enter(viewport + QPoint(20, 20), Qt::CopyAction, &text, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(ImagingTest, APathIsTakenAsWrittenAndOnlyARegularFileIsRead) {
    // A name of this machine's may hold a backslash: the file is the one named so.
    const fs::path named = folder_ / "a\\b.bmp";
    fs::copy_file(Picture("signature-666px.bmp"), named);
    Drop(named.string());
    EXPECT_EQ(WorkingPixels(), QSize(666, 248));

    // A FIFO or a device never holds the window: nothing is read, the clerk is told which file
    // it was, and the picture stays.
    const fs::path fifo = folder_ / "pipe.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
        ScriptedOperator op;
        op.Then([&](const forms::ModalInfo& info) {
            EXPECT_EQ(info.text, "تعذرت قراءة الصورة من الملف:\r\n\u2068" + path.string() + "\u2069");
            qobject_cast<QMessageBox*>(info.window)->accept();
        });
        Drop(path.string());
        Settle();
        EXPECT_TRUE(op.Done()) << path;
        EXPECT_EQ(WorkingPixels(), QSize(666, 248)) << path;
    }
}


// ---- The picture before it is stored ------------------------------------------------------------

// A card of the kind a clerk scans: grey paper, a signature whose strokes are drawn on a layer of
// their own (so the box they cover is known), and what a card and a scanner add around it.
struct Card {
    QImage picture;
    QRect ink;  // the signature's strokes, exactly
};

struct CardDesign {
    const char* what;
    QColor pen;
    double width;        // of the strokes, in pixels
    bool stamp = false;  // a red stamp beside the signature
    bool frame = false;  // a printed frame and lines of the card
    bool noise = false;  // grain and specks
    bool darkEdge = false;  // the lid's dark border along two edges
    bool shadow = false;    // a shadow across the paper
};

Card MakeCard(const CardDesign& d, QSize size = {1240, 1754}) {
    QImage paper(size, QImage::Format_RGB32);
    paper.fill(QColor(236, 233, 226));
    QPainter p(&paper);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = size.width(), h = size.height();
    if (d.shadow) {
        QLinearGradient g(0, 0, w, 0);
        g.setColorAt(0, QColor(0, 0, 0, 70));
        g.setColorAt(0.5, QColor(0, 0, 0, 0));
        p.fillRect(paper.rect(), g);
    }
    if (d.frame) {
        p.setPen(QPen(QColor(90, 90, 110), 2));
        p.drawRect(int(w * 0.08), int(h * 0.55), int(w * 0.84), int(h * 0.3));
        p.drawLine(int(w * 0.08), int(h * 0.2), int(w * 0.92), int(h * 0.2));
        p.drawLine(int(w * 0.08), int(h * 0.25), int(w * 0.92), int(h * 0.25));
    }
    if (d.stamp) {
        p.setPen(QPen(QColor(200, 40, 60), 6));
        p.drawEllipse(QPoint(int(w * 0.75), int(h * 0.68)), int(w * 0.09), int(w * 0.09));
    }
    // The signature on a layer of its own: a wave, a loop, a separate dot and an underline.
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter s(&layer);
        s.setRenderHint(QPainter::Antialiasing);
        s.setPen(QPen(d.pen, d.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double x0 = w * 0.2, y0 = h * 0.7, span = w * 0.45;
        QPainterPath wave(QPointF(x0, y0));
        for (int i = 1; i <= 200; ++i) {
            const double t = i / 200.0;
            wave.lineTo(x0 + span * t, y0 - h * 0.04 * std::sin(t * 14) * (1 - 0.5 * t));
        }
        s.drawPath(wave);
        s.drawEllipse(QPointF(x0 + span * 0.3, y0 - h * 0.02), w * 0.03, h * 0.03);
        // The dot over a letter: a short dab of the pen.
        s.drawLine(QPointF(x0 + span * 0.7, y0 - h * 0.08), QPointF(x0 + span * 0.7 + 6, y0 - h * 0.08 - 3));
        s.drawLine(QPointF(x0 + span * 0.05, y0 + h * 0.055), QPointF(x0 + span * 0.95, y0 + h * 0.05));
    }
    QRect ink;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (qAlpha(layer.pixel(x, y)) > 40) ink |= QRect(x, y, 1, 1);
    p.drawImage(0, 0, layer);
    if (d.darkEdge) {
        p.fillRect(0, 0, w / 30, h, QColor(35, 35, 38));
        p.fillRect(0, h - h / 40, w, h / 40, QColor(30, 30, 30));
    }
    p.end();
    if (d.noise) {
        QRandomGenerator rng(42);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(paper.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const int n = int(rng.bounded(25)) - 12;
                const QRgb c = row[x];
                row[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                              std::clamp(qBlue(c) + n, 0, 255));
            }
        }
        for (int i = 0; i < 400; ++i)  // specks of dust, a pixel or two
            paper.setPixel(int(rng.bounded(w - 1)), int(rng.bounded(h - 1)), qRgb(20, 20, 20));
    }
    return {paper, ink};
}

double Area(const QRect& r) { return double(r.width()) * r.height(); }

TEST(InkBox, HoldsTheWholeSignatureAndAtMostTwiceItsArea) {
    const CardDesign cards[] = {
        {"a fine black pen", QColor(20, 20, 25), 1.2},
        {"a broad black pen", QColor(15, 15, 15), 6},
        {"grey ink", QColor(120, 120, 125), 2.5},
        {"blue ink", QColor(25, 45, 150), 2},
        {"pale blue ink", QColor(70, 100, 200), 2},
        {"beside a red stamp", QColor(25, 45, 150), 2, true},
        {"in the card's printed frame", QColor(20, 20, 25), 2, false, true},
        {"on grainy paper with dust", QColor(25, 45, 150), 1.5, false, false, true},
        {"with the lid's dark border", QColor(20, 20, 25), 2, false, false, false, true},
        {"under a shadow", QColor(25, 45, 150), 2, false, false, false, false, true},
        {"all of it at once", QColor(25, 45, 150), 2, true, true, true, true, true},
    };
    for (const CardDesign& d : cards) {
        const Card card = MakeCard(d);
        const QRect box = InkBox(card.picture);
        EXPECT_TRUE(box.contains(card.ink)) << d.what << ": " << box.x() << "," << box.y() << " "
                                            << box.width() << "x" << box.height();
        EXPECT_LE(Area(box), 2 * Area(card.ink)) << d.what;
    }
    QImage blank(800, 600, QImage::Format_RGB32);
    blank.fill(QColor(240, 240, 235));
    EXPECT_TRUE(InkBox(blank).isEmpty()) << "no ink, no box";
}

// The shared test pictures: the signature is the navy ink; the card's frame is paler.
TEST(InkBox, FindsTheSignatureOnEveryTestPicture) {
    for (const auto& entry : fs::directory_iterator(kPictures)) {
        if (!entry.is_regular_file()) continue;
        const auto pic = picture::LoadPicture(entry.path().string());
        const QImage img = pic->image().convertToFormat(QImage::Format_RGB32);
        QRect ink;
        for (int y = 0; y < img.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            int first = -1, last = -1;
            for (int x = 0; x < img.width(); ++x)
                if (qGray(row[x]) < 100) {
                    if (first < 0) first = x;
                    last = x;
                }
            if (first >= 0) ink |= QRect(first, y, last - first + 1, 1);
        }
        ASSERT_FALSE(ink.isEmpty()) << entry.path();
        const QRect box = InkBox(img);
        EXPECT_TRUE(box.contains(ink)) << entry.path().filename();
        EXPECT_LE(Area(box), 2 * Area(ink))
            << entry.path().filename() << ": " << box.x() << "," << box.y() << " " << box.width()
            << "x" << box.height() << " for " << ink.x() << "," << ink.y() << " " << ink.width()
            << "x" << ink.height();
    }
}

TEST(CleanedBackground, PaperGoesWhiteInkStaysAndTheJpegShrinks) {
    const Card card = MakeCard({"grainy shadowed card", QColor(25, 45, 150), 2, false, false, true,
                                false, true});
    for (bool grey : {false, true}) {
        const QImage clean = CleanedBackground(card.picture, grey);
        ASSERT_EQ(clean.size(), card.picture.size());
        // Paper far from the ink, in the shadow and out of it, is white now.
        for (QPoint at : {QPoint(30, 30), QPoint(1200, 100), QPoint(60, 1700)})
            EXPECT_GE(qGray(clean.pixel(at)), 250) << grey << " at " << at.x() << "," << at.y();
        // The ink's darkest pixels keep their tone.
        int darkBefore = 255, darkAfter = 255;
        for (int y = card.ink.top(); y <= card.ink.bottom(); ++y)
            for (int x = card.ink.left(); x <= card.ink.right(); ++x) {
                darkBefore = std::min(darkBefore, qGray(card.picture.pixel(x, y)));
                darkAfter = std::min(darkAfter, qGray(clean.pixel(x, y)));
            }
        EXPECT_NEAR(darkAfter, darkBefore, 8) << grey;
        auto jpegLength = [](const QImage& img) {
            return imageutils::JpegLength(picture::BitmapBytes(picture::Picture(img)), 50, -1);
        };
        const double ratio = double(jpegLength(clean)) / double(jpegLength(card.picture));
        EXPECT_LT(ratio, 0.5) << "grey " << grey << ": " << ratio;
    }
}

// A scan is kept as it came (24-bit, or 8-bit grey) and the tools read it in place: every layout
// gives the same box and the same cleaned pixels as 32 bits do.
TEST(PictureTools, EveryPixelLayoutGivesTheSameResult) {
    const Card card = MakeCard({"card", QColor(25, 45, 150), 2, true, true, true, true, true});
    const QImage base = card.picture.convertToFormat(QImage::Format_RGB32);
    const QImage grey = base.convertToFormat(QImage::Format_Grayscale8);
    for (const QImage::Format format :
         {QImage::Format_BGR888, QImage::Format_RGB888, QImage::Format_ARGB32,
          QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB16}) {
        const QImage img = base.convertToFormat(format);
        const QImage same = img.convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(InkBox(img), InkBox(same)) << format;
        EXPECT_EQ(CleanedBackground(img, false).convertToFormat(QImage::Format_RGB32),
                  CleanedBackground(same, false).convertToFormat(QImage::Format_RGB32))
            << format;
        EXPECT_EQ(CleanedBackground(img, true), CleanedBackground(same, true)) << format;
    }
    // A grey scan is cleaned to grey either way, as its own grey would be.
    EXPECT_EQ(CleanedBackground(grey, false), CleanedBackground(grey, true));
    EXPECT_EQ(CleanedBackground(grey, false).format(), QImage::Format_Grayscale8);
    EXPECT_TRUE(InkBox(grey).contains(card.ink));
    EXPECT_EQ(CleanedBackground(base, false).format(), QImage::Format_BGR888)
        << "a colour result in 24 bits";
}

TEST(Turned, QuarterAndHalfTurnsMoveEveryPixel) {
    QImage img(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) img.setPixel(x, y, qRgb(x * 50, y * 50, 7));
    const QImage right = Turned(img, 1), left = Turned(img, -1), half = Turned(img, 2);
    ASSERT_EQ(right.size(), QSize(2, 3));
    ASSERT_EQ(left.size(), QSize(2, 3));
    ASSERT_EQ(half.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(right.pixel(1 - y, x), img.pixel(x, y));
            EXPECT_EQ(left.pixel(y, 2 - x), img.pixel(x, y));
            EXPECT_EQ(half.pixel(2 - x, 1 - y), img.pixel(x, y));
        }
    EXPECT_EQ(Turned(img, 4), img);
    EXPECT_EQ(Turned(img, 3), left);
}

// A picture whose every pixel says where it is: red the column, green the row.
QImage Positions(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
    return img;
}

TEST_F(ImagingTest, ToolsStartFromTheAcquiredPictureAndTheOriginalComesBack) {
    const QImage acquired = Positions(400, 300);
    Drop(Save(acquired, "positions.bmp"));
    auto working = [&] { return f_->Image1().Picture()->image().convertToFormat(QImage::Format_RGB32); };

    f_->cmdRotateRight().Press();
    Settle();
    EXPECT_EQ(working(), Turned(acquired, 1));
    EXPECT_EQ(f_->HScroll2().Value(), 50) << "fitted as a new picture";
    f_->cmdRotateHalf().Press();
    Settle();
    EXPECT_EQ(working(), Turned(acquired, 3)) << "turns add up";

    // The crop rectangle over the shown, turned picture: its pixels, back in the acquired ones.
    f_->cmdCrop().Press();
    Settle();
    ASSERT_TRUE(f_->Edit->selection && f_->Edit->selection->Shown());
    f_->Edit->selection->Show(QRectF(0.25, 0.5, 0.5, 0.25));  // of 300 x 400
    f_->cmdCrop().Press();
    Settle();
    EXPECT_FALSE(f_->Edit->selection->Shown());
    const QImage cropped = Turned(acquired, 3).copy(75, 200, 150, 100);
    EXPECT_EQ(working(), cropped);
    f_->cmdRotateLeft().Press();
    Settle();
    EXPECT_EQ(working(), Turned(cropped, -1)) << "the crop stays on the same pixels through a turn";

    f_->cmdOriginal().Press();
    Settle();
    EXPECT_EQ(working(), acquired);
    EXPECT_TRUE(win32::FileExists(f_->TempJpgPath));
}

TEST_F(ImagingTest, EscDropsTheCropRectangleOnlyAndZoomKeepsIt) {
    f_->Show();
    Settle();
    Drop(Save(Positions(400, 300), "positions.bmp"));
    f_->cmdClear().SetCancel(true);  // as after a lookup: Esc would reset the window
    f_->cmdCrop().Press();
    Settle();
    forms::Selection& selection = *f_->Edit->selection;
    ASSERT_TRUE(selection.Shown());
    // Keys move and size it; a zoom and a pan leave it on the same part of the picture.
    QTest::keyClick(selection.widget(), Qt::Key_Right);
    QTest::keyClick(selection.widget(), Qt::Key_Down, Qt::ShiftModifier);
    const QRectF moved = selection.Rect();
    EXPECT_NEAR(moved.left(), 0.11, 1e-9);
    EXPECT_NEAR(moved.height(), 0.81, 1e-9);
    f_->Combo1().SetListIndex(6);  // 200%
    f_->VScroll1().SetValue(1);
    Settle();
    EXPECT_TRUE(selection.Shown());
    EXPECT_EQ(selection.Rect(), moved);
    EXPECT_EQ(selection.widget()->geometry(), f_->Image3().widget()->geometry());

    const auto before = f_->Image1().Picture();
    selection.widget()->setFocus();
    QTest::keyClick(selection.widget(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(selection.Shown());
    EXPECT_EQ(f_->Image1().Picture(), before) << "the window is not reset";
    EXPECT_FALSE(forms::Ended());
}

TEST_F(ImagingTest, CropToTheSignatureCutsTheCardToItsInk) {
    const Card card = MakeCard({"card", QColor(25, 45, 150), 2, true, true, true});
    Drop(Save(card.picture, "card.bmp"));
    f_->cmdSignCrop().Press();
    Settle();
    const QRect box = InkBox(card.picture);
    EXPECT_EQ(f_->Edit->crop, box);
    EXPECT_EQ(WorkingPixels().width(), std::min(box.width(), 660));

    // The picture's own menu has every tool, named with its key, and does what its button does.
    const QList<QAction*> menu = f_->Picture1().widget()->actions();
    std::vector<std::string> names;
    for (QAction* a : menu) names.push_back(a->text().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "الصورة الأصلية\tCtrl+0", "قص الصورة بمستطيل\tCtrl+M",
                         "قص الصورة الى التوقيع\tCtrl+G", "تدوير ربع دورة الى اليسار\tCtrl+L",
                         "تدوير ربع دورة الى اليمين\tCtrl+R", "تدوير نصف دورة\tCtrl+T",
                         "تنظيف الخلفية\tCtrl+B", "تنظيف الخلفية بالرمادي\tCtrl+Shift+B",
                         "أفضل جودة ضمن الحد المسموح\tCtrl+Q"}));
    EXPECT_EQ(f_->Picture1().widget()->contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_EQ(menu.size(), 9);
    menu[0]->trigger();
    Settle();
    EXPECT_TRUE(f_->Edit->crop.isNull()) << "back to the acquired picture";
    menu[2]->trigger();
    Settle();
    EXPECT_EQ(f_->Edit->crop, box);
    f_->cmdRotateRight().SetEnabled(false);
    EXPECT_FALSE(menu[4]->isEnabled()) << "off while its button is";
    f_->cmdRotateRight().SetEnabled(true);
    EXPECT_TRUE(menu[4]->isEnabled());
}

// Every step of the bar, as the compression step makes the JPEG, against the command's choice.
TEST_F(ImagingTest, BestQualityIsTheHighestStepTheSaveAccepts) {
    const struct {
        const char* picture;
        double limitKB;
    } cases[] = {
        {"signature-660x933.jpg", 30},   {"signature-660x933.jpg", 12.5},
        {"signature-660x933.jpg", 20.7}, {"signature-wide-1000px.bmp", 30},
        {"signature-wide-1000px.bmp", 8}, {"signature-gray.png", 5.5},
        {"signature-card-a4-75dpi.jpg", 25},
    };
    for (const auto& c : cases) {
        Drop(Picture(c.picture));
        SignSizeKB = vb::Variant(c.limitKB);
        int expected = -1;
        for (int v = 95; v >= 10 && expected < 0; v -= 5) {
            f_->HScroll2().SetValue(v);
            const std::int32_t n = vb::RoundToLong(double(win32::FileLength(f_->TempJpgPath)) / 1024);
            if (n != 0 && n <= c.limitKB) expected = v;
        }
        f_->HScroll2().SetValue(50);
        if (expected < 0) {
            ScriptedOperator op;
            op.Answer(1);
            f_->cmdBestQuality().Press();
            Settle();
            ASSERT_EQ(op.seen().size(), 1u) << c.picture << " " << c.limitKB;
            EXPECT_NE(op.seen()[0].text.find("قص الصورة"), std::string::npos);
            EXPECT_EQ(f_->HScroll2().Value(), 50);
            continue;
        }
        f_->cmdBestQuality().Press();
        Settle();
        EXPECT_EQ(f_->HScroll2().Value(), expected) << c.picture << " " << c.limitKB;
        EXPECT_EQ(f_->Label10().Caption(), "الجودة " + std::to_string(expected));
        EXPECT_LE(vb::RoundToLong(double(win32::FileLength(f_->TempJpgPath)) / 1024), c.limitKB);
    }
    // Even the lowest quality is over a tiny limit: said so, with what to do about it.
    Drop(Picture("signature-card-a4-75dpi.jpg"));
    SignSizeKB = vb::Variant(1);
    ScriptedOperator op;
    op.Answer(1);
    f_->cmdBestQuality().Press();
    Settle();
    ASSERT_EQ(op.seen().size(), 1u);
    EXPECT_EQ(op.seen()[0].style, 1572880);
    EXPECT_EQ(f_->HScroll2().Value(), 50);
}

}  // namespace
}  // namespace tawqi
