// SPDX-License-Identifier: Apache-2.0
// Forms and controls with the event rules of a classic forms toolkit, over Qt Widgets.
//
// The rules every control keeps, for the operator's changes and the program's alike:
// - a list raises Click when its selected index changes (also to -1), before the change returns;
// - selecting an option button raises its Click; an option button that gets the focus while not
//   selected becomes the selected one of its group (its container) and raises Click;
// - a scroll bar raises Change when its value changes; lowering Max below the value lowers it;
// - using a control of a form that is not loaded loads it (its Load runs); unloading drops all of
//   its state; a modal showing returns when the form is unloaded;
// - an image box that does not stretch takes the natural size of its picture;
// - Enter presses the focused button or else the default button; Esc the cancel button.
// Handlers run through one boundary: a failure that a handler lets pass ends the program with a
// message that names the error, and nothing ever throws into Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

#include "forms/Design.h"
#include "picture/Picture.h"
#include "vb/Error.h"

class QApplication;
class QDialog;
class QWidget;
class QImage;
class QPainter;
class QSize;
class QTimer;

namespace tawqi::forms {

class Form;
class PictureBox;
class FormWindow;

inline constexpr double kTwipsPerPixel = 15.0;
// Twips to the window's pixels, and back; at the layout's scale.
int ToPixels(double twips);
double ToTwips(double pixels);
// The share of its designed size the program's windows are drawn at: 1, unless the desk's
// screen at its scale (QT_SCALE_FACTOR) is too small for the start-up window; then the whole
// design, fonts and all, shrinks to fit. Drawing surfaces keep their designed pixels, so that
// what the program makes of a picture never depends on the screen.
double LayoutScale();

// Colours: 00BBGGRR, or 800000nn for the system colour nn.
std::uint32_t ResolveColor(std::uint32_t color);  // to 00BBGGRR

// Shift state of key events: 1 shift, 2 control, 4 alt.
using KeyHandler = std::function<void(std::int16_t& keyCode, std::int16_t shift)>;
using KeyPressHandler = std::function<void(std::int16_t& keyAscii)>;
using Handler = std::function<void()>;

// ---------------------------------------------------------------------------------------------
class Control {
public:
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    Kind kind() const { return design_.kind; }
    const std::string& Name() const { return name_; }
    int Index() const { return design_.index; }
    std::string FullName() const;  // "frmScan.Option1(1)"
    Form& form() const { return form_; }
    QWidget* widget() const;

    double Left() const { return left_; }
    double Top() const { return top_; }
    double Width() const { return width_; }
    double Height() const { return height_; }
    void SetLeft(double v);
    void SetTop(double v);
    void SetWidth(double v);
    void SetHeight(double v);
    void Move(double left, double top, double width, double height);

    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    std::uint32_t BackColor() const { return back_; }
    void SetBackColor(std::uint32_t c);
    std::uint32_t ForeColor() const { return fore_; }
    void SetForeColor(std::uint32_t c);
    int TabIndex() const { return design_.tab; }
    bool CanTakeFocus() const;
    // What assistive tools say of the control beside its name: a state its colours alone show.
    void SetDescription(std::string_view text);
    // SetFocus: error 5 when the control cannot take the focus (hidden, disabled, a label).
    void SetFocus();
    bool HasFocus() const;

    Handler GotFocus;
    Handler LostFocus;
    KeyHandler KeyDown;
    KeyPressHandler KeyPress;

    // For the layer's widgets: GotFocus and LostFocus as Qt reports them. `byMouse` tells a
    // click from the keyboard or the program, which select an option button they reach.
    void GotFocusNow(bool byMouse);
    void LostFocusNow() const;

protected:
    Control(Form& form, const ControlDesign& design, QWidget* parent);
    // Called by the subclass once its widget exists.
    void Attach(QWidget* w);
    virtual void ApplyColors();
    virtual void ApplyGeometry();
    virtual void ApplyVisible();
    void Raise(const char* event, const std::function<void()>& handler) const;

