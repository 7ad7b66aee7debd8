// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "twain/Scanner.h"

namespace tawqi::twain {

namespace {

// Gathers the raw frames of one scan and turns them into a picture; option text is split into name
// and value pairs here too. BeginFrame checks a frame's layout and opens it, Append adds bytes to
// the frame opened last, and Image reads what has been gathered without changing it. The frames
// share one byte budget, total_ held against kMaxBytes. Image does no layout checks of its own: it
// relies on the row sizes that BeginFrame accepted.
std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A pass of a three-pass scan carries one colour, so it has one sample a pixel, like grey.
int Channels(FrameFormat::Kind kind) {
    return kind == FrameFormat::Kind::Rgb ? 3 : 1;
}

bool SinglePass(FrameFormat::Kind kind) {
    return kind == FrameFormat::Kind::Gray || kind == FrameFormat::Kind::Rgb;
}

// One sample of a line as 8 bits. For 1-bit data the caller decides what a set bit means.
std::uint8_t Sample(const std::uint8_t* line, std::size_t index, int depth) {
    switch (depth) {
        case 1:
            // The leftmost sample is the high bit: index 10 is in byte 1, shifted right by 7 - 2 =
            // 5.
            return (line[index >> 3] >> (7 - (index & 7))) & 1 ? 255 : 0;
        case 8:
            return line[index];
        default: {
            std::uint16_t v;
            // Copied rather than read through a cast pointer, since a row may start at an odd
            // address.
            std::memcpy(&v, line + 2 * index, 2);
            return std::uint8_t(v >> 8);  // exact for both ways of widening 8 bits to 16
        }
    }
}

}  // namespace

// Items without a name are skipped, and an item without "=" gets an empty value. Only the first
// "=" divides, so "a=b=c; ;lamp" gives ("a", "b=c") and ("lamp", ""). Repeated names are all kept,
// in their order.
std::vector<std::pair<std::string, std::string>> ParseOptions(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(';'), text.size());
        const std::string_view item = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t eq = item.find('=');
        const std::string_view name = Trim(item.substr(0, eq));
        if (name.empty()) continue;
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : Trim(item.substr(eq + 1));
        out.emplace_back(std::string(name), std::string(value));
    }
    return out;
}

// A refused frame leaves the assembler as it was. A line count of -1 means the length is not known
// beforehand.
bool FrameAssembler::BeginFrame(const FrameFormat& f) {
    if (f.depth != 1 && f.depth != 8 && f.depth != 16) return false;
    if (f.pixelsPerLine <= 0 || f.bytesPerLine <= 0 || f.lines < -1) return false;
    const std::uint64_t bits =
        std::uint64_t(f.pixelsPerLine) * std::uint64_t(Channels(f.kind)) * std::uint64_t(f.depth);
    // Rows may be padded but never short, or Image would read past them: 10 pixels of 1-bit grey
    // need (10 + 7) / 8 = 2 bytes.
    if (std::uint64_t(f.bytesPerLine) < (bits + 7) / 8) return false;
    if (!frames_.empty()) {
        // Only the frames of a three-pass scan follow one another, alike in all but colour.
        const FrameFormat& first = frames_.front().format;
        if (SinglePass(f.kind) || SinglePass(first.kind)) return false;
        if (f.pixelsPerLine != first.pixelsPerLine || f.depth != first.depth) return false;
        for (const Frame& fr : frames_)
            if (fr.format.kind == f.kind) return false;
    }
    Frame frame{f, {}};
    if (f.lines > 0) {
        const std::uint64_t expected = std::uint64_t(f.lines) * std::uint64_t(f.bytesPerLine);
        // Checked before memory is reserved. Subtracting cannot wrap, because Append keeps total_
        // within kMaxBytes.
        if (expected > kMaxBytes - total_) return false;
        frame.data.reserve(std::size_t(expected));
    }
    frames_.push_back(std::move(frame));
    return true;
}

