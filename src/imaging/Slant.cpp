// SPDX-License-Identifier: Apache-2.0
// A card laid slightly askew on the scanner: its slant found on its straight printed lines and
// edges, and the picture turned back by it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "imaging/PictureTools.h"
#include "imaging/Pixels.h"
#include "picture/Bands.h"

namespace tawqi {

using namespace pixels;

namespace {

// The dark pixels of a picture, on a grid of at most about a thousand across its longer side.
struct Points {
    int step = 1, width = 0, height = 0;  // the grid
    std::vector<std::int32_t> x, y;
};

template <class Px>
Points DarkPoints(const QImage& img) {
    Points p;
    const int w = img.width(), h = img.height();
    p.step = std::max(1, (std::max(w, h) + 999) / 1000);
    p.width = (w + p.step - 1) / p.step;
    p.height = (h + p.step - 1) / p.step;
    const int paper = PaperLevel<Px>(img);
    // The print and the ink stand well below the paper; grain and JPEG ringing do not.
    const int threshold = paper - std::max(40, paper / 4);
    if (threshold <= 0) return p;
    for (int y = 0; y < h; y += p.step) {
        const uchar* row = img.constScanLine(y);
        for (int x = 0; x < w; x += p.step)
            if (Luma<Px>(row + std::size_t(x) * Px::kBytes) < threshold) {
                p.x.push_back(x / p.step);
                p.y.push_back(y / p.step);
            }
    }
    return p;
}

// How sharply the points line up along rows and columns turned by `degrees`: the sum of the
// squares of the counts along each turned row and column.
double Alignment(const Points& p, double degrees, std::vector<std::int32_t>& rows,
                 std::vector<std::int32_t>& columns) {
    const double t = std::tan(degrees * std::numbers::pi / 180);
    // In 65536ths, so that every point costs two multiplications.
    const std::int64_t slope = std::llround(t * 65536);
    const int off = int(std::ceil(std::max(p.width, p.height) * std::abs(t))) + 1;
    rows.assign(std::size_t(p.height + 2 * off + 1), 0);
    columns.assign(std::size_t(p.width + 2 * off + 1), 0);
    for (std::size_t i = 0; i < p.x.size(); ++i) {
        const std::int64_t x = p.x[i], y = p.y[i];
        ++rows[std::size_t(y - ((x * slope + 32768) >> 16) + off)];
        ++columns[std::size_t(x + ((y * slope + 32768) >> 16) + off)];
    }
    double score = 0;
    for (const std::int32_t c : rows) score += double(c) * c;
    for (const std::int32_t c : columns) score += double(c) * c;
    return score;
}

template <class Px>
double SlantOfPx(const QImage& img) {
    const Points p = DarkPoints<Px>(img);
    if (p.x.size() < 64) return 0;
    std::vector<std::int32_t> rows, columns;
    // A sweep in tenths of a degree, then hundredths about the best.
    std::vector<double> sweep;
    double best = 0, bestScore = -1;
    for (int i = -10 * int(kMaxSlant) - 2; i <= 10 * int(kMaxSlant) + 2; ++i) {
        const double s = Alignment(p, i / 10.0, rows, columns);
        sweep.push_back(s);
        if (s > bestScore) bestScore = s, best = i / 10.0;
    }
    // Nothing straight enough (a signature alone, dust): no angle stands out from the rest.
    std::vector<double> sorted = sweep;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                     sorted.end());
    if (bestScore < 1.25 * sorted[sorted.size() / 2]) return 0;
    // The points line up equally over a little range of angles: its middle.
    std::vector<std::pair<double, double>> fine;
    double fineBest = -1;
    for (int i = -12; i <= 12; ++i) {
        const double a = best + i / 100.0;
        const double s = Alignment(p, a, rows, columns);
        fine.push_back({a, s});
        fineBest = std::max(fineBest, s);
    }
    double sum = 0, n = 0;
    for (const auto& [a, s] : fine)
        if (s >= 0.995 * fineBest) sum += a, ++n;
    const double slant = std::clamp(sum / n, -kMaxSlant, kMaxSlant);
    return std::abs(slant) < 0.05 ? 0 : slant;
}

// The paper's colour: the mean of the pixels at the paper's level, on a sample.
template <class Px>
QRgb PaperColour(const QImage& img) {
    const int paper = PaperLevel<Px>(img);
    std::int64_t r = 0, g = 0, b = 0, n = 0;
    const int step = std::max(1, img.height() / 128);
    for (int y = step / 2; y < img.height(); y += step) {
        const uchar* row = img.constScanLine(y);
        for (int x = 0; x < img.width(); x += 3) {
            const uchar* c = row + std::size_t(x) * Px::kBytes;
            if (std::abs(Luma<Px>(c) - paper) > 3) continue;
            r += Px::R(c), g += Px::G(c), b += Px::B(c), ++n;
        }
    }
    if (n == 0) return qRgb(paper, paper, paper);
    return qRgb(int(r / n), int(g / n), int(b / n));
}

// Each byte of a pixel interpolated on its own: right for grey, 24 and 32 bits alike.
void Rotate(const QImage& in, QImage& out, double degrees, const uchar* fill, int bytes) {
    const int w = in.width(), h = in.height();
    const double a = degrees * std::numbers::pi / 180;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    picture::InBands(h, picture::BandThreads(std::int64_t(w) * h), [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            uchar* o = out.scanLine(y);
            // Where this row's first pixel comes from, and the step along the row, in 65536ths.
            const double dy = y - cy;
            std::int64_t sx = std::llround((c * -cx - s * dy + cx) * 65536);
            std::int64_t sy = std::llround((s * -cx + c * dy + cy) * 65536);
            const std::int64_t stepX = std::llround(c * 65536), stepY = std::llround(s * 65536);
            for (int x = 0; x < w; ++x, sx += stepX, sy += stepY, o += bytes) {
                const std::int64_t ix = sx >> 16, iy = sy >> 16;
                if (ix < 0 || iy < 0 || ix >= w - 1 || iy >= h - 1) {
                    std::copy(fill, fill + bytes, o);
                    continue;
                }
                const int fx = int((sx >> 8) & 255), fy = int((sy >> 8) & 255);
                const uchar* p0 = in.constScanLine(int(iy)) + std::size_t(ix) * std::size_t(bytes);
                const uchar* p1 =
                    in.constScanLine(int(iy) + 1) + std::size_t(ix) * std::size_t(bytes);
                for (int k = 0; k < bytes; ++k) {
                    const int top = p0[k] * (256 - fx) + p0[k + bytes] * fx;
                    const int bottom = p1[k] * (256 - fx) + p1[k + bytes] * fx;
                    o[k] = uchar((top * (256 - fy) + bottom * fy + 32768) >> 16);
                }
            }
        }
    });
}

}  // namespace

