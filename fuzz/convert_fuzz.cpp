// SPDX-License-Identifier: Apache-2.0
// The converter reads bitmap files it did not write as well: any bytes at all. It either writes
// a JPEG and says so, or fails and leaves no file.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "imageutils/ImageUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A folder of this run, removed at its end.
    static const struct Folder {
        std::filesystem::path path;
        Folder() {
            char name[] = "/tmp/tawqi-convert-fuzz-XXXXXX";
            if (mkdtemp(name) == nullptr) std::abort();
            path = name;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } folder;
    const auto& dir = folder.path;
    const auto in = dir / "tempPic.bmp", out = dir / "tempPic.jpg";
    {
        std::ofstream file(in, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const int ok = tawqi::imageutils::ConvertBMPtoJPG(in.c_str(), out.c_str(), -1, 50, -1);
    if (ok != (std::filesystem::exists(out) ? 1 : 0)) std::abort();
    std::filesystem::remove(out);
    return 0;
}
