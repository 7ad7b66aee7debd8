// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>

#include "support/Files.h"
#include "support/Raised.h"
#include "picture/Fixtures.h"
#include "picture/Picture.h"
#include "vb/Error.h"

namespace tawqi {
namespace {

namespace fs = std::filesystem;
using picture::LoadPicture;
using picture::LoadPictureFromMemory;
using picture::SavePicture;

const fs::path kPictures = fs::path(TAWQI_TEST_DATA) / "pictures";

using test::ErrorNumber;
using testing::MaxDifference;

TEST(LoadPicture, ReadsEveryFormatByContent) {
    struct Case {
        const char* file;
        int width, height;
    } cases[] = {
        {"signature-660x933.bmp", 660, 933},    {"signature-660x933.jpg", 660, 933},
        {"signature-jpeg-named.bmp", 660, 933}, {"signature-lineart.bmp", 1000, 372},
        {"signature-gray.png", 1000, 372},      {"signature.gif", 1000, 372},
        {"signature.tif", 1000, 372},           {"signature-palette.pcx", 1000, 372},
        {"signature-truecolor.pcx", 1000, 372}, {"signature-card-a4-300dpi.jpg", 2480, 3508},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto pic = LoadPicture((kPictures / c.file).string());
        EXPECT_EQ(pic->PixelWidth(), c.width);
        EXPECT_EQ(pic->PixelHeight(), c.height);
        EXPECT_EQ(pic->WidthTwips(), c.width * 15.0);
        // The same bytes from memory (a stored signature) give the same picture.
        const auto again = LoadPictureFromMemory(test::ReadFile(kPictures / c.file));
        EXPECT_EQ(again->image(), pic->image());
    }
}

TEST(LoadPicture, PcxPixelsMatchTheSamePictureAsBitmap) {
    const auto bmp = LoadPicture((kPictures / "signature-wide-1000px.bmp").string());
    const auto truecolor = LoadPicture((kPictures / "signature-truecolor.pcx").string());
    EXPECT_EQ(MaxDifference(truecolor->image(), bmp->image()), 0);
    // The 256-colour file is the same picture through its palette: close, never far off.
    const auto palette = LoadPicture((kPictures / "signature-palette.pcx").string());
    EXPECT_LE(MaxDifference(palette->image(), bmp->image()), 16);
    EXPECT_EQ(palette->image().dotsPerMeterX(), 3937);  // 100 dpi in the header
}

TEST(LoadPicture, RefusesBadFilesAndBombsWith481) {
    for (const char* file :
         {"empty.bmp", "text-named.jpg", "truncated.bmp", "truncated.jpg", "short-lines.pcx",
          "bomb-60000x60000.bmp", "bomb-50000x50000.png", "bomb-65535x65535.pcx"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ErrorNumber([&] { LoadPicture((kPictures / "bad" / file).string()); }), 481);
    }
    EXPECT_EQ(ErrorNumber([] { LoadPicture((kPictures / "no-such.bmp").string()); }), 53);
    EXPECT_EQ(ErrorNumber([] { LoadPictureFromMemory(""); }), 481);
}

TEST(LoadPicture, EveryRefusalSaysWhy) {
    const std::string tooMany =
        "عدد نقاط الصورة اكبر من الحد المسموح (100 مليون نقطة، و16384 نقطة في كل اتجاه)";
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path locked = root / "locked.jpg";
    fs::copy_file(kPictures / "signature-660x933.jpg", locked);
    fs::permissions(locked, fs::perms::none);
    const bool asRoot = ::geteuid() == 0;  // root reads whatever the permissions say
    const struct {
        fs::path file;
        std::string why;
    } cases[] = {
        {kPictures / "bad/empty.bmp", "الملف فارغ"},
        {kPictures / "bad/text-named.jpg", "الملف ليس صورة"},
        {kPictures / "bad/truncated.bmp", "الملف ناقص"},
        {kPictures / "bad/truncated.jpg", "الملف ناقص"},
        {kPictures / "bad/short-lines.pcx", "الصورة تالفة"},
        {kPictures / "bad/bomb-60000x60000.bmp", tooMany},
        {kPictures / "bad/bomb-50000x50000.png", tooMany},
        {kPictures / "bad/bomb-65535x65535.pcx", tooMany},
        {kPictures / "no-such.bmp", "الملف غير موجود"},
        {root, "ليس ملفاً عادياً"},
        {"/dev/zero", "ليس ملفاً عادياً"},
        {locked, asRoot ? "" : "لا توجد صلاحية لقراءة الملف"},
        {kPictures / "signature-660x933.jpg", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        EXPECT_EQ(picture::WhyUnreadable(c.file.string()), c.why);
    }
}

TEST(LoadPicture, RefusesEveryCutOfARealFile) {
    // A file cut anywhere is refused: never a picture with made-up rows.
    for (const char* file : {"signature-660x933.jpg", "signature-660x933.bmp"}) {
        const std::string bytes = test::ReadFile(kPictures / file);
        for (const std::size_t keep : {std::size_t(2), std::size_t(20), std::size_t(600),
                                       bytes.size() / 2, bytes.size() - 3}) {
            SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(keep));
            EXPECT_EQ(ErrorNumber([&] { LoadPictureFromMemory(bytes.substr(0, keep)); }), 481);
        }
    }
}

TEST(LoadPicture, RefusesOverTheLimitsFromTheHeader) {
    using testing::Put32;
    for (const auto& [w, h] :
         {std::pair{16385, 10}, std::pair{10, 16385}, std::pair{12000, 9000}}) {
        std::string bmp = testing::BmpFile(testing::PalettePicture(2, 1, 1), 24);
        std::string size;
        Put32(size, std::uint32_t(w));
        Put32(size, std::uint32_t(h));
        bmp.replace(18, 8, size);
        EXPECT_EQ(ErrorNumber([&] { LoadPictureFromMemory(bmp); }), 481) << w << "x" << h;
    }
    EXPECT_TRUE(picture::WithinPictureLimits(16384, 6103));
    EXPECT_FALSE(picture::WithinPictureLimits(16384, 6104));
}

// PCX of each depth our reader takes, made here, read back pixel by pixel.
TEST(LoadPicture, ReadsEveryPcxLayout) {
    using testing::PcxLayout;
    using testing::PcxValue;
    std::vector<QRgb> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(qRgb(i * 16, 255 - i * 16, i * 5));
    std::vector<QRgb> twoFiftySix;
    for (int i = 0; i < 256; ++i) twoFiftySix.push_back(qRgb(i, (i * 7) % 256, 255 - i));

    struct Case {
        const char* name;
        PcxLayout layout;
    } cases[] = {
        {"mono, empty palette", {.bits = 1, .planes = 1}},
        {"mono, own colours", {.bits = 1, .planes = 1, .headerPalette = sixteen}},
        {"2-bit", {.bits = 2, .planes = 1, .headerPalette = sixteen}},
        {"4-bit packed", {.bits = 4, .planes = 1, .headerPalette = sixteen}},
        {"16 colours in 4 planes", {.bits = 1, .planes = 4, .headerPalette = sixteen}},
        {"8 colours in 3 planes", {.bits = 1, .planes = 3, .headerPalette = sixteen}},
        {"version 3, default colours", {.bits = 1, .planes = 4, .version = 3}},
        {"256 colours", {.bits = 8, .planes = 1, .tailPalette = twoFiftySix}},
        {"256 greys without palette", {.bits = 8, .planes = 1}},
        {"24-bit", {.bits = 8, .planes = 3}},
        {"24-bit uncompressed, padded lines",
         {.bits = 8, .planes = 3, .rle = false, .extraLineBytes = 3}},
        {"32-bit", {.bits = 8, .planes = 4}},
        {"3 planes of 4 bits", {.bits = 4, .planes = 3}},
        {"version 0", {.bits = 8, .planes = 3, .version = 0}},
    };
    const QRgb ega3 = qRgb(0, 0xaa, 0xaa), ega12 = qRgb(0xff, 0x55, 0x55);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PcxLayout& s = c.layout;
        const auto pic = LoadPictureFromMemory(testing::PcxFile(s));
        ASSERT_EQ(pic->PixelWidth(), s.width);
        ASSERT_EQ(pic->PixelHeight(), s.height);
        const QImage& img = pic->image();
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                unsigned index = 0;
                for (int p = 0; p < s.planes; ++p) index |= PcxValue(s, x, y, p) << (p * s.bits);
                QRgb want = 0;
                const unsigned max = (1u << s.bits) - 1;
                auto level = [&](int p) { return int(PcxValue(s, x, y, p) * 255 / max); };
                if (s.planes >= 3 && s.bits > 1) {
                    want = qRgba(level(0), level(1), level(2), s.planes == 4 ? level(3) : 255);
                } else if (s.bits == 8) {
                    want = s.tailPalette.empty() ? qRgb(int(index), int(index), int(index))
                                                 : s.tailPalette[index];
                } else if (s.bits == 1 && s.planes == 1 && s.headerPalette.empty()) {
                    want = index ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
                } else if (s.version == 3) {
                    want = index == 3 ? ega3 : index == 12 ? ega12 : img.pixel(x, y);
                } else {
                    want = s.headerPalette[index];
                }
                ASSERT_EQ(img.pixel(x, y), want) << "at " << x << "," << y;
            }
    }
}