double SlantOf(const QImage& image) {
    if (image.isNull()) return 0;
    return WithPixels(image, [](auto px, const QImage& img) {
        return img.isNull() ? 0.0 : SlantOfPx<decltype(px)>(img);
    });
}

QImage Straightened(const QImage& source, double slant) {
    if (source.isNull() || slant == 0) return source;
    QImage img = source;
    switch (img.format()) {
        case QImage::Format_Grayscale8:
        case QImage::Format_BGR888:
        case QImage::Format_RGB888:
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
            break;
        default:
            img = img.convertToFormat(QImage::Format_RGB32);
    }
    if (img.isNull()) return img;
    const QRgb paper = WithPixels(img, [](auto px, const QImage& i) {
        return i.isNull() ? qRgb(255, 255, 255) : PaperColour<decltype(px)>(i);
    });
    uchar fill[4] = {};
    switch (img.format()) {
        case QImage::Format_Grayscale8:
            fill[0] = uchar(qGray(paper));
            break;
        case QImage::Format_BGR888:
            fill[0] = uchar(qBlue(paper)), fill[1] = uchar(qGreen(paper)),
            fill[2] = uchar(qRed(paper));
            break;
        case QImage::Format_RGB888:
            fill[0] = uchar(qRed(paper)), fill[1] = uchar(qGreen(paper)),
            fill[2] = uchar(qBlue(paper));
            break;
        default: {
            const QRgb opaque = paper | 0xff000000u;
            std::copy_n(reinterpret_cast<const uchar*>(&opaque), 4, fill);
        }
    }
    QImage out(img.size(), img.format());
    if (out.isNull()) return out;
    out.setDotsPerMeterX(img.dotsPerMeterX());
    out.setDotsPerMeterY(img.dotsPerMeterY());
    Rotate(img, out, slant, fill, img.depth() / 8);
    return out;
}

}  // namespace tawqi
