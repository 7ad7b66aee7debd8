// SPDX-License-Identifier: Apache-2.0
// Small picture files made in the test, for the kinds no sample file covers; a folder of the
// test's own for the files it writes; how far two pictures are apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/Files.h"

namespace tawqi::testing {

inline void Put16(std::string& s, unsigned v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

struct PcxLayout {
    int width = 13, height = 5;
    int bits = 8, planes = 1, version = 5;
    bool rle = true;
    std::vector<QRgb> headerPalette;  // up to 16
    std::vector<QRgb> tailPalette;    // 256, or none
    int hdpi = 0, vdpi = 0;
    int extraLineBytes = 0;  // padding beyond the even minimum
};

// Plane values of pixel (x, y): what a test expects back.
inline unsigned PcxValue(const PcxLayout& s, int x, int y, int plane) {
    return unsigned(x * 7 + y * 3 + plane * 5) % (1u << s.bits);
}

inline std::string PcxFile(const PcxLayout& s) {
    const int minimum = (s.width * s.bits + 7) / 8;
    const int bytesPerLine = (minimum + 1) / 2 * 2 + s.extraLineBytes;
    std::string h;
    h += char(0x0A);
    h += char(s.version);
    h += char(s.rle ? 1 : 0);
    h += char(s.bits);
    Put16(h, 0);
    Put16(h, 0);
    Put16(h, unsigned(s.width - 1));
    Put16(h, unsigned(s.height - 1));
    Put16(h, unsigned(s.hdpi));
    Put16(h, unsigned(s.vdpi));
    for (int i = 0; i < 16; ++i) {
        const QRgb c = i < int(s.headerPalette.size()) ? s.headerPalette[std::size_t(i)] : 0;
        h += char(qRed(c));
        h += char(qGreen(c));
        h += char(qBlue(c));
    }
    h += char(0);
    h += char(s.planes);
    Put16(h, unsigned(bytesPerLine));
    Put16(h, 1);
    h.resize(128, '\0');

    std::string raw;
    for (int y = 0; y < s.height; ++y) {
        for (int p = 0; p < s.planes; ++p) {
            std::string line(std::size_t(bytesPerLine), '\0');
            for (int x = 0; x < s.width; ++x) {
                const int bit = x * s.bits;
                const unsigned shift = unsigned(8 - s.bits - bit % 8);
                line[std::size_t(bit / 8)] = char(std::uint8_t(line[std::size_t(bit / 8)]) |
                                                  (PcxValue(s, x, y, p) << shift));
            }
            raw += line;
        }
    }
    std::string data;
    if (!s.rle) {
        data = raw;
    } else {
        // Runs go on across line ends, as many writers do.
        for (std::size_t i = 0; i < raw.size();) {
            std::size_t n = 1;
            while (i + n < raw.size() && n < 63 && raw[i + n] == raw[i]) ++n;
            const auto c = std::uint8_t(raw[i]);
            if (n > 1 || (c & 0xC0) == 0xC0) data += char(0xC0 | n);
            data += char(c);
            i += n;
        }
    }
    std::string file = h + data;
    if (!s.tailPalette.empty()) {
        file += char(0x0C);
        for (const QRgb c : s.tailPalette) {
            file += char(qRed(c));
            file += char(qGreen(c));
            file += char(qBlue(c));
        }
    }
    return file;
}

// A Windows bitmap of the given depth with a 40-byte header: 1, 4, 8 bits with the image's
// colour table, 16 bits as 5-5-5, 24 or 32 bits; `compression` 1 or 2 for RLE8 / RLE4 (written
// as plain runs of one pixel each, then the end marker).
inline std::string BmpFile(const QImage& image, int bits, bool topDown = false, int compression = 0,
                           int dotsPerMetre = 3780) {
    const int w = image.width(), h = image.height();
    const QList<QRgb> table = image.colorTable();
    const int colours = bits <= 8 ? (1 << bits) : 0;
    std::string pixels;
    auto pixelIndex = [&](int x, int y) { return image.pixelIndex(x, y); };
    if (compression == 0) {
        const int rowBytes = (w * bits + 31) / 32 * 4;
        for (int r = 0; r < h; ++r) {
            const int y = topDown ? r : h - 1 - r;
            std::string row(std::size_t(rowBytes), '\0');
            for (int x = 0; x < w; ++x) {
                if (bits <= 8) {
                    const int bit = x * bits;
                    const unsigned shift = unsigned(8 - bits - bit % 8);
                    row[std::size_t(bit / 8)] = char(std::uint8_t(row[std::size_t(bit / 8)]) |
                                                     (unsigned(pixelIndex(x, y)) << shift));
                } else {
                    const QRgb c = image.pixel(x, y);
                    std::string px;
                    if (bits == 16) {
                        Put16(px, unsigned((qRed(c) >> 3) << 10 | (qGreen(c) >> 3) << 5 |
                                           (qBlue(c) >> 3)));
                    } else {
                        px += char(qBlue(c));
                        px += char(qGreen(c));
                        px += char(qRed(c));
                        if (bits == 32) px += char(0);
                    }
                    row.replace(std::size_t(x * bits / 8), px.size(), px);
                }
            }
            pixels += row;
        }
    } else {
        for (int r = 0; r < h; ++r) {
            const int y = h - 1 - r;
            for (int x = 0; x < w; ++x) {
                pixels += char(1);
                const unsigned i = unsigned(pixelIndex(x, y));
                pixels += char(compression == 1 ? i : (i << 4 | i));
            }
            pixels += std::string("\0\0", 2);
        }
        pixels += std::string("\0\1", 2);
    }
    std::string f = "BM";
    const std::uint32_t offBits = 14 + 40 + std::uint32_t(colours) * 4;
    Put32(f, offBits + std::uint32_t(pixels.size()));
    Put32(f, 0);
    Put32(f, offBits);
    Put32(f, 40);
    Put32(f, std::uint32_t(w));
    Put32(f, std::uint32_t(topDown ? -h : h));
    Put16(f, 1);
    Put16(f, unsigned(bits));
    Put32(f, std::uint32_t(compression));
    Put32(f, std::uint32_t(pixels.size()));
    Put32(f, std::uint32_t(dotsPerMetre));
    Put32(f, std::uint32_t(dotsPerMetre));
    Put32(f, 0);
    Put32(f, 0);
    for (int i = 0; i < colours; ++i) {
        const QRgb c = i < table.size() ? table[i] : 0;
        f += char(qBlue(c));
        f += char(qGreen(c));
        f += char(qRed(c));
        f += char(0);
    }
    return f + pixels;
}

// A small picture with a palette of `colours` distinct colours, every one of them used.
inline QImage PalettePicture(int colours, int w = 11, int h = 7) {
    QImage image(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < colours; ++i) table << qRgb(i * 37 % 256, 255 - i * 53 % 256, i * 91 % 256);
    image.setColorTable(table);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, uint((x + y * 3) % colours));
    return image;
}

// The largest difference of one colour channel between two pictures of the same size.
inline int MaxDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int most = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

// A test with a folder of its own, removed with it.
class FolderTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    std::string Path(const std::string& name) const {
        return (std::filesystem::path(dir_.path().toStdString()) / name).string();
    }
    std::size_t FilesInDir() const {
        return std::size_t(
            std::distance(std::filesystem::directory_iterator(dir_.path().toStdString()),
                          std::filesystem::directory_iterator{}));
    }
    // The bytes as a file in the folder; its path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        test::WriteFile(Path(name), bytes);
        return Path(name);
    }
};

}  // namespace tawqi::testing
