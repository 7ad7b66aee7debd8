// SPDX-License-Identifier: Apache-2.0
#include "picture/Picture.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>

#include "picture/Bands.h"
#include "picture/Libjpeg.h"
#include "picture/Pcx.h"
#include "vb/Error.h"
#include "win32/AtomicFile.h"
#include "win32/Win32.h"

namespace tawqi::picture {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Qt's readers refuse an image needing more than this many MB: our pixel limit at 32 bits a
// pixel. (A 16-bit-per-channel picture is refused somewhat earlier.)
constexpr int kAllocationLimitMB = int(kMaxPicturePixels * 4 / (1024 * 1024)) + 1;
// No file over this can hold a picture within the limits (a 32-bit bitmap of 100 MP is 400 MB).
constexpr qint64 kMaxFileBytes = 512LL * 1024 * 1024;

enum class Kind { Unknown, Bmp, Jpeg, Gif, Png, Tiff, Pcx };

bool StartsWith(Bytes b, std::string_view magic) {
    return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

// The format by the file's first bytes only: the name is never asked (the reduced picture is
// JPEG data in a file named ".bmp"). Only these formats are read; Qt's other readers guess at
// formats without a signature and would take random bytes for a picture.
Kind Sniff(Bytes b) {
    using namespace std::string_view_literals;
    if (StartsWith(b, "BM"sv)) return Kind::Bmp;
    if (StartsWith(b, "\xFF\xD8\xFF"sv)) return Kind::Jpeg;
    if (StartsWith(b, "GIF87a"sv) || StartsWith(b, "GIF89a"sv)) return Kind::Gif;
    if (StartsWith(b, "\x89PNG\r\n\x1A\n"sv)) return Kind::Png;
    if (StartsWith(b, "II*\0"sv) || StartsWith(b, "MM\0*"sv)) return Kind::Tiff;
    if (detail::LooksLikePcx(b)) return Kind::Pcx;
    return Kind::Unknown;
}

const char* QtFormat(Kind kind) {
    switch (kind) {
        case Kind::Bmp:
            return "bmp";
        case Kind::Jpeg:
            return "jpeg";
        case Kind::Gif:
            return "gif";
        case Kind::Png:
            return "png";
        case Kind::Tiff:
            return "tiff";
        default:
            return "";
    }
}

std::uint32_t Le32(Bytes b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
unsigned Le16(Bytes b, std::size_t at) {
    return unsigned(b[at]) | unsigned(b[at + 1]) << 8;
}

// Qt fills a JPEG that ends early with grey and calls it read. A signature half grey is no
// signature: a JPEG is accepted only when its markers run on to the end-of-image marker.
bool JpegComplete(Bytes b) {
    std::size_t pos = 2;
    const std::size_t n = b.size();
    for (;;) {
        while (pos < n && b[pos] != 0xFF) ++pos;  // stray bytes before a marker
        while (pos < n && b[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= n) return false;
        const unsigned marker = b[pos++];
        if (marker == 0xD9) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (pos + 2 > n) return false;
        const std::size_t length = std::size_t(b[pos]) << 8 | b[pos + 1];
        if (length < 2 || pos + length > n) return false;
        pos += length;
        if (marker != 0xDA) continue;
        // Coded data: a 0xFF in it is followed by 0 (a stuffed byte) or a restart marker.
        for (;;) {
            const void* ff = pos < n ? std::memchr(b.data() + pos, 0xFF, n - pos) : nullptr;
            if (ff == nullptr) return false;
            pos = std::size_t(static_cast<const std::uint8_t*>(ff) - b.data());
            if (pos + 1 >= n) return false;
            const unsigned next = b[pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos += 2;
                continue;
            }
            break;
        }
    }
}

// Qt reads what there is of a truncated bitmap and leaves the rest of the rows blank. For the
// uncompressed kinds the rows' size is known from the header, so a short file is refused, and
// before the picture's memory is taken.
bool BmpComplete(Bytes b) {
    if (b.size() < 26) return false;
    const std::uint32_t headerSize = Le32(b, 14);
    std::int64_t width = 0, height = 0;
    unsigned bits = 0, compression = 0;
    if (headerSize == 12) {
        width = Le16(b, 18);
        height = Le16(b, 20);
        bits = Le16(b, 24);
    } else if (headerSize >= 40 && b.size() >= 34) {
        width = std::int32_t(Le32(b, 18));
        height = std::int32_t(Le32(b, 22));
        bits = Le16(b, 28);
        compression = Le32(b, 30);
    } else {
        return true;  // Qt's reader judges the rest
    }
    if (compression != 0 && compression != 3 && compression != 6) return true;  // RLE and others
    width = width < 0 ? -width : width;
    height = height < 0 ? -height : height;
    if (!WithinPictureLimits(width, height) || bits > 32) return false;
    const std::int64_t rowBytes = (width * bits + 31) / 32 * 4;
    const std::int64_t available = std::int64_t(b.size()) - 14 - std::int64_t(headerSize);
    return rowBytes * height <= available;
}

// The density a JFIF header gives, in dots per metre as Qt's reader turns it; 0 when none.
std::pair<int, int> JfifDensity(Bytes b) {
    std::size_t pos = 2;
    while (pos + 4 <= b.size() && b[pos] == 0xFF) {
        const unsigned marker = b[pos + 1];
        const std::size_t length = std::size_t(b[pos + 2]) << 8 | b[pos + 3];
        if (marker == 0xDA || marker == 0xD9 || length < 2) break;
        const Bytes body = b.subspan(pos + 4, std::min(length - 2, b.size() - pos - 4));
        if (marker == 0xE0 && body.size() >= 12 && std::memcmp(body.data(), "JFIF", 5) == 0) {
            const unsigned unit = body[7], x = body[8] << 8 | body[9], y = body[10] << 8 | body[11];
            if (unit == 1) return {int(100.0 * x / 2.54), int(100.0 * y / 2.54)};
            if (unit == 2) return {int(100.0 * x), int(100.0 * y)};
            return {0, 0};
        }
        pos += 2 + length;
    }
    return {0, 0};
}

// A picture's pixel memory. A full scan's is taken in huge pages where the system offers them:
// faulting in 26 MB a page at a time costs more than decoding into it, and the fitting takes
// such a picture three times over.
QImage NewImage(int width, int height, QImage::Format format) {
    const qsizetype rowBytes = (qsizetype(width) * QImage::toPixelFormat(format).bitsPerPixel() +
                                31) / 32 * 4;
    const std::size_t bytes = std::size_t(rowBytes) * std::size_t(height);
    constexpr std::size_t kHuge = 2u << 20;
    if (bytes < 4 * kHuge) return QImage(width, height, format);
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* memory = std::aligned_alloc(kHuge, rounded);
    if (memory == nullptr) return {};
    ::madvise(memory, rounded, MADV_HUGEPAGE);  // a hint; without it the memory is as good
    return QImage(static_cast<uchar*>(memory), width, height, rowBytes, format,
                  [](void* p) { std::free(p); }, memory);
}

struct TjDestroy {
    void operator()(void* h) const { tjDestroy(h); }
};

// A colour JPEG coded in bands of whole block rows, each band a restart interval, with every
// channel at full resolution, as the converter writes a large picture: each band is decoded on
// a thread of its own, straight into its rows. At full resolution no pixel depends on a block
// of another band, so the picture is the one a single pass gives. False for any other kind of
// file, and for a band that does not decode cleanly (the single pass then reads the file, and
// judges its damage as it always did).
bool DecodeInBands(Bytes b, QImage& image) {
    constexpr std::int64_t kBandedPixels = 2'000'000;
    if (std::int64_t(image.width()) * image.height() < kBandedPixels) return false;
    std::size_t pos = 2, sof = 0, scan = 0;
    unsigned interval = 0;
    while (scan == 0 && pos + 4 <= b.size() && b[pos] == 0xFF) {
        const unsigned marker = b[pos + 1];
        const std::size_t length = std::size_t(b[pos + 2]) << 8 | b[pos + 3];
        if (length < 2 || pos + 2 + length > b.size()) return false;
        const Bytes body = b.subspan(pos + 4, length - 2);
        if (marker == 0xC0 || marker == 0xC1) {
            if (body.size() != 15 || body[0] != 8 || body[5] != 3) return false;
            for (int c = 0; c < 3; ++c)
                if (body[7 + 3 * std::size_t(c)] != 0x11) return false;
            sof = pos;
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                    marker != 0xCC)) {
            return false;  // progressive, lossless or arithmetic coding
        } else if (marker == 0xDD) {
            if (body.size() != 2) return false;
            interval = unsigned(body[0]) << 8 | body[1];
        } else if (marker == 0xDA) {
            if (body.empty() || body[0] != 3) return false;  // one scan of all three
            scan = pos + 2 + length;
        }
        pos += 2 + length;
    }
    const unsigned mcusAcross = unsigned(image.width() + 7) / 8;
    if (sof == 0 || scan == 0 || interval == 0 || interval % mcusAcross != 0) return false;
    const int intervalRows = int(interval / mcusAcross) * 8;
    const int intervals = (image.height() + intervalRows - 1) / intervalRows;

    // Each interval's coded data, up to its restart marker or the end of the picture.
    std::vector<Bytes> coded;
    for (std::size_t from = scan, at = scan;;) {
        const void* ff = at < b.size() ? std::memchr(b.data() + at, 0xFF, b.size() - at) : nullptr;
        if (ff == nullptr) return false;
        at = std::size_t(static_cast<const std::uint8_t*>(ff) - b.data());
        if (at + 1 >= b.size()) return false;
        const unsigned next = b[at + 1];
        if (next == 0x00) {
            at += 2;
            continue;
        }
        const bool restart = next == 0xD0 + coded.size() % 8;
        if (!restart && next != 0xD9) return false;
        coded.push_back(b.subspan(from, at - from));
        if (!restart) break;
        from = at += 2;
    }
    if (int(coded.size()) != intervals || intervals < 2) return false;

    const int threads =
        std::min(BandThreads(std::int64_t(image.width()) * image.height()), intervals);
    std::vector<char> clean(std::size_t(threads), 0);
    // Taken once, here: asking a picture for its rows on several threads at once is not safe.
    std::uint8_t* const pixels = image.bits();
    const std::size_t pitch = std::size_t(image.bytesPerLine());
    auto decode = [&](int band) {
        try {
            const int first = intervals * band / threads, last = intervals * (band + 1) / threads;
            const int top = first * intervalRows;
            const int rows = std::min(image.height(), last * intervalRows) - top;
            // The band as a JPEG of its own: the same headers at its height, its intervals
            // numbered from the first, the end marker.
            std::vector<std::uint8_t> jpeg(b.begin(), b.begin() + std::ptrdiff_t(scan));
            jpeg[sof + 5] = std::uint8_t(rows >> 8);
            jpeg[sof + 6] = std::uint8_t(rows);
            for (int i = first; i < last; ++i) {
                const Bytes data = coded[std::size_t(i)];
                jpeg.insert(jpeg.end(), data.begin(), data.end());
                jpeg.push_back(0xFF);
                jpeg.push_back(i + 1 < last ? std::uint8_t(0xD0 + (i - first) % 8) : 0xD9);
            }
            thread_local std::unique_ptr<void, TjDestroy> handle(tjInitDecompress());
            clean[std::size_t(band)] =
                handle &&
                tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                              pixels + std::size_t(top) * pitch, image.width(), int(pitch), rows,
                              TJPF_BGR, 0) == 0;
        } catch (const std::bad_alloc&) {
        }
    };
    InBands(threads, threads, [&](int from, int to) {
        for (int band = from; band < to; ++band) decode(band);
    });
    return std::all_of(clean.begin(), clean.end(), [](char ok) { return ok != 0; });
}

// Colour and grey JPEGs straight into the picture's own pixel format, 24-bit rows as a bitmap
// has them: no 32-bit copy to make and convert back on every save. nullopt for the colour
// spaces we leave to Qt's reader (CMYK, YCCK).
std::optional<QImage> DecodeJpeg(Bytes bytes) {
    thread_local std::unique_ptr<void, TjDestroy> handle(tjInitDecompress());
    tjhandle tj = handle.get();
    if (tj == nullptr) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, space = 0;
    if (tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                            &height, &subsampling, &space) != 0)
        return QImage();
    if (!WithinPictureLimits(width, height)) return QImage();
    if (space != TJCS_YCbCr && space != TJCS_RGB && space != TJCS_GRAY) return std::nullopt;
    const bool grey = space == TJCS_GRAY;
    QImage image =
        NewImage(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
    if (image.isNull()) return QImage();
    const bool banded = !grey && DecodeInBands(bytes, image);
    // A scan bomb (a progressive file of endless scans) is refused rather than decoded for ever.
    if (!banded &&
        tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), image.bits(),
                      width, int(image.bytesPerLine()), height, grey ? TJPF_GRAY : TJPF_BGR,
                      TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(tj) != TJERR_WARNING)  // damaged data is read as Qt's reader reads it
        return QImage();
    const auto [x, y] = JfifDensity(bytes);
    image.setDotsPerMeterX(x);  // 0 leaves Qt's default, as its reader does
    image.setDotsPerMeterY(y);
    return image;
}

// An uncompressed 24-bit bitmap, the kind SavePicture writes, described by its header: its rows
// are the rows of a BGR888 picture and are read straight into it.
struct PlainBitmap {
    int width = 0, height = 0;
    bool bottomUp = true;
    std::uint64_t offBits = 0, rowBytes = 0;
    int ppmX = 0, ppmY = 0;
};

std::optional<PlainBitmap> PlainBitmapHeader(Bytes b) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const std::uint32_t headerSize = Le32(b, 14);
    if (headerSize < 40 || headerSize > 256 || Le16(b, 28) != 24 || Le32(b, 30) != 0)
        return std::nullopt;
    PlainBitmap bmp;
    const std::int64_t width = std::int32_t(Le32(b, 18)), height = std::int32_t(Le32(b, 22));
    if (width <= 0 || height == 0) return std::nullopt;
    bmp.bottomUp = height > 0;
    const std::int64_t rows = height < 0 ? -height : height;
    if (!WithinPictureLimits(width, rows)) return std::nullopt;  // Qt's reader refuses it
    bmp.width = int(width);
    bmp.height = int(rows);
    bmp.offBits = Le32(b, 10);
    if (bmp.offBits < 14 + std::uint64_t(headerSize)) return std::nullopt;
    bmp.rowBytes = (std::uint64_t(width) * 24 + 31) / 32 * 4;
    bmp.ppmX = std::int32_t(Le32(b, 38));
    bmp.ppmY = std::int32_t(Le32(b, 42));
    return bmp;
}

