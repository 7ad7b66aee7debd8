// SPDX-License-Identifier: Apache-2.0
#include "lookup/FrmMessage.h"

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

// The account line keeps its right edge but reaches to the frame's left: with the fonts here,
// the number and the currency's name do not fit the 3960 twips it was drawn with.
const forms::ControlDesign kControls[] = {
    {.name = "Label1", .index = 0, .kind = Kind::Label, .caption = "توجد هذه الصور في حساب رقم ", .left = 120, .top = 60, .width = 5520, .height = 300, .align = Align::Right, .transparent = true},
    {.name = "Text3", .kind = Kind::TextBox, .left = 1560, .top = 480, .width = 4980, .height = 285, .tab = 5, .back = 0x80000018, .align = Align::Right, .locked = true},
    {.name = "Option1", .index = 0, .kind = Kind::OptionButton, .caption = "الزبون", .left = 6840, .top = 525, .width = 735, .height = 195, .tab = 0, .align = Align::Right, .selected = true},
    {.name = "Option1", .index = 1, .kind = Kind::OptionButton, .caption = "الوكيل", .left = 6720, .top = 900, .width = 855, .height = 195, .tab = 1, .align = Align::Right},
    {.name = "cmbAgents", .kind = Kind::ComboBox, .left = 1560, .top = 840, .width = 4980, .height = 315, .tab = 2, .back = 0x80000014, .fore = 0x80000017, .rtl = true},
    {.name = "Picture1", .kind = Kind::PictureBox, .left = 120, .top = 1320, .width = 7455, .height = 5175, .tab = 6},
    {.name = "Image1", .kind = Kind::Image, .container = "Picture1", .left = 1680, .top = 1080, .width = 3630, .height = 2685},
    {.name = "Label1", .index = 1, .kind = Kind::Label, .caption = "هل تريد استبدال الصورة الجديدة بدلاً من هذه الصورة ؟", .left = 1800, .top = 6660, .width = 3960, .height = 300, .align = Align::Right, .transparent = true},
    {.name = "Command1", .kind = Kind::CommandButton, .caption = "نعم", .left = 4080, .top = 6975, .width = 1500, .height = 350, .tab = 3, .isDefault = true},
    {.name = "Command2", .kind = Kind::CommandButton, .caption = "لا", .left = 2400, .top = 6975, .width = 1500, .height = 350, .tab = 4, .isCancel = true},
    // Four eyes: shown by ShowPending only.
    {.name = "lblPending", .kind = Kind::Label, .left = 120, .top = 6960, .width = 7455, .height = 300, .align = Align::Right, .visible = false, .transparent = true},
    // Never shown and without action.
    {.name = "cmdPrev", .kind = Kind::CommandButton, .left = 600, .top = 6960, .width = 1500, .height = 350, .tab = 7, .visible = false, .enabled = false, .picture = {"go-previous", "السابق", "السابق"}},
    {.name = "cmdNext", .kind = Kind::CommandButton, .left = -1080, .top = 6960, .width = 1500, .height = 350, .tab = 8, .visible = false, .enabled = false, .picture = {"go-next", "التالي", "التالي"}},
};

// The holder's box and the agents' list have names of their own: the option buttons beside them
// say "الزبون" and "الوكيل" already.
const forms::AccessibleName kNames[] = {
    {.control = "Text3", .name = "اسم الزبون"},
    {.control = "cmbAgents", .name = "الوكلاء"},
    {.control = "Picture1", .name = "الصورة"},
};

// Given more room, the picture takes it; the account's line and lists keep to the right edge and
// widen, the question and its answers keep to the bottom.
constexpr std::uint8_t kAcross = forms::kLeftEdge | forms::kRightEdge | forms::kTopEdge;
const forms::Anchoring kAnchors[] = {
    {.control = "Picture1",
     .edges = forms::kLeftEdge | forms::kTopEdge | forms::kRightEdge | forms::kBottomEdge},
    {.control = "Label1", .index = 0, .edges = kAcross},
    {.control = "Text3", .edges = kAcross},
    {.control = "cmbAgents", .edges = kAcross},
    {.control = "Option1", .index = 0, .edges = forms::kTopEdge | forms::kRightEdge},
    {.control = "Option1", .index = 1, .edges = forms::kTopEdge | forms::kRightEdge},
    {.control = "Label1", .index = 1, .edges = forms::kBottomEdge | forms::kRightEdge},
    {.control = "Command1", .edges = forms::kBottomEdge | forms::kRightEdge},
    {.control = "Command2", .edges = forms::kBottomEdge | forms::kRightEdge},
    {.control = "lblPending", .edges = forms::kLeftEdge | forms::kRightEdge | forms::kBottomEdge},
};