TEST(LoadPicture, RefusesBrokenPcx) {
    const testing::PcxLayout good{.bits = 8, .planes = 3, .hdpi = 300, .vdpi = 150};
    const std::string file = testing::PcxFile(good);
    const auto pic = LoadPictureFromMemory(file);
    EXPECT_EQ(pic->image().dotsPerMeterX(), 11811);
    EXPECT_EQ(pic->image().dotsPerMeterY(), 5906);

    auto broken = [&](auto change) {
        std::string f = file;
        change(f);
        return ErrorNumber([&] { LoadPictureFromMemory(f); });
    };
    EXPECT_EQ(broken([](std::string& f) { f.resize(f.size() - 10); }), 481);  // ends early
    EXPECT_EQ(broken([](std::string& f) { f.resize(128); }), 481);            // no data
    EXPECT_EQ(broken([](std::string& f) {
                  f[66] = 6;
                  f[67] = 0;
              }),
              481);                                             // short lines
    EXPECT_EQ(broken([](std::string& f) { f[65] = 2; }), 481);  // 2 planes
    EXPECT_EQ(broken([](std::string& f) { f[3] = 3; }), 481);   // 3 bits
    EXPECT_EQ(broken([](std::string& f) {
                  f[8] = 0;
                  f[4] = 5;
              }),
              481);  // xmax < xmin
    // A header claiming a big picture over a few bytes: refused before the pixels are taken.
    EXPECT_EQ(broken([](std::string& f) {
                  f[8] = f[10] = char(0x9F);
                  f[9] = f[11] = 0x0F;
                  f[66] = char(0xA0);
                  f[67] = 0x0F;
              }),
              481);
}

