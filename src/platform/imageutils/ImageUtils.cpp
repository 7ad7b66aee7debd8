// SPDX-License-Identifier: Apache-2.0
#include "imageutils/ImageUtils.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "picture/Bands.h"
#include "picture/Libjpeg.h"
#include "picture/Picture.h"
#include "win32/AtomicFile.h"
#include "win32/Win32.h"

namespace tawqi::imageutils {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr off_t kMaxFileBytes = 512LL * 1024 * 1024;

// Chroma kept at full resolution (4:4:4). Signature strokes are one to three pixels wide and
// their colour is the ink's: halving the chroma (4:2:0) smears a thin blue stroke into a pale
// one with a coloured fringe. The file grows a little; the operator's quality bar makes up.
constexpr int kSubsampling = TJSAMP_444;
// From this size on the encoding is shared out among threads (a 660-pixel-wide working picture
// is under a megapixel; an A4 page at 300 dpi is 8.7).
constexpr std::int64_t kBandedPixels = 2'000'000;

std::uint32_t Le32(Bytes b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
unsigned Le16(Bytes b, std::size_t at) {
    return unsigned(b[at]) | unsigned(b[at + 1]) << 8;
}

// The input file mapped rather than read: a full scan's bitmap is in the page cache already,
// just written, and its rows go to the encoder from there without a copy beside them.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path) {
        const int fd = win32::OpenRegularFile(path);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= kMaxFileBytes) {
            void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ,
                             MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const std::uint8_t*>(p);
                size_ = std::size_t(st.st_size);
            }
        }
        ::close(fd);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    bool ok() const { return data_ != nullptr; }
    Bytes bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Pixels ready for the encoder: either the bitmap's own rows or rows converted to BGR.
struct Pixels {
    const std::uint8_t* data = nullptr;
    int width = 0, height = 0, pitch = 0, format = TJPF_BGR;
    bool bottomUp = true;
    std::uint32_t ppmX = 0, ppmY = 0;
    std::vector<std::uint8_t> converted;
};

// A colour channel given by a bit mask, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        max = mask >> shift;
    }
    std::uint8_t operator()(std::uint32_t px) const {
        if (max == 0) return 0;
        return std::uint8_t(std::uint64_t((px & mask) >> shift) * 255 / max);
    }
};

// Run-length coded rows (8 or 4 bits a pixel) into palette indexes, in the file's row order.
bool DecodeRle(Bytes data, int bits, int width, int height, std::vector<std::uint8_t>& index) {
    index.assign(std::size_t(width) * std::size_t(height), 0);
    std::size_t pos = 0;
    int x = 0, y = 0;
    auto put = [&](unsigned v) {
        if (x < width && y < height)
            index[std::size_t(y) * std::size_t(width) + std::size_t(x)] = std::uint8_t(v);
        ++x;
    };
    while (y < height) {
        if (pos + 2 > data.size()) return false;
        const unsigned count = data[pos], value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                put(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (pos + 2 > data.size()) return false;
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
        } else {
            const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
            if (pos + bytes > data.size()) return false;
            for (unsigned i = 0; i < value; ++i) {
                const unsigned b = data[pos + (bits == 8 ? i : i / 2)];
                put(bits == 8 ? b : (i % 2 == 0 ? b >> 4 : b & 0x0F));
            }
            pos += (bytes + 1) & ~std::size_t(1);  // runs are padded to whole words
        }
    }
    return true;
}