    Form& form_;
    ControlDesign design_;
    std::string name_;
    double left_, top_, width_, height_;
    bool visible_, enabled_;
    std::uint32_t back_, fore_;
    QPointer<QWidget> widget_;

    friend class Form;
    friend class FormWindow;
    friend class Runtime;
};

class Label : public Control {
public:
    Label(Form& form, const ControlDesign& d, QWidget* parent);
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string_view text);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool t);

private:
    void ApplyColors() override;
    void ApplyGeometry() override;
    void ApplyVisible() override;
    void ShowCaption();
    void FitToText();
    std::string caption_;
    bool transparent_;
    Control* names_ = nullptr;  // the control this label names for assistive tools
    friend class Form;
};

class TextBox : public Control {
public:
    TextBox(Form& form, const ControlDesign& d, QWidget* parent);
    std::string Text() const;
    void SetText(std::string_view text);  // raises Change when the text changes
    int SelStart() const;
    void SetSelStart(int v);   // also empties the selection
    int SelLength() const;
    void SetSelLength(int v);
    bool Locked() const { return design_.locked; }
    void SetLocked(bool v);

    Handler Change;

private:
    void ApplyColors() override;
};

class ComboBox : public Control {
public:
    ComboBox(Form& form, const ControlDesign& d, QWidget* parent);
    void AddItem(std::string_view text);
    void RemoveItem(int index);
    void Clear();  // removes every entry; raises nothing
    int ListCount() const;
    int ListIndex() const { return index_; }
    // Error 380 "Invalid property value" outside -1..ListCount-1. Raises Click on a change.
    void SetListIndex(int index);
    std::string List(int index) const;      // error 381 outside the entries
    std::int32_t ItemData(int index) const;  // error 381 outside the entries
    void SetItemData(int index, std::int32_t value);
    int NewIndex() const { return newIndex_; }
    std::string Text() const;  // the selected entry's text, or ""
    bool Locked() const { return design_.locked; }

    Handler Click;

protected:
    // A list box's own widget: the entries are kept here and shown in it.
    ComboBox(Form& form, const ControlDesign& d, QWidget* parent, QWidget* list);

private:
    void ApplyColors() override;
    void OperatorPicked(int index);
    void ShowIndex();
    struct Entry {
        std::string text;
        std::int32_t data = 0;
    };
    std::vector<Entry> entries_;
    int index_ = -1;
    int newIndex_ = -1;
};

// A list with its entries in view: what a drop-down list does, with the entries shown at once.
// The arrow keys move through it and raise Click as they go.
class ListBox : public ComboBox {
public:
    ListBox(Form& form, const ControlDesign& d, QWidget* parent);
};

class OptionButton : public Control {
public:
    OptionButton(Form& form, const ControlDesign& d, QWidget* parent);
    bool Value() const { return value_; }
    // true selects this one of its group, clears the others and raises Click.
    void SetValue(bool v);
    std::string Caption() const { return design_.caption ? design_.caption : ""; }

    Handler Click;

private:
    void ApplyColors() override;
    void ShowValue();
    // An arrow key: the next (or previous) button of the group that can take the focus gets it.
    void Step(int direction);
    bool value_;
    friend class OptionWidget;
};

class CommandButton : public Control {
public:
    CommandButton(Form& form, const ControlDesign& d, QWidget* parent);
    // Value = True: presses the button as a click would.
    void Press();
    bool IsCancel() const;
    void SetCancel(bool v);  // makes this the form's cancel button (the Esc key)
    bool IsDefault() const;
    void SetDefault(bool v);
    std::string Caption() const;

    Handler Click;

private:
    void ApplyColors() override;
};

// A menu on `over` (its right button, or the menu key) with these buttons' commands in order,
// each named by its tool tip with its key beside it; a command does what a click on its button
// does, and is off while the button is.
void CommandMenu(Control& over, const std::vector<CommandButton*>& buttons);