TEST(LoadPicture, ReadsBitmapsOfEveryUsualDepth) {
    struct Case {
        int bits, compression, colours;
        bool topDown;
    } cases[] = {{1, 0, 2, false},  {4, 0, 16, false},  {8, 0, 256, false},
                 {8, 0, 200, true}, {8, 1, 256, false}, {4, 2, 16, false},
                 {16, 0, 0, false}, {24, 0, 0, true},   {32, 0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " compression " +
                     std::to_string(c.compression));
        const QImage source = testing::PalettePicture(c.colours ? c.colours : 40);
        const auto pic =
            LoadPictureFromMemory(testing::BmpFile(source, c.bits, c.topDown, c.compression));
        ASSERT_EQ(pic->image().size(), source.size());
        EXPECT_LE(MaxDifference(pic->image(), source), c.bits == 16 ? 8 : 0);
        EXPECT_EQ(pic->image().dotsPerMeterX(), 3780);
    }
}

// JPEGs and 24-bit bitmaps are read by readers of our own, into 24-bit pictures; what they give
// must be what Qt's reader gives for the same file: the pixels, their order and the density.
TEST(LoadPicture, OwnReadersGiveWhatQtsReaderGives) {
    QTemporaryDir dir;
    auto file = [&](const char* name, const std::string& bytes) {
        const std::string path = dir.filePath(name).toStdString();
        test::WriteFile(path, bytes);
        return path;
    };
    auto jpeg = [](const QImage& image, int dpm) {
        QImage copy = image;
        copy.setDotsPerMeterX(dpm);
        copy.setDotsPerMeterY(dpm);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        copy.save(&buffer, "JPEG", 80);
        return bytes.toStdString();
    };
    const QImage colour = testing::PalettePicture(40, 13, 9).convertToFormat(QImage::Format_RGB32);
    const std::string paths[] = {
        (kPictures / "signature-660x933.jpg").string(),
        (kPictures / "signature-card-a4-75dpi.jpg").string(),
        (kPictures / "signature-jpeg-named.bmp").string(),
        (kPictures / "signature-660x933.bmp").string(),
        file("grey.jpg", jpeg(colour.convertToFormat(QImage::Format_Grayscale8), 5906)),
        file("colour.jpg", jpeg(colour, 11811)),
        // Rows with padding, either way up.
        file("bottom-up.bmp", testing::BmpFile(colour, 24, false, 0, 11811)),
        file("top-down.bmp", testing::BmpFile(colour, 24, true, 0, 2835)),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(false);
        const QImage want = reader.read();
        ASSERT_FALSE(want.isNull());
        const auto got = LoadPicture(path);
        ASSERT_EQ(got->image().size(), want.size());
        EXPECT_EQ(MaxDifference(got->image(), want), 0);
        EXPECT_EQ(got->image().dotsPerMeterX(), want.dotsPerMeterX());
        EXPECT_EQ(got->image().dotsPerMeterY(), want.dotsPerMeterY());
        EXPECT_EQ(got->image().isGrayscale(), want.isGrayscale());
        // From memory the same.
        EXPECT_EQ(LoadPictureFromMemory(test::ReadFile(path))->image(), got->image());
    }
}

