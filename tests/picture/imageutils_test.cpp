// SPDX-License-Identifier: Apache-2.0
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "support/Files.h"
#include "imageutils/ImageUtils.h"
#include "picture/Fixtures.h"
#include "picture/Picture.h"

namespace tawqi {
namespace {

namespace fs = std::filesystem;
using imageutils::ConvertBMPtoJPG;

const fs::path kPictures = fs::path(TAWQI_TEST_DATA) / "pictures";
const std::string kSignature = (kPictures / "signature-660x933.bmp").string();

using ConvertTest = testing::FolderTest;

TEST_F(ConvertTest, WritesAJpegThatDecodesToTheBitmap) {
    const std::string out = Path("tempPic.jpg");
    ASSERT_EQ(ConvertBMPtoJPG(kSignature.c_str(), out.c_str(), -1, 50, -1), 1);
    const auto jpeg = picture::LoadPicture(out);
    EXPECT_EQ(jpeg->PixelWidth(), 660);
    EXPECT_EQ(jpeg->PixelHeight(), 933);
    // Close to the source: the rows are the right way up and the colours in order.
    auto small = [](const QImage& i) {
        return i.convertToFormat(QImage::Format_RGB32)
            .scaled(33, 47, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage a = small(picture::LoadPicture(kSignature)->image());
    const QImage b = small(jpeg->image());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            ASSERT_NEAR(qRed(a.pixel(x, y)), qRed(b.pixel(x, y)), 12);
            ASSERT_NEAR(qBlue(a.pixel(x, y)), qBlue(b.pixel(x, y)), 12);
        }
    // This bitmap names no density, and the JPEG names none either (units 0, aspect 1:1).
    EXPECT_EQ(test::ReadFile(out).substr(6, 12), std::string("JFIF\0\1\1\0\0\1\0\1", 12));
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(ConvertTest, CarriesTheBitmapsDensityIntoTheJfifHeader) {
    QImage image = testing::PalettePicture(5).convertToFormat(QImage::Format_RGB32);
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(5906);
    const std::string in = Path("tempPic.bmp"), out = Path("tempPic.jpg");
    picture::SavePicture(picture::Picture(image), in);
    ASSERT_EQ(ConvertBMPtoJPG(in.c_str(), out.c_str(), -1, 75, -1), 1);
    // Dots per inch: 300 across, 150 down.
    EXPECT_EQ(test::ReadFile(out).substr(6, 12), std::string("JFIF\0\1\1\1\1\x2C\0\x96", 12));
    const QImage back = picture::LoadPicture(out)->image();
    EXPECT_NEAR(back.dotsPerMeterX(), 11811, 1);
    EXPECT_NEAR(back.dotsPerMeterY(), 5906, 1);
}

TEST_F(ConvertTest, QualityChangesTheSizeMonotonicallyAndIsClamped) {
    auto sizeAt = [&](int q) {
        const std::string out = Path("q" + std::to_string(q) + ".jpg");
        EXPECT_EQ(ConvertBMPtoJPG(kSignature.c_str(), out.c_str(), -1, std::int16_t(q), -1), 1);
        return fs::file_size(out);
    };
    std::uintmax_t last = 0;
    for (const int q : {1, 10, 25, 50, 75, 90, 95, 100}) {
        const auto size = sizeAt(q);
        EXPECT_GT(size, last) << "quality " << q;
        last = size;
    }
    EXPECT_EQ(sizeAt(-5), sizeAt(1));
    EXPECT_EQ(sizeAt(300), sizeAt(100));
}

TEST_F(ConvertTest, FailureLeavesNoOutputAndNoTemporary) {
    const std::string notBitmap =
        Write("jpeg-named.bmp", test::ReadFile(kPictures / "signature-660x933.jpg"));
    const std::string truncated = (kPictures / "bad" / "truncated.bmp").string();
    const std::string bomb = (kPictures / "bad" / "bomb-60000x60000.bmp").string();
    const std::string missing = Path("missing.bmp");
    const std::string out = Path("out.jpg");
    for (const std::string& in :
         {missing, notBitmap, truncated, bomb, (kPictures / "bad" / "empty.bmp").string()}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(ConvertBMPtoJPG(in.c_str(), out.c_str(), -1, 50, -1), 0);
        EXPECT_FALSE(fs::exists(out));
    }
    // An output folder that is not there, or is a file.
    EXPECT_EQ(ConvertBMPtoJPG(kSignature.c_str(), Path("no-folder/out.jpg").c_str(), -1, 50, -1),
              0);
    EXPECT_EQ(ConvertBMPtoJPG(kSignature.c_str(), (notBitmap + "/out.jpg").c_str(), -1, 50, -1), 0);
    EXPECT_EQ(ConvertBMPtoJPG(kSignature.c_str(), dir_.path().toStdString().c_str(), -1, 50, -1),
              0);
    EXPECT_EQ(ConvertBMPtoJPG(nullptr, out.c_str(), -1, 50, -1), 0);
    EXPECT_EQ(FilesInDir(), 1u);  // only the input written above
}

TEST_F(ConvertTest, TheFlags) {
    const std::string out = Write("tempPic.jpg", "older");
    // Third: replace an existing output (the program passes -1); 0 leaves it and fails.
    EXPECT_EQ(ConvertBMPtoJPG(kSignature.c_str(), out.c_str(), 0, 50, -1), 0);
    EXPECT_EQ(test::ReadFile(out), "older");
    EXPECT_EQ(ConvertBMPtoJPG(kSignature.c_str(), out.c_str(), -1, 50, -1), 1);
    const std::string stored = test::ReadFile(out);
    fs::remove(out);
    EXPECT_EQ(ConvertBMPtoJPG(kSignature.c_str(), out.c_str(), 0, 50, -1), 1);
    EXPECT_EQ(test::ReadFile(out), stored);
    // Fifth: 0 for an intermediate (faster encoding); both decode to the same picture size.
    const std::string fast = Path("tmpx2.bmp");
    EXPECT_EQ(ConvertBMPtoJPG(kSignature.c_str(), fast.c_str(), -1, 90, 0), 1);
    EXPECT_EQ(picture::LoadPicture(fast)->image().size(), QSize(660, 933));
    EXPECT_EQ(FilesInDir(), 2u);
}

TEST_F(ConvertTest, TakesWindowsPaths) {
    const std::string in = Write("in.bmp", test::ReadFile(kSignature));
    std::string windowsIn = "C:" + in, windowsOut = "C:" + Path("out.jpg");
    for (auto* p : {&windowsIn, &windowsOut}) std::replace(p->begin(), p->end(), '/', '\\');
    EXPECT_EQ(ConvertBMPtoJPG(windowsIn.c_str(), windowsOut.c_str(), -1, 50, -1), 1);
    EXPECT_TRUE(fs::exists(Path("out.jpg")));
}

TEST_F(ConvertTest, ReadsTheUsualBitmapKinds) {
    struct Case {
        int bits, compression, colours;
        bool topDown;
    } cases[] = {{1, 0, 2, false},  {4, 0, 16, false},  {8, 0, 256, false},
                 {8, 0, 100, true}, {8, 1, 256, false}, {4, 2, 16, false},
                 {16, 0, 0, false}, {24, 0, 0, true},   {32, 0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " compression " +
                     std::to_string(c.compression) + (c.topDown ? " top-down" : ""));
        // Blocks of one colour, so that the JPEG keeps them nearly exact.
        const QImage small = testing::PalettePicture(c.colours ? c.colours : 12, 6, 4);
        const QImage source = small.scaled(48, 32);
        const std::string in =
            Write("k.bmp", testing::BmpFile(source, c.bits, c.topDown, c.compression));
        const std::string out = Path("k.jpg");
        ASSERT_EQ(ConvertBMPtoJPG(in.c_str(), out.c_str(), -1, 100, -1), 1);
        const QImage jpeg = picture::LoadPicture(out)->image();
        ASSERT_EQ(jpeg.size(), source.size());
        for (int y = 4; y < 32; y += 8)
            for (int x = 4; x < 48; x += 8) {
                const QRgb want = source.pixel(x, y), got = jpeg.pixel(x, y);
                const int slack = c.bits == 16 ? 12 : 6;
                ASSERT_NEAR(qRed(got), qRed(want), slack) << x << "," << y;
                ASSERT_NEAR(qGreen(got), qGreen(want), slack) << x << "," << y;
                ASSERT_NEAR(qBlue(got), qBlue(want), slack) << x << "," << y;
            }
    }
}

// A bitmap converted again at the same settings gets the bytes a fresh encoding gives, and any
// change of its bytes (also in place, in the same file, at the same length) or of a setting
// that shapes the JPEG gives the new picture's JPEG, never the last one's.
TEST_F(ConvertTest, AConversionRepeatedOrChangedGivesWhatAFreshEncodingGives) {
    const std::string original = test::ReadFile(kSignature);  // 660 x 933, 1.8 MB, no density
    const std::string in = Write("tempPic.bmp", original);
    const std::string other = Write("other.bmp", test::ReadFile(kPictures / "signature-666px.bmp"));
    // What the converter makes of these bytes when it has just converted something else.
    auto fresh = [&](const std::string& bytes, std::int16_t q, std::int16_t flag5) {
        const std::string copy = Write("fresh.bmp", bytes), out = Path("fresh.jpg");
        EXPECT_EQ(ConvertBMPtoJPG(other.c_str(), out.c_str(), -1, 50, -1), 1);
        EXPECT_EQ(ConvertBMPtoJPG(copy.c_str(), out.c_str(), -1, q, flag5), 1);
        return test::ReadFile(out);
    };
    // In place: the same file, the same length, written again within the clock's tick.
    auto rewrite = [&](std::string& bytes, std::size_t at, char value) {
        bytes[at] = value;
        std::fstream f(in, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(at));
        f.put(value);
    };
    constexpr std::size_t kFirstRow = 54, kLastRow = 1847394 - 1980;
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        std::int16_t quality, flag5;
        bool sameAsBefore;
    };
    const Case cases[] = {
        {"first conversion", [](std::string&) {}, 50, -1, false},
        {"the same bitmap again", [](std::string&) {}, 50, -1, true},
        {"one pixel of the top row", [&](std::string& b) { rewrite(b, kLastRow + 30, 0); }, 50, -1,
         false},
        {"one pixel of the bottom row", [&](std::string& b) { rewrite(b, kFirstRow + 9, 0); }, 50,
         -1, false},
        {"the same again", [](std::string&) {}, 50, -1, true},
        {"the quality", [](std::string&) {}, 55, -1, false},
        {"the fifth flag", [](std::string&) {}, 55, 0, false},
        {"the density in the header",
         [&](std::string& b) {
             rewrite(b, 39, 0x2E);  // 11776 dots per metre across and down
             rewrite(b, 43, 0x2E);
         },
         55, 0, false},
        {"a quality past the top", [](std::string&) {}, 300, 0, false},
        {"the top quality, the same JPEG", [](std::string&) {}, 100, 0, true},
    };
    std::string bytes = original, last;
    const std::string out = Path("tempPic.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(bytes);
        ASSERT_EQ(ConvertBMPtoJPG(in.c_str(), out.c_str(), -1, c.quality, c.flag5), 1);
        const std::string jpeg = test::ReadFile(out);
        EXPECT_EQ(jpeg == last, c.sameAsBefore);
        EXPECT_TRUE(jpeg == fresh(bytes, c.quality, c.flag5)) << "not a fresh encoding's bytes";
        last = jpeg;
    }
    // The settings the stored JPEG is made with: full-resolution chroma, the accurate DCT.
    tjhandle tj = tjInitCompress();
    const int pitch = (660 * 3 + 3) / 4 * 4;
    unsigned char* want = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, reinterpret_cast<const unsigned char*>(original.data()) + 54, 660,
                          pitch, 933, TJPF_BGR, &want, &size, TJSAMP_444, 50,
                          TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT),
              0);
    EXPECT_TRUE(fresh(original, 50, -1) == std::string(reinterpret_cast<char*>(want), size));
    tjFree(want);
    tjDestroy(tj);
}

// A full scan is encoded in bands on several threads and joined into one JPEG: it must show
// exactly what one pass over the whole picture shows, either way up, whatever the last band's
// height, and carry the density as one pass does.
// 2.1 MP, over the size that is encoded in bands; 1403 rows: a ragged last band.
QImage LargePicture() {
    QImage source(1501, 1403, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y,
                            x % 37 == 0 || y % 41 == 0
                                ? qRgb(20, 30, 160)
                                : qRgb(x * 255 / 1501, y * 255 / 1403, (x ^ y) & 0xFF));
    return source;
}

TEST_F(ConvertTest, AJoinedEncodingOfALargePictureShowsWhatOnePassShows) {
    const QImage source = LargePicture();
    const QImage bgr = source.convertToFormat(QImage::Format_BGR888);
    tjhandle enc = tjInitCompress(), dec = tjInitDecompress();
    auto decode = [&](const std::string& jpeg) {
        int w = 0, h = 0;
        EXPECT_EQ(tjDecompressHeader(dec, reinterpret_cast<unsigned char*>(
                                              const_cast<char*>(jpeg.data())),
                                     jpeg.size(), &w, &h),
                  0);
        std::vector<unsigned char> px(std::size_t(w) * std::size_t(h) * 3);
        EXPECT_EQ(tjDecompress2(dec, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                jpeg.size(), px.data(), w, w * 3, h, TJPF_BGR,
                                TJFLAG_STOPONWARNING),
                  0)
            << tjGetErrorStr2(dec);
        return px;
    };
    unsigned char* one = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(enc, bgr.constBits(), bgr.width(), int(bgr.bytesPerLine()),
                          bgr.height(), TJPF_BGR, &one, &size, TJSAMP_444, 40,
                          TJFLAG_ACCURATEDCT),
              0);
    const auto want = decode(std::string(reinterpret_cast<char*>(one), size));
    tjFree(one);
    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        const std::string in = Write("big.bmp", testing::BmpFile(source, 24, topDown, 0, 11811));
        const std::string out = Path("big.jpg");
        ASSERT_EQ(ConvertBMPtoJPG(in.c_str(), out.c_str(), -1, 40, -1), 1);
        const std::string jpeg = test::ReadFile(out);
        EXPECT_TRUE(decode(jpeg) == want) << "not the picture one pass makes";
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_NE(jpeg.find("\xFF\xDD"), std::string::npos) << "encoded in bands";
        }
        EXPECT_EQ(jpeg.substr(13, 5), std::string("\x01\x01\x2C\x01\x2C", 5));  // 300 dpi
        EXPECT_EQ(picture::LoadPicture(out)->image().size(), source.size());
    }
    tjDestroy(enc);
    tjDestroy(dec);
}