QImage NewBitmapPicture(const PlainBitmap& bmp) {
    QImage image = NewImage(bmp.width, bmp.height, QImage::Format_BGR888);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(bmp.ppmX);  // 0 leaves Qt's default, as its reader does
    image.setDotsPerMeterY(bmp.ppmY);
    return image;
}

// The file's row `r` is the picture's row RowOf(r).
int RowOf(const PlainBitmap& bmp, int r) { return bmp.bottomUp ? bmp.height - 1 - r : r; }

QImage DecodePlainBitmap(const PlainBitmap& bmp, Bytes b) {
    if (bmp.offBits + bmp.rowBytes * std::uint64_t(bmp.height) > b.size()) return {};
    QImage image = NewBitmapPicture(bmp);
    for (int r = 0; r < bmp.height && !image.isNull(); ++r)
        std::memcpy(image.scanLine(RowOf(bmp, r)), b.data() + bmp.offBits + r * bmp.rowBytes,
                    bmp.rowBytes);
    return image;
}

QImage Decode(Bytes bytes) {
    const Kind kind = Sniff(bytes);
    switch (kind) {
        case Kind::Unknown:
            return {};
        case Kind::Pcx:
            return detail::DecodePcx(bytes);
        case Kind::Jpeg:
            if (!JpegComplete(bytes)) return {};
            if (auto image = DecodeJpeg(bytes)) return *image;
            break;
        case Kind::Bmp:
            if (!BmpComplete(bytes)) return {};
            if (const auto bmp = PlainBitmapHeader(bytes)) return DecodePlainBitmap(*bmp, bytes);
            break;
        default:
            break;
    }
    QImageReader::setAllocationLimit(kAllocationLimitMB);
    QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                             qsizetype(bytes.size()));
    QBuffer buffer(&raw);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, QtFormat(kind));
    reader.setAutoTransform(false);
    // Qt gives a top-down bitmap's height as negative.
    const QSize size = reader.size();
    if (size.width() <= 0 || !WithinPictureLimits(size.width(), qAbs(size.height()))) return {};
    QImage image;
    if (!reader.read(&image) || !WithinPictureLimits(image.width(), image.height())) return {};
    return image;
}