// The acquired picture is held in the least memory that keeps every pixel.
TEST(Compact, GreyToEightBitsColourTo24AndTheRestAsTheyAre) {
    const QImage palette = testing::PalettePicture(7, 13, 5);
    QImage grey = palette.convertToFormat(QImage::Format_Grayscale8).convertToFormat(
        QImage::Format_RGB32);
    grey.setDotsPerMeterX(11811);
    QImage alpha = palette.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(0, 0, qRgba(10, 20, 30, 40));
    const struct {
        QImage source;
        QImage::Format format;
    } cases[] = {
        {grey, QImage::Format_Grayscale8},
        {grey.convertToFormat(QImage::Format_RGB888), QImage::Format_Grayscale8},
        {palette.convertToFormat(QImage::Format_RGB32), QImage::Format_BGR888},
        {palette.convertToFormat(QImage::Format_RGB888), QImage::Format_BGR888},
        {palette.convertToFormat(QImage::Format_BGR888), QImage::Format_BGR888},
        {palette.convertToFormat(QImage::Format_RGB16), QImage::Format_BGR888},
        {palette, palette.format()},  // 8 bits already
        {alpha, QImage::Format_ARGB32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.source.format()));
        const QImage compact = picture::Compact(c.source);
        EXPECT_EQ(compact.format(), c.format);
        EXPECT_EQ(MaxDifference(compact, c.source), 0);
        EXPECT_EQ(compact.dotsPerMeterX(), c.source.dotsPerMeterX());
    }
}

using SavePictureTest = testing::FolderTest;
using LoadPictureFile = testing::FolderTest;