// Reads a Windows bitmap: the 24-bit files SavePicture writes without copying, and the other
// usual kinds (1, 4, 8 bits with a palette, RLE, 16 and 32 bits with or without masks, rows
// top-down or bottom-up) by converting them. False for anything that is no readable bitmap.
bool ParseBitmap(Bytes b, Pixels& px) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return false;
    const std::uint32_t offBits = Le32(b, 10), headerSize = Le32(b, 14);
    std::int64_t width = 0, height = 0;
    unsigned bits = 0, compression = 0, coloursUsed = 0, paletteEntry = 4;
    std::uint32_t masks[3] = {0, 0, 0};
    std::size_t paletteAt = 14 + std::size_t(headerSize);
    if (headerSize == 12) {
        width = Le16(b, 18);
        height = Le16(b, 20);
        bits = Le16(b, 24);
        paletteEntry = 3;
    } else if (headerSize >= 40 && headerSize <= 256 && b.size() >= 14 + std::size_t(headerSize)) {
        width = std::int32_t(Le32(b, 18));
        height = std::int32_t(Le32(b, 22));
        bits = Le16(b, 28);
        compression = Le32(b, 30);
        px.ppmX = Le32(b, 38);
        px.ppmY = Le32(b, 42);
        coloursUsed = Le32(b, 46);
        if (compression == 3 || compression == 6) {
            // Masks follow a plain 40-byte header, or are part of the larger ones.
            if (headerSize == 40) paletteAt += compression == 3 ? 12 : 16;
            if (b.size() < 66) return false;
            for (int i = 0; i < 3; ++i) masks[i] = Le32(b, 54 + 4 * std::size_t(i));
        }
    } else {
        return false;
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    // The picture layer's limits: no bitmap the program writes is larger, and a header claiming
    // more is refused before its pixels are looked at.
    if (!picture::WithinPictureLimits(width, height)) return false;
    const bool rle = compression == 1 || compression == 2;
    const bool valid = (compression == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 ||
                                             bits == 24 || bits == 32)) ||
                       (compression == 1 && bits == 8) || (compression == 2 && bits == 4) ||
                       ((compression == 3 || compression == 6) && (bits == 16 || bits == 32));
    if (!valid || (rle && topDown) || offBits > b.size()) return false;

    px.width = int(width);
    px.height = int(height);
    px.bottomUp = !topDown;
    const std::size_t rowBytes = (std::size_t(width) * bits + 31) / 32 * 4;
    const Bytes data = b.subspan(offBits);
    if (!rle && rowBytes * std::size_t(height) > data.size()) return false;

    if (compression == 0 && (bits == 24 || bits == 32)) {
        px.data = data.data();
        px.pitch = int(rowBytes);
        px.format = bits == 24 ? TJPF_BGR : TJPF_BGRX;
        return true;
    }

    const std::size_t outPitch = std::size_t(width) * 3;
    px.converted.resize(outPitch * std::size_t(height));
    px.data = px.converted.data();
    px.pitch = int(outPitch);
    px.format = TJPF_BGR;

    if (bits <= 8) {
        const unsigned most = 1u << bits;
        unsigned colours = coloursUsed == 0 ? most : std::min(coloursUsed, most);
        if (paletteAt > b.size()) return false;
        colours = unsigned(std::min<std::size_t>(colours, (b.size() - paletteAt) / paletteEntry));
        std::uint8_t palette[256][3] = {};
        for (unsigned i = 0; i < colours; ++i)
            std::memcpy(palette[i], b.data() + paletteAt + i * paletteEntry, 3);  // B, G, R
        std::vector<std::uint8_t> index;
        if (rle) {
            if (!DecodeRle(data, int(bits), px.width, px.height, index)) return false;
        } else {
            index.resize(std::size_t(width) * std::size_t(height));
            for (std::int64_t y = 0; y < height; ++y) {
                const std::uint8_t* row = data.data() + std::size_t(y) * rowBytes;
                for (std::int64_t x = 0; x < width; ++x) {
                    const std::int64_t bit = x * bits;
                    const unsigned shift = 8 - bits - unsigned(bit % 8);
                    index[std::size_t(y * width + x)] =
                        std::uint8_t((row[bit / 8] >> shift) & (most - 1));
                }
            }
        }
        std::uint8_t* out = px.converted.data();
        for (const std::uint8_t i : index) {
            std::memcpy(out, palette[i], 3);
            out += 3;
        }
        return true;
    }

    if (compression == 0) {
        if (bits == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        }
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = data.data() + std::size_t(y) * rowBytes;
        std::uint8_t* out = px.converted.data() + std::size_t(y) * outPitch;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint32_t v = bits == 16 ? Le16(Bytes(row, rowBytes), std::size_t(x) * 2)
                                               : Le32(Bytes(row, rowBytes), std::size_t(x) * 4);
            *out++ = blue(v);
            *out++ = green(v);
            *out++ = red(v);
        }
    }
    return true;
}

