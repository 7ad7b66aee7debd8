// SPDX-License-Identifier: Apache-2.0
// Converting a bitmap file to a JPEG file. Backed by libjpeg-turbo.
#pragma once

#include <cstdint>
#include <span>

namespace tawqi::imageutils {

// Reads the bitmap file at `bitmapPath` and writes a JPEG at `quality` (clamped to 1..100) to
// `jpegPath`. Paths may be in the Windows form; they go through the path mapping. The two flags
// are documented at the definition. Returns 1 on success; 0 on failure, and then nothing is at
// `jpegPath` that this call wrote. The same bitmap bytes as the last call's, at the same quality
// and fifth flag, get the last JPEG's bytes written again, without encoding them again.
std::int32_t ConvertBMPtoJPG(const char* bitmapPath, const char* jpegPath, std::int16_t flag3,
                             std::int16_t quality, std::int16_t flag5);

// The length in bytes of the JPEG that ConvertBMPtoJPG would write for these bitmap file bytes,
// made the same way but kept in memory; -1 when they are no bitmap it reads.
std::int64_t JpegLength(std::span<const std::uint8_t> bitmap, std::int16_t quality,
                        std::int16_t flag5);

}  // namespace tawqi::imageutils
