// SPDX-License-Identifier: Apache-2.0
#include "picture/Pcx.h"

#include <array>
#include <cstring>
#include <vector>

#include "picture/Picture.h"

namespace tawqi::picture::detail {
namespace {

// Turns the bytes of a PCX file into a QImage, or a null image when they can't be read. DecodePcx
// checks the signature, reads the little-endian header and settles the pixel layout, colour table
// and extent of the data before it allocates the picture. An Unpacker then yields one scan line at
// a time, all planes of a row side by side, and each line is turned into indices or colours. Lines
// must be taken in order from a single Unpacker, because its position and unfinished run carry
// over from one to the next.
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kTailPaletteSize = 769;  // 0x0C, then 256 RGB triples
constexpr double kMetresPerInch = 0.0254;

// The colours a file of version 3 means: it carries no palette of its own.
constexpr std::array<QRgb, 16> kDefaultPalette = {
    0xff000000, 0xff0000aa, 0xff00aa00, 0xff00aaaa, 0xffaa0000, 0xffaa00aa, 0xffaa5500, 0xffaaaaaa,
    0xff555555, 0xff5555ff, 0xff55ff55, 0xff55ffff, 0xffff5555, 0xffff55ff, 0xffffff55, 0xffffffff};

// Low byte first. Reads b[at + 1] unchecked, so the caller must have established the size.
unsigned Word(std::span<const std::uint8_t> b, std::size_t at) {
    return unsigned(b[at]) | (unsigned(b[at + 1]) << 8);
}

struct Header {
    unsigned version, encoding, bitsPerPlane, planes, bytesPerLine;
    unsigned hdpi, vdpi;
    std::int64_t width, height;
};

// Expands the run-length coded (or plain) data into whole scan lines, one after another.
// Runs may cross the end of a line; writers do that and readers accept it.
class Unpacker {
public:
    // Keeps a view of the data, not a copy: the file's bytes must outlive the unpacker.
    Unpacker(std::span<const std::uint8_t> data, bool rle) : data_(data), rle_(rle) {}