// The bitmap's density into the JFIF header, in dots per inch (the encoder writes none).
void SetDensity(std::uint8_t* jpeg, unsigned long size, std::uint32_t ppmX, std::uint32_t ppmY) {
    static constexpr std::uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10,
                                             'J',  'F',  'I',  'F',  0};
    if (ppmX == 0 || ppmY == 0 || size < 18 || std::memcmp(jpeg, kJfif, sizeof kJfif) != 0) return;
    auto dpi = [](std::uint32_t ppm) {
        return unsigned(std::clamp(std::lround(ppm * 0.0254), 1L, 65535L));
    };
    const unsigned x = dpi(ppmX), y = dpi(ppmY);
    jpeg[13] = 1;  // dots per inch
    jpeg[14] = std::uint8_t(x >> 8);
    jpeg[15] = std::uint8_t(x);
    jpeg[16] = std::uint8_t(y >> 8);
    jpeg[17] = std::uint8_t(y);
}

struct TjFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};

tjhandle Compressor() {
    // One per thread, kept: setting up the encoder costs more than a small picture's encoding.
    struct Handle {
        tjhandle h = tjInitCompress();
        ~Handle() {
            if (h != nullptr) tjDestroy(h);
        }
    };
    thread_local Handle handle;
    return handle.h;
}

// The rows a JPEG is made from, top row first, in the encoder's own layout: `row(y, scratch)`
// gives row y, or fills `scratch` (width x 3 bytes) with it and gives that. The rows of a picture
// in memory, or of a bitmap file, go to the encoder as they are read: no converted copy of a
// whole scan is made.
struct RowSource {
    int width = 0, height = 0;
    int components = 3;
    J_COLOR_SPACE space = JCS_EXT_BGR;
    std::uint32_t ppmX = 0, ppmY = 0;
    std::function<const std::uint8_t*(int y, std::uint8_t* scratch)> row;
};

RowSource RowsOf(const Pixels& px) {
    RowSource src;
    src.width = px.width;
    src.height = px.height;
    src.components = px.format == TJPF_BGRX ? 4 : 3;
    src.space = px.format == TJPF_BGRX ? JCS_EXT_BGRX : JCS_EXT_BGR;
    src.ppmX = px.ppmX;
    src.ppmY = px.ppmY;
    const std::uint8_t* const data = px.data;
    const std::size_t pitch = std::size_t(px.pitch);
    const int height = px.height;
    const bool bottomUp = px.bottomUp;
    src.row = [=](int y, std::uint8_t*) {
        return data + std::size_t(bottomUp ? height - 1 - y : y) * pitch;
    };
    return src;
}

// The rows of the picture a bitmap was written from: its 24-bit rows, or its grey levels made
// blue, green and red a row at a time, as the bitmap has them.
RowSource RowsOf(const QImage& image) {
    RowSource src;
    src.width = image.width();
    src.height = image.height();
    src.ppmX = std::uint32_t(std::max(0, image.dotsPerMeterX()));
    src.ppmY = std::uint32_t(std::max(0, image.dotsPerMeterY()));
    // Taken once: asking a picture for its rows on several threads at once is not safe.
    const std::uint8_t* const data = image.constBits();
    const std::size_t pitch = std::size_t(image.bytesPerLine());
    const int width = image.width();
    if (image.format() == QImage::Format_Grayscale8) {
        src.row = [=](int y, std::uint8_t* scratch) {
            const std::uint8_t* level = data + std::size_t(y) * pitch;
            for (int x = 0; x < width; ++x)
                scratch[3 * x] = scratch[3 * x + 1] = scratch[3 * x + 2] = level[x];
            return static_cast<const std::uint8_t*>(scratch);
        };
    } else {
        src.row = [=](int y, std::uint8_t*) { return data + std::size_t(y) * pitch; };
    }
    return src;
}