// ---- A scanner's JPEG read from its file a piece at a time ---------------------------------

// From this size on a file is worth reading in pieces: its bytes would add to the pixels' peak.
constexpr off_t kStreamedJpegBytes = 1 << 20;

// The file's bytes from the start, a buffer at a time.
struct FileSource {
    jpeg_source_mgr manager;
    int fd = -1;
    off_t at = 0;
    unsigned char buffer[64 * 1024];
};

void SourceStart(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr c) {
    auto* source = reinterpret_cast<FileSource*>(c->src);
    ssize_t got = -1;
    do got = ::pread(source->fd, source->buffer, sizeof source->buffer, source->at);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // As the memory reader does at the end of its bytes: an end marker, and a warning.
        static const unsigned char kEnd[] = {0xFF, JPEG_EOI};
        c->err->msg_code = JWRN_JPEG_EOF;
        c->err->emit_message(reinterpret_cast<j_common_ptr>(c), -1);
        source->manager.next_input_byte = kEnd;
        source->manager.bytes_in_buffer = sizeof kEnd;
        return TRUE;
    }
    source->at += got;
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = std::size_t(got);
    return TRUE;
}

void SourceSkip(j_decompress_ptr c, long bytes) {
    auto* source = reinterpret_cast<FileSource*>(c->src);
    if (bytes <= 0) return;
    if (std::size_t(bytes) <= source->manager.bytes_in_buffer) {
        source->manager.next_input_byte += bytes;
        source->manager.bytes_in_buffer -= std::size_t(bytes);
        return;
    }
    source->at += off_t(std::size_t(bytes) - source->manager.bytes_in_buffer);
    source->manager.bytes_in_buffer = 0;
}

