#include "picture/Picture.h"

#include <QFile>
#include <QBuffer>
#include <QImageReader>
#include <QSaveFile>

#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi::picture {

vb::Variant Picture::Invoke(std::string_view member, vb::CallKind kind,
                            std::span<vb::Variant> args) {
    auto is = [&](std::string_view name) {
        return member.size() == name.size() &&
               std::equal(member.begin(), member.end(), name.begin(),
                          [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    };
    if (kind != vb::CallKind::Put && args.empty()) {
        if (is("Width")) return vb::Variant(WidthTwips());
        if (is("Height")) return vb::Variant(HeightTwips());
        if (is("Type")) return vb::Variant::Integer(IsEmpty() ? 0 : 1);
    }
    vb::Raise(vb::err::kMemberNotSupported);
}

PictureRef LoadPicture(std::string_view windowsPath) {
    const auto path = win32::LocalPath(windowsPath);
    if (path.empty() || !win32::FileExists(windowsPath)) vb::Raise(vb::err::kFileNotFound);
    QImageReader reader(QString::fromStdString(path.string()));
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull()) vb::Raise(vb::err::kInvalidPicture);
    return std::make_shared<Picture>(std::move(image));
}

PictureRef LoadPictureFromMemory(std::string_view bytes) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull()) vb::Raise(vb::err::kInvalidPicture);
    return std::make_shared<Picture>(std::move(image));
}

void SavePicture(const Picture& picture, std::string_view windowsPath) {
    if (picture.IsEmpty()) vb::Raise(vb::err::kInvalidPicture);
    const auto path = win32::LocalPath(windowsPath);
    if (path.empty()) vb::Raise(vb::err::kPathFileAccess);
    // Written whole or not at all: a reader never sees half a bitmap.
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || !picture.image().save(&file, "BMP") || !file.commit())
        vb::Raise(vb::err::kPathFileAccess);
}

}  // namespace tawqi::picture