const forms::FormDesign kForm{
    .caption = "تحذير هام",
    .width = 7740,
    .height = 7425,
    .border = forms::BorderStyle::FixedDialog,
    .rtl = true,
    .minButton = false,
    .maxButton = false,
    .controlBox = false,
    .showInTaskbar = false,
    .centred = true,
    .resizable = true,
    .names = kNames,
    .anchors = kAnchors,
};

}  // namespace

FrmMessage::FrmMessage() : Form("frmMessage", kForm, kControls) {}

// The one dialog, built on first use and kept until the program ends. Unloading it does not
// destroy it: View unloads it for a new account and goes on using the same object.
FrmMessage& frmMessage() {
    static FrmMessage form;
    return form;
}

void FrmMessage::Wire() {
    OnLoad = [this] { Form_Load(); };
    OnActivate = [this] { Form_Activate(); };
    OnQueryUnload = [this](std::int16_t& cancel, std::int16_t mode) {
        Form_QueryUnload(cancel, mode);
    };
    OnArray<forms::OptionButton>("Option1", &forms::OptionButton::Click,
                                 [this](int index) { Option1_Click(index); });
    cmbAgents().Click = [this] { cmbAgents_Click(); };
    // A dialog given more room shows the signature as large as it now fits.
    OnSizeFollowed = [this] { FitPicture(); };
    Command1().Click = [this] { Command1_Click(); };
    Command2().Click = [this] { Command2_Click(); };
}

// Copies the agents from the main window once per load. A dialog that stayed loaded would keep the
// previous account's agents, which is why View fills the main list first and unloads the dialog.
void FrmMessage::Form_Load() {
    cmbAgents().Clear();
    forms::ComboBox& agents = frmScan().cmbAgents();
    for (int i = 0; i < agents.ListCount(); ++i) {
        cmbAgents().AddItem(agents.List(i));
        // NewIndex is the place of the entry just added, so each id lands on its own name.
        cmbAgents().SetItemData(cmbAgents().NewIndex(), agents.ItemData(i));
    }
    if (cmbAgents().ListCount() > 0) {
        // Raises cmbAgents_Click, which fetches nothing while MsgAccId is still empty.
        cmbAgents().SetListIndex(0);
        Option1(0).SetValue(true);
        Option1(1).SetEnabled(true);
        cmdNext().SetEnabled(true);
    } else {
        // Without agents the second option stays out of reach, so a "yes" can only mean the
        // holder.
        Option1(1).SetEnabled(false);
        cmdNext().SetEnabled(false);
    }
}

namespace {
// Single-precision division, failing on a zero divisor so that the step is skipped.
float Divide(float a, float b) {
    if (b == 0) vb::Raise(vb::err::kDivisionByZero);
    return a / b;
}
}  // namespace

void FrmMessage::Form_Activate() {
    FitPicture();
    vb::ResumeNext run;
    run([&] { Command2().SetFocus(); });
}

