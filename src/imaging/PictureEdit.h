// SPDX-License-Identifier: Apache-2.0
// The picture as it was acquired and what the clerk has done to it since. Every tool starts
// again from the acquired pixels: straightened, its lines taken out, cut to `crop`, turned,
// cleaned, and then fitted as a newly acquired picture is. Only the acquired picture is held at
// full size between two tools.
#pragma once

#include <memory>
#include <string>

#include <QImage>
#include <QRect>

#include "forms/Selection.h"
#include "picture/Picture.h"
#include "vb/Variant.h"

namespace tawqi {

enum class Cleaning { None, Colour, Grey };

struct PictureEdit {
    picture::PictureRef acquired;
    QRect crop;            // in the pixels of Base(); null: all of it
    double slant = 0;      // degrees clockwise the acquired picture is turned back by, first
    bool noLines = false;  // then its printed lines taken out
    int turns = 0;      // quarter turns clockwise, after the crop
    Cleaning cleaning = Cleaning::None;
    int bestQuality = 0;  // the bar's value the best-quality tool chose; 0: none
    std::unique_ptr<forms::Selection> selection;  // the crop rectangle being drawn

    QImage Base() const;     // the acquired picture turned back by `slant`, without lines
    QImage Cropped() const;  // that cut to `crop`
    QImage Result() const;   // cut, turned and cleaned
};

// The highest value of the quality bar (any it can hold, from 10 up) whose JPEG of `working`,
// made as the compression step makes it, the save accepts under `limitKB`; -1 when none is.
int BestQualityValue(const picture::Picture& working, const vb::Variant& limitKB, int barMin,
                     int barMax);

// The quality the bar gives, as shown beside it.
std::string QualityCaption(int barValue);

}  // namespace tawqi
