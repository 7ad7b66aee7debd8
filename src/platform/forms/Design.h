// SPDX-License-Identifier: Apache-2.0
// A form's design: one row per control, in twips, in the order of the controls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tawqi::forms {

enum class Kind : std::uint8_t {
    Label,
    TextBox,
    ComboBox,       // drop-down list: the operator picks an entry, no typing
    ListBox,        // a list whose entries are all in view, one picked; as a drop-down list else
    OptionButton,
    CommandButton,  // with `picture` set: a graphical button
    PictureBox,
    Image,
    HScrollBar,
    VScrollBar,
    Timer,
};

enum class Align : std::uint8_t { Left, Right, Center };

// Fonts as designed; the layer maps the names to installed fonts that draw Arabic well.
struct FontDesign {
    const char* name = nullptr;  // nullptr: the form's font
    double points = 0;
    bool bold = false;
};

// The picture of a graphical button: an icon and a short word, so that buttons can be told
// apart and read out by assistive tools.
struct ButtonPicture {
    const char* icon = nullptr;  // a freedesktop icon name, drawn by the layer if not themed
    const char* word = nullptr;  // the short caption beside the icon
    const char* tip = nullptr;   // tool tip and accessible name
};

struct ControlDesign {
    const char* name;
    int index = -1;              // position in its control array; -1 when not in one
    Kind kind;
    const char* container = nullptr;  // a picture box of the same form; nullptr: the form
    const char* caption = nullptr;    // caption, text, or the entries of a list ('\n'-separated)
    double left = 0, top = 0, width = 0, height = 0;
    int tab = -1;                     // place in the focus order; -1: never takes the focus
    std::optional<std::uint32_t> back;  // colours in the 00BBGGRR layout or system colours
    std::optional<std::uint32_t> fore;
    FontDesign font;
    Align align = Align::Left;
    bool rtl = false;          // reads right to left (its own content; positions never mirror)
    bool visible = true;
    bool enabled = true;
    bool transparent = false;  // labels: draw only the text over what lies beneath
    bool autoSize = false;     // labels: size to the text; picture boxes: to the picture
    bool border = false;       // labels: single border; picture boxes: see `noBorder`
    bool noBorder = false;     // picture boxes have a border unless this is set
    bool locked = false;       // text boxes and lists: the operator cannot change them
    bool stretch = false;      // image boxes: scale the picture to the box
    bool autoRedraw = false;   // picture boxes: keep what is drawn
    bool isDefault = false;    // the button Enter presses
    bool isCancel = false;     // the button Esc presses
    bool selected = false;     // option buttons: selected at the start
    const char* passwordChar = nullptr;  // text boxes: shows one mark per character
    ButtonPicture picture;     // graphical buttons
    int min = 0, max = 32767, smallChange = 1, largeChange = 1, value = 0;  // scroll bars
    int interval = 0;          // timers, in milliseconds
    const char* shortcut = nullptr;  // buttons: a key sequence that presses them ("Ctrl+R")
};

// What assistive tools call a control that has no caption of its own: the caption of the label
// beside it (which then names it whatever it says), or a name of its own where no label does.
struct AccessibleName {
    const char* control;
    int index = -1;
    const char* label = nullptr;
    int labelIndex = -1;
    const char* name = nullptr;
    // The label only tells what the control measures: the control keeps saying its own text (a
    // readout).
    bool readout = false;
    // A bar whose setting the label shows as a number: assistive tools read that number as the
    // bar's value (where the bar's low end stands for a floor under it).
    bool valueShown = false;
};

// The edges of its container a control keeps its distances to when a sizable window is resized:
// left and top unless a form's table says otherwise, so that nothing moves. Held to left and
// right (or top and bottom), it grows with its container; to the right (bottom) alone, it moves.
enum Edge : std::uint8_t { kLeftEdge = 1, kTopEdge = 2, kRightEdge = 4, kBottomEdge = 8 };
struct Anchoring {
    const char* control;
    int index = -1;
    std::uint8_t edges = kLeftEdge | kTopEdge;
};

enum class BorderStyle : std::uint8_t { None = 0, FixedSingle = 1, Sizable = 2, FixedDialog = 3 };

struct FormDesign {
    const char* caption = "";
    double width = 0, height = 0;  // outer size in twips
    std::uint32_t back = 0x8000000F;
    FontDesign font{"MS Sans Serif", 8.25};
    BorderStyle border = BorderStyle::Sizable;
    bool rtl = false;
    bool keyPreview = false;
    bool minButton = true;
    bool maxButton = true;
    bool controlBox = true;   // the title bar's close button and system menu
    bool showInTaskbar = true;
    bool centred = false;
    bool autoRedraw = false;  // keeps what is drawn on its background
    // A fixed dialog the clerk may still give more room by its edges (never less than designed).
    bool resizable = false;
    const char* icon = nullptr;  // a file relative to the program's folder, or a theme's icon
    std::span<const AccessibleName> names;
    // Sizable windows: the controls that follow other edges than the left and the top; the
    // designed size is the least the window takes.
    std::span<const Anchoring> anchors;
};

}  // namespace tawqi::forms