// A scan's bitmap just written is encoded from the picture in memory rather than from the file:
// the JPEG is the one the same bitmap's bytes in any other file give, for 24-bit and grey
// pictures, at the fitting's qualities and with either DCT.
TEST_F(ConvertTest, ABitmapJustWrittenConvertsAsItsBytesDo) {
    QImage colour = LargePicture().convertToFormat(QImage::Format_BGR888);
    colour.setDotsPerMeterX(11811);
    colour.setDotsPerMeterY(11811);
    QImage grey = colour.convertToFormat(QImage::Format_Grayscale8);
    grey.setDotsPerMeterX(11811);
    grey.setDotsPerMeterY(11811);
    const struct {
        const char* what;
        QImage image;
        std::int16_t quality, final;
    } cases[] = {{"colour at 25", colour, 25, -1},
                 {"colour at 90, the fast DCT", colour, 90, 0},
                 {"grey at 25", grey, 25, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto held = std::make_shared<picture::Picture>(c.image);
        const std::string bmp = Path("scan.bmp"), copy = Path("copy.bmp");
        picture::SavePicture(*held, bmp);
        fs::copy_file(bmp, copy, fs::copy_options::overwrite_existing);
        ASSERT_EQ(
            ConvertBMPtoJPG(copy.c_str(), Path("from-file.jpg").c_str(), -1, c.quality, c.final),
            1);
        picture::SavePicture(*held, bmp);
        ASSERT_EQ(
            ConvertBMPtoJPG(bmp.c_str(), Path("from-picture.jpg").c_str(), -1, c.quality, c.final),
            1);
        const std::string fromFile = test::ReadFile(Path("from-file.jpg"));
        EXPECT_EQ(test::ReadFile(Path("from-picture.jpg")), fromFile);
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_NE(fromFile.find("\xFF\xDD"), std::string::npos) << "encoded in bands";
        }
    }
}

