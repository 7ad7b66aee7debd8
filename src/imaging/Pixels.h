// SPDX-License-Identifier: Apache-2.0
// The pixel layouts the picture tools read in place, and what they read of them: luminance, a
// stamp's red, the paper's level.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

#include <QImage>

namespace tawqi::pixels {

// The layouts the tools read in place, so that a full scan is never copied into 32 bits first.
struct Bgr24 {
    static constexpr int kBytes = 3;
    static int R(const uchar* p) { return p[2]; }
    static int G(const uchar* p) { return p[1]; }
    static int B(const uchar* p) { return p[0]; }
};
struct Rgb24 {
    static constexpr int kBytes = 3;
    static int R(const uchar* p) { return p[0]; }
    static int G(const uchar* p) { return p[1]; }
    static int B(const uchar* p) { return p[2]; }
};
struct Xrgb32 {
    static constexpr int kBytes = 4;
    static QRgb At(const uchar* p) { return *reinterpret_cast<const QRgb*>(p); }
    static int R(const uchar* p) { return qRed(At(p)); }
    static int G(const uchar* p) { return qGreen(At(p)); }
    static int B(const uchar* p) { return qBlue(At(p)); }
};
struct Grey8 {
    static constexpr int kBytes = 1;
    static int R(const uchar* p) { return p[0]; }
    static int G(const uchar* p) { return p[0]; }
    static int B(const uchar* p) { return p[0]; }
};

// Integer luminance, 0..255.
template <class Px>
inline int Luma(const uchar* p) {
    if constexpr (std::is_same_v<Px, Grey8>)
        return p[0];
    else
        return (Px::R(p) * 77 + Px::G(p) * 151 + Px::B(p) * 28) >> 8;
}

// A stamp's red or violet-red is not the pen's: pens are black, blue or grey.
template <class Px>
inline bool StampRed(const uchar* p) {
    if constexpr (std::is_same_v<Px, Grey8>)
        return false;
    else
        return Px::R(p) > Px::G(p) + 60 && Px::R(p) > Px::B(p) + 40;
}

// Calls work(layout, picture) with the picture in a layout read in place; any other is
// converted to 32 bits once. A null picture when even that memory is not there.
template <class Work>
auto WithPixels(const QImage& image, Work work) {
    switch (image.format()) {
        case QImage::Format_BGR888:
            return work(Bgr24{}, image);
        case QImage::Format_RGB888:
            return work(Rgb24{}, image);
        case QImage::Format_Grayscale8:
            return work(Grey8{}, image);
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
            return work(Xrgb32{}, image);
        default:
            return work(Xrgb32{}, image.convertToFormat(QImage::Format_RGB32));
    }
}

// The paper's luminance: the commonest level on a sample of the rows.
template <class Px>
inline int PaperLevel(const QImage& img) {
    std::array<int, 256> histogram{};
    const int step = std::max(1, img.height() / 256);
    for (int y = step / 2; y < img.height(); y += step) {
        const uchar* row = img.constScanLine(y);
        for (int x = 0; x < img.width(); x += 2)
            ++histogram[std::size_t(Luma<Px>(row + std::size_t(x) * Px::kBytes))];
    }
    // Smoothed over a few levels, so that grainy paper still has one peak.
    int best = 255, bestCount = -1;
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        for (int d = -3; d <= 3; ++d)
            if (v + d >= 0 && v + d < 256) n += histogram[std::size_t(v + d)];
        if (n > bestCount) {
            bestCount = n;
            best = v;
        }
    }
    return best;
}

}  // namespace tawqi::pixels