// A scanner's large JPEG is read from its file a piece at a time: the picture, its layout and its
// density are the ones its bytes give when read whole, and a damaged or cut file fares as it does.
TEST_F(LoadPictureFile, ALargeJpegReadsAsItsBytesDo) {
    const std::string card = test::ReadFile(kPictures / "signature-card-a4-300dpi.jpg");
    QByteArray grey;
    {
        QBuffer buffer(&grey);
        buffer.open(QIODevice::WriteOnly);
        QImage(QString::fromStdString((kPictures / "signature-card-a4-300dpi.jpg").string()))
            .convertToFormat(QImage::Format_Grayscale8)
            .save(&buffer, "JPEG", 95);
    }
    ASSERT_GT(grey.size(), 1 << 20) << "large enough to be read in pieces";
    std::string damaged = card;
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5A);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {{"colour", card},
                 {"grey", grey.toStdString()},
                 {"a byte of its data changed", damaged},
                 {"cut short", card.substr(0, card.size() - 3)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Write("scan.jpg", c.bytes);
        picture::PictureRef fromFile, fromBytes;
        const int fileError = ErrorNumber([&] { fromFile = LoadPicture(file); });
        EXPECT_EQ(fileError, ErrorNumber([&] { fromBytes = LoadPictureFromMemory(c.bytes); }));
        if (fileError != 0) continue;
        ASSERT_TRUE(fromFile && fromBytes);
        EXPECT_EQ(fromFile->image().format(), fromBytes->image().format());
        EXPECT_TRUE(fromFile->image() == fromBytes->image()) << "not the same pixels";
        EXPECT_EQ(fromFile->image().dotsPerMeterX(), fromBytes->image().dotsPerMeterX());
        EXPECT_EQ(fromFile->image().dotsPerMeterY(), fromBytes->image().dotsPerMeterY());
    }
}

TEST_F(SavePictureTest, WritesA24BitBitmapThatLoadsBack) {
    const QImage palette = testing::PalettePicture(7, 13, 5);  // odd width: padded rows
    QImage gray = palette.convertToFormat(QImage::Format_Grayscale8);
    QImage rgb = palette.convertToFormat(QImage::Format_RGB32);
    rgb.setDotsPerMeterX(11811);
    rgb.setDotsPerMeterY(5906);
    // A 24-bit picture of uninitialised padding: none of it may reach the file.
    QImage bgr(13, 5, QImage::Format_BGR888);
    std::memset(bgr.bits(), 0xAB, std::size_t(bgr.sizeInBytes()));
    for (int y = 0; y < 5; ++y) std::memcpy(bgr.scanLine(y), rgb.convertToFormat(
                                         QImage::Format_BGR888).constScanLine(y), 39);
    bgr.setDotsPerMeterX(11811);
    bgr.setDotsPerMeterY(5906);
    for (const QImage& source :
         {palette, gray, rgb, palette.convertToFormat(QImage::Format_Mono), bgr}) {
        SCOPED_TRACE(int(source.format()));
        SavePicture(picture::Picture(source), Path("tempPic.bmp"));
        const std::string bytes = test::ReadFile(Path("tempPic.bmp"));
        ASSERT_EQ(bytes.size(), 54u + 5 * 40);  // 13 * 3 = 39, padded to 40
        for (std::size_t row = 0; row < 5; ++row) EXPECT_EQ(bytes[54 + row * 40 + 39], 0);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        EXPECT_EQ(bytes[28], 24);               // bits per pixel
        EXPECT_EQ(std::uint8_t(bytes[22]), 5);  // positive height: bottom-up
        const auto back = LoadPicture(Path("tempPic.bmp"));
        EXPECT_EQ(MaxDifference(back->image(), source), 0);
        EXPECT_EQ(back->image().dotsPerMeterX(), source.dotsPerMeterX());
        EXPECT_EQ(back->image().dotsPerMeterY(), source.dotsPerMeterY());
    }
    // Unpadded 24-bit rows go out as they are, bottom row first.
    const QImage wide = palette.convertToFormat(QImage::Format_BGR888).copy(0, 0, 12, 5);
    SavePicture(picture::Picture(wide), Path("tempPic.bmp"));
    const std::string bytes = test::ReadFile(Path("tempPic.bmp"));
    ASSERT_EQ(bytes.size(), 54u + 5 * 36);
    EXPECT_EQ(bytes.substr(54, 36), std::string(reinterpret_cast<const char*>(
                                                    wide.constScanLine(4)), 36));
    EXPECT_EQ(MaxDifference(LoadPicture(Path("tempPic.bmp"))->image(), wide), 0);
    EXPECT_EQ(FilesInDir(), 1u);  // no temporary left behind
}

