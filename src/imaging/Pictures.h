// SPDX-License-Identifier: Apache-2.0
// What the picture steps share.
#pragma once

#include "picture/Picture.h"
#include "vb/Error.h"

namespace tawqi {

// The picture a box holds; a box without one fails as an empty picture does (481), so a step
// that needs a picture is skipped.
inline const picture::Picture& PictureOf(const picture::PictureRef& pic) {
    if (!pic) vb::Raise(vb::err::kInvalidPicture);
    return *pic;
}

}  // namespace tawqi
