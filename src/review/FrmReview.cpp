// SPDX-License-Identifier: Apache-2.0
#include "review/FrmReview.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QSizeF>

#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "lookup/BankCalls.h"
#include "picture/Picture.h"
#include "vb/Error.h"

namespace tawqi {

using forms::Align;
using forms::Kind;

namespace {

constexpr const char* kNothingPending = "لا توجد تواقيع بانتظار الموافقة";
constexpr const char* kPendingCaption = "التواقيع بانتظار الموافقة";
constexpr const char* kOnFileCaption = "التوقيع المعتمد";
constexpr const char* kNoReason = "اكتب سبب الرفض أولاً";
constexpr const char* kNotDecided = "لم يسجل القرار";
constexpr const char* kApproveQuestion = "هل تريد الموافقة على التوقيع الجديد؟";
constexpr const char* kRejectQuestion = "هل تريد رفض التوقيع الجديد؟";
constexpr const char* kNotShown = "تعذر عرض التوقيع الجديد";
constexpr const char* kNotListed = "تعذرت قراءة التواقيع بانتظار الموافقة";
constexpr const char* kNoVersions = "تعذرت قراءة الإصدارات السابقة";

// Right to left, and the question's "no" first so that Enter never decides by accident.
constexpr std::int32_t kRtl = 0x80000 + 0x100000;
constexpr std::int32_t kYesNoQuestionNoFirst = 4 + 32 + 256 + kRtl;
constexpr std::int32_t kExclamation = 48 + kRtl;

const forms::ControlDesign kControls[] = {
    {.name = "lblList", .kind = Kind::Label, .caption = kPendingCaption, .left = 120, .top = 90, .width = 11160, .height = 285, .align = Align::Right, .transparent = true},
    {.name = "lstPending", .kind = Kind::ListBox, .left = 120, .top = 405, .width = 11160, .height = 1695, .tab = 0, .rtl = true},
    {.name = "lblPending", .kind = Kind::Label, .caption = "التوقيع الجديد", .left = 5760, .top = 2190, .width = 5520, .height = 285, .align = Align::Right, .transparent = true},
    {.name = "lblOnFile", .kind = Kind::Label, .caption = kOnFileCaption, .left = 120, .top = 2190, .width = 5520, .height = 285, .align = Align::Right, .transparent = true},
    {.name = "picPending", .kind = Kind::PictureBox, .left = 5760, .top = 2505, .width = 5520, .height = 3330, .tab = 1, .back = 0x80000005},
    {.name = "imgPending", .kind = Kind::Image, .container = "picPending", .left = 0, .top = 0, .width = 5400, .height = 3210, .stretch = true},
    {.name = "picOnFile", .kind = Kind::PictureBox, .left = 120, .top = 2505, .width = 5520, .height = 3330, .tab = 2, .back = 0x80000005},
    {.name = "imgOnFile", .kind = Kind::Image, .container = "picOnFile", .left = 0, .top = 0, .width = 5400, .height = 3210, .stretch = true},
    {.name = "lblNone", .kind = Kind::Label, .container = "picOnFile", .caption = "لا يوجد توقيع معتمد", .left = 0, .top = 1455, .width = 5400, .height = 300, .align = Align::Center, .rtl = true, .visible = false, .transparent = true},
    {.name = "lstVersions", .kind = Kind::ListBox, .left = 120, .top = 5925, .width = 11160, .height = 1020, .tab = 3, .rtl = true, .visible = false},
    {.name = "lblReason", .kind = Kind::Label, .caption = "سبب الرفض", .left = 9960, .top = 7080, .width = 1320, .height = 285, .align = Align::Right, .transparent = true},
    {.name = "txtReason", .kind = Kind::TextBox, .left = 120, .top = 7035, .width = 9720, .height = 345, .tab = 4, .align = Align::Right, .rtl = true},
    {.name = "cmdApprove", .kind = Kind::CommandButton, .left = 9480, .top = 7515, .width = 1800, .height = 390, .tab = 5, .picture = {"ok", "موافقة", "الموافقة على التوقيع الجديد (Alt+A)"}, .shortcut = "Alt+A"},
    {.name = "cmdReject", .kind = Kind::CommandButton, .left = 7560, .top = 7515, .width = 1800, .height = 390, .tab = 6, .picture = {"close", "رفض", "رفض التوقيع الجديد (Alt+R)"}, .shortcut = "Alt+R"},
    {.name = "cmdVersions", .kind = Kind::CommandButton, .left = 5040, .top = 7515, .width = 2400, .height = 390, .tab = 7, .picture = {nullptr, "الإصدارات السابقة", "الإصدارات السابقة لتوقيع هذا الشخص (Alt+V)"}, .shortcut = "Alt+V"},
    {.name = "cmdClose", .kind = Kind::CommandButton, .left = 120, .top = 7515, .width = 1800, .height = 390, .tab = 8, .isCancel = true, .picture = {"exit", "إغلاق", "إغلاق النافذة (Esc)"}},
};

const forms::AccessibleName kNames[] = {
    {.control = "lstPending", .label = "lblList"},
    {.control = "picPending", .name = "صورة التوقيع الجديد"},
    {.control = "picOnFile", .name = "صورة التوقيع المعتمد"},
    {.control = "lstVersions", .name = "الإصدارات السابقة للتوقيع"},
    {.control = "txtReason", .label = "lblReason"},
};

// More room goes to the pictures (their share of the width is laid out on each new size); the
// lists widen, and what lies under the pictures keeps to the bottom.
constexpr std::uint8_t kAcross = forms::kLeftEdge | forms::kRightEdge | forms::kTopEdge;
constexpr std::uint8_t kAcrossBottom = forms::kLeftEdge | forms::kRightEdge | forms::kBottomEdge;
constexpr std::uint8_t kBottomRight = forms::kBottomEdge | forms::kRightEdge;
const forms::Anchoring kAnchors[] = {
    {.control = "lblList", .edges = kAcross},
    {.control = "lstPending", .edges = kAcross},
    {.control = "picPending", .edges = forms::kLeftEdge | forms::kTopEdge | forms::kBottomEdge},
    {.control = "picOnFile", .edges = forms::kLeftEdge | forms::kTopEdge | forms::kBottomEdge},
    {.control = "lstVersions", .edges = kAcrossBottom},
    {.control = "lblReason", .edges = kBottomRight},
    {.control = "txtReason", .edges = kAcrossBottom},
    {.control = "cmdApprove", .edges = kBottomRight},
    {.control = "cmdReject", .edges = kBottomRight},
    {.control = "cmdVersions", .edges = kBottomRight},
    {.control = "cmdClose", .edges = forms::kBottomEdge | forms::kLeftEdge},
};

const forms::FormDesign kForm{
    .caption = "مراجعة التواقيع",
    .width = 11520,
    .height = 8430,
    .font = {"Tahoma", 9.75},
    .border = forms::BorderStyle::Sizable,
    .rtl = true,
    .minButton = false,
    .showInTaskbar = false,
    .centred = true,
    .names = kNames,
    .anchors = kAnchors,
};

vb::Variant Review() {
    return com::Get(BankObj, "Review");
}

std::string Cell(std::int32_t row, std::int32_t column) {
    const vb::Variant v = RecordArray(row, column);
    return v.IsNull() || v.IsEmpty() ? std::string() : v.ToText();
}

// One line of a list: its values apart, each reading its own way.
std::string RowText(const std::vector<std::string>& values) {
    std::string line;
    for (const std::string& v : values) {
        if (v.empty()) continue;
        if (!line.empty()) line += "  |  ";
        line += vb::Isolated(v);
    }
    return line;
}

std::string Sha256Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace

FrmReview::FrmReview() : Form("frmReview", kForm, kControls) {}

FrmReview& frmReview() {
    static FrmReview form;
    return form;
}

void FrmReview::Wire() {
    OnLoad = [this] { Form_Load(); };
    OnActivate = [this] { Form_Activate(); };
    OnSizeFollowed = [this] {
        SharePictureRoom();
        FitPictures();
    };
    lstPending().Click = [this] { lstPending_Click(); };
    lstVersions().Click = [this] { lstVersions_Click(); };
    cmdApprove().Click = [this] { cmdApprove_Click(); };
    cmdReject().Click = [this] { cmdReject_Click(); };
    cmdVersions().Click = [this] { cmdVersions_Click(); };
    cmdClose().Click = [this] { cmdClose_Click(); };
}

void FrmReview::Form_Load() {
    FillList(0);
}

void FrmReview::Form_Activate() {
    vb::ResumeNext run;
    run([&] { lstPending().SetFocus(); });
}

void FrmReview::FillList(int keep) {
    Rows.clear();
    lstPending().Clear();
    std::vector<std::string> lines;
    {
        vb::ResumeNext run;
        const bool listed = run([] { com::Call(Review(), "GetList"); });
        const std::int32_t count = listed ? RecordCount() : 0;
        for (std::int32_t r = 1; r <= count; ++r) {
            Rows.push_back({RecordArray(r, 0), RecordArray(r, 1), RecordArray(r, 4),
                            RecordArray(r, 5), vb::Val(Cell(r, 13))});
            lines.push_back(RowText(
                {Cell(r, 2) + " / " + Cell(r, 3), Cell(r, 6), Cell(r, 7), Cell(r, 8), Cell(r, 9)}));
        }
        if (!listed)
            forms::MsgBox(kNotListed, kExclamation, forms::App().Title, vb::Err().Description());
    }
    for (const std::string& line : lines) lstPending().AddItem(line);
    const bool any = !Rows.empty();
    lblList().SetCaption(any ? kPendingCaption : kNothingPending);
    cmdApprove().SetEnabled(any);
    cmdReject().SetEnabled(any);
    cmdVersions().SetEnabled(any);
    txtReason().SetEnabled(any);
    if (any) {
        lstPending().SetListIndex(std::clamp(keep, 0, int(Rows.size()) - 1));
    } else {
        ShownSha.clear();
        imgPending().SetPicture(nullptr);
        ShowOnFile(vb::Variant(), kOnFileCaption);
        lblNone().SetVisible(false);
        lstVersions().Clear();
        lstVersions().SetVisible(false);
    }
}

void FrmReview::lstPending_Click() {
    const int i = lstPending().ListIndex();
    ShownSha.clear();
    txtReason().SetText("");
    lstVersions().Clear();
    lstVersions().SetVisible(false);
    if (i < 0 || i >= int(Rows.size())) return;
    const Pending& p = Rows[std::size_t(i)];
    picture::PictureRef shown;
    vb::ResumeNext run;
    run([&] { shown = AsPicture(com::Call(Review(), "GetPending", {p.step})); });
    imgPending().SetPicture(shown);
    // The decision is about exactly these bytes: the picture as the bank handed it over.
    if (shown && !shown->Source().empty()) ShownSha = Sha256Hex(shown->Source());
    vb::Variant onFile;
    if (p.onFile > 0)
        run([&] {
            onFile = com::Call(Review(), "GetVersion",
                               {p.account, p.kind, p.agent, vb::Variant(p.onFile)});
        });
    ShowOnFile(onFile, kOnFileCaption);
}

void FrmReview::ShowOnFile(const vb::Variant& picture, const std::string& caption) {
    picture::PictureRef pic;
    if (picture.IsObject()) {
        vb::ResumeNext run;
        run([&] { pic = AsPicture(picture); });
    }
    imgOnFile().SetPicture(pic);
    lblNone().SetVisible(!pic);
    lblOnFile().SetCaption(caption);
    FitPictures();
}

void FrmReview::FitPictures() {
    const auto pixels = [](forms::Image& image) {
        const picture::PictureRef pic = image.Picture();
        return pic && !pic->IsEmpty() ? QSizeF(pic->WidthTwips(), pic->HeightTwips()) : QSizeF();
    };
    const QSizeF sizes[] = {pixels(imgPending()), pixels(imgOnFile())};
    // The frames are alike: one scale that fits the larger of the two in them.
    const double roomW = picPending().ScaleWidth(), roomH = picPending().ScaleHeight();
    double scale = 0;
    for (const QSizeF& s : sizes)
        if (!s.isEmpty()) {
            const double fits = std::min(roomW / s.width(), roomH / s.height());
            scale = scale == 0 ? fits : std::min(scale, fits);
        }
    forms::Image* images[] = {&imgPending(), &imgOnFile()};
    forms::PictureBox* frames[] = {&picPending(), &picOnFile()};
    for (int k = 0; k < 2; ++k) {
        if (sizes[k].isEmpty()) continue;
        const double w = sizes[k].width() * scale, h = sizes[k].height() * scale;
        images[k]->Move((frames[k]->ScaleWidth() - w) / 2, (frames[k]->ScaleHeight() - h) / 2, w,
                        h);
    }
    lblNone().Move(0, (picOnFile().ScaleHeight() - lblNone().Height()) / 2,
                   picOnFile().ScaleWidth(), lblNone().Height());
}

void FrmReview::SharePictureRoom() {
    // The new picture reads first, at the right; the one on file beside it, each half the room.
    const double from = lstPending().Left(), to = lstPending().Left() + lstPending().Width();
    const double gap = 120, half = (to - from - gap) / 2;
    picOnFile().SetLeft(from);
    picOnFile().SetWidth(half);
    picPending().SetLeft(from + half + gap);
    picPending().SetWidth(half);
    lblOnFile().Move(from, lblOnFile().Top(), half, lblOnFile().Height());
    lblPending().Move(from + half + gap, lblPending().Top(), half, lblPending().Height());
}

void FrmReview::cmdVersions_Click() {
    const int i = lstPending().ListIndex();
    if (i < 0 || i >= int(Rows.size())) return;
    const Pending& p = Rows[std::size_t(i)];
    lstVersions().Clear();
    std::vector<std::string> lines;
    std::vector<std::int32_t> versions;
    vb::ResumeNext run;
    if (!run([&] { com::Call(Review(), "GetVersions", {p.account, p.kind, p.agent}); })) {
        forms::MsgBox(kNoVersions, kExclamation, forms::App().Title, vb::Err().Description());
        return;
    }
    for (std::int32_t r = 1, n = RecordCount(); r <= n; ++r) {
        versions.push_back(std::int32_t(vb::Val(Cell(r, 0))));
        lines.push_back(RowText({"الإصدار " + Cell(r, 0), Cell(r, 1), Cell(r, 2), Cell(r, 3),
                                 Cell(r, 4), Cell(r, 5), Cell(r, 6)}));
    }
    lstVersions().SetVisible(true);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        lstVersions().AddItem(lines[k]);
        lstVersions().SetItemData(lstVersions().NewIndex(), versions[k]);
    }
    run([&] { lstVersions().SetFocus(); });
}

void FrmReview::lstVersions_Click() {
    const int i = lstPending().ListIndex(), v = lstVersions().ListIndex();
    if (i < 0 || i >= int(Rows.size()) || v < 0) return;
    const Pending& p = Rows[std::size_t(i)];
    const std::int32_t version = lstVersions().ItemData(v);
    vb::Variant pic;
    vb::ResumeNext run;
    run([&] {
        pic = com::Call(Review(), "GetVersion", {p.account, p.kind, p.agent, vb::Variant(version)});
    });
    ShowOnFile(pic, "الإصدار " + std::to_string(version));
}

void FrmReview::cmdApprove_Click() {
    if (forms::MsgBox(kApproveQuestion, kYesNoQuestionNoFirst, forms::App().Title) != 6) return;
    Decide(true, "");
}

void FrmReview::cmdReject_Click() {
    const std::string reason = vb::Trim(txtReason().Text());
    if (reason.empty()) {
        forms::MsgBox(kNoReason, kExclamation, forms::App().Title);
        vb::ResumeNext run;
        run([&] { txtReason().SetFocus(); });
        return;
    }
    if (forms::MsgBox(kRejectQuestion, kYesNoQuestionNoFirst, forms::App().Title) != 6) return;
    Decide(false, reason);
}

void FrmReview::Decide(bool approve, const std::string& reason) {
    const int i = lstPending().ListIndex();
    if (i < 0 || i >= int(Rows.size())) return;
    vb::ResumeNext run;
    // Nothing shown, nothing decided: the bank would refuse an empty digest anyway.
    const bool decided = !ShownSha.empty() && run([&] {
        com::Call(Review(), "Decide",
                  {Rows[std::size_t(i)].step, vb::Variant::Integer(approve ? -1 : 0),
                   vb::Variant(ShownSha), vb::Variant(reason)});
    });
    if (!decided)
        forms::MsgBox(kNotDecided, kExclamation, forms::App().Title,
                      ShownSha.empty() ? std::string(kNotShown) : vb::Err().Description());
    // Decided or not, the list is the bank's as it stands now; the next row takes this one's place.
    FillList(i);
    run([&] { lstPending().SetFocus(); });
}

void FrmReview::cmdClose_Click() {
    Unload();
    // Back to the main window, where the clerk was.
    if (frmScan().IsLoaded()) frmScan().Show();
}

}  // namespace tawqi
