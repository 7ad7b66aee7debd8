// SPDX-License-Identifier: Apache-2.0
// The picture work before a picture is stored: turning, finding the ink, cleaning the paper.
// Plain pixel work on a picture at its acquired size; nothing here knows of the window.
#pragma once

#include <QImage>
#include <QRect>

namespace tawqi {

// Turned by quarter turns clockwise (any whole number; 3 and -1 are the same turn).
QImage Turned(const QImage& image, int quarterTurns);

// The margin around the signature's ink: this share of the ink's width at the left and the
// right, of its height above and below (at least 2 pixels), within the picture.
inline constexpr double kInkMarginShare = 0.1;

// The box around the strokes of the signature, with the margin, within the picture: dust and
// specks however many, a dark border from the scanner's lid, the card's printed lines and frame
// and a red stamp are not ink. An empty box when there is no signature.
QRect InkBox(const QImage& image);

// The slant of a card laid askew, in degrees clockwise within +-kMaxSlant, found on its printed
// lines, boxes and edges; 0 when nothing straight shows one.
inline constexpr double kMaxSlant = 5;
double SlantOf(const QImage& image);

// Turned back by `slant` (degrees clockwise, as SlantOf gives) about its centre, at its size; the
// corners the turn uncovers take the paper's colour. A slant of 0 leaves every pixel as it is.
QImage Straightened(const QImage& image, double slant);

// The card's printed guide lines, frame and box edges (straight, along its slant, far longer
// than a stroke's straight piece and no thicker than the print) turned to the paper's colour;
// where a stroke crosses a line its pixels stay. 24-bit colour, or 8-bit grey for a grey picture.
QImage RemovedLines(const QImage& image);

// Paper grey, shadows and specks become white; ink keeps its colour (or its grey, with `grey`).
// The result is 24-bit colour, or 8-bit grey with `grey` or for a grey picture; a picture of that
// layout that nobody else holds (moved in) is cleaned in place.
QImage CleanedBackground(QImage image, bool grey);

}  // namespace tawqi
