// SPDX-License-Identifier: Apache-2.0
// Pictures as the program handles them: loaded by content, saved as Windows bitmap files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

#include "vb/Variant.h"

namespace tawqi::picture {

inline constexpr double kTwipsPerPixel = 15.0;

// The largest picture we hold: 16384 pixels on a side and 100 megapixels in all. An A4 page
// scanned at 600 dpi is 35 megapixels and an A3 page 70; anything larger is a mistake or a
// hostile file, and 100 megapixels already take 400 MB as 32-bit pixels. Checked on the file's
// header, before any pixel memory is taken.
inline constexpr std::int64_t kMaxPictureSide = 16384;
inline constexpr std::int64_t kMaxPicturePixels = 100'000'000;
bool WithinPictureLimits(std::int64_t width, std::int64_t height);

// A picture object. An empty picture (no image) is what an image box shows when it shows
// nothing. Reached by member name too: "Width" and "Height" in twips, "Type" (0 empty, 1 bitmap).
class Picture : public vb::Object {
public:
    Picture() = default;
    explicit Picture(QImage image) : image_(std::move(image)) {}

    const QImage& image() const { return image_; }
    bool IsEmpty() const { return image_.isNull(); }
    int PixelWidth() const { return image_.width(); }
    int PixelHeight() const { return image_.height(); }
    double WidthTwips() const { return image_.width() * kTwipsPerPixel; }
    double HeightTwips() const { return image_.height() * kTwipsPerPixel; }
    // The bytes of the file it was read from in memory (a stored signature), exactly; empty for
    // any other picture. What was shown can be told by them.
    const std::string& Source() const { return source_; }
    void KeepSource(std::string_view bytes) { source_.assign(bytes); }

    vb::Variant Invoke(std::string_view member, vb::CallKind kind,
                       std::span<vb::Variant> args) override;
    std::string TypeName() const override { return "Picture"; }

private:
    QImage image_;
    std::string source_;
};

using PictureRef = std::shared_ptr<Picture>;

// LoadPicture: the format is decided by the file's content, never by its name: BMP, JPEG, GIF,
// PNG, TIFF and PCX. VbError 53 when there is no such file, 75 when it cannot be opened, 481
// "Invalid picture" when it cannot be read as a picture: an unknown format, a corrupt or
// truncated file (a JPEG without its end marker, a bitmap short of its pixel rows), or a
// picture over the limits above. The picture keeps the file's dots per metre.
PictureRef LoadPicture(std::string_view windowsPath);
// Why LoadPicture refuses the file, in the operator's words (empty when it reads it): no such
// file, not a regular file, no permission, empty, not a picture, too many pixels (with the
// limits), cut short, damaged.
std::string WhyUnreadable(std::string_view windowsPath);

// A picture from the bytes of a picture file held in memory (a stored signature), read by content
// with the same checks as LoadPicture. VbError 481 when the bytes are no picture it can read.
PictureRef LoadPictureFromMemory(std::string_view bytes);
// Whether the bytes are a JPEG that LoadPictureFromMemory reads, found without making its
// pixels at full size: every marker and every entropy-coded byte is still read.
bool JpegReadable(std::string_view bytes);

// SavePicture: writes a Windows bitmap file, replacing what was there: 24 bits, bottom-up,
// uncompressed, with the picture's dots per metre. Transparent parts are laid on white, as the
// picture would show on paper (a JPEG made from the file has no transparency either). The file
// is written under a temporary name beside it and renamed, so a reader never sees half a
// bitmap. VbError 481 for an empty picture, 75 when the file cannot be written.
void SavePicture(const Picture& picture, std::string_view windowsPath);
// The same pixels in the least memory the program still reads in place: 8-bit grey when every
// pixel is grey, else 24 bits. Pictures of 8 bits or fewer and with transparency stay as they
// are (laying them on white is the bitmap's business, not this one's). The picture itself when
// there is no memory for the copy.
QImage Compact(const QImage& image);

// The picture SavePicture wrote the open bitmap file `fd` from, when that file is the last one
// it wrote and the picture lives unchanged: its pixels are the file's rows (24-bit), or their
// levels (8-bit grey, each level written as blue, green and red). nullptr otherwise.
PictureRef WrittenPicture(int fd);

// The bytes SavePicture writes, in memory: for working out what a file made from it would be.
std::vector<std::uint8_t> BitmapBytes(const Picture& picture);

}  // namespace tawqi::picture
