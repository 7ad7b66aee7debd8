// SPDX-License-Identifier: Apache-2.0
// A card's printed guide lines and boxes taken out from under the signature: the marks that lie
// on long straight runs along the card's slant and are no thicker than the print, so that a
// stroke crossing a line keeps the pixels where it crosses.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "imaging/PictureTools.h"
#include "imaging/Pixels.h"

namespace tawqi {

using namespace pixels;

namespace {

constexpr int kGap = 2;  // a printed line broken by no more than this is one line

// A straight run of marks along one path: the path `r` of its family, from its `first` to its
// `last` pixel.
struct Run {
    int r, first, last;
    int Length() const { return last - first + 1; }
};

// The runs of at least `least` pixels along a path of `length` pixels of which place(i) is the
// i-th (or -1 outside the picture), seen two pixels wide (the pixel and the one `beside` it), so
// that a thin line drifting between two rows stays on one path.
template <class Place>
void FindRuns(const std::vector<std::uint8_t>& dark, int r, int length, int least,
              std::int64_t beside, Place place, std::vector<Run>& runs) {
    const std::int64_t n = std::int64_t(dark.size());
    auto marked = [&](std::int64_t p) { return p >= 0 && p < n && dark[std::size_t(p)]; };
    int first = -1, last = -1;
    for (int i = 0; i <= length; ++i) {
        const std::int64_t p = i < length ? place(i) : -1;
        if (p < 0 || !(marked(p) || marked(p + beside))) {
            if (first >= 0 && (i - last > kGap || i == length)) {
                if (last - first + 1 >= least) runs.push_back({r, first, last});
                first = last = -1;
            }
            continue;
        }
        if (first < 0) first = i;
        last = i;
    }
}

template <class Px>
QImage WithoutLines(const QImage& img, QImage::Format format) {
    const int w = img.width(), h = img.height();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    const int paper = PaperLevel<Px>(img);
    const int threshold = paper - std::max(40, paper / 4);
    QImage out = img.convertToFormat(format);
    if (out.isNull() || threshold <= 0) return out;
    const double slant = SlantOf(img);
    const double t = std::tan(slant * std::numbers::pi / 180);

    std::vector<std::uint8_t> dark(n), faint(n), level(n);
    const int faintThreshold = paper - std::max(15, paper / 12);
    for (int y = 0; y < h; ++y) {
        const uchar* row = img.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const int l = Luma<Px>(row + std::size_t(x) * Px::kBytes);
            dark[std::size_t(y) * std::size_t(w) + std::size_t(x)] = l < threshold;
            level[std::size_t(y) * std::size_t(w) + std::size_t(x)] = uchar(l);
            faint[std::size_t(y) * std::size_t(w) + std::size_t(x)] = l < faintThreshold;
        }
    }
    // Along the slant: the rows of a line drift by shift(i) over its i-th pixel, the columns of
    // an upright line the other way.
    const int reach = int(std::ceil(std::max(w, h) * std::abs(t))) + 1;
    std::vector<int> down(static_cast<std::size_t>(w)), across(static_cast<std::size_t>(h));
    for (int x = 0; x < w; ++x) down[std::size_t(x)] = int(std::lround(x * t));
    for (int y = 0; y < h; ++y) across[std::size_t(y)] = -int(std::lround(y * t));
    auto at = [&](int x, int y) -> std::int64_t {
        if (x < 0 || y < 0 || x >= w || y >= h) return -1;
        return std::int64_t(y) * w + x;
    };
    // The straight runs along the slant (rows) and across it (columns).
    const int shorter = std::min(w, h);
    const int least = std::max(8, shorter / 25);
    std::vector<Run> rows, columns;
    for (int r = -reach; r < h + reach; ++r)
        FindRuns(
            dark, r, w, least, w, [&](int x) { return at(x, r + down[std::size_t(x)]); }, rows);
    for (int r = -reach; r < w + reach; ++r)
        FindRuns(
            dark, r, h, least, 1, [&](int y) { return at(r + across[std::size_t(y)], y); },
            columns);
    auto rowPixel = [&](const Run& run, int i) { return at(i, run.r + down[std::size_t(i)]); };
    auto columnPixel = [&](const Run& run, int i) { return at(run.r + across[std::size_t(i)], i); };
    // Each family's runs of at least `length`, as a mask of the picture.
    auto maskOf = [&](const std::vector<Run>& runs, int length, auto pixel) {
        std::vector<std::uint8_t> mask(n, 0);
        for (const Run& run : runs)
            if (run.Length() >= length)
                for (int i = run.first; i <= run.last; ++i)
                    if (const std::int64_t p = pixel(run, i); p >= 0) mask[std::size_t(p)] = 1;
        return mask;
    };
    // Print: a run across half the card (a guide line, the frame); one across a fifth of its
    // shorter side that meets a run the other way at an end (a box's edge); a short one between
    // two such (a narrow box's side). A hand's underline meets nothing at its ends.
    const int medium = std::max(least, shorter / 5);
    const std::vector<std::uint8_t> rowsShort = maskOf(rows, least, rowPixel);
    const std::vector<std::uint8_t> columnsShort = maskOf(columns, least, columnPixel);
    const std::vector<std::uint8_t> rowsMedium = maskOf(rows, medium, rowPixel);
    const std::vector<std::uint8_t> columnsMedium = maskOf(columns, medium, columnPixel);
    auto meets = [&](std::int64_t p, const std::vector<std::uint8_t>& other) {
        if (p < 0) return false;
        const int x = int(p % w), y = int(p / w);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (const std::int64_t q = at(x + dx, y + dy); q >= 0 && other[std::size_t(q)])
                    return true;
        return false;
    };
    // The ink's tone: that of the marks on no straight run at all (the hand's curves). Print is
    // lighter than the ink it is to be told from; a straight stroke of the ink's own tone (a
    // signature's bar) stays, and where print is as dark as the ink nothing straight is taken.
    int inkTone = 0;
    {
        std::vector<std::int64_t> histogram(256, 0);
        std::int64_t marks = 0;
        for (std::size_t p = 0; p < n; ++p)
            if (dark[p] && !rowsShort[p] && !columnsShort[p]) ++histogram[level[p]], ++marks;
        for (std::int64_t seen = 0;
             inkTone < 255 && (seen += histogram[std::size_t(inkTone)]) < marks / 10;)
            ++inkTone;
    }
    const int inkLimit = inkTone + std::max(12, (paper - inkTone) / 8);
    auto tone = [&](const Run& run, auto pixel) {
        std::vector<int> levels;
        for (int i = run.first; i <= run.last; ++i)
            if (const std::int64_t p = pixel(run, i); p >= 0 && dark[std::size_t(p)])
                levels.push_back(level[std::size_t(p)]);
        if (levels.empty()) return 255;
        std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2),
                         levels.end());
        return levels[levels.size() / 2];
    };
    std::vector<std::uint8_t> along(n, 0), upright(n, 0);
    // The ink's own straight strokes, with the pixels either side of them: never print.
    std::vector<std::uint8_t> inkBar(n, 0);
    auto accept = [&](const std::vector<Run>& runs, int dimension, auto pixel,
                      const std::vector<std::uint8_t>& otherShort,
                      const std::vector<std::uint8_t>& otherMedium, std::int64_t step,
                      std::vector<std::uint8_t>& mask) {
        std::vector<const Run*> print;
        for (const Run& run : runs) {
            const std::int64_t a = pixel(run, run.first), b = pixel(run, run.last);
            const bool straight =
                run.Length() >= dimension / 2 ||
                (run.Length() >= medium && (meets(a, otherShort) || meets(b, otherShort))) ||
                (meets(a, otherMedium) && meets(b, otherMedium));
            if (!straight) continue;
            if (tone(run, pixel) > inkLimit) {
                print.push_back(&run);
                continue;
            }
            for (int i = run.first; i <= run.last; ++i)
                if (const std::int64_t p = pixel(run, i); p >= 0)
                    for (int k = 0; k <= 1; ++k)
                        if (const std::int64_t q = p + k * step; q >= 0 && q < std::int64_t(n))
                            inkBar[std::size_t(q)] = 1;
        }
        for (const Run* run : print)
            for (int i = run->first; i <= run->last; ++i) {
                const std::int64_t p = pixel(*run, i);
                if (p < 0) continue;
                for (const std::int64_t q : {p, p + step})
                    if (q < std::int64_t(n) && dark[std::size_t(q)] && !inkBar[std::size_t(q)])
                        mask[std::size_t(q)] = 1;
            }
    };
    accept(rows, w, rowPixel, columnsShort, columnsMedium, w, along);
    accept(columns, h, columnPixel, rowsShort, rowsMedium, 1, upright);

    // How thick the marks are across a run through (x, y): the dark pixels touching it across.
    auto thickness = [&](int x, int y, bool horizontal) {
        int count = 1;
        for (int dir : {-1, 1})
            for (int k = 1; k < 32; ++k) {
                const int xi = horizontal
                                   ? x + across[std::size_t(std::clamp(y + dir * k, 0, h - 1))] -
                                         across[std::size_t(y)]
                                   : x + dir * k;
                const int yi = horizontal
                                   ? y + dir * k
                                   : y + down[std::size_t(std::clamp(x + dir * k, 0, w - 1))] -
                                         down[std::size_t(x)];
                const std::int64_t p = at(xi, yi);
                if (p < 0 || !dark[std::size_t(p)]) break;
                ++count;
            }
        return count;
    };
    // The print's own thickness: the commonest across its runs.
    std::vector<int> histogram(65, 0);
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            const std::size_t p = std::size_t(y) * std::size_t(w) + std::size_t(x);
            if (along[p]) ++histogram[std::size_t(std::min(64, thickness(x, y, true)))];
            if (upright[p]) ++histogram[std::size_t(std::min(64, thickness(x, y, false)))];
        }
    const int print =
        int(std::max_element(histogram.begin() + 1, histogram.end()) - histogram.begin());
    const int thick = print + 1;

    // Marks on a run and no thicker than the print go, with the faint edge either side of them;
    // where a stroke crosses, the marks are thicker, and they stay with those beside them along
    // the line (the stroke's own pixels within the line's thickness).
    std::vector<std::uint8_t> across1(n, 0), upright1(n, 0);  // 1: on a run, thicker than print
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t p = std::size_t(y) * std::size_t(w) + std::size_t(x);
            // Thick where a line the other way crosses it is still print.
            if (along[p]) across1[p] = thickness(x, y, true) > thick && !upright[p] ? 2 : 1;
            if (upright[p]) upright1[p] = thickness(x, y, false) > thick && !along[p] ? 2 : 1;
        }
    auto crossed = [&](int x, int y, bool horizontal) {
        for (int k = -3; k <= 3; ++k) {
            const int xi = horizontal ? x + k
                                      : x + across[std::size_t(std::clamp(y + k, 0, h - 1))] -
                                            across[std::size_t(y)];
            const int yi = horizontal ? y + down[std::size_t(std::clamp(x + k, 0, w - 1))] -
                                            down[std::size_t(x)]
                                      : y + k;
            for (int side = -1; side <= 1; ++side) {
                const std::int64_t q = horizontal ? at(xi, yi + side) : at(xi + side, yi);
                if (q >= 0 && (horizontal ? across1 : upright1)[std::size_t(q)] == 2) return true;
            }
        }
        return false;
    };
    std::vector<std::uint8_t> gone(n, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t p = std::size_t(y) * std::size_t(w) + std::size_t(x);
            if ((across1[p] && !crossed(x, y, true)) || (upright1[p] && !crossed(x, y, false)))
                gone[p] = 1;
        }
    std::vector<std::uint8_t> edge(n, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t p = std::size_t(y) * std::size_t(w) + std::size_t(x);
            if (!gone[p]) continue;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const std::int64_t q = at(x + dx, y + dy);
                    if (q >= 0 && faint[std::size_t(q)] && !dark[std::size_t(q)])
                        edge[std::size_t(q)] = 1;
                }
        }
    // Gone to the paper's colour.
    QRgb colour = qRgb(paper, paper, paper);
    {
        std::int64_t r = 0, g = 0, b = 0, k = 0;
        for (int y = 0; y < h; y += 7) {
            const uchar* row = img.constScanLine(y);
            for (int x = 0; x < w; x += 3) {
                const uchar* c = row + std::size_t(x) * Px::kBytes;
                if (std::abs(Luma<Px>(c) - paper) > 3) continue;
                r += Px::R(c), g += Px::G(c), b += Px::B(c), ++k;
            }
        }
        if (k) colour = qRgb(int(r / k), int(g / k), int(b / k));
    }
    const bool grey = format == QImage::Format_Grayscale8;
    for (int y = 0; y < h; ++y) {
        uchar* o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const std::size_t p = std::size_t(y) * std::size_t(w) + std::size_t(x);
            if (!gone[p] && !edge[p]) continue;
            if (grey) {
                o[x] = uchar(qGray(colour));
            } else {
                uchar* c = o + std::size_t(x) * 3;
                c[0] = uchar(qBlue(colour)), c[1] = uchar(qGreen(colour)),
                c[2] = uchar(qRed(colour));
            }
        }
    }
    return out;
}

}  // namespace

QImage RemovedLines(const QImage& image) {
    if (image.isNull()) return image;
    return WithPixels(image, [](auto px, const QImage& img) {
        using Px = decltype(px);
        if (img.isNull()) return QImage();
        return WithoutLines<Px>(
            img, std::is_same_v<Px, Grey8> ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
    });
}

}  // namespace tawqi