void SourceEnd(j_decompress_ptr) {}

// Every row into `image`, which has the header's size. False on a failure (a warning is not one,
// as it is not for the memory reader).
bool ReadJpegRows(FileSource& source, bool grey, QImage& image) {
    std::uint8_t* const pixels = image.bits();
    const std::size_t pitch = std::size_t(image.bytesPerLine());
    jpeg_decompress_struct c;
    std::memset(&c, 0, sizeof c);
    JpegFailure failure;
    c.err = JpegFailureManager(failure);
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    c.src = &source.manager;
    jpeg_read_header(&c, TRUE);
    c.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    if (int(c.output_width) != image.width() || int(c.output_height) != image.height()) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = pixels + std::size_t(c.output_scanline) * pitch;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

// A large JPEG as a scanner writes it (sequential, one or three 8-bit channels, no restart
// intervals) read from its open file straight into the picture's rows, its bytes never all in
// memory beside the pixels: the picture the whole file's bytes decode to. nullopt for any other
// file, which is then read whole as before; a null picture for one that is cut short or damaged.
std::optional<QImage> DecodeJpegFile(int fd, off_t size) {
    if (size < kStreamedJpegBytes) return std::nullopt;
    std::vector<std::uint8_t> head(64 * 1024);
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 4) return std::nullopt;
    const Bytes b(head.data(), std::size_t(got));
    if (Sniff(b) != Kind::Jpeg) return std::nullopt;
    int width = 0, height = 0, channels = 0;
    for (std::size_t pos = 2;;) {
        if (pos + 4 > b.size() || b[pos] != 0xFF) return std::nullopt;
        const unsigned marker = b[pos + 1];
        const std::size_t length = std::size_t(b[pos + 2]) << 8 | b[pos + 3];
        if (length < 2 || pos + 2 + length > b.size()) return std::nullopt;
        const Bytes body = b.subspan(pos + 4, length - 2);
        if (marker == 0xC0 || marker == 0xC1) {
            if (body.size() < 6 || body[0] != 8) return std::nullopt;
            height = int(body[1]) << 8 | body[2];
            width = int(body[3]) << 8 | body[4];
            channels = body[5];
        } else if (marker == 0xDD || (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 &&
                                      marker != 0xC8 && marker != 0xCC)) {
            return std::nullopt;  // restart intervals, progressive, lossless or arithmetic
        } else if (marker == 0xDA) {
            break;
        }
        pos += 2 + length;
    }
    if (channels != 1 && channels != 3) return std::nullopt;
    if (!WithinPictureLimits(width, height)) return QImage();
    // The whole file looked over first, as the memory reader does, before any pixel is made;
    // its pages are then let go of again.
    {
        void* mapped = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) return std::nullopt;
        const bool complete =
            JpegComplete({static_cast<const std::uint8_t*>(mapped), std::size_t(size)});
        ::munmap(mapped, std::size_t(size));
        if (!complete) return QImage();
    }
    const bool grey = channels == 1;
    QImage image =
        NewImage(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
    if (image.isNull()) return QImage();
    auto source = std::make_unique<FileSource>();
    source->fd = fd;
    source->manager.init_source = SourceStart;
    source->manager.fill_input_buffer = SourceFill;
    source->manager.skip_input_data = SourceSkip;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = SourceEnd;
    if (!ReadJpegRows(*source, grey, image)) return QImage();
    const auto [x, y] = JfifDensity(b);
    image.setDotsPerMeterX(x);  // 0 leaves Qt's default, as its reader does
    image.setDotsPerMeterY(y);
    return image;
}

