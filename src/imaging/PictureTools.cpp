// SPDX-License-Identifier: Apache-2.0
#include "imaging/PictureTools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <QTransform>

#include "imaging/Pixels.h"
#include "picture/Bands.h"

namespace tawqi {

using namespace pixels;

namespace {

// Dark and faint pixels counted in cells of about a quarter of a million over the picture: the
// strokes are found on the cells, the pixels are read once (in bands of cell rows at once).
struct Marks {
    int cell = 1, gw = 0, gh = 0;
    int threshold = 0, faintThreshold = 0;  // luminance below which a pixel is ink, a mark
    std::vector<std::uint8_t> count, faint;
};

template <class Px>
bool CountMarks(const QImage& img, Marks& m) {
    const int w = img.width(), h = img.height();
    const int paper = PaperLevel<Px>(img);
    // Ink stands well below the paper; shadows and grain do not.
    const int threshold = paper - std::max(50, paper * 3 / 10);
    if (threshold <= 0) return false;
    // Faint marks too: a card's printed lines are paler than ink and would break into pieces.
    const int faintThreshold = paper - std::max(20, paper / 10);
    m.threshold = threshold;
    m.faintThreshold = faintThreshold;
    const int cell = std::clamp(int(std::lround(std::sqrt(double(w) * h / 250000.0))), 1, 8);
    m.cell = cell;
    m.gw = (w + cell - 1) / cell;
    m.gh = (h + cell - 1) / cell;
    m.count.assign(std::size_t(m.gw) * std::size_t(m.gh), 0);
    m.faint.assign(m.count.size(), 0);
    std::vector<int> cellOf(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) cellOf[std::size_t(x)] = x / cell;
    picture::InBands(m.gh, picture::BandThreads(std::int64_t(w) * h), [&](int from, int to) {
        for (int y = from * cell; y < std::min(h, to * cell); ++y) {
            const uchar* row = img.constScanLine(y);
            const std::size_t first = std::size_t(y / cell) * std::size_t(m.gw);
            std::uint8_t* counts = m.count.data() + first;
            std::uint8_t* faints = m.faint.data() + first;
            for (int x = 0; x < w; ++x) {
                const uchar* c = row + std::size_t(x) * Px::kBytes;
                const int l = Luma<Px>(c);
                if (l >= faintThreshold || StampRed<Px>(c)) continue;
                ++faints[cellOf[std::size_t(x)]];
                if (l < threshold) ++counts[cellOf[std::size_t(x)]];
            }
        }
    });
    return true;
}

struct Component {
    int mass = 0, lineCells = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool touchesEdge = false;
    int Width() const { return x1 - x0 + 1; }
    int Height() const { return y1 - y0 + 1; }
    double Fill() const { return double(mass) / (double(Width()) * Height()); }
};

// Gap between two boxes of cells, 0 when they touch or overlap.
int Gap(const Component& a, const Component& b) {
    const int dx = std::max({0, b.x0 - a.x1, a.x0 - b.x1});
    const int dy = std::max({0, b.y0 - a.y1, a.y0 - b.y1});
    return std::max(dx, dy);
}

}  // namespace

QImage Turned(const QImage& image, int quarterTurns) {
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0 || image.isNull()) return image;
    QImage out = image.transformed(QTransform().rotate(90.0 * turns));
    out.setDotsPerMeterX(turns == 2 ? image.dotsPerMeterX() : image.dotsPerMeterY());
    out.setDotsPerMeterY(turns == 2 ? image.dotsPerMeterY() : image.dotsPerMeterX());
    return out;
}

namespace {

// A speck of dust is at most this many pixels across: about 0.4 mm, and 3 pixels where the
// resolution is not known. Two may touch; a pen's dot is larger still.
int SpeckSize(const QImage& img) {
    const double dpi = img.dotsPerMeterX() * 0.0254;
    if (dpi < 100 || dpi > 1200) return 3;
    return std::max(3, int(std::lround(dpi * 0.4 / 25.4)));
}

// The widest piece of touching dark pixels in the cells labelled `id` within `cells` (a small
// box of cells), in pixels across or down.
template <class Px>
int WidestPiece(const QImage& img, const Marks& m, const std::vector<int>& label, int id,
                const QRect& cells) {
    const QRect area = QRect(cells.x() * m.cell, cells.y() * m.cell, cells.width() * m.cell,
                             cells.height() * m.cell)
                           .intersected(img.rect());
    const int w = area.width(), h = area.height();
    std::vector<std::uint8_t> dark(std::size_t(w) * std::size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const uchar* row = img.constScanLine(area.y() + y);
        const std::size_t cellRow = std::size_t((area.y() + y) / m.cell) * std::size_t(m.gw);
        for (int x = 0; x < w; ++x) {
            if (label[cellRow + std::size_t((area.x() + x) / m.cell)] != id) continue;
            const uchar* c = row + std::size_t(area.x() + x) * Px::kBytes;
            dark[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                Luma<Px>(c) < m.threshold && !StampRed<Px>(c);
        }
    }
    int widest = 0;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!dark[std::size_t(y) * std::size_t(w) + std::size_t(x)]) continue;
            int x0 = x, x1 = x, y0 = y, y1 = y;
            dark[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 0;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy),
                y1 = std::max(y1, cy);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        std::uint8_t& d = dark[std::size_t(ny) * std::size_t(w) + std::size_t(nx)];
                        if (!d) continue;
                        d = 0;
                        stack.push_back({nx, ny});
                    }
            }
            widest = std::max({widest, x1 - x0 + 1, y1 - y0 + 1});
        }
    return widest;
}