// Picture boxes and forms draw on a surface that keeps what is drawn when it is covered.
class Surface {
public:
    virtual ~Surface();
    virtual double ScaleWidth() const;
    virtual double ScaleHeight() const;
    virtual int DrawWidth() const { return drawWidth_; }
    virtual void SetDrawWidth(int pixels);  // error 380 below 1
    // A straight line between two points in scale units (twips), with the current pen.
    virtual void Line(double x1, double y1, double x2, double y2, std::uint32_t color);
    void Cls();
    // Paints a picture onto the surface, stretched to width x height (scale units).
    void PaintPicture(const picture::Picture& pic, double x, double y, double width,
                      double height);
    // What is drawn, as a picture (the surface's Image).
    picture::PictureRef Image() const;
    const QImage& canvas() const;

    // While one lives, the surface's lines share one painter and its window is asked to repaint
    // once, at the end: a gradient is thousands of lines, each the same pixels either way.
    class LineBatch {
    public:
        explicit LineBatch(Surface& surface);
        ~LineBatch();
        LineBatch(const LineBatch&) = delete;
        LineBatch& operator=(const LineBatch&) = delete;

    private:
        Surface& surface_;
    };

protected:
    virtual QWidget* surfaceWidget() const = 0;
    virtual std::uint32_t surfaceBack() const = 0;
    // The drawing's size in designed pixels (twips / 15), whatever the layout's scale.
    virtual QSize CanvasSize() const;
    void EnsureCanvas() const;
    mutable std::unique_ptr<QImage> canvas_;
    int drawWidth_ = 1;

private:
    bool batching_ = false;
    // On canvas_, from the batch's first line (shared only so that QPainter may stay declared).
    mutable std::shared_ptr<QPainter> batchPainter_;
};

class PictureBox : public Control, public Surface {
public:
    PictureBox(Form& form, const ControlDesign& d, QWidget* parent);
    ~PictureBox() override;
    picture::PictureRef Picture() const { return picture_; }
    // An empty reference empties the box. With AutoSize the box takes the picture's size.
    void SetPicture(picture::PictureRef pic);
    QWidget* inner() const;  // where contained controls live

    // Files dropped from the desktop onto the box, or onto a control in it that takes no mouse
    // (an image): their local paths, in the order given. Drops are taken only while it is set.
    std::function<void(const std::vector<std::string>& files)> OLEDragDrop;
    void FilesDropped(const std::vector<std::string>& files);
    // The box's size changed (its window was resized).
    Handler Resize;
    void RaiseResize();
    // The mouse wheel over the box: eighths of a degree, away from the user positive.
    std::function<void(int delta, bool shift, bool ctrl)> MouseWheel;
    void RaiseWheel(int delta, bool shift, bool ctrl);

private:
    QWidget* surfaceWidget() const override;
    std::uint32_t surfaceBack() const override { return back_; }
    QSize CanvasSize() const override;
    void ApplyColors() override;
    void ApplyGeometry() override;
    picture::PictureRef picture_;
};

class Image : public Control {
public:
    Image(Form& form, const ControlDesign& d, QWidget* parent);
    picture::PictureRef Picture() const { return picture_; }
    // Without Stretch the box takes the picture's natural size (an empty picture keeps it).
    void SetPicture(picture::PictureRef pic);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool v);

private:
    picture::PictureRef picture_;
    bool stretch_;
};

class ScrollBar : public Control {
public:
    ScrollBar(Form& form, const ControlDesign& d, QWidget* parent);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Value() const { return value_; }
    int SmallChange() const { return small_; }
    int LargeChange() const { return large_; }
    // Ranges are 16-bit (error 380 outside). Min and Max may stand either way round.
    void SetMin(int v);
    void SetMax(int v);  // a value beyond the new end moves to it and raises Change
    void SetValue(int v);  // error 380 outside the range; raises Change on a change
    void SetSmallChange(int v);
    void SetLargeChange(int v);

    Handler Change;
    // What assistive tools read as its value: the number its label shows, if one does.
    int SpokenValue() const;

private:
    void ClampAndSync();
    void OperatorMoved(int widgetValue);
    int min_, max_, value_, small_, large_;
    const Label* shownBy_ = nullptr;
    friend class Form;
};

