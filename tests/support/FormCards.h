// SPDX-License-Identifier: Apache-2.0
// Signature cards drawn in layers, so that what is ink, what is the printed form and what is dust
// is known pixel by pixel: the paper, the form's guide lines and boxes, the signature, specks,
// all of it turned by a slant and passed through a JPEG as a scanner's driver would.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QRect>
#include <QTransform>

namespace tawqi::testing {

struct FormCardDesign {
    int dpi = 200;
    QSizeF mm{210, 297};             // the paper
    QColor paper{205, 203, 198};     // grey card
    int grain = 6;                   // the paper's grain, levels either way
    int specks = 0;                  // dust, anywhere on the card
    int speckMin = 1, speckMax = 3;  // its size in pixels
    bool form = false;               // guide lines and boxes across the signature
    double angle = 0;                // the card's slant, degrees clockwise
    int jpeg = 0;                    // quality of the driver's JPEG; 0: none
    QColor pen{25, 45, 150};
    double penMm = 0.3;
    QPointF at{105, 200};       // the signature's centre, in millimetres
    double scale = 1;           // the signature's size (1: about 81 x 26 mm)
    QColor print{95, 95, 115};  // the form's ink
    std::uint32_t seed = 1;
};

struct FormCard {
    QImage picture;    // 32-bit
    QImage signature;  // 8-bit: 255 where the signature's ink covers the pixel, 0 elsewhere
    QImage form;       // 8-bit: the same for the printed lines and boxes
    QRect ink;         // the box of the signature's ink
};

namespace cards {

inline double Px(const FormCardDesign& d, double mm) {
    return mm * d.dpi / 25.4;
}

// How much of each pixel a layer covers, 0..255.
inline QImage Coverage(const QImage& layer) {
    QImage out(layer.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < layer.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        uchar* o = out.scanLine(y);
        for (int x = 0; x < layer.width(); ++x) o[x] = uchar(qAlpha(in[x]));
    }
    return out;
}

// The signature: a wave, a loop, a separate dot over it and an underline, about 81 x 26 mm.
inline void DrawSignature(QPainter& s, const FormCardDesign& d) {
    const double u = d.scale * d.dpi / 25.4;  // pixels a millimetre of the signature
    const QPointF c(Px(d, d.at.x()), Px(d, d.at.y()));
    const double x0 = c.x() - 40 * u, span = 80 * u, y0 = c.y() + 2 * u;
    QPainterPath wave(QPointF(x0, y0));
    for (int i = 1; i <= 240; ++i) {
        const double t = i / 240.0;
        wave.lineTo(x0 + span * t, y0 - 7 * u * std::sin(t * 14) * (1 - 0.5 * t));
    }
    s.drawPath(wave);
    s.drawEllipse(QPointF(x0 + span * 0.3, y0 - 3 * u), 5 * u, 5 * u);
    const QPointF dot(x0 + span * 0.7, y0 - 11 * u);
    s.drawLine(dot, dot + QPointF(1.0 * u, -0.5 * u));
    // The underline, drawn by hand: it sags a little and rises to the right.
    QPainterPath under(QPointF(x0 + span * 0.03, y0 + 9 * u));
    under.quadTo(QPointF(x0 + span * 0.5, y0 + 10.5 * u), QPointF(x0 + span * 0.97, y0 + 8 * u));
    s.drawPath(under);
}

// The printed form: a frame, guide lines through and under the signature, a box beside it.
inline void DrawForm(QPainter& p, const FormCardDesign& d) {
    const double w = Px(d, d.mm.width()), h = Px(d, d.mm.height());
    const double sy = Px(d, d.at.y()), u = d.dpi / 25.4;
    p.drawRect(QRectF(0.06 * w, 0.05 * h, 0.88 * w, 0.9 * h));
    for (double y : {0.15, 0.2, 0.25}) p.drawLine(QPointF(0.1 * w, y * h), QPointF(0.9 * w, y * h));
    // Lines the signer wrote over: through its middle and just under it.
    p.drawLine(QPointF(0.1 * w, sy), QPointF(0.9 * w, sy));
    p.drawLine(QPointF(0.1 * w, sy + 12 * u), QPointF(0.9 * w, sy + 12 * u));
    // A box whose edge the signature crosses near its right end, and one away from it.
    p.drawRect(QRectF(Px(d, d.at.x()) + 22 * d.scale * u, sy - 18 * u, 50 * u, 30 * u));
    p.drawRect(QRectF(0.1 * w, 0.8 * h, 0.3 * w, 0.08 * h));
}

}  // namespace cards

// The generated set's card: 150 x 100 mm with a printed form, slanted by `angle`, through the
// driver's JPEG, dusty.
inline FormCardDesign SetCard(int dpi, double angle, std::uint32_t seed) {
    FormCardDesign d;
    d.dpi = dpi;
    d.mm = {150, 100};
    d.at = {70, 55};
    d.scale = 0.7;
    d.form = true;
    d.angle = angle;
    d.jpeg = 75;
    d.specks = 60;
    d.seed = seed;
    return d;
}

inline FormCard MakeFormCard(const FormCardDesign& d) {
    using namespace cards;
    const QSize size(int(std::lround(Px(d, d.mm.width()))), int(std::lround(Px(d, d.mm.height()))));
    const QTransform slant = QTransform()
                                 .translate(size.width() / 2.0, size.height() / 2.0)
                                 .rotate(d.angle)
                                 .translate(-size.width() / 2.0, -size.height() / 2.0);
    auto layer = [&](auto draw, const QColor& colour, double widthMm) {
        QImage img(size, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(slant);
        p.setPen(QPen(colour, std::max(1.0, Px(d, widthMm)), Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        draw(p);
        return img;
    };
    const QImage sign = layer([&](QPainter& p) { DrawSignature(p, d); }, d.pen, d.penMm);
    QImage form;
    if (d.form) form = layer([&](QPainter& p) { DrawForm(p, d); }, d.print, 0.25);

    QImage paper(size, QImage::Format_RGB32);
    paper.fill(d.paper);
    QRandomGenerator rng(d.seed);
    if (d.grain > 0)
        for (int y = 0; y < size.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(paper.scanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                const int n = int(rng.bounded(2 * d.grain + 1)) - d.grain;
                const QRgb c = row[x];
                row[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                              std::clamp(qBlue(c) + n, 0, 255));
            }
        }
    {
        QPainter p(&paper);
        if (!form.isNull()) p.drawImage(0, 0, form);
        p.drawImage(0, 0, sign);
    }
    for (int i = 0; i < d.specks; ++i) {
        const int s = d.speckMin + int(rng.bounded(d.speckMax - d.speckMin + 1));
        const int x = int(rng.bounded(size.width() - s)), y = int(rng.bounded(size.height() - s));
        const int grey = 60 + int(rng.bounded(90));
        for (int dy = 0; dy < s; ++dy)
            for (int dx = 0; dx < s; ++dx)
                // Round dust: the corners of the larger ones stay paper.
                if (s < 3 || (dx == 1 || dy == 1))
                    paper.setPixel(x + dx, y + dy, qRgb(grey, grey, grey));
    }
    if (d.jpeg > 0) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        paper.save(&buffer, "JPG", d.jpeg);
        paper = QImage::fromData(bytes, "JPG").convertToFormat(QImage::Format_RGB32);
    }
    paper.setDotsPerMeterX(int(std::lround(d.dpi / 0.0254)));
    paper.setDotsPerMeterY(int(std::lround(d.dpi / 0.0254)));

    FormCard card{paper, Coverage(sign), form.isNull() ? QImage() : Coverage(form), {}};
    for (int y = 0; y < size.height(); ++y) {
        const uchar* row = card.signature.constScanLine(y);
        for (int x = 0; x < size.width(); ++x)
            if (row[x] > 40) card.ink |= QRect(x, y, 1, 1);
    }
    return card;
}

}  // namespace tawqi::testing