// The JPEG's bytes, gathered in memory that grows as they come (malloc'd: tjFree frees it).
struct JpegSink {
    jpeg_destination_mgr manager;
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
};

void SinkStart(j_compress_ptr c) {
    auto* sink = reinterpret_cast<JpegSink*>(c->dest);
    sink->manager.next_output_byte = sink->data;
    sink->manager.free_in_buffer = sink->capacity;
}

boolean SinkGrow(j_compress_ptr c) {
    auto* sink = reinterpret_cast<JpegSink*>(c->dest);
    const std::size_t capacity = sink->capacity * 2;
    auto* grown = static_cast<unsigned char*>(std::realloc(sink->data, capacity));
    if (grown == nullptr) {
        c->err->msg_code = JERR_OUT_OF_MEMORY;
        c->err->error_exit(reinterpret_cast<j_common_ptr>(c));
    }
    sink->manager.next_output_byte = grown + sink->capacity;
    sink->manager.free_in_buffer = capacity - sink->capacity;
    sink->data = grown;
    sink->capacity = capacity;
    return TRUE;
}

void SinkEnd(j_compress_ptr) {}

// Rows [top, top + rows) of `src` as a JPEG of their own, read a row at a time: the bytes
// tjCompress2 makes of the same rows with the same settings.
bool CompressRows(const RowSource& src, int top, int rows, int quality, bool fast,
                  std::uint8_t* scratch, unsigned char** jpeg, unsigned long* size) {
    JpegSink sink;
    sink.capacity =
        std::max<std::size_t>(64 * 1024, std::size_t(src.width) * std::size_t(rows) / 4);
    sink.data = static_cast<unsigned char*>(std::malloc(sink.capacity));
    if (sink.data == nullptr) return false;
    sink.manager.init_destination = SinkStart;
    sink.manager.empty_output_buffer = SinkGrow;
    sink.manager.term_destination = SinkEnd;
    jpeg_compress_struct c;
    std::memset(&c, 0, sizeof c);
    picture::JpegFailure failure;
    c.err = picture::JpegFailureManager(failure);
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_compress(&c);
        std::free(sink.data);
        return false;
    }
    jpeg_create_compress(&c);
    c.dest = &sink.manager;
    c.image_width = JDIMENSION(src.width);
    c.image_height = JDIMENSION(rows);
    c.input_components = src.components;
    c.in_color_space = src.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = fast ? JDCT_IFAST : JDCT_ISLOW;
    for (int i = 0; i < c.num_components; ++i) {
        c.comp_info[i].h_samp_factor = 1;  // 4:4:4
        c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(src.row(top + int(c.next_scanline), scratch));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    *jpeg = sink.data;
    *size = static_cast<unsigned long>(sink.capacity - sink.manager.free_in_buffer);
    jpeg_destroy_compress(&c);
    return true;
}