class Timer : public Control {
public:
    Timer(Form& form, const ControlDesign& d, QWidget* parent);
    ~Timer() override;
    int Interval() const;
    void SetInterval(int ms);
    bool TimerEnabled() const;
    void SetTimerEnabled(bool v);

    Handler Tick;  // the Timer event

private:
    QPointer<QTimer> timer_;
    bool on_;
};

// ---------------------------------------------------------------------------------------------
// A form. Its controls and window exist while it is loaded; any use loads it first.
class Form : public Surface {
public:
    Form(std::string name, FormDesign design, std::span<const ControlDesign> controls);
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::string& Name() const { return name_; }
    bool IsLoaded() const { return state_ != nullptr; }
    void Load();
    void Unload();
    void Show();       // without blocking: visible, Resize on first showing, then Activate
    void ShowModal();  // returns when the form is unloaded
    void Hide();
    bool Visible() const;

    std::string Caption() const;
    void SetCaption(std::string_view text);
    double Width() const;   // outer size in twips
    double Height() const;
    void SetWidth(double v);
    void SetHeight(double v);
    // A sizable window's size as the clerk left it (inside, in twips; the size it returns to
    // when it is maximised), to be given back at the next start before it is shown.
    struct Placement {
        double width = 0, height = 0;
        bool maximized = false;
    };
    Placement GetPlacement() const;
    void SetPlacement(const Placement& placement);
    std::uint32_t BackColor() const;
    BorderStyle Border() const { return design_.border; }
    bool KeyPreview() const { return design_.keyPreview; }

    // The controls in their design order; loads the form.
    std::vector<Control*> Controls();
    Control* ActiveControl() const;
    CommandButton* CancelButton() const;
    CommandButton* DefaultButton() const;

    // The control named so (and of that index); error 340 "Control array element does not exist"
    // or 730 when there is none. Loads the form.
    template <class T>
    T& Get(std::string_view name, int index = -1) {
        return dynamic_cast<T&>(Find(name, index));
    }
    Control& Find(std::string_view name, int index = -1);

    // One handler for a whole control array: it receives the index of the control that raised
    // the event. `event` names the event member, such as &OptionButton::Click.
    template <class T>
    void OnArray(std::string_view name, Handler T::*event, std::function<void(int index)> handler) {
        for (Control* c : Controls())
            if (c->Name() == name && c->Index() >= 0)
                dynamic_cast<T&>(*c).*event = [handler, i = c->Index()] { handler(i); };
    }

    Handler OnLoad;
    Handler OnResize;
    Handler OnActivate;
    std::function<void(std::int16_t& cancel)> OnUnload;
    // The window manager asks the form to close (the title bar's close button, Alt+F4); the
    // mode is 0, as for the close button. A cancel keeps the form loaded.
    std::function<void(std::int16_t& cancel, std::int16_t unloadMode)> OnQueryUnload;
    KeyHandler OnKeyDown;          // with key preview: before the control's
    KeyPressHandler OnKeyPress;    // with key preview: before the control's
    // After the anchored controls followed a new size the clerk gave the window (never at its
    // designed size); no event of its own, so that a window used as designed raises nothing new.
    Handler OnSizeFollowed;

    QWidget* window() const;
    // The window handle handed to outside libraries: the form's top-level window, 0 when the
    // form is not loaded. WindowFromHandle turns it back into the window (null when unknown).
    std::intptr_t hWnd() const;
    void RaiseEvent(const char* event, const std::function<void()>& handler) const;

protected:
    // Subclasses wire their handlers here; called on every load, before the Load event.
    virtual void Wire() {}

private:
    QWidget* surfaceWidget() const override;
    std::uint32_t surfaceBack() const override;
    void EnsureLoaded() const;
    bool Sizable() const;
    // The anchored controls follow the window's size; true when it had changed.
    bool Reanchor();
    void FollowSize();
    void Anchor(const char* container, double dx, double dy);
    struct State;
    std::string name_;
    FormDesign design_;
    std::vector<ControlDesign> controlDesigns_;
    std::unique_ptr<State> state_;
    bool unloading_ = false;
    bool inUnloadEvent_ = false;
    // The control whose GotFocus was raised last, until its LostFocus.
    const Control* announcedFocus_ = nullptr;
    friend class Control;
    friend class CommandButton;
    friend class OptionButton;
    friend class Runtime;
    friend class FormWindow;
};