PictureRef Load(Bytes bytes) {
    QImage image = Decode(bytes);
    if (image.isNull()) vb::Raise(vb::err::kInvalidPicture);
    return std::make_shared<Picture>(std::move(image));
}

// Past `done` bytes of the vectors: a short read or write goes on mid-row.
iovec* Consume(iovec* v, std::size_t done) {
    while (done > 0) {
        const std::size_t take = std::min(done, v->iov_len);
        v->iov_base = static_cast<std::uint8_t*>(v->iov_base) + take;
        v->iov_len -= take;
        done -= take;
        if (v->iov_len == 0) ++v;
    }
    return v;
}

// All the bitmap's rows into the picture, a batch of rows a call, each into its place.
bool ReadRows(int fd, QImage& image, const PlainBitmap& bmp) {
    std::vector<iovec> rows(std::size_t(std::min(bmp.height, IOV_MAX)));
    for (int r = 0; r < bmp.height;) {
        const int n = std::min(bmp.height - r, int(rows.size()));
        for (int i = 0; i < n; ++i)
            rows[std::size_t(i)] = {image.scanLine(RowOf(bmp, r + i)), bmp.rowBytes};
        off_t at = off_t(bmp.offBits + std::uint64_t(r) * bmp.rowBytes);
        for (iovec* v = rows.data(); v != rows.data() + n;) {
            const ssize_t done = ::preadv(fd, v, int(rows.data() + n - v), at);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return false;  // the file changed under us
            at += done;
            v = Consume(v, std::size_t(done));
        }
        r += n;
    }
    return true;
}

// The picture's rows, bottom-up, straight from its memory.
bool WriteRows(win32::AtomicFile& file, const QImage& image, std::size_t rowBytes) {
    std::vector<iovec> rows(std::size_t(std::min(image.height(), IOV_MAX)));
    for (int y = image.height(); file.IsOpen() && y > 0;) {
        const int n = std::min(y, int(rows.size()));
        for (int i = 0; i < n; ++i)
            rows[std::size_t(i)] = {const_cast<uchar*>(image.constScanLine(y - 1 - i)), rowBytes};
        for (iovec* v = rows.data(); v != rows.data() + n;) {
            const ssize_t done = ::writev(file.fd(), v, int(rows.data() + n - v));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return false;
            v = Consume(v, std::size_t(done));
        }
        y -= n;
    }
    return file.IsOpen();
}

void Put16(std::uint8_t*& p, unsigned v) {
    *p++ = std::uint8_t(v);
    *p++ = std::uint8_t(v >> 8);
}
void Put32(std::uint8_t*& p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = std::uint8_t(v >> (8 * i));
}

// The last bitmap SavePicture wrote, known by the file's identity as written (device, inode,
// size, modification time) and by the picture it was written from. Reading that same file
// straight back (the fitting reads back the full scan it has just written) then shares the
// picture's pixels instead of taking a scan's worth of memory for a copy of them: the file's
// rows are the picture's own, so the picture read would be this one. Only for a 24-bit picture
// with nothing the bitmap leaves out (a colour space, texts), and never keeping the picture
// alive itself. The converter takes an 8-bit grey one's levels as well (each is written as blue,
// green and red), where a read gives 24 bits.
struct Written {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::weak_ptr<const vb::Object> picture;
    qint64 pixels = 0;  // the image's cache key when written
    bool grey = false;  // 8-bit grey: the file holds its levels, not its own rows
};

std::mutex writtenMutex;
std::optional<Written> lastWritten;