// A large picture is encoded in bands at once, one thread a band, and the bands are joined as
// the restart intervals of one JPEG: every block is coded as a single pass codes it, only the
// DC prediction starts again at each band, so the file shows the same picture. False when the
// encoder's output is not of the plain kind this joins (then the caller encodes in one pass).
bool EncodeInBands(const RowSource& px, int quality, bool fast, std::vector<std::uint8_t>& out) {
    constexpr int kMcu = 8;  // 4:4:4
    const int mcusAcross = (px.width + kMcu - 1) / kMcu;
    const int threads = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    int bandRows = (px.height + threads - 1) / threads;
    bandRows = (bandRows + kMcu - 1) / kMcu * kMcu;
    bandRows = std::min(bandRows, 65535 / mcusAcross * kMcu);  // the interval is 16-bit
    const int bands = (px.height + bandRows - 1) / bandRows;
    if (threads < 2 || bands < 2 || bands > 64) return false;

    struct Band {
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        bool ok = false;
    };
    std::vector<Band> made(static_cast<std::size_t>(bands));
    // A row's worth of scratch for each band, taken here so that no thread fails for want of it.
    const std::size_t scratchBytes = std::size_t(px.width) * 3;
    std::vector<std::uint8_t> scratch(scratchBytes * std::size_t(bands));
    auto encode = [&](int b) {
        Band& band = made[std::size_t(b)];
        const int top = b * bandRows, rows = std::min(bandRows, px.height - top);
        band.ok =
            CompressRows(px, top, rows, quality, fast,
                         scratch.data() + std::size_t(b) * scratchBytes, &band.jpeg, &band.size);
    };
    picture::InBands(bands, bands, [&](int from, int to) {
        for (int b = from; b < to; ++b) encode(b);
    });
    struct FreeBands {
        std::vector<Band>& made;
        ~FreeBands() {
            for (Band& b : made) tjFree(b.jpeg);
        }
    } freeBands{made};

    // Each band: its headers up to the end of the scan header, its coded data, its EOI.
    auto scanStart = [](const Band& b) -> std::size_t {
        std::size_t pos = 2;
        while (pos + 4 <= b.size && b.jpeg[pos] == 0xFF) {
            const unsigned marker = b.jpeg[pos + 1];
            const std::size_t length = std::size_t(b.jpeg[pos + 2]) << 8 | b.jpeg[pos + 3];
            if (marker == 0xC2 || marker == 0xC9 || marker == 0xDD || length < 2) return 0;
            pos += 2 + length;
            if (marker == 0xDA) return pos <= b.size - 2 ? pos : 0;
        }
        return 0;
    };
    std::vector<std::size_t> starts;
    for (const Band& b : made) {
        const std::size_t start = b.ok && b.size >= 4 ? scanStart(b) : 0;
        if (start == 0 || b.jpeg[b.size - 2] != 0xFF || b.jpeg[b.size - 1] != 0xD9) return false;
        starts.push_back(start);
    }
    // The same tables in every band, and no restart markers of the encoder's own.
    const Band& head = made[0];
    std::size_t sof = 0;
    for (std::size_t pos = 2; pos + 9 < starts[0];) {
        if (head.jpeg[pos + 1] == 0xC0) sof = pos;
        pos += 2 + (std::size_t(head.jpeg[pos + 2]) << 8 | head.jpeg[pos + 3]);
    }
    if (sof == 0) return false;
    std::size_t total = starts[0] + 6 + 2;
    for (std::size_t b = 0; b < made.size(); ++b) {
        const Band& band = made[b];
        if (starts[b] != starts[0]) return false;
        for (std::size_t i = 0; i < starts[0]; ++i)
            if (band.jpeg[i] != head.jpeg[i] && (i < sof + 5 || i > sof + 6)) return false;
        for (std::size_t i = starts[b]; i + 2 < band.size; ++i)
            if (band.jpeg[i] == 0xFF && band.jpeg[i + 1] >= 0xD0 && band.jpeg[i + 1] <= 0xD7)
                return false;
        total += band.size - 2 - starts[b] + 2;
    }

    out.clear();
    out.reserve(total);
    const std::uint8_t* h = head.jpeg;
    out.insert(out.end(), h, h + starts[0]);
    out[sof + 5] = std::uint8_t(px.height >> 8);  // the whole picture's height
    out[sof + 6] = std::uint8_t(px.height);
    // The restart interval, one band, goes before the scan header.
    std::size_t sos = 2;
    while (out[sos + 1] != 0xDA) sos += 2 + (std::size_t(out[sos + 2]) << 8 | out[sos + 3]);
    const unsigned interval = unsigned(mcusAcross * (bandRows / kMcu));
    const std::uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04, std::uint8_t(interval >> 8),
                                std::uint8_t(interval)};
    out.insert(out.begin() + std::ptrdiff_t(sos), std::begin(dri), std::end(dri));
    for (std::size_t b = 0; b < made.size(); ++b) {
        const Band& band = made[b];
        out.insert(out.end(), band.jpeg + starts[b], band.jpeg + band.size - 2);
        const bool last = b + 1 == made.size();
        out.push_back(0xFF);
        out.push_back(last ? 0xD9 : std::uint8_t(0xD0 + b % 8));
    }
    return true;
}

