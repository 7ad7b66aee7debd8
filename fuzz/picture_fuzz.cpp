// SPDX-License-Identifier: Apache-2.0
// Pictures come from files the operator picks and from the central database: any bytes at all.
// Loading either gives a picture within the limits or raises 481; it never crashes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "picture/Picture.h"
#include "vb/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tawqi;
    try {
        const auto pic = picture::LoadPictureFromMemory(
            std::string_view(reinterpret_cast<const char*>(data), size));
        if (!picture::WithinPictureLimits(pic->PixelWidth(), pic->PixelHeight())) std::abort();
    } catch (const vb::VbError& e) {
        if (e.number() != vb::err::kInvalidPicture) std::abort();
    }
    return 0;
}
