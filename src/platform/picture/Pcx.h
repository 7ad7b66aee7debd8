// SPDX-License-Identifier: Apache-2.0
// Our own PCX reader: Qt reads no PCX, and scanners of the old days still leave such files.
#pragma once

#include <cstdint>
#include <span>

#include <QImage>

namespace tawqi::picture::detail {

// True when the bytes start like a PCX file (maker byte, a known version, encoding, depth).
bool LooksLikePcx(std::span<const std::uint8_t> bytes);

// Decodes a whole PCX file. Returns a null image for anything it cannot read: a bad header,
// lines shorter than the picture, data that ends early, or a size over the picture limits
// (checked on the header, before any pixel memory is taken).
QImage DecodePcx(std::span<const std::uint8_t> bytes);

}  // namespace tawqi::picture::detail
