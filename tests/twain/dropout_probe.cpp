// SPDX-License-Identifier: Apache-2.0
// A program started afresh that scans once as the kept settings say, with no window: prints the
// drop-out it read from them and the grey of the picture's middle (-1 for no picture).
#include <cstdio>

#include <QImage>

#include "forms/Forms.h"
#include "twain/Scanner.h"
#include "twain/Session.h"

int main(int argc, char** argv) {
    using namespace tawqi;
    forms::Runtime runtime(argc, argv);
    twain::ScanJob job;
    job.settings = twain::LoadSettings();
    twain::RunScan(job);
    const QImage& image = job.image;
    std::printf("%s %d\n", job.settings.dropOut.c_str(),
                image.isNull() ? -1 : qGray(image.pixel(image.width() / 2, image.height() / 2)));
    return 0;
}
