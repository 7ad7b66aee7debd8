// SPDX-License-Identifier: Apache-2.0
// The drawing surface of a form or picture box: lines, pictures painted on it, its picture.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <QPainter>
#include <QPen>

#include "forms/Widgets.h"
#include "picture/Bands.h"

namespace tawqi::forms {

using namespace detail;

// ---- Surface ---------------------------------------------------------------------------------

Surface::~Surface() = default;

double Surface::ScaleWidth() const {
    QWidget* w = surfaceWidget();
    return w ? ToTwips(w->width()) : 0;
}
double Surface::ScaleHeight() const {
    QWidget* w = surfaceWidget();
    return w ? ToTwips(w->height()) : 0;
}

QSize Surface::CanvasSize() const {
    QWidget* w = surfaceWidget();
    if (!w) return {};
    return QSize(int(std::lround(w->width() / LayoutScale())), int(std::lround(w->height() / LayoutScale())));
}

void Surface::SetDrawWidth(int pixels) {
    if (pixels < 1 || pixels > 32767) InvalidValue();
    drawWidth_ = pixels;
}

void Surface::EnsureCanvas() const {
    // Whoever else draws on the canvas, or replaces it, does so alone.
    batchPainter_.reset();
    const QSize size = CanvasSize();
    if (canvas_ && canvas_->size() == size) return;
    auto next = std::make_unique<QImage>(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    next->fill(Qt::transparent);
    if (canvas_) {
        QPainter p(next.get());
        p.drawImage(0, 0, *canvas_);
    }
    canvas_ = std::move(next);
}

const QImage& Surface::canvas() const {
    EnsureCanvas();
    return *canvas_;
}

void Surface::Line(double x1, double y1, double x2, double y2, std::uint32_t color) {
    std::optional<QPainter> own;
    QPainter* p = batchPainter_.get();
    if (!p || canvas_->size() != CanvasSize().expandedTo(QSize(1, 1))) {
        EnsureCanvas();  // ends the batch's painter first
        if (batching_)
            p = (batchPainter_ = std::make_shared<QPainter>(canvas_.get())).get();
        else
            p = &own.emplace(canvas_.get());
    }
    QPen pen(ToQColor(color));
    pen.setWidth(drawWidth_);
    pen.setCapStyle(Qt::RoundCap);
    p->setPen(pen);
    p->drawLine(QPointF(x1 / kTwipsPerPixel, y1 / kTwipsPerPixel),
                QPointF(x2 / kTwipsPerPixel, y2 / kTwipsPerPixel));
    if (batching_) return;
    if (QWidget* w = surfaceWidget()) w->update();
}

Surface::LineBatch::LineBatch(Surface& surface) : surface_(surface) {
    surface_.batching_ = true;
}

Surface::LineBatch::~LineBatch() {
    surface_.batchPainter_.reset();
    surface_.batching_ = false;
    if (QWidget* w = surface_.surfaceWidget()) w->update();
}

void Surface::Cls() {
    EnsureCanvas();
    canvas_->fill(Qt::transparent);
    if (QWidget* w = surfaceWidget()) w->update();
}

namespace {

// What of the source each pixel of one side of the reduction covers: from `first` on, `count`
// source pixels, each with the share of it that lies under the pixel (the shares sum to 1).
struct Cover {
    int first = 0, count = 0;
    std::size_t weightsAt = 0;
};

struct Covers {
    std::vector<Cover> cover;
    std::vector<float> weights;
};

Covers CoversOf(int from, int to) {
    Covers c;
    c.cover.resize(std::size_t(to));
    const double scale = double(from) / to;
    for (int i = 0; i < to; ++i) {
        const double a = i * scale, b = std::min(double(from), (i + 1) * scale);
        const int first = std::min(from - 1, int(a));
        const int last = std::clamp(int(std::ceil(b)) - 1, first, from - 1);
        c.cover[std::size_t(i)] = {first, last - first + 1, c.weights.size()};
        for (int j = first; j <= last; ++j) {
            const double share = std::min(b, j + 1.0) - std::max(a, double(j));
            c.weights.push_back(float(std::max(0.0, share) / scale));
        }
    }
    return c;
}

// Area averaging of a 24-bit picture (every channel alike, whatever their order), for the
// fitting's reduction of a full scan: Qt's smooth scaling takes only 32-bit pictures and would
// first copy the whole scan into one. The rows of the result are shared out among threads.
QImage Reduce24(const QImage& src, QSize size) {
    QImage out(size, src.format());
    if (out.isNull()) return out;
    const Covers across = CoversOf(src.width(), size.width());
    const Covers down = CoversOf(src.height(), size.height());
    const std::size_t rowValues = std::size_t(src.width()) * 3;
    const int threads = picture::BandThreads(std::int64_t(src.width()) * src.height());
    const int band = (size.height() + threads - 1) / threads;
    // Taken here, so that no thread can fail for want of memory.
    std::vector<float> sums(rowValues * std::size_t(threads));
    auto rows = [&](int from, int to) {
        float* const sum = sums.data() + std::size_t(from / band) * rowValues;
        for (int y = from; y < to; ++y) {
            const Cover& v = down.cover[std::size_t(y)];
            std::fill(sum, sum + rowValues, 0.0f);
            for (int k = 0; k < v.count; ++k) {
                const float w = down.weights[v.weightsAt + std::size_t(k)];
                const uchar* in = src.constScanLine(v.first + k);
                for (std::size_t i = 0; i < rowValues; ++i) sum[i] += w * float(in[i]);
            }
            uchar* o = out.scanLine(y);
            for (const Cover& h : across.cover) {
                float c0 = 0, c1 = 0, c2 = 0;
                const float* in = sum + std::size_t(h.first) * 3;
                for (int k = 0; k < h.count; ++k) {
                    const float w = across.weights[h.weightsAt + std::size_t(k)];
                    c0 += w * in[3 * k];
                    c1 += w * in[3 * k + 1];
                    c2 += w * in[3 * k + 2];
                }
                *o++ = uchar(std::clamp(c0 + 0.5f, 0.0f, 255.0f));
                *o++ = uchar(std::clamp(c1 + 0.5f, 0.0f, 255.0f));
                *o++ = uchar(std::clamp(c2 + 0.5f, 0.0f, 255.0f));
            }
        }
    };
    picture::InBands(size.height(), threads, rows);
    return out;
}

}  // namespace

void Surface::PaintPicture(const picture::Picture& pic, double x, double y, double width,
                           double height) {
    if (pic.IsEmpty()) vb::Raise(vb::err::kInvalidPicture);
    EnsureCanvas();
    const auto px = [](double twips) { return int(std::lround(twips / kTwipsPerPixel)); };
    const QRect target(px(x), px(y), px(width), px(height));
    if (target.width() <= 0 || target.height() <= 0) return;
    // Area-averaging reduction: thin strokes survive.
    const QImage& image = pic.image();
    const bool reduce24 = (image.format() == QImage::Format_BGR888 ||
                           image.format() == QImage::Format_RGB888) &&
                          target.width() <= image.width() && target.height() <= image.height();
    const QImage scaled = reduce24 ? Reduce24(image, target.size())
                                   : image.scaled(target.size(), Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation);
    QPainter p(canvas_.get());
    p.drawImage(target.topLeft(), scaled);
    if (QWidget* w = surfaceWidget()) w->update();
}

picture::PictureRef Surface::Image() const {
    EnsureCanvas();
    QImage out(canvas_->size(), QImage::Format_RGB32);
    out.fill(ToQColor(surfaceBack()));
    QPainter p(&out);
    if (auto* box = dynamic_cast<const PictureBox*>(this); box && box->Picture())
        p.drawImage(0, 0, box->Picture()->image());
    p.drawImage(0, 0, *canvas_);
    return std::make_shared<picture::Picture>(out);
}

}  // namespace tawqi::forms