// The JPEG of a large picture's rows, as the converter writes it: in bands where it can, else in
// one pass, each read a row at a time.
bool EncodeLarge(const RowSource& src, std::int16_t quality, bool final,
                 std::vector<std::uint8_t>& out) {
    const int q = std::clamp<int>(quality, 1, 100);
    if (!EncodeInBands(src, q, !final, out)) {
        std::vector<std::uint8_t> scratch(std::size_t(src.width) * 3);
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (!CompressRows(src, 0, src.height, q, !final, scratch.data(), &jpeg, &size))
            return false;
        const std::unique_ptr<unsigned char, TjFree> made(jpeg);
        out.assign(jpeg, jpeg + size);
    }
    SetDensity(out.data(), out.size(), src.ppmX, src.ppmY);
    return true;
}

// The JPEG of a bitmap's pixels, as the converter writes it.
bool Encode(const Pixels& px, std::int16_t quality, bool final, std::vector<std::uint8_t>& out) {
    const int q = std::clamp<int>(quality, 1, 100);
    const int flags = (px.bottomUp ? TJFLAG_BOTTOMUP : 0) |
                      (final ? TJFLAG_ACCURATEDCT : TJFLAG_FASTDCT);
    // A full scan compressed as acquired (the fitting's first step) is worth the threads; a
    // working picture of the bounded width is done in one pass, as small as it can be.
    if (std::int64_t(px.width) * px.height >= kBandedPixels)
        return EncodeLarge(RowsOf(px), quality, final, out);
    const tjhandle tj = Compressor();
    if (tj == nullptr) return false;
    unsigned long size = tjBufSize(px.width, px.height, kSubsampling);
    std::unique_ptr<unsigned char, TjFree> jpeg(tjAlloc(int(size)));
    if (!jpeg || size == static_cast<unsigned long>(-1)) return false;
    unsigned char* buffer = jpeg.get();
    if (tjCompress2(tj, px.data, px.width, px.pitch, px.height, px.format, &buffer, &size,
                    kSubsampling, q, flags | TJFLAG_NOREALLOC) != 0)
        return false;
    SetDensity(buffer, size, px.ppmX, px.ppmY);
    out.assign(buffer, buffer + size);
    return true;
}

// Everything that decides the JPEG's bytes besides the bitmap's own.
struct Settings {
    int quality = 0;
    bool final = false;
    bool operator==(const Settings&) const = default;
};

// The last conversion. The compression step runs again on the same picture at the same quality
// (a fitting ends with two of them): its bytes are written again instead of encoded again. One
// entry, known by the bitmap's bytes themselves: a file's identity and times would not do (a
// file rewritten in place keeps both within the clock's tick), and comparing a copy costs a
// tenth of a millisecond where a cryptographic hash of the same bytes takes longer than the
// encoding it would save.
class LastConversion {
public:
    // The working picture of bounded width is well under this (a 660 x 933 card is 1.8 MB). A
    // larger bitmap, such as a full scan compressed once as acquired before it is reduced, is
    // not kept: its copy would only add to the fitting's peak memory.
    static constexpr std::size_t kMostKept = 8u << 20;

    // The JPEG made from these bytes with these settings, if it is the last one made.
    std::shared_ptr<const std::vector<std::uint8_t>> Find(Bytes bitmap, Settings settings) {
        std::lock_guard lock(mutex_);
        if (!jpeg_ || settings != settings_ || bitmap.size() != bitmap_.size() ||
            std::memcmp(bitmap.data(), bitmap_.data(), bitmap.size()) != 0)
            return nullptr;
        return jpeg_;
    }
    void Forget() {
        std::lock_guard lock(mutex_);
        jpeg_.reset();
        bitmap_ = {};
    }
    void Keep(Bytes bitmap, Settings settings,
              std::shared_ptr<const std::vector<std::uint8_t>> jpeg) {
        std::lock_guard lock(mutex_);
        jpeg_.reset();
        if (bitmap.size() > kMostKept) {
            bitmap_ = {};
            return;
        }
        try {
            bitmap_.assign(bitmap.begin(), bitmap.end());
        } catch (const std::bad_alloc&) {
            bitmap_ = {};
            return;
        }
        settings_ = settings;
        jpeg_ = std::move(jpeg);
    }

private:
    std::mutex mutex_;
    std::vector<std::uint8_t> bitmap_;
    Settings settings_;
    std::shared_ptr<const std::vector<std::uint8_t>> jpeg_;
};

