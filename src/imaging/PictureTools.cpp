// SPDX-License-Identifier: Apache-2.0
#include "imaging/PictureTools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QTransform>

namespace tawqi {

namespace {

// Integer luminance, 0..255.
inline int Luma(QRgb c) { return (qRed(c) * 77 + qGreen(c) * 151 + qBlue(c) * 28) >> 8; }

// A stamp's red or violet-red is not the pen's: pens are black, blue or grey.
inline bool StampRed(QRgb c) { return qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 40; }

QImage Rgb32(const QImage& image) {
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        return image;
    return image.convertToFormat(QImage::Format_RGB32);
}

// The paper's luminance: the commonest level on a sample of the rows.
int PaperLevel(const QImage& img) {
    std::array<int, 256> histogram{};
    const int step = std::max(1, img.height() / 256);
    for (int y = step / 2; y < img.height(); y += step) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); x += 2) ++histogram[std::size_t(Luma(row[x]))];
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

QRect InkBox(const QImage& source) {
    if (source.isNull()) return {};
    const QImage img = Rgb32(source);
    const int w = img.width(), h = img.height();
    const int paper = PaperLevel(img);
    // Ink stands well below the paper; shadows and grain do not.
    const int threshold = paper - std::max(50, paper * 3 / 10);
    if (threshold <= 0) return {};

    // Dark pixels counted in cells of about a quarter of a million over the picture: the strokes
    // are found on the cells, the pixels are read once.
    const int cell = std::clamp(int(std::lround(std::sqrt(double(w) * h / 250000.0))), 1, 8);
    const int gw = (w + cell - 1) / cell, gh = (h + cell - 1) / cell;
    std::vector<std::uint8_t> count(std::size_t(gw) * std::size_t(gh), 0);
    // Faint marks too: a card's printed lines are paler than ink and would break into pieces.
    const int faintThreshold = paper - std::max(20, paper / 10);
    std::vector<std::uint8_t> faint(count.size(), 0);
    std::vector<int> cellOf(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) cellOf[std::size_t(x)] = x / cell;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        const std::size_t first = std::size_t(y / cell) * std::size_t(gw);
        std::uint8_t* counts = count.data() + first;
        std::uint8_t* faints = faint.data() + first;
        for (int x = 0; x < w; ++x) {
            const QRgb c = row[x];
            const int l = Luma(c);
            if (l >= faintThreshold || StampRed(c)) continue;
            ++faints[cellOf[std::size_t(x)]];
            if (l < threshold) ++counts[cellOf[std::size_t(x)]];
        }
    }
    // A lone dark pixel in a cell is grain or a speck, not a stroke.
    const int inkCount = cell == 1 ? 1 : 2;
    std::vector<std::uint8_t> ink(count.size());
    for (std::size_t i = 0; i < count.size(); ++i) ink[i] = count[i] >= inkCount ? 1 : 0;

    // Straight runs of marks along a row or a column of cells: how long is the run each cell
    // lies on, across and down.
    std::vector<std::uint8_t> marked(count.size());
    for (std::size_t i = 0; i < count.size(); ++i) marked[i] = faint[i] >= inkCount ? 1 : 0;
    auto at = [gw](int x, int y) { return std::size_t(y) * std::size_t(gw) + std::size_t(x); };
    std::vector<int> across(count.size(), 0), down(count.size(), 0);
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw;) {
            int end = x;
            while (end < gw && marked[at(end, y)]) ++end;
            for (int i = x; i < end; ++i) across[at(i, y)] = end - x;
            x = std::max(end, x + 1);
        }
    for (int x = 0; x < gw; ++x)
        for (int y = 0; y < gh;) {
            int end = y;
            while (end < gh && marked[at(x, end)]) ++end;
            for (int i = y; i < end; ++i) down[at(x, i)] = end - y;
            y = std::max(end, y + 1);
        }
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

    // Not the signature: a solid dark band along an edge (the lid), and parts that lie on
    // straight runs longer than the signature (the card's print, a frame). A straight stroke no
    // longer than the signature may be its underline.
    std::vector<const Component*> candidates;
    for (const Component& p : parts)
        if (!(p.touchesEdge && p.Fill() > 0.5 && p.mass > 4)) candidates.push_back(&p);
    const Component* largest = nullptr;
    for (const Component* p : candidates)
        if (double(p->lineCells) <= 0.7 * p->mass && (!largest || p->mass > largest->mass))
            largest = p;
    if (!largest) return {};
    std::vector<int> printed(parts.size(), 0);
    for (std::size_t i = 0; i < ink.size(); ++i)
        if (label[i] >= 0 && (across[i] > 1.25 * largest->Width() ||
                              down[i] > 1.25 * largest->Height()))
            ++printed[std::size_t(label[i])];
    std::vector<const Component*> strokes;
    for (const Component* p : candidates)
        if (double(printed[std::size_t(p - parts.data())]) <= 0.7 * p->mass) strokes.push_back(p);
    // Its other parts (a dot, an underline, a second word) lie within a fraction of its size.
    // A lone dark pixel never made a cell ink; on the finest cells a speck of two may still.
    const int speck = cell == 1 ? 3 : 1;
    const int reach = std::max(2, int(0.15 * std::max(largest->Width(), largest->Height())));
    Component box = *largest;
    std::vector<bool> taken(strokes.size(), false);
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            const Component& p = *strokes[i];
            if (taken[i] || &p == largest || p.mass < speck || Gap(box, p) > reach) continue;
            taken[i] = true;
            grew = true;
            box.x0 = std::min(box.x0, p.x0);
            box.y0 = std::min(box.y0, p.y0);
            box.x1 = std::max(box.x1, p.x1);
            box.y1 = std::max(box.y1, p.y1);
        }
    }
    QRect found(box.x0 * cell, box.y0 * cell, box.Width() * cell, box.Height() * cell);
    const int margin = std::max(2 * cell, int(0.04 * std::max(found.width(), found.height())));
    return found.adjusted(-margin, -margin, margin, margin).intersected(img.rect());
}

