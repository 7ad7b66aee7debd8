// Pictures as the program handles them: loaded by content, saved as Windows bitmap files.
#pragma once

#include <memory>
#include <string_view>

#include <QImage>

#include "vb/Variant.h"

namespace tawqi::picture {

inline constexpr double kTwipsPerPixel = 15.0;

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

    vb::Variant Invoke(std::string_view member, vb::CallKind kind,
                       std::span<vb::Variant> args) override;
    std::string TypeName() const override { return "Picture"; }

private:
    QImage image_;
};

using PictureRef = std::shared_ptr<Picture>;

// LoadPicture: the format is decided by the file's content, never by its name. VbError 53 when
// there is no such file, 481 "Invalid picture" when it cannot be read as a picture.
PictureRef LoadPicture(std::string_view windowsPath);

// A picture from the bytes of a picture file held in memory (a stored signature), read by content
// with the same checks as LoadPicture. VbError 481 when the bytes are no picture it can read.
PictureRef LoadPictureFromMemory(std::string_view bytes);

// SavePicture: writes a Windows bitmap file, replacing what was there. VbError 481 for an empty
// picture, 75 when the file cannot be written.
void SavePicture(const Picture& picture, std::string_view windowsPath);

}  // namespace tawqi::picture