LastConversion& Last() {
    static LastConversion last;
    return last;
}

// The JPEG goes under a fresh name beside the output and is renamed onto it only when whole:
// a failure leaves neither a partial output nor the temporary file. No fsync: these are the
// working files of the compression step, rewritten on every move of the quality bar.
bool WriteOutput(const std::filesystem::path& path, Bytes bytes, bool replace) {
    win32::AtomicFile file(path);
    return file.Write(bytes.data(), bytes.size()) && file.Commit(replace);
}

// The picture the bitmap at `path` was written from, when it is the last SavePicture wrote.
picture::PictureRef WrittenFrom(const std::filesystem::path& path) {
    const int fd = win32::OpenRegularFile(path);
    if (fd < 0) return nullptr;
    picture::PictureRef written = picture::WrittenPicture(fd);
    ::close(fd);
    return written;
}

}  // namespace

// flag3, "replace": non-zero (the program always passes -1) replaces a file already at
// jpegPath; zero refuses to write over one, and then the call fails and leaves it alone.
// flag5, "final": non-zero (-1, the compression step's JPEG, the one that is stored) encodes with
// the accurate DCT; zero (the fitting's intermediate at quality 90, decoded again straight away)
// takes the faster DCT, whose small loss the later encoding of the stored JPEG makes moot.
std::int32_t ConvertBMPtoJPG(const char* bitmapPath, const char* jpegPath, std::int16_t flag3,
                             std::int16_t quality, std::int16_t flag5) {
    if (bitmapPath == nullptr || jpegPath == nullptr) return 0;
    const bool replace = flag3 != 0;
    const bool final = flag5 != 0;
    const auto in = win32::LocalPath(bitmapPath);
    const auto out = win32::LocalPath(jpegPath);
    if (in.empty() || out.empty() || out.filename().empty()) return 0;

    // A full scan's bitmap, just written from the picture in memory, is encoded from that
    // picture's rows: the file's pages are never mapped beside it. Too large to be kept.
    if (const picture::PictureRef written = WrittenFrom(in);
        written && std::int64_t(written->PixelWidth()) * written->PixelHeight() >= kBandedPixels) {
        Last().Forget();
        std::vector<std::uint8_t> jpeg;
        if (!EncodeLarge(RowsOf(written->image()), quality, final, jpeg)) return 0;
        return WriteOutput(out, jpeg, replace) ? 1 : 0;
    }
    const MappedFile file(in);
    Pixels px;
    if (!file.ok() || !ParseBitmap(file.bytes(), px)) return 0;

    const Settings settings{std::clamp<int>(quality, 1, 100), final};
    auto jpeg = Last().Find(file.bytes(), settings);
    if (!jpeg) {
        auto made = std::make_shared<std::vector<std::uint8_t>>();
        if (!Encode(px, std::int16_t(settings.quality), final, *made)) return 0;
        Last().Keep(file.bytes(), settings, made);
        jpeg = std::move(made);
    }
    return WriteOutput(out, *jpeg, replace) ? 1 : 0;
}

std::int64_t JpegLength(std::span<const std::uint8_t> bitmap, std::int16_t quality,
                        std::int16_t flag5) {
    Pixels px;
    if (!ParseBitmap(bitmap, px)) return -1;
    std::vector<std::uint8_t> jpeg;
    if (!Encode(px, quality, flag5 != 0, jpeg)) return -1;
    return std::int64_t(jpeg.size());
}

}  // namespace tawqi::imageutils