template <class Px>
QRect InkBoxOf(const QImage& source) {
    Marks marks;
    if (!CountMarks<Px>(source, marks)) return {};
    const int cell = marks.cell, gw = marks.gw, gh = marks.gh;
    const std::vector<std::uint8_t>& count = marks.count;
    const std::vector<std::uint8_t>& faint = marks.faint;
    // A lone dark pixel in a cell is grain or a speck, not a stroke.
    const int inkCount = cell == 1 ? 1 : 2;
    std::vector<std::uint8_t> ink(count.size());
    for (std::size_t i = 0; i < count.size(); ++i) ink[i] = count[i] >= inkCount ? 1 : 0;

    // Straight runs of marks along a row or a column of cells: how long is the run each cell
    // lies on, across and down, along `lines` lines of `length` cells, cell `i` of line `l`
    // being place(l, i).
    std::vector<std::uint8_t> marked(count.size());
    for (std::size_t i = 0; i < count.size(); ++i) marked[i] = faint[i] >= inkCount ? 1 : 0;
    auto at = [gw](int x, int y) { return std::size_t(y) * std::size_t(gw) + std::size_t(x); };
    const auto runs = [&](int lines, int length, auto place) {
        std::vector<int> out(count.size(), 0);
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < length;) {
                int end = i;
                while (end < length && marked[place(l, end)]) ++end;
                for (int k = i; k < end; ++k) out[place(l, k)] = end - i;
                i = std::max(end, i + 1);
            }
        return out;
    };
    const std::vector<int> across = runs(gh, gw, [&](int y, int x) { return at(x, y); });
    const std::vector<int> down = runs(gw, gh, at);
    const int longRun = std::max(6, std::min(gw, gh) / 10);
    std::vector<std::uint8_t> line(ink.size(), 0);
    for (std::size_t i = 0; i < ink.size(); ++i)
        line[i] = ink[i] && (across[i] >= longRun || down[i] >= longRun) ? 1 : 0;

    // The strokes, eight-connected.
    std::vector<Component> parts;
    std::vector<int> label(ink.size(), -1);
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            if (!ink[at(x, y)] || label[at(x, y)] >= 0) continue;
            const int id = int(parts.size());
            Component part;
            label[at(x, y)] = id;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                ++part.mass;
                part.lineCells += line[at(cx, cy)];
                part.x0 = std::min(part.x0, cx);
                part.x1 = std::max(part.x1, cx);
                part.y0 = std::min(part.y0, cy);
                part.y1 = std::max(part.y1, cy);
                if (cx == 0 || cy == 0 || cx == gw - 1 || cy == gh - 1) part.touchesEdge = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= gw || ny >= gh) continue;
                        if (!ink[at(nx, ny)] || label[at(nx, ny)] >= 0) continue;
                        label[at(nx, ny)] = id;
                        stack.push_back({nx, ny});
                    }
            }
            parts.push_back(part);
        }

    // Dust: parts of a few cells made of specks, each piece of touching dark pixels no wider
    // than a speck. However many there are, they neither make nor widen the signature.
    const int speckSize = SpeckSize(source);
    const int smallCells = (2 * speckSize + cell - 1) / cell + 1;
    std::vector<bool> dust(parts.size(), false);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Component& p = parts[i];
        if (p.Width() > smallCells || p.Height() > smallCells) continue;
        dust[i] = WidestPiece<Px>(source, marks, label, int(i),
                                  QRect(p.x0, p.y0, p.Width(), p.Height())) <= speckSize;
    }

    // Not the signature: a solid dark band along an edge (the lid), and parts that lie on
    // straight runs longer than the signature (the card's print, a frame). A straight stroke no
    // longer than the signature may be its underline.
    std::vector<const Component*> candidates;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Component& p = parts[i];
        if (!dust[i] && !(p.touchesEdge && p.Fill() > 0.5 && p.mass > 4)) candidates.push_back(&p);
    }
    const Component* largest = nullptr;
    for (const Component* p : candidates)
        if (double(p->lineCells) <= 0.7 * p->mass && (!largest || p->mass > largest->mass))
            largest = p;
    // A signature is more than a scratch: a part of it spans a sixtieth of the page at least.
    const int least = std::max(16, std::max(source.width(), source.height()) / 60);
    if (!largest || std::max(largest->Width(), largest->Height()) * cell < least) return {};
    std::vector<int> printed(parts.size(), 0);
    for (std::size_t i = 0; i < ink.size(); ++i)
        if (label[i] >= 0 && (across[i] > 1.25 * largest->Width() ||
                              down[i] > 1.25 * largest->Height()))
            ++printed[std::size_t(label[i])];
    std::vector<const Component*> strokes;
    for (const Component* p : candidates)
        if (double(printed[std::size_t(p - parts.data())]) <= 0.7 * p->mass) strokes.push_back(p);
    // Its other parts (a dot, an underline, a second word) lie within a fraction of its size.
    const int reach = std::max(2, int(0.15 * std::max(largest->Width(), largest->Height())));
    Component box = *largest;
    std::vector<bool> taken(strokes.size(), false);
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            const Component& p = *strokes[i];
            if (taken[i] || &p == largest || Gap(box, p) > reach) continue;
            taken[i] = true;
            grew = true;
            box.x0 = std::min(box.x0, p.x0);
            box.y0 = std::min(box.y0, p.y0);
            box.x1 = std::max(box.x1, p.x1);
            box.y1 = std::max(box.y1, p.y1);
        }
    }
    // The ink itself, to the pixel: the marks in the signature's cells and the cells beside
    // them (a stroke's faint edge may fall in a cell of its own).
    std::vector<bool> chosen(parts.size(), false);
    chosen[std::size_t(largest - parts.data())] = true;
    for (std::size_t i = 0; i < strokes.size(); ++i)
        if (taken[i]) chosen[std::size_t(strokes[i] - parts.data())] = true;
    auto near = [&](int cx, int cy) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = cx + dx, ny = cy + dy;
                if (nx < 0 || ny < 0 || nx >= gw || ny >= gh) continue;
                const int id = label[at(nx, ny)];
                if (id >= 0 && chosen[std::size_t(id)]) return true;
            }
        return false;
    };
    QRect found;
    for (int cy = std::max(0, box.y0 - 1); cy <= std::min(gh - 1, box.y1 + 1); ++cy)
        for (int cx = std::max(0, box.x0 - 1); cx <= std::min(gw - 1, box.x1 + 1); ++cx) {
            if (!faint[at(cx, cy)] || !near(cx, cy)) continue;
            const int y1 = std::min(source.height(), (cy + 1) * cell);
            const int x1 = std::min(source.width(), (cx + 1) * cell);
            for (int y = cy * cell; y < y1; ++y) {
                const uchar* row = source.constScanLine(y);
                for (int x = cx * cell; x < x1; ++x) {
                    const uchar* c = row + std::size_t(x) * Px::kBytes;
                    if (Luma<Px>(c) < marks.faintThreshold && !StampRed<Px>(c))
                        found |= QRect(x, y, 1, 1);
                }
            }
        }
    // The stated margin: a share of the ink's width at either side, of its height above and below.
    const int mx = std::max(2, int(std::lround(kInkMarginShare * found.width())));
    const int my = std::max(2, int(std::lround(kInkMarginShare * found.height())));
    return found.adjusted(-mx, -my, mx, my).intersected(source.rect());
}

}  // namespace

