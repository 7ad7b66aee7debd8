// SPDX-License-Identifier: Apache-2.0
#include "common/FrmScan.h"

#include <memory>

namespace tawqi {

using forms::Align;
using forms::Kind;

namespace {

constexpr forms::FontDesign kSans825{"MS Sans Serif", 8.25};
constexpr forms::FontDesign kTahoma825{"Tahoma", 8.25};

// The main window as designed: left, top, width, height in twips; tab is the focus order.
const forms::ControlDesign kControls[] = {
    {.name = "Timer1", .kind = Kind::Timer, .interval = 300},
    {.name = "pictmp1", .kind = Kind::PictureBox, .left = 8505, .top = 7365, .width = 705, .height = 675, .tab = 36, .font = kSans825, .visible = false, .autoSize = true, .noBorder = true, .autoRedraw = true},
    {.name = "pictmp2", .kind = Kind::PictureBox, .left = 9495, .top = 7350, .width = 780, .height = 705, .tab = 35, .font = kSans825, .visible = false, .autoSize = true, .noBorder = true, .autoRedraw = true},
    {.name = "HScroll2", .kind = Kind::HScrollBar, .left = 1245, .top = 6840, .width = 2535, .height = 300, .tab = 32, .min = 5, .max = 95, .smallChange = 5, .largeChange = 10, .value = 5},
    {.name = "cmbAgents", .kind = Kind::ComboBox, .left = 120, .top = 600, .width = 3060, .height = 360, .tab = 6, .back = 0x80000014, .fore = 0x80000017, .rtl = true},
    {.name = "Option1", .index = 1, .kind = Kind::OptionButton, .left = 3930, .top = 660, .width = 165, .height = 240, .tab = 5, .align = Align::Right},
    {.name = "Option1", .index = 0, .kind = Kind::OptionButton, .left = 10020, .top = 660, .width = 180, .height = 240, .tab = 3, .align = Align::Right, .selected = true},
    {.name = "Command2", .kind = Kind::CommandButton, .left = 5085, .top = 6795, .width = 1485, .height = 375, .tab = 14, .font = kSans825, .picture = {"save", "حفظ", "حفظ التوقيع"}},
    {.name = "cmdCancel", .kind = Kind::CommandButton, .left = 120, .top = 7230, .width = 1485, .height = 375, .tab = 16, .font = kSans825, .isCancel = true, .picture = {"exit", "خروج", "إنهاء البرنامج"}},
    {.name = "cmdClear", .kind = Kind::CommandButton, .left = 1680, .top = 7230, .width = 1485, .height = 375, .tab = 15, .font = kSans825, .picture = {"clear", "تفريغ", "تفريغ الشاشة لحساب جديد"}},
    {.name = "Combo3", .kind = Kind::ComboBox, .left = 4320, .top = 120, .width = 2235, .height = 360, .tab = 1, .rtl = true},
    {.name = "Text1", .kind = Kind::TextBox, .left = 7440, .top = 120, .width = 1815, .height = 360, .tab = 0, .align = Align::Right, .rtl = true},
    {.name = "Text3", .kind = Kind::TextBox, .left = 4320, .top = 615, .width = 4935, .height = 285, .tab = 4, .back = 0x80000018, .align = Align::Right, .locked = true},
    {.name = "Combo4", .kind = Kind::ComboBox, .left = 120, .top = 120, .width = 3060, .height = 360, .tab = 2, .back = 0x80000018, .rtl = true, .locked = true},
    {.name = "Combo2", .kind = Kind::ComboBox, .left = 2475, .top = 1080, .width = 2745, .height = 360, .tab = 8, .back = 0x80000018, .fore = 0x80000017, .rtl = true, .locked = true},
    {.name = "Combo17", .kind = Kind::ComboBox, .left = 6195, .top = 1080, .width = 3060, .height = 360, .tab = 7, .back = 0x80000018, .rtl = true, .locked = true},
    {.name = "Picture4", .kind = Kind::PictureBox, .left = -15, .top = 0, .width = 690, .height = 450, .tab = 21, .font = kTahoma825, .visible = false, .autoSize = true, .noBorder = true, .autoRedraw = true},
    {.name = "Picture1", .kind = Kind::PictureBox, .left = 135, .top = 1440, .width = 10215, .height = 5310, .tab = 10, .back = 0x80000005, .font = kSans825},
    {.name = "HScroll1", .kind = Kind::HScrollBar, .container = "Picture1", .left = 6180, .top = 1440, .width = 990, .height = 250, .tab = 19},
    {.name = "VScroll1", .kind = Kind::VScrollBar, .container = "Picture1", .left = 7515, .top = 195, .width = 250, .height = 1515, .tab = 18},
    {.name = "Picture3", .kind = Kind::PictureBox, .container = "Picture1", .left = 9525, .top = 4695, .width = 300, .height = 225, .tab = 20, .visible = false, .enabled = false, .noBorder = true},
    {.name = "Picture2", .kind = Kind::PictureBox, .container = "Picture1", .left = 9390, .top = 4575, .width = 465, .height = 390, .tab = 31, .enabled = false, .noBorder = true},
    {.name = "Image3", .kind = Kind::Image, .container = "Picture1", .left = 840, .top = 2310, .width = 1110, .height = 810, .stretch = true},
    {.name = "Image2", .kind = Kind::Image, .container = "Picture1", .left = 240, .top = 375, .width = 1815, .height = 1740, .stretch = true},
    {.name = "Image1", .kind = Kind::Image, .container = "Picture1", .left = 4080, .top = 1920, .width = 7665, .height = 1560, .visible = false},
    {.name = "Command1", .kind = Kind::CommandButton, .caption = "اختيار الماسحة", .left = 8910, .top = 6795, .width = 1485, .height = 375, .tab = 11, .font = kTahoma825},
    {.name = "Combo1", .kind = Kind::ComboBox, .caption = "10%\n25%\n50%\n75%\n100%\n150%\n200%\n250%\n300%\n400%\nملء الإطار", .left = 120, .top = 1035, .width = 975, .height = 360, .tab = 9},
    {.name = "Command4", .kind = Kind::CommandButton, .left = 6600, .top = 6795, .width = 930, .height = 375, .tab = 13, .font = kTahoma825, .picture = {"open", "فتح", "فتح ملف صورة"}},
    {.name = "Command5", .kind = Kind::CommandButton, .left = 7560, .top = 6795, .width = 1320, .height = 375, .tab = 12, .font = kSans825, .picture = {"scan", "مسح ضوئي", "مسح صورة بالماسحة"}},
    {.name = "Label9", .kind = Kind::Label, .caption = "الوكيل", .left = 3360, .top = 600, .width = 495, .height = 240, .transparent = true, .autoSize = true},
    {.name = "Label8", .kind = Kind::Label, .caption = "الزبون", .left = 9360, .top = 615, .width = 465, .height = 240, .transparent = true, .autoSize = true},
    {.name = "Label7", .index = 1, .kind = Kind::Label, .caption = "Label7", .left = 6960, .top = 7590, .width = 675, .height = 285, .back = 0x00FF8080, .fore = 0x80000008, .visible = false, .border = true},
    {.name = "Label7", .index = 0, .kind = Kind::Label, .caption = "Label7", .left = 6270, .top = 7575, .width = 675, .height = 285, .back = 0x000000FF, .fore = 0x00000000, .visible = false, .border = true},
    {.name = "Label6", .kind = Kind::Label, .caption = "حجم الملف", .left = 3855, .top = 6870, .width = 1170, .height = 255, .fore = 0x00FFFFFF, .transparent = true},
    {.name = "Label5", .kind = Kind::Label, .caption = "Label5", .left = 135, .top = 6885, .width = 1125, .height = 225, .back = 0x000000FF, .fore = 0x00FFFFFF, .align = Align::Center, .transparent = true},
    {.name = "Label1", .index = 0, .kind = Kind::Label, .caption = "Label1", .left = 4800, .top = 7680, .width = 1005, .height = 330, .back = 0x00000000, .fore = 0x00FFFFFF, .align = Align::Center, .rtl = true, .transparent = true, .border = true},
    {.name = "Label1", .index = 1, .kind = Kind::Label, .caption = "Label1", .left = 3450, .top = 7680, .width = 1005, .height = 330, .back = 0x00000000, .fore = 0x00FFFFFF, .align = Align::Center, .rtl = true, .transparent = true, .border = true},
    {.name = "Label1", .index = 2, .kind = Kind::Label, .caption = "Label1", .left = 2340, .top = 7680, .width = 1005, .height = 330, .back = 0x00000000, .fore = 0x00FFFFFF, .align = Align::Center, .rtl = true, .transparent = true, .border = true},
    {.name = "Label2", .index = 2, .kind = Kind::Label, .caption = "رقم الحساب", .left = 9480, .top = 150, .width = 1020, .height = 240, .rtl = true, .transparent = true, .autoSize = true},
    {.name = "Label2", .index = 4, .kind = Kind::Label, .caption = "العملة", .left = 6720, .top = 150, .width = 645, .height = 285, .rtl = true, .transparent = true},
    {.name = "Label2", .index = 0, .kind = Kind::Label, .caption = "نوع الحساب", .left = 3240, .top = 150, .width = 1005, .height = 330, .rtl = true, .transparent = true},
    {.name = "Label3", .index = 1, .kind = Kind::Label, .caption = "فئة الزبون", .left = 5400, .top = 1080, .width = 780, .height = 240, .rtl = true, .transparent = true, .autoSize = true},
    {.name = "Label3", .index = 2, .kind = Kind::Label, .caption = "نوع الزبون", .left = 9525, .top = 1080, .width = 795, .height = 240, .rtl = true, .transparent = true, .autoSize = true},
    {.name = "Label4", .index = 0, .kind = Kind::Label, .caption = "", .left = 4170, .top = 15, .width = 3930, .height = 315, .fore = 0x00FF0000, .font = kTahoma825, .align = Align::Right, .transparent = true},
    {.name = "Label2", .index = 7, .kind = Kind::Label, .caption = "حجم الصورة", .left = 1080, .top = 1050, .width = 1050, .height = 240, .align = Align::Right, .transparent = true},
    // The picture tools: their keys reach them from anywhere, and Tab after the design's controls.
    {.name = "Label10", .kind = Kind::Label, .caption = "", .left = 3175, .top = 7290, .width = 760, .height = 255, .fore = 0x00FFFFFF, .rtl = true, .transparent = true},
    {.name = "cmdOriginal", .kind = Kind::CommandButton, .left = 3937, .top = 7230, .width = 628, .height = 330, .tab = 37, .font = kTahoma825, .picture = {nullptr, "الأصل", "الصورة الأصلية (Ctrl+0)"}, .shortcut = "Ctrl+0"},
    {.name = "cmdCrop", .kind = Kind::CommandButton, .left = 4567, .top = 7230, .width = 510, .height = 330, .tab = 38, .font = kTahoma825, .picture = {nullptr, "قص", "قص الصورة بمستطيل (Ctrl+M)"}, .shortcut = "Ctrl+M"},
    {.name = "cmdSignCrop", .kind = Kind::CommandButton, .left = 5079, .top = 7230, .width = 665, .height = 330, .tab = 39, .font = kTahoma825, .picture = {nullptr, "التوقيع", "قص الصورة الى التوقيع (Ctrl+G)"}, .shortcut = "Ctrl+G"},
    {.name = "cmdRotateLeft", .kind = Kind::CommandButton, .left = 5746, .top = 7230, .width = 335, .height = 330, .tab = 40, .font = kTahoma825, .picture = {nullptr, "↶", "تدوير ربع دورة الى اليسار (Ctrl+L)"}, .shortcut = "Ctrl+L"},
    {.name = "cmdRotateRight", .kind = Kind::CommandButton, .left = 6083, .top = 7230, .width = 335, .height = 330, .tab = 41, .font = kTahoma825, .picture = {nullptr, "↷", "تدوير ربع دورة الى اليمين (Ctrl+R)"}, .shortcut = "Ctrl+R"},
    {.name = "cmdRotateHalf", .kind = Kind::CommandButton, .left = 6420, .top = 7230, .width = 558, .height = 330, .tab = 42, .font = kTahoma825, .picture = {nullptr, "180°", "تدوير نصف دورة (Ctrl+T)"}, .shortcut = "Ctrl+T"},
    {.name = "cmdClean", .kind = Kind::CommandButton, .left = 6980, .top = 7230, .width = 678, .height = 330, .tab = 43, .font = kTahoma825, .picture = {nullptr, "تنظيف", "تنظيف الخلفية (Ctrl+B)"}, .shortcut = "Ctrl+B"},
    {.name = "cmdCleanGrey", .kind = Kind::CommandButton, .left = 7660, .top = 7230, .width = 625, .height = 330, .tab = 44, .font = kTahoma825, .picture = {nullptr, "رمادي", "تنظيف الخلفية بالرمادي (Ctrl+Shift+B)"}, .shortcut = "Ctrl+Shift+B"},
    {.name = "cmdBestQuality", .kind = Kind::CommandButton, .left = 8287, .top = 7230, .width = 985, .height = 330, .tab = 45, .font = kTahoma825, .picture = {nullptr, "أفضل جودة", "أفضل جودة ضمن الحد المسموح (Ctrl+Q)"}, .shortcut = "Ctrl+Q"},
    {.name = "cmdStraighten", .kind = Kind::CommandButton, .left = 9274, .top = 7230, .width = 560, .height = 330, .tab = 46, .font = kTahoma825, .picture = {nullptr, "تقويم", "تقويم الصورة المائلة (Ctrl+D)"}, .shortcut = "Ctrl+D"},
    {.name = "cmdRemoveLines", .kind = Kind::CommandButton, .left = 9836, .top = 7230, .width = 640, .height = 330, .tab = 47, .font = kTahoma825, .picture = {nullptr, "خطوط", "إزالة الخطوط (Ctrl+J)"}, .shortcut = "Ctrl+J"},
    // Only a checker at a bank that has specimens approved sees it: it shares the status row.
    {.name = "cmdReview", .kind = Kind::CommandButton, .left = 9045, .top = 7680, .width = 1425, .height = 330, .tab = 48, .font = kTahoma825, .visible = false, .picture = {nullptr, "مراجعة", "مراجعة التواقيع بانتظار الموافقة (F9)"}, .shortcut = "F9"},
};

// What assistive tools call the controls that have no caption: the label beside each, or a name.
const forms::AccessibleName kNames[] = {
    {.control = "Text1", .label = "Label2", .labelIndex = 2},
    {.control = "Combo3", .label = "Label2", .labelIndex = 4},
    {.control = "Combo4", .label = "Label2", .labelIndex = 0},
    {.control = "Option1", .index = 0, .label = "Label8"},
    {.control = "Text3", .name = "اسم الزبون"},
    {.control = "Option1", .index = 1, .name = "الوكيل"},
    {.control = "cmbAgents", .label = "Label9"},
    {.control = "Combo17", .label = "Label3", .labelIndex = 2},
    {.control = "Combo2", .label = "Label3", .labelIndex = 1},
    {.control = "Combo1", .label = "Label2", .labelIndex = 7},
    {.control = "VScroll1", .name = "تحريك الصورة عمودياً"},
    {.control = "HScroll1", .name = "تحريك الصورة أفقياً"},
    {.control = "HScroll2", .name = "جودة الصورة"},
    // The bar's low end stands for the least quality, which its number under it shows.
    {.control = "HScroll2", .label = "Label10", .valueShown = true},
    {.control = "Label5", .label = "Label6", .readout = true},
    {.control = "Picture1", .name = "الصورة"},
};

// How the window follows a new size: the viewport takes what it gains, the account's rows and
// the buttons under the viewport keep to the edge they read from (the right), the quality, the
// size readout, the exit buttons and the status bar to the left, and all below it to the bottom.
constexpr std::uint8_t kTopRight = forms::kTopEdge | forms::kRightEdge;
constexpr std::uint8_t kBottomRight = forms::kBottomEdge | forms::kRightEdge;
constexpr std::uint8_t kBottomLeft = forms::kBottomEdge | forms::kLeftEdge;
const forms::Anchoring kAnchors[] = {
    {.control = "Picture1",
     .edges = forms::kLeftEdge | forms::kTopEdge | forms::kRightEdge | forms::kBottomEdge},
    {.control = "HScroll1", .edges = forms::kLeftEdge | forms::kRightEdge | forms::kBottomEdge},
    {.control = "VScroll1", .edges = forms::kTopEdge | forms::kBottomEdge | forms::kRightEdge},
    {.control = "Picture2", .edges = kBottomRight},
    {.control = "Picture3", .edges = kBottomRight},
    {.control = "Text1", .edges = kTopRight},
    {.control = "Combo3", .edges = kTopRight},
    {.control = "Combo4", .edges = kTopRight},
    {.control = "Text3", .edges = kTopRight},
    {.control = "cmbAgents", .edges = kTopRight},
    {.control = "Option1", .index = 0, .edges = kTopRight},
    {.control = "Option1", .index = 1, .edges = kTopRight},
    {.control = "Combo2", .edges = kTopRight},
    {.control = "Combo17", .edges = kTopRight},
    {.control = "Combo1", .edges = kTopRight},
    {.control = "Label9", .edges = kTopRight},
    {.control = "Label8", .edges = kTopRight},
    {.control = "Label2", .index = 2, .edges = kTopRight},
    {.control = "Label2", .index = 4, .edges = kTopRight},
    {.control = "Label2", .index = 0, .edges = kTopRight},
    {.control = "Label2", .index = 7, .edges = kTopRight},
    {.control = "Label3", .index = 1, .edges = kTopRight},
    {.control = "Label3", .index = 2, .edges = kTopRight},
    {.control = "Label4", .index = 0, .edges = kTopRight},
    {.control = "Command1", .edges = kBottomRight},
    {.control = "Command2", .edges = kBottomRight},
    {.control = "Command4", .edges = kBottomRight},
    {.control = "Command5", .edges = kBottomRight},
    {.control = "cmdOriginal", .edges = kBottomRight},
    {.control = "cmdCrop", .edges = kBottomRight},
    {.control = "cmdSignCrop", .edges = kBottomRight},
    {.control = "cmdRotateLeft", .edges = kBottomRight},
    {.control = "cmdRotateRight", .edges = kBottomRight},
    {.control = "cmdRotateHalf", .edges = kBottomRight},
    {.control = "cmdClean", .edges = kBottomRight},
    {.control = "cmdCleanGrey", .edges = kBottomRight},
    {.control = "cmdBestQuality", .edges = kBottomRight},
    {.control = "cmdReview", .edges = kBottomRight},
    {.control = "cmdCancel", .edges = kBottomLeft},
    {.control = "cmdClear", .edges = kBottomLeft},
    {.control = "HScroll2", .edges = kBottomLeft},
    {.control = "Label5", .edges = kBottomLeft},
    {.control = "Label6", .edges = kBottomLeft},
    {.control = "Label7", .index = 0, .edges = kBottomLeft},
    {.control = "Label7", .index = 1, .edges = kBottomLeft},
    {.control = "Label10", .edges = kBottomLeft},
    {.control = "Label1", .index = 0, .edges = kBottomLeft},
    {.control = "Label1", .index = 1, .edges = kBottomLeft},
    {.control = "Label1", .index = 2, .edges = kBottomLeft},
};

const forms::FormDesign kForm{
    .caption = "Form1",
    .width = 10545,
    .height = 7995,
    .back = 0x00FF8080,
    .font = {"Tahoma", 9.75},
    // Opens at its designed size and layout; the clerk may give it more room.
    .border = forms::BorderStyle::Sizable,
    // Message boxes and the picture's menu over it read right to left; positions never mirror.
    .rtl = true,
    .keyPreview = true,
    .centred = true,
    .autoRedraw = true,
    .icon = "../share/tawqi/tawqi.png",
    .names = kNames,
    .anchors = kAnchors,
};

}  // namespace

FrmScan::FrmScan() : Form("frmScan", kForm, kControls) {}

namespace {
std::unique_ptr<FrmScan>& mainWindow() {
    static std::unique_ptr<FrmScan> form = std::make_unique<FrmScan>();
    return form;
}
}  // namespace

FrmScan& frmScan() { return *mainWindow(); }

void NewMainWindowForTests() { mainWindow() = std::make_unique<FrmScan>(); }

}  // namespace tawqi