    // Fills exactly `size` bytes, or returns false when the data ends first, leaving `out` partly
    // written.
    bool Line(std::uint8_t* out, std::size_t size) {
        std::size_t filled = 0;
        while (filled < size) {
            // What is left of a run is spent before another byte is read. A run of 10 with 4 bytes
            // of room writes 4 and leaves 6 for the next call.
            if (run_ > 0) {
                const std::size_t n = std::min<std::size_t>(run_, size - filled);
                std::memset(out + filled, value_, n);
                filled += n;
                run_ -= unsigned(n);
                continue;
            }
            if (pos_ >= data_.size()) return false;
            const std::uint8_t c = data_[pos_++];
            // Two top bits set mean a count in the low six bits, then the value: C5 20 gives five
            // bytes of 20. A count of zero uses up both bytes and writes nothing.
            if (rle_ && (c & 0xC0) == 0xC0) {
                if (pos_ >= data_.size()) return false;
                run_ = c & 0x3Fu;
                value_ = data_[pos_++];
            } else {
                out[filled++] = c;
            }
        }
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
    bool rle_;
    std::size_t pos_ = 0;
    unsigned run_ = 0;
    std::uint8_t value_ = 0;
};

// Sample x of a plane, leftmost in the high bits. For x = 5 at 2 bits, bit is 10, so byte 1 is
// shifted right by 4 and masked with 3. `bits` must divide 8, or a sample would straddle two
// bytes.
unsigned Bits(const std::uint8_t* plane, std::int64_t x, unsigned bits) {
    const std::int64_t bit = x * bits;
    const unsigned shift = 8 - bits - unsigned(bit % 8);
    return (plane[bit / 8] >> shift) & ((1u << bits) - 1);
}

}  // namespace

bool LooksLikePcx(std::span<const std::uint8_t> b) {
    // The size test also covers DecodePcx, which reads header fields up to byte 67 without
    // checking again.
    if (b.size() < kHeaderSize || b[0] != 0x0A) return false;
    const unsigned version = b[1], encoding = b[2], bits = b[3];
    return (version == 0 || (version >= 2 && version <= 5)) && encoding <= 1 &&
           (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

QImage DecodePcx(std::span<const std::uint8_t> b) {
    if (!LooksLikePcx(b)) return {};
    Header h{};
    h.version = b[1];
    h.encoding = b[2];
    h.bitsPerPlane = b[3];
    const unsigned xmin = Word(b, 4), ymin = Word(b, 6), xmax = Word(b, 8), ymax = Word(b, 10);
    h.hdpi = Word(b, 12);
    h.vdpi = Word(b, 14);
    h.planes = b[65];
    h.bytesPerLine = Word(b, 66);
    if (xmax < xmin || ymax < ymin) return {};
    // The corners are inclusive: 0 to 639 is 640 pixels.
    h.width = std::int64_t(xmax) - xmin + 1;
    h.height = std::int64_t(ymax) - ymin + 1;
    if (!WithinPictureLimits(h.width, h.height)) return {};

    const unsigned bits = h.bitsPerPlane, planes = h.planes;
    // One bit in a single plane satisfies both this and `packed`; the two agree on the result.
    const bool indexedPlanes = bits == 1 && planes >= 1 && planes <= 4;  // colour index in planes
    const bool packed = planes == 1;                                     // 1, 2, 4 or 8 bits
    const bool direct = (planes == 3 || planes == 4) && bits >= 2;       // one plane per channel
    if (!indexedPlanes && !packed && !direct) return {};
    // Every line must hold the whole width: a shorter line would make us read past it.
    if (std::int64_t(h.bytesPerLine) * 8 < h.width * bits) return {};

    // Where the pixel data ends: before the 256-colour palette when there is one.
    std::span<const std::uint8_t> data = b.subspan(kHeaderSize);
    const bool wantsTailPalette = packed && bits == 8;
    bool hasTailPalette = false;
    // The size test keeps the subtraction below from wrapping and the marker from being looked for
    // inside the header.
    if (wantsTailPalette && b.size() >= kHeaderSize + kTailPaletteSize &&
        b[b.size() - kTailPaletteSize] == 0x0C) {
        hasTailPalette = true;
        data = data.first(data.size() - kTailPaletteSize);
    }

    const std::size_t lineBytes = std::size_t(h.bytesPerLine) * planes;
    // A run gives at most 63 bytes from 2: a file too small to hold the lines it claims is
    // refused before the picture's memory is taken.
    const std::uint64_t needed = std::uint64_t(lineBytes) * std::uint64_t(h.height);
    // 32 rounds up the true best of 31.5 bytes out per byte in, so no valid file is refused: 100
    // coded bytes may claim at most 3200.
    const std::uint64_t most = h.encoding == 1 ? std::uint64_t(data.size()) * 32 : data.size();
    if (needed > most) return {};

    const bool alpha = direct && planes == 4;
    QImage image(int(h.width), int(h.height),
                 packed || indexedPlanes ? QImage::Format_Indexed8
                 : alpha                 ? QImage::Format_ARGB32
                                         : QImage::Format_RGB32);
    if (image.isNull()) return {};

    if (packed || indexedPlanes) {
        // At most 16 colours unless one plane has 8 bits, so the header's 48 palette bytes from
        // offset 16 suffice for the last branch.
        const unsigned colours = 1u << (bits * planes);
        QList<QRgb> table(qsizetype(colours), qRgb(0, 0, 0));
        if (hasTailPalette) {
            const std::uint8_t* p = b.data() + b.size() - kTailPaletteSize + 1;
            for (unsigned i = 0; i < 256; ++i, p += 3) table[int(i)] = qRgb(p[0], p[1], p[2]);
        } else if (colours == 256) {
            // An 8-bit file without a tail palette is read as grey levels.
            for (unsigned i = 0; i < 256; ++i) table[int(i)] = qRgb(int(i), int(i), int(i));
        } else if (colours == 2 &&
                   (h.version == 3 || (b[16] == b[19] && b[17] == b[20] && b[18] == b[21]))) {
            // Most black-and-white writers leave the palette empty.
            table[0] = qRgb(0, 0, 0);
            table[1] = qRgb(255, 255, 255);
        } else if (h.version == 3) {
            for (unsigned i = 0; i < colours; ++i) table[int(i)] = kDefaultPalette[i];
        } else {
            for (unsigned i = 0; i < colours; ++i)
                table[int(i)] = qRgb(b[16 + 3 * i], b[17 + 3 * i], b[18 + 3 * i]);
        }
        image.setColorTable(table);
    }

    Unpacker unpacker(data, h.encoding == 1);
    std::vector<std::uint8_t> line(lineBytes);
    const unsigned maxLevel = (1u << bits) - 1;
    for (int y = 0; y < int(h.height); ++y) {
        // Data that ends early discards the whole picture, rows already decoded included.
        if (!unpacker.Line(line.data(), line.size())) return {};
        uchar* out = image.scanLine(y);
        if (packed && bits == 8) {
            // Only the width is copied; bytesPerLine may be larger, and the padding is dropped.
            std::memcpy(out, line.data(), std::size_t(h.width));
        } else if (packed || indexedPlanes) {
            for (std::int64_t x = 0; x < h.width; ++x) {
                unsigned index = 0;
                // Plane p supplies bit p of the index: with four planes, a pixel set in planes 0
                // and 2 gets index 5.
                for (unsigned p = 0; p < planes; ++p)
                    index |= Bits(line.data() + p * h.bytesPerLine, x, bits) << (p * bits);
                out[x] = uchar(index);
            }
        } else {
            auto* px = reinterpret_cast<QRgb*>(out);
            const std::uint8_t* r = line.data();
            const std::uint8_t* g = r + h.bytesPerLine;
            const std::uint8_t* bl = g + h.bytesPerLine;
            // With three planes this points just past the line, so it is read only when `alpha` is
            // set.
            const std::uint8_t* a = bl + h.bytesPerLine;
            for (std::int64_t x = 0; x < h.width; ++x) {
                if (bits == 8) {
                    px[x] = qRgba(r[x], g[x], bl[x], alpha ? a[x] : 255);
                } else {
                    auto level = [&](const std::uint8_t* plane) {
                        // Stretches a level to 0..255 so that the highest becomes full intensity:
                        // at 2 bits, 0, 1, 2, 3 become 0, 85, 170, 255.
                        return int(Bits(plane, x, bits) * 255 / maxLevel);
                    };
                    px[x] = qRgba(level(r), level(g), level(bl), alpha ? level(a) : 255);
                }
            }
        }
    }
    // A zero in either density leaves both at QImage's default. Otherwise they are rounded to dots
    // per metre: 300 per inch becomes 11811.
    if (h.hdpi > 0 && h.vdpi > 0) {
        image.setDotsPerMeterX(int(h.hdpi / kMetresPerInch + 0.5));
        image.setDotsPerMeterY(int(h.vdpi / kMetresPerInch + 0.5));
    }
    return image;
}

}  // namespace tawqi::picture::detail