// ---------------------------------------------------------------------------------------------
// The program's runtime: one per process.

// The application object.
struct AppInfo {
    std::string Title = "Tawqi";
    int Major = 7, Minor = 1, Revision = 0;
    // The program's folder, without trailing separator (tests may move it).
    std::string Path() const;
};
AppInfo& App();

// The open (loaded) forms, in the order they were loaded.
std::vector<Form*> OpenForms();
// The window of a loaded form whose handle this is; null for anything else.
QWidget* WindowFromHandle(std::intptr_t handle);

// End: every form goes at once (no Unload handler runs), every event loop stops, and no handler
// runs after it. It does not return: what called it unwinds to the event boundary.
[[noreturn]] void End(int exitCode = 0);
bool Ended();
int ExitCode();

// Thrown by End through the program's code; never caught by the program.
struct ProgramEnded {};

// Processes pending events once (paints, posted key strokes, timers that are due).
void DoEvents();

// A modal message box: text, style (buttons + icon + 0x80000 right-aligned + 0x100000 right to
// left reading), title. Returns the answer code (1 OK, 2 Cancel, 6 Yes, 7 No, ...).
int MsgBox(std::string_view prompt, std::int32_t style, std::string_view title);
// The same with a second part under the prompt, in the box's smaller text: why it came to that.
int MsgBox(std::string_view prompt, std::int32_t style, std::string_view title,
           std::string_view reason);

// A dialog of the platform layers (choosing a file, a scanner) shown modally, as the program's
// own modal windows are: End stops it, a scripted operator sees it. Returns its result code.
int ExecModal(QDialog& dialog);

// Runs one handler at the event boundary: a VbError it lets pass is reported and ends the
// program; the end of the program stops it. Returns false when the program has ended.
bool Boundary(const std::function<void()>& handler);

// What the layer raised, in order: "frmScan.Load", "frmScan.Combo1.Click", "MsgBox 16: text".
// Only events that have a handler are recorded.
class EventLog {
public:
    static void Start();
    static void Stop();
    static std::vector<std::string> Take();
    static void Record(std::string entry);
};

// Modal windows (message boxes and modal forms) call this once they are up and their loop runs,
// so that a scripted operator can answer them. `window` is the box or the form's window.
struct ModalInfo {
    enum class Kind { MessageBox, Form, Dialog } kind;
    QWidget* window;
    std::string text;   // the prompt, or the form's name
    std::int32_t style = 0;
    std::string title;
    std::string reason;  // a message box's second part, if any
};
void SetModalObserver(std::function<void(const ModalInfo&)> observer);

// A failure that reached the event boundary, before the program ends; tests read it.
void SetUnhandledErrorObserver(std::function<void(const vb::VbError&)> observer);

// Starts the toolkit (QApplication with the program's fonts and style) and runs the program's
// start-up form: loads it, shows it when its Load did not, and runs the event loop until the
// program ends or its last form is unloaded. Returns the exit code. While it runs, SIGTERM,
// SIGHUP and SIGINT unload every form without asking and end the program, which then returns
// 128 plus the signal's number.
class Runtime {
public:
    Runtime(int& argc, char** argv);
    ~Runtime();
    int Run(Form& startup);
    // Sets the layout's scale for the start-up form on the primary screen (Run does it first).
    static void FitToScreen(const Form& startup);
    // For tests that run many programs in one process: forgets an End and every open form.
    static void Reset();

private:
    std::unique_ptr<QApplication> app_;
};

}  // namespace tawqi::forms
