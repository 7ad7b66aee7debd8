// SPDX-License-Identifier: Apache-2.0
// A program on the forms runtime that scans once with SANE's test scanner into its private
// folder, says where the folder is, then waits until it is ended.
#include <cstdio>

#include "forms/Forms.h"
#include "twain/Scanner.h"
#include "twain/Twain.h"
#include "win32/Clipboard.h"
#include "win32/Win32.h"

namespace {

using namespace tawqi;

const forms::ControlDesign kControls[] = {
    {.name = "Text1",
     .kind = forms::Kind::TextBox,
     .left = 100,
     .top = 100,
     .width = 1500,
     .height = 300,
     .tab = 0},
};

class Probe : public forms::Form {
public:
    Probe() : Form("frmProbe", {.caption = "probe", .width = 3000, .height = 2000}, kControls) {}

protected:
    void Wire() override {
        OnLoad = [this] {
            Show();
            const char* title = forms::App().Title.c_str();
            win32::SaveSetting(title, twain::kSettingsSection, "Device", "test:0");
            win32::SaveSetting(title, twain::kSettingsSection, "Options",
                               "resolution=50;mode=Gray;test-picture=Grid");
            if (twain::TWAIN_AcquireToClipboard(0, 0) != 1) {
                std::printf("no scan\n");
                forms::End(3);
            }
            const auto folder = win32::PrivateTempFolder();
            win32::ClipboardBitmap().save(
                QString::fromStdString((folder / "tempPic.bmp").string()));
            std::printf("%s\n", folder.c_str());
            std::fflush(stdout);
        };
    }
};

}  // namespace

int main(int argc, char** argv) {
    forms::Runtime runtime(argc, argv);
    Probe probe;
    return runtime.Run(probe);
}