bool SameFile(const struct stat& st, const Written& w) {
    return st.st_dev == w.device && st.st_ino == w.inode && st.st_size == w.size &&
           st.st_mtim.tv_sec == w.modified.tv_sec && st.st_mtim.tv_nsec == w.modified.tv_nsec;
}

// Whether the bitmap of this picture holds all of it: then a picture read from the file is the
// picture itself (for grey, its levels in 24 bits).
bool BitmapHoldsAll(const QImage& image) {
    return (image.format() == QImage::Format_BGR888 ||
            image.format() == QImage::Format_Grayscale8) &&
           !image.colorSpace().isValid() && image.textKeys().isEmpty() && image.offset().isNull() &&
           image.devicePixelRatio() == 1.0 && image.dotsPerMeterX() > 0 &&
           image.dotsPerMeterY() > 0;
}

// The picture the open file was written from, if it is the last SavePicture wrote and still
// lives unchanged; a grey one only with `greyToo`.
PictureRef WrittenFrom(int fd, bool greyToo) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return nullptr;
    std::lock_guard lock(writtenMutex);
    if (!lastWritten || !SameFile(st, *lastWritten)) return nullptr;
    auto object = lastWritten->picture.lock();
    auto picture = std::dynamic_pointer_cast<const Picture>(object);
    if (!picture || picture->image().cacheKey() != lastWritten->pixels) return nullptr;
    if (lastWritten->grey && !greyToo) return nullptr;
    return std::make_shared<Picture>(picture->image());
}

}  // namespace

PictureRef WrittenPicture(int fd) {
    return WrittenFrom(fd, true);
}

bool WithinPictureLimits(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

vb::Variant Picture::Invoke(std::string_view member, vb::CallKind kind,
                            std::span<vb::Variant> args) {
    auto is = [&](std::string_view name) { return vb::EqualsNoCaseAscii(member, name); };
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
    // Regular files only: a FIFO or a device would hold the window.
    const int fd = win32::OpenRegularFile(path);
    if (fd < 0) vb::Raise(vb::err::kPathFileAccess);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        vb::Raise(vb::err::kPathFileAccess);
    }
    if (file.size() > kMaxFileBytes) vb::Raise(vb::err::kInvalidPicture);
    if (PictureRef same = WrittenFrom(file.handle(), false)) return same;
    // A bitmap as SavePicture writes it (the fitting reads a full scan so) goes from the file
    // straight into the picture's rows, without the whole file in memory beside it.
    std::uint8_t head[256];
    const ssize_t got = ::pread(file.handle(), head, sizeof head, 0);
    if (got > 0) {
        if (const auto bmp = PlainBitmapHeader({head, std::size_t(got)})) {
            if (bmp->offBits + bmp->rowBytes * std::uint64_t(bmp->height) >
                std::uint64_t(file.size()))
                vb::Raise(vb::err::kInvalidPicture);  // short of its rows
            QImage image = NewBitmapPicture(*bmp);
            if (image.isNull()) vb::Raise(vb::err::kOutOfMemory);
            if (!ReadRows(file.handle(), image, *bmp)) vb::Raise(vb::err::kPathFileAccess);
            return std::make_shared<Picture>(std::move(image));
        }
    }
    if (auto image = DecodeJpegFile(file.handle(), off_t(file.size()))) {
        if (image->isNull()) vb::Raise(vb::err::kInvalidPicture);
        return std::make_shared<Picture>(std::move(*image));
    }
    const QByteArray data = file.readAll();
    return Load(
        {reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())});
}

std::string WhyUnreadable(std::string_view windowsPath) {
    const auto path = win32::LocalPath(windowsPath);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return "الملف غير موجود";
    if (!S_ISREG(st.st_mode)) return "ليس ملفاً عادياً";
    const int fd = win32::OpenRegularFile(path);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? "لا توجد صلاحية لقراءة الملف" : "تعذر فتح الملف";
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return "تعذر فتح الملف";
    }
    if (file.size() == 0) return "الملف فارغ";
    const std::string tooLarge = "عدد نقاط الصورة اكبر من الحد المسموح (" +
                                 std::to_string(kMaxPicturePixels / 1'000'000) + " مليون نقطة، و" +
                                 std::to_string(kMaxPictureSide) + " نقطة في كل اتجاه)";
    if (file.size() > kMaxFileBytes) return tooLarge;
    const QByteArray data = file.readAll();
    const Bytes b{reinterpret_cast<const std::uint8_t*>(data.constData()),
                  std::size_t(data.size())};
    const Kind kind = Sniff(b);
    if (kind == Kind::Unknown) return "الملف ليس صورة";
    // The size its header claims, before any pixel is made.
    std::int64_t width = 0, height = 0;
    if (kind == Kind::Pcx && b.size() >= 12) {
        const auto le16 = [&](std::size_t at) { return std::int64_t(b[at] | (b[at + 1] << 8)); };
        width = le16(8) - le16(4) + 1;
        height = le16(10) - le16(6) + 1;
    } else if (kind == Kind::Bmp && b.size() >= 26) {
        width = std::int32_t(Le32(b, 18));
        height = std::abs(std::int64_t(std::int32_t(Le32(b, 22))));
    } else {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, QtFormat(kind));
        const QSize size = reader.size();
        width = size.width();
        height = qAbs(size.height());
    }
    if (width > 0 && height > 0 && !WithinPictureLimits(width, height)) return tooLarge;
    if ((kind == Kind::Jpeg && !JpegComplete(b)) || (kind == Kind::Bmp && !BmpComplete(b)))
        return "الملف ناقص";
    if (const auto bmp = PlainBitmapHeader(b);
        bmp && bmp->offBits + bmp->rowBytes * std::uint64_t(bmp->height) > b.size())
        return "الملف ناقص";
    if (Decode(b).isNull()) return "الصورة تالفة";
    return {};
}