// A 24-bit picture read straight back from the bitmap just written from it is the same picture,
// its pixels shared rather than copied; any other file at that name, or a picture the bitmap does
// not hold whole, or one gone meanwhile, is read from the file as ever.
TEST_F(SavePictureTest, ABitmapReadBackAsWrittenSharesThePicturesPixels) {
    QImage bgr = testing::PalettePicture(9, 6, 5).convertToFormat(QImage::Format_BGR888);
    bgr.setDotsPerMeterX(11811);
    bgr.setDotsPerMeterY(11811);
    const auto written = std::make_shared<picture::Picture>(bgr);
    const std::string file = Path("tmpx1.bmp");

    SavePicture(*written, file);
    auto back = LoadPicture(file);
    EXPECT_EQ(back->image(), written->image());
    EXPECT_EQ(back->image().dotsPerMeterX(), 11811);
    EXPECT_EQ(back->image().constBits(), written->image().constBits()) << "shared, not copied";

    const auto shared = [&] { return LoadPicture(file)->image().constBits() == bgr.constBits(); };
    // Another file put in its place, even of the same size.
    SavePicture(*written, file);
    const std::string bytes = test::ReadFile(file);
    fs::remove(file);
    test::WriteFile(file, bytes);
    EXPECT_FALSE(shared());
    EXPECT_EQ(LoadPicture(file)->image(), bgr);
    // A picture not held by anyone but the caller, and one the bitmap holds only as 24 bits.
    SavePicture(picture::Picture(bgr), file);
    EXPECT_FALSE(shared());
    const auto grey =
        std::make_shared<picture::Picture>(bgr.convertToFormat(QImage::Format_Grayscale8));
    SavePicture(*grey, file);
    EXPECT_EQ(LoadPicture(file)->image().format(), QImage::Format_BGR888);
    // Written, then gone before it is read back.
    auto gone = std::make_shared<picture::Picture>(bgr.copy());
    SavePicture(*gone, file);
    gone.reset();
    EXPECT_EQ(LoadPicture(file)->image(), bgr);
    // A failed save forgets the last one written.
    SavePicture(*written, file);
    EXPECT_THROW(SavePicture(*written, Path("no-folder/x.bmp")), vb::VbError);
    EXPECT_FALSE(shared());
}

TEST_F(SavePictureTest, LaysTransparencyOnWhite) {
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));      // fully transparent
    image.setPixel(1, 0, qRgba(0, 0, 255, 255));  // opaque blue
    image.setPixel(2, 0, qRgba(0, 0, 0, 128));    // half black
    image.setPixel(3, 0, qRgba(255, 0, 0, 255));
    SavePicture(picture::Picture(image), Path("a.bmp"));
    const QImage back = LoadPicture(Path("a.bmp"))->image();
    EXPECT_EQ(back.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(back.pixel(1, 0), qRgb(0, 0, 255));
    EXPECT_NEAR(qRed(back.pixel(2, 0)), 127, 1);
    EXPECT_EQ(back.pixel(3, 0), qRgb(255, 0, 0));
}

TEST_F(SavePictureTest, FailuresRaiseAndLeaveNothing) {
    const picture::Picture pic(testing::PalettePicture(2));
    EXPECT_EQ(ErrorNumber([&] { SavePicture(picture::Picture(), Path("e.bmp")); }), 481);
    EXPECT_EQ(ErrorNumber([&] { SavePicture(pic, Path("no-folder/x.bmp")); }), 75);
    EXPECT_EQ(FilesInDir(), 0u);
    // Replacing keeps the old file whole until the new one is complete.
    Write("old.bmp", "old");
    SavePicture(pic, Path("old.bmp"));
    EXPECT_EQ(LoadPicture(Path("old.bmp"))->image().size(), pic.image().size());
    EXPECT_EQ(FilesInDir(), 1u);
}

}  // namespace
}  // namespace tawqi
