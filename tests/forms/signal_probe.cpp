// SPDX-License-Identifier: Apache-2.0
// A program on the forms runtime with a working picture in its private folder: it says where
// the folder is, then waits for the operator (in a message box with "modal") until it is ended.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "forms/Forms.h"
#include "win32/Win32.h"

namespace {

using namespace tawqi;

const forms::ControlDesign kControls[] = {
    {.name = "Text1", .kind = forms::Kind::TextBox, .left = 100, .top = 100, .width = 1500, .height = 300, .tab = 0},
};

class Probe : public forms::Form {
public:
    explicit Probe(bool modal)
        : Form("frmProbe", {.caption = "probe", .width = 3000, .height = 2000}, kControls),
          modal_(modal) {}

protected:
    void Wire() override {
        OnLoad = [this] {
            const auto folder = win32::PrivateTempFolder();
            std::ofstream(folder / "tempPic.bmp") << "BM";
            Show();
            std::printf("%s\n", folder.c_str());
            std::fflush(stdout);
            if (modal_) forms::MsgBox("waiting", 0, "probe");
        };
        OnUnload = [](std::int16_t&) {
            std::printf("unloaded\n");
            std::fflush(stdout);
        };
    }

private:
    bool modal_;
};

}  // namespace

int main(int argc, char** argv) {
    const bool modal = argc > 1 && std::strcmp(argv[1], "modal") == 0;
    forms::Runtime runtime(argc, argv);
    Probe probe(modal);
    return runtime.Run(probe);
}