bool JpegReadable(std::string_view text) {
    const Bytes bytes{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    if (Sniff(bytes) != Kind::Jpeg || !JpegComplete(bytes)) return false;
    thread_local std::unique_ptr<void, TjDestroy> handle(tjInitDecompress());
    tjhandle tj = handle.get();
    int width = 0, height = 0, subsampling = 0, space = 0;
    if (tj == nullptr ||
        tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                            &height, &subsampling, &space) != 0 ||
        !WithinPictureLimits(width, height))
        return false;
    if (space != TJCS_YCbCr && space != TJCS_RGB && space != TJCS_GRAY)
        return !Decode(bytes).isNull();
    // Every entropy-coded byte is read as a full decode reads it; only the pixels come out an
    // eighth of the size, which leaves out nearly all of the work.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor smallest{1, 1};
    for (int i = 0; factors && i < count; ++i)
        if (factors[i].num * smallest.denom < smallest.num * factors[i].denom)
            smallest = factors[i];
    const int w = TJSCALED(width, smallest), h = TJSCALED(height, smallest);
    std::vector<unsigned char> pixels(std::size_t(w) * std::size_t(h));
    return tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()),
                         pixels.data(), w, w, h, TJPF_GRAY, TJFLAG_LIMITSCANS) == 0 ||
           tjGetErrorCode(tj) == TJERR_WARNING;  // damaged data is read as Qt's reader reads it
}

PictureRef LoadPictureFromMemory(std::string_view bytes) {
    PictureRef picture = Load({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (picture) picture->KeepSource(bytes);
    return picture;
}

namespace {

// A picture as the rows of a 24-bit bottom-up bitmap, with the header that describes them.
struct BitmapRows {
    QImage source;
    bool alpha = false, direct = false, grey = false;
    int width = 0, height = 0;
    std::size_t rowBytes = 0;
    static constexpr std::size_t kHeaders = 14 + 40;
    std::uint8_t header[kHeaders] = {};
    std::size_t total() const { return kHeaders + rowBytes * std::size_t(height); }
};

BitmapRows PrepareBitmap(const Picture& picture) {
    if (picture.IsEmpty()) vb::Raise(vb::err::kInvalidPicture);
    BitmapRows b;
    b.source = picture.image();
    b.alpha = b.source.hasAlphaChannel();
    // 24-bit pictures have the bitmap's rows already; the others go through 32 bits.
    // 24-bit and grey pictures are read row by row as they are: no 32-bit copy of a whole scan.
    b.direct = b.source.format() == QImage::Format_BGR888;
    b.grey = b.source.format() == QImage::Format_Grayscale8;
    const auto wanted = b.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (!b.direct && !b.grey && b.source.format() != wanted)
        b.source = b.source.convertToFormat(wanted);
    if (b.source.isNull()) vb::Raise(vb::err::kOutOfMemory);

    b.width = b.source.width();
    b.height = b.source.height();
    b.rowBytes = (std::size_t(b.width) * 3 + 3) / 4 * 4;
    const std::size_t pixelBytes = b.rowBytes * std::size_t(b.height);
    if (b.total() > 0xFFFFFFFFu) vb::Raise(vb::err::kInvalidPicture);

    std::uint8_t* p = b.header;
    *p++ = 'B';
    *p++ = 'M';
    Put32(p, std::uint32_t(b.total()));
    Put32(p, 0);
    Put32(p, std::uint32_t(BitmapRows::kHeaders));
    Put32(p, 40);
    Put32(p, std::uint32_t(b.width));
    Put32(p, std::uint32_t(b.height));  // positive: bottom-up rows
    Put16(p, 1);
    Put16(p, 24);
    Put32(p, 0);  // BI_RGB
    Put32(p, std::uint32_t(pixelBytes));
    Put32(p, std::uint32_t(std::max(0, b.source.dotsPerMeterX())));
    Put32(p, std::uint32_t(std::max(0, b.source.dotsPerMeterY())));
    Put32(p, 0);
    Put32(p, 0);
    return b;
}

// The rows, bottom row first, converted a few at a time into a buffer that stays in the cache
// and handed to `put` (data, size) -> bool.
template <class Put>
bool ConvertRows(const BitmapRows& b, Put put) {
    const QImage& source = b.source;
    const int width = b.width, height = b.height;
    const std::size_t rowBytes = b.rowBytes;
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, (256 * 1024) / rowBytes);
    std::vector<std::uint8_t> chunk(rowsPerChunk * rowBytes);
    bool ok = true;
    for (int y = 0; ok && y < height;) {
        std::uint8_t* out = chunk.data();
        const int last = std::min(height, y + int(rowsPerChunk));
        for (; y < last; ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(height - 1 - y));
            std::uint8_t* const end = out + rowBytes;
            if (b.direct) {
                std::memcpy(out, source.constScanLine(height - 1 - y), std::size_t(width) * 3);
                out += std::size_t(width) * 3;
            } else if (b.grey) {
                const uchar* level = source.constScanLine(height - 1 - y);
                for (int x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = level[x];
            } else if (b.alpha) {
                // Premultiplied: laying the pixel on white adds what its alpha leaves uncovered.
                for (int x = 0; x < width; ++x) {
                    const QRgb c = in[x];
                    const int uncovered = 255 - qAlpha(c);
                    *out++ = std::uint8_t(qBlue(c) + uncovered);
                    *out++ = std::uint8_t(qGreen(c) + uncovered);
                    *out++ = std::uint8_t(qRed(c) + uncovered);
                }
            } else {
                for (int x = 0; x < width; ++x) {
                    const QRgb c = in[x];
                    out[0] = std::uint8_t(c);
                    out[1] = std::uint8_t(c >> 8);
                    out[2] = std::uint8_t(c >> 16);
                    out += 3;
                }
            }
            while (out < end) *out++ = 0;
        }
        ok = put(chunk.data(), std::size_t(out - chunk.data()));
    }
    return ok;
}

}  // namespace

QImage Compact(const QImage& image) {
    if (image.isNull() || image.depth() <= 8 || image.hasAlphaChannel()) return image;
    const QImage::Format format = image.format();
    if (format != QImage::Format_BGR888 && format != QImage::Format_RGB888 &&
        format != QImage::Format_RGB32) {
        QImage out = image.convertToFormat(QImage::Format_BGR888);
        return out.isNull() ? image : Compact(out);
    }
    const int step = format == QImage::Format_RGB32 ? 4 : 3;
    bool grey = true;
    for (int y = 0; grey && y < image.height(); ++y) {
        const uchar* p = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x, p += step)
            if (p[0] != p[1] || p[1] != p[2]) {
                grey = false;
                break;
            }
    }
    if (grey) {
        QImage out(image.size(), QImage::Format_Grayscale8);
        if (out.isNull()) return image;
        out.setDotsPerMeterX(image.dotsPerMeterX());
        out.setDotsPerMeterY(image.dotsPerMeterY());
        for (int y = 0; y < image.height(); ++y) {
            const uchar* p = image.constScanLine(y);
            uchar* o = out.scanLine(y);
            for (int x = 0; x < image.width(); ++x, p += step) o[x] = p[0];
        }
        return out;
    }
    if (format == QImage::Format_BGR888) return image;
    QImage out = image.convertToFormat(QImage::Format_BGR888);
    return out.isNull() ? image : out;
}