// Such a JPEG is read a band on each thread: the picture must be the one a single pass reads,
// pixel for pixel, also when a band's data is damaged or a restart marker is out of order.
TEST_F(ConvertTest, AJpegInBandsIsReadAsOnePassReadsIt) {
    const std::string in = Write("big.bmp", testing::BmpFile(LargePicture(), 24, false, 0));
    const std::string out = Path("big.jpg");
    ASSERT_EQ(ConvertBMPtoJPG(in.c_str(), out.c_str(), -1, 40, -1), 1);
    const std::string banded = test::ReadFile(out);
    const std::size_t third = banded.find("\xFF\xD2");
    ASSERT_NE(third, std::string::npos) << "encoded in bands";
    std::size_t inThird = third + 100;
    while (banded[inThird] == '\xFF' || banded[inThird - 1] == '\xFF') ++inThird;
    struct Case {
        const char* what;
        std::size_t at;
        char value;
    } cases[] = {{"intact", 0, '\xFF'},
                 {"a byte of the third band", inThird, char(banded[inThird] ^ 0x55)},
                 {"the first restart marker numbered 5", banded.find("\xFF\xD0") + 1, '\xD5'}};
    tjhandle dec = tjInitDecompress();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string jpeg = banded;
        jpeg[c.at] = c.value;
        const std::string file = Write("case.jpg", jpeg);
        std::vector<unsigned char> want(std::size_t(1501) * 1403 * 3);
        const int got = tjDecompress2(dec, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                      jpeg.size(), want.data(), 1501, 1501 * 3, 1403, TJPF_BGR, 0);
        ASSERT_TRUE(got == 0 || tjGetErrorCode(dec) == TJERR_WARNING) << tjGetErrorStr2(dec);
        const QImage image = picture::LoadPicture(file)->image();
        ASSERT_EQ(image.format(), QImage::Format_BGR888);
        ASSERT_EQ(image.size(), QSize(1501, 1403));
        for (int y = 0; y < 1403; ++y)
            ASSERT_EQ(std::memcmp(image.constScanLine(y), want.data() + std::size_t(y) * 1501 * 3,
                                  1501 * 3),
                      0)
                << "row " << y;
    }
    tjDestroy(dec);
}

}  // namespace
}  // namespace tawqi