QImage CleanedBackground(const QImage& source, bool grey) {
    if (source.isNull()) return source;
    const QImage img = Rgb32(source);
    const int w = img.width(), h = img.height();

    // The paper's level block by block: a high percentile of each block's luminance, so that
    // ink in a block does not darken it and a shadow or a dark border does.
    const int block = std::max(16, std::max(w, h) / 64);
    const int bw = (w + block - 1) / block, bh = (h + block - 1) / block;
    std::vector<int> level(std::size_t(bw) * std::size_t(bh), 255);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            std::array<int, 256> histogram{};
            int n = 0;
            const int x0 = bx * block, y0 = by * block;
            const int x1 = std::min(w, x0 + block), y1 = std::min(h, y0 + block);
            for (int y = y0; y < y1; y += 2) {
                const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                for (int x = x0; x < x1; x += 2, ++n) ++histogram[std::size_t(Luma(row[x]))];
            }
            int above = 0, v = 255;
            while (v > 0 && (above += histogram[std::size_t(v)]) < n / 10) --v;
            level[std::size_t(by) * std::size_t(bw) + std::size_t(bx)] = std::max(v, 32);
        }

    // Each pixel against the paper under it, interpolated between block centres: at 70 % of the
    // paper's level and darker it is ink and stays; from 85 % it is paper and goes white; in
    // between it fades, so strokes keep their soft edges.
    constexpr int kInk = 179, kPaper = 217;  // of 255
    QImage out(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (out.isNull()) return {};
    out.setDotsPerMeterX(img.dotsPerMeterX());
    out.setDotsPerMeterY(img.dotsPerMeterY());
    auto levelAt = [&](int bx, int by) {
        bx = std::clamp(bx, 0, bw - 1);
        by = std::clamp(by, 0, bh - 1);
        return level[std::size_t(by) * std::size_t(bw) + std::size_t(bx)];
    };
    // Where each column falls between block centres, in 256ths.
    std::vector<int> leftBlock(static_cast<std::size_t>(w)), across(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const int f = ((2 * x + 1) * 128) / block - 128;
        leftBlock[std::size_t(x)] = f >= 0 ? f >> 8 : -1;
        across[std::size_t(x)] = f - leftBlock[std::size_t(x)] * 256;
    }
    std::vector<int> columnLevel(std::size_t(bw) + 2);  // from block -1 to block bw
    std::vector<int> inverse(static_cast<std::size_t>(w));          // 255 / paper, in 65536ths
    for (int y = 0; y < h; ++y) {
        const int f = ((2 * y + 1) * 128) / block - 128;
        const int by = f >= 0 ? f >> 8 : -1;
        const int down = f - by * 256;
        for (int bx = -1; bx <= bw; ++bx)
            columnLevel[std::size_t(bx + 1)] =
                (levelAt(bx, by) * (256 - down) + levelAt(bx, by + 1) * down) >> 8;
        for (int x = 0; x < w; ++x) {
            const std::size_t left = std::size_t(leftBlock[std::size_t(x)] + 1);
            const int t = across[std::size_t(x)];
            const int paper = (columnLevel[left] * (256 - t) + columnLevel[left + 1] * t) >> 8;
            inverse[std::size_t(x)] = (255 << 16) / std::max(1, paper);
        }
        const auto* in = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        uchar* line = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const QRgb c = in[x];
            const int l = Luma(c);
            const int relative = std::min(255, (l * inverse[std::size_t(x)]) >> 16);
            // 0: keep the pixel, 256: white.
            const int fade = relative <= kInk    ? 0
                             : relative >= kPaper ? 256
                                                  : (relative - kInk) * 256 / (kPaper - kInk);
            if (grey) {
                line[x] = uchar(l + ((255 - l) * fade >> 8));
            } else {
                const int r = qRed(c), g = qGreen(c), b = qBlue(c);
                reinterpret_cast<QRgb*>(line)[x] =
                    qRgb(r + ((255 - r) * fade >> 8), g + ((255 - g) * fade >> 8),
                         b + ((255 - b) * fade >> 8));
            }
        }
    }
    return out;
}

}  // namespace tawqi