void SavePicture(const Picture& picture, std::string_view windowsPath) {
    if (picture.IsEmpty()) vb::Raise(vb::err::kInvalidPicture);
    const auto path = win32::LocalPath(windowsPath);
    if (path.empty()) vb::Raise(vb::err::kPathFileAccess);
    const BitmapRows b = PrepareBitmap(picture);

    {
        // Whatever comes of this one, the last bitmap written is no longer known.
        std::lock_guard lock(writtenMutex);
        lastWritten.reset();
    }
    // Written whole or not at all. No fsync: these are working files, rewritten on every move
    // of the quality bar; what matters is that nobody sees a half-written one.
    win32::AtomicFile file(path);
    bool ok = file.Write(b.header, BitmapRows::kHeaders);
    if (b.direct && b.rowBytes == std::size_t(b.width) * 3) {
        // No padding to fill: the picture's own rows go out, bottom row first.
        ok = ok && WriteRows(file, b.source, b.rowBytes);
    } else {
        ok = ok && ConvertRows(b, [&](const void* data, std::size_t size) {
                 return file.Write(data, size);
             });
    }
    // The file as written, before the rename puts it in place (which keeps all of this).
    struct stat st {};
    const bool known = ok && BitmapHoldsAll(picture.image()) &&
                       !picture.weak_from_this().expired() && ::fstat(file.fd(), &st) == 0;
    if (!ok || !file.Commit()) vb::Raise(vb::err::kPathFileAccess);
    if (known) {
        std::lock_guard lock(writtenMutex);
        lastWritten = Written{st.st_dev,
                              st.st_ino,
                              st.st_size,
                              st.st_mtim,
                              picture.weak_from_this(),
                              picture.image().cacheKey(),
                              picture.image().format() == QImage::Format_Grayscale8};
    }
}

std::vector<std::uint8_t> BitmapBytes(const Picture& picture) {
    const BitmapRows b = PrepareBitmap(picture);
    // Sized once and filled in place: the rows' total is known from the header.
    std::vector<std::uint8_t> bytes(b.total());
    std::memcpy(bytes.data(), b.header, BitmapRows::kHeaders);
    std::size_t at = BitmapRows::kHeaders;
    ConvertRows(b, [&](const void* data, std::size_t size) {
        if (size > bytes.size() - at) return false;
        std::memcpy(bytes.data() + at, data, size);
        at += size;
        return true;
    });
    return bytes;
}

}  // namespace tawqi::picture