void FrmMessage::FitPicture() {
    // Fits the picture into the frame by its longer side: the sides are compared with each
    // other, not with the frame's, so a wide picture may overflow the frame's height.
    vb::ResumeNext run;
    run([&] { Image1().SetStretch(true); });
    run([&] { Image1().SetTop(0); });
    run([&] { Image1().SetLeft(0); });
    float w = 0, h = 0, pw = 0, ph = 0;
    run([&] { w = float(Image1().Width()); });
    run([&] { h = float(Image1().Height()); });
    run([&] { pw = float(Picture1().Width()); });
    run([&] { ph = float(Picture1().Height()); });
    if (h > w) {
        run([&] {
            Image1().SetWidth(h > ph ? w - Divide(h - ph, h) * w : Divide(ph - h, h) * w + w);
        });
        run([&] { Image1().SetHeight(ph); });
    } else {
        run([&] {
            Image1().SetHeight(w > pw ? h - Divide(w - pw, w) * h : Divide(pw - w, w) * h + h);
        });
        run([&] { Image1().SetWidth(pw); });
    }
    run([&] { Image1().SetLeft(double((pw - float(Image1().Width())) / 2)); });
    run([&] { Image1().SetTop(double((ph - float(Image1().Height())) / 2)); });
}

void FrmMessage::Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode) {
    // The dialog has no close button, but the window manager can still close it: that is no
    // answer, so it counts as "no" rather than leaving an earlier yes in place.
    if (UnloadMode == 0) {
        // This close is called off because Command2_Click unloads the dialog itself, after
        // recording the "no". That unload comes from code, with another mode, and passes.
        Cancel = 1;
        Command2_Click();
    }
}

void FrmMessage::PreviewSign(vb::Variant& AccId, vb::Variant& AgId) {
    vb::ResumeNext run;
    const auto get = [&] {
        return com::Call(com::Get(BankObj, "Signature"), "GetSignature",
                         {AccId, vb::Variant::Integer(1), AgId});
    };
    // Only the probe's own outcome tells whether anything is on file.
    if (!run([&] {
            vb::Variant probed;
            return com::TryCall(com::Get(BankObj, "Signature"), "GetSignature", probed,
                                {AccId, vb::Variant::Integer(1), AgId});
        })) {
        run([&] { Image1().SetPicture(nullptr); });
        return;
    }
    run([&] { picture::SavePicture(*AsPicture(get()), OldFilePath); });
    run([&] { Image1().SetPicture(picture::LoadPicture(OldFilePath)); });
}

void FrmMessage::Option1_Click(int Index) {
    vb::ResumeNext run;
    if (Index == 0) {
        run([&] {
            // Agent id 0 stands for the holder.
            vb::Variant holder = vb::Variant::Integer(0);
            PreviewSign(MsgAccId, holder);
        });
        return;
    }
    run([&] {
        // Choosing the agent option with no agent selected takes the first one.
        if (cmbAgents().ListIndex() == -1) cmbAgents().SetListIndex(0);
    });
    run([&] {
        vb::Variant agent(cmbAgents().ItemData(cmbAgents().ListIndex()));
        PreviewSign(MsgAccId, agent);
    });
    run([&] { cmbAgents().SetFocus(); });
}

void FrmMessage::cmbAgents_Click() {
    // Nothing handed over yet: no account to look in.
    if (vb::Trim(MsgAccId.ToText()).empty()) return;
    vb::Variant agent(cmbAgents().ItemData(cmbAgents().ListIndex()));
    PreviewSign(MsgAccId, agent);
}

void FrmMessage::ShowPending(const std::string& line) {
    constexpr double kLine = 360;
    // The question and the answers move down by the line, the picture is given back its height,
    // and the line takes the answers' old place.
    SetHeight(Height() + kLine);
    Picture1().SetHeight(Picture1().Height() - kLine);
    Label1(1).SetTop(Label1(1).Top() - kLine);
    lblPending().SetTop(Label1(1).Top() + Label1(1).Height());
    lblPending().SetCaption(line);
    lblPending().SetVisible(true);
}

void FrmMessage::Command1_Click() {
    // The answer must be in the globals before the unload: Preview reads them as soon as ShowModal
    // returns.
    ReplaceAnswer = 1;
    if (Option1(1).Value())
        MsgAgId = vb::Variant(
            vb::Val(std::to_string(cmbAgents().ItemData(cmbAgents().ListIndex()))));
    else
        MsgAgId = vb::Variant::Integer(0);
    Unload();
}

void FrmMessage::Command2_Click() {
    // On 0, Preview reports the cancellation, clears the main window and returns true.
    ReplaceAnswer = 0;
    Unload();
}

}  // namespace tawqi