QRect InkBox(const QImage& source) {
    if (source.isNull()) return {};
    return WithPixels(source, [&](auto px, const QImage& img) {
        return img.isNull() ? QRect() : InkBoxOf<decltype(px)>(img);
    });
}

namespace {

// `out` is a picture of the result's size and layout; it may be `img` itself, whose pixels are
// then replaced in place (each depends on its own and the levels read before).
template <class Px>
void CleanOf(const QImage& img, QImage& out) {
    const int w = img.width(), h = img.height();
    const int threads = picture::BandThreads(std::int64_t(w) * h);

    // The paper's level block by block: a high percentile of each block's luminance, so that
    // ink in a block does not darken it and a shadow or a dark border does.
    const int block = std::max(16, std::max(w, h) / 64);
    const int bw = (w + block - 1) / block, bh = (h + block - 1) / block;
    std::vector<int> level(std::size_t(bw) * std::size_t(bh), 255);
    picture::InBands(bh, threads, [&](int from, int to) {
        for (int by = from; by < to; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                std::array<int, 256> histogram{};
                int n = 0;
                const int x0 = bx * block, y0 = by * block;
                const int x1 = std::min(w, x0 + block), y1 = std::min(h, y0 + block);
                for (int y = y0; y < y1; y += 2) {
                    const uchar* row = img.constScanLine(y);
                    for (int x = x0; x < x1; x += 2, ++n)
                        ++histogram[std::size_t(Luma<Px>(row + std::size_t(x) * Px::kBytes))];
                }
                int above = 0, v = 255;
                while (v > 0 && (above += histogram[std::size_t(v)]) < n / 10) --v;
                level[std::size_t(by) * std::size_t(bw) + std::size_t(bx)] = std::max(v, 32);
            }
    });

    // Each pixel against the paper under it, interpolated between block centres: at 70 % of the
    // paper's level and darker it is ink and stays; from 85 % it is paper and goes white; in
    // between it fades, so strokes keep their soft edges.
    constexpr int kInk = 179, kPaper = 217;  // of 255
    const bool toGrey = out.format() == QImage::Format_Grayscale8;
    auto levelAt = [&](int bx, int by) {
        bx = std::clamp(bx, 0, bw - 1);
        by = std::clamp(by, 0, bh - 1);
        return level[std::size_t(bx) + std::size_t(by) * std::size_t(bw)];
    };
    // Where each column falls between block centres, in 256ths.
    std::vector<int> leftBlock(static_cast<std::size_t>(w)), across(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const int f = ((2 * x + 1) * 128) / block - 128;
        leftBlock[std::size_t(x)] = f >= 0 ? f >> 8 : -1;
        across[std::size_t(x)] = f - leftBlock[std::size_t(x)] * 256;
    }
    // Each row's paper at the block columns (from block -1 to block bw), interpolated down.
    const std::size_t stride = std::size_t(bw) + 2;
    std::vector<int> columnLevel(stride * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const int f = ((2 * y + 1) * 128) / block - 128;
        const int by = f >= 0 ? f >> 8 : -1;
        const int down = f - by * 256;
        for (int bx = -1; bx <= bw; ++bx)
            columnLevel[std::size_t(y) * stride + std::size_t(bx + 1)] =
                (levelAt(bx, by) * (256 - down) + levelAt(bx, by + 1) * down) >> 8;
    }
    // 255 / paper in 65536ths, and how far each level relative to the paper fades to white
    // (0 keeps the pixel, 256 is white).
    std::array<int, 256> inverse{}, fadeOf{};
    for (int v = 0; v < 256; ++v) {
        inverse[std::size_t(v)] = (255 << 16) / std::max(1, v);
        fadeOf[std::size_t(v)] = v <= kInk    ? 0
                                 : v >= kPaper ? 256
                                               : (v - kInk) * 256 / (kPaper - kInk);
    }
    picture::InBands(h, threads, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const int* paperRow = columnLevel.data() + std::size_t(y) * stride;
            const uchar* in = img.constScanLine(y);
            uchar* o = out.scanLine(y);
            for (int x = 0; x < w; ++x, in += Px::kBytes) {
                const std::size_t left = std::size_t(leftBlock[std::size_t(x)] + 1);
                const int t = across[std::size_t(x)];
                const int paper = (paperRow[left] * (256 - t) + paperRow[left + 1] * t) >> 8;
                const int l = Luma<Px>(in);
                const int relative = std::min(255, (l * inverse[std::size_t(paper)]) >> 16);
                const int fade = fadeOf[std::size_t(relative)];
                if (toGrey) {
                    *o++ = uchar(l + ((255 - l) * fade >> 8));
                } else {
                    const int r = Px::R(in), g = Px::G(in), b = Px::B(in);
                    *o++ = uchar(b + ((255 - b) * fade >> 8));
                    *o++ = uchar(g + ((255 - g) * fade >> 8));
                    *o++ = uchar(r + ((255 - r) * fade >> 8));
                }
            }
        }
    });
}

}  // namespace

QImage CleanedBackground(QImage source, bool grey) {
    if (source.isNull()) return source;
    return WithPixels(source, [&](auto px, const QImage& img) {
        using Px = decltype(px);
        if (img.isNull()) return QImage();
        // A grey picture stays grey; a colour one comes out in 24 bits, as compact as it came.
        const QImage::Format format = grey || std::is_same_v<Px, Grey8>
                                          ? QImage::Format_Grayscale8
                                          : QImage::Format_BGR888;
        // A picture nobody else holds is cleaned where it lies: no second scan in memory.
        if (&img == &source && source.format() == format && source.isDetached()) {
            QImage out = std::move(source);
            CleanOf<Px>(out, out);
            return out;
        }
        QImage out(img.size(), format);
        if (out.isNull()) return out;
        out.setDotsPerMeterX(img.dotsPerMeterX());
        out.setDotsPerMeterY(img.dotsPerMeterY());
        CleanOf<Px>(img, out);
        return out;
    });
}

}  // namespace tawqi
