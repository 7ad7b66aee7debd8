// The picture work of the main window: acquisition, zoom and panning, fitting, compression and
// the size readout, driven through the window as the operator and the program drive it.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QComboBox>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QMimeData>
#include <QPainter>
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

TEST_F(ImagingTest, FittingWritesAndDeletesItsFilesInOrder) {
    FolderWatch watch(win32::PrivateTempFolder());
    ASSERT_EQ(f_->HScroll2().Value(), 5);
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
    EXPECT_EQ(WorkingPixels(), QSize(660, 246)) << "245.52 pixels high, rounded";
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
    setenv("TEMP", (folder_ / "missing").c_str(), 1);
    Drop(Picture("signature-667px.bmp"));
    setenv("TEMP", win32::PrivateTempFolder().c_str(), 1);
    EXPECT_EQ(WorkingPixels(), QSize(667, 248));
    EXPECT_EQ(f_->HScroll2().Value(), 50);
    EXPECT_TRUE(f_->Image3().Visible());
    EXPECT_TRUE(win32::FileExists(f_->TempJpgPath)) << "compressed all the same";
}

// ---- Compression and the readout -----------------------------------------------------------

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
    for (const std::size_t length : {254u, 255u}) {
        const fs::path dir = folder_ / "p";
        fs::create_directories(dir);
        const std::size_t rest = length - dir.string().size() - 1;
        const fs::path file = dir / (std::string(rest - 4, 'x') + ".bmp");
        ASSERT_EQ(file.string().size(), length);
        fs::copy_file(Picture("signature-666px.bmp"), file, fs::copy_options::overwrite_existing);
        ScriptedOperator op;
        op.Then(InDialog([&](QFileDialog& d) {
            EXPECT_EQ(d.directory().absolutePath().toStdString(), folder_.string());
            d.selectFile(QString::fromStdString(file.string()));
            static_cast<QDialog&>(d).accept();  // as the open button does
        }));
        std::string filter = "Picture|*.bmp", title = "Open", initial = folder_.string();
        EXPECT_EQ(ShowOpenDialog(*f_, filter, title, initial), length == 254 ? file.string() : "");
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

}  // namespace
}  // namespace tawqi