// False means no frame is open or the byte budget is spent; dropping surplus bytes still counts as
// success.
bool FrameAssembler::Append(const std::uint8_t* data, std::size_t length) {
    if (frames_.empty() || length == 0) return !frames_.empty();
    Frame& f = frames_.back();
    if (f.format.lines >= 0) {
        // A backend that sends more than it announced: the surplus is not part of the picture.
        const std::size_t expected =
            std::size_t(f.format.lines) * std::size_t(f.format.bytesPerLine);
        // With 1000 bytes expected and 950 held, a block of 80 is cut to 50.
        length = std::min(length, expected - std::min(expected, f.data.size()));
        if (length == 0) return true;
    }
    if (length > kMaxBytes - total_) return false;
    f.data.insert(f.data.end(), data, data + length);
    total_ += length;
    return true;
}

QImage FrameAssembler::Image(double dotsPerInch) const {
    if (frames_.empty()) return {};
    const FrameFormat& first = frames_.front().format;
    const int width = first.pixelsPerLine;
    std::size_t lines = std::numeric_limits<std::size_t>::max();
    for (const Frame& f : frames_) {
        // Whole rows only, and as many as the shortest frame has: passes of 100, 100 and 98 rows
        // give a picture of 98, so no pass is read beyond its end.
        std::size_t whole = f.data.size() / std::size_t(f.format.bytesPerLine);
        if (f.format.lines >= 0) whole = std::min(whole, std::size_t(f.format.lines));
        lines = std::min(lines, whole);
    }
    if (lines == 0 || lines > std::size_t(std::numeric_limits<int>::max())) return {};
    const int height = int(lines);

    QImage image;
    if (first.kind == FrameFormat::Kind::Gray && first.depth == 1) {
        // Line art keeps one bit a pixel, the scanner's own order: leftmost pixel in the high bit.
        image = QImage(width, height, QImage::Format_Mono);
        if (image.isNull()) return {};
        // Index 0 is white and 1 black, so a set bit is ink.
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // Copied row by row without the source padding, because QImage aligns its rows to 4 bytes
        // and the scanner's row length may differ.
        const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y),
                        frames_[0].data.data() + std::size_t(y) * first.bytesPerLine, rowBytes);
    } else if (first.kind == FrameFormat::Kind::Gray) {
        image = QImage(width, height, QImage::Format_Grayscale8);
        if (image.isNull()) return {};
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* line = frames_[0].data.data() + std::size_t(y) * first.bytesPerLine;
            std::uint8_t* out = image.scanLine(y);
            for (int x = 0; x < width; ++x) out[x] = Sample(line, std::size_t(x), first.depth);
        }
    } else {
        image = QImage(width, height, QImage::Format_RGB888);
        if (image.isNull()) return {};
        image.fill(Qt::black);  // a colour the scanner never sent stays dark
        for (const Frame& f : frames_) {
            const int channels = Channels(f.format.kind);
            // Place of the pass within the R, G, B bytes of a pixel. For pixel 2 a blue pass reads
            // sample 2 and writes byte 8, while an Rgb frame reads samples 6 to 8 into bytes 6 to
            // 8.
            const int offset = f.format.kind == FrameFormat::Kind::Green  ? 1
                               : f.format.kind == FrameFormat::Kind::Blue ? 2
                                                                          : 0;
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* line = f.data.data() + std::size_t(y) * f.format.bytesPerLine;
                std::uint8_t* out = image.scanLine(y);
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < channels; ++c)
                        out[3 * x + offset + c] =
                            Sample(line, std::size_t(x) * channels + c, f.format.depth);
            }
        }
    }
    if (dotsPerInch > 0) {
        // 300 dots per inch become 300 / 0.0254, rounded to 11811 per metre.
        const int perMetre = int(std::lround(dotsPerInch / 0.0254));
        image.setDotsPerMeterX(perMetre);
        image.setDotsPerMeterY(perMetre);
    }
    return image;
}

}  // namespace tawqi::twain
