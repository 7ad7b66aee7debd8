// SPDX-License-Identifier: Apache-2.0
// A form: its window, the controls it makes from its design table, showing and unloading. It
// and its controls call each other by nature (see Control.cpp): it makes each kind, names the
// controls after their labels and stops its timers; they raise their events through it.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "forms/Internal.h"
#include "win32/Win32.h"

namespace tawqi::forms {

using namespace detail;

// Builds a form's window and controls from its design when it loads, shows it freely or modally,
// and takes it apart when it unloads. What lives only while the form is loaded sits in State, and
// EnsureLoaded creates that on first use. Handlers run in the middle of these methods and may
// unload the form, so code that goes on after an event tests state_ again. Unload moves State out,
// detaches the widgets from their controls and parks the controls in the graveyard, since a
// handler of one of them may still be on the stack.
std::vector<Form*>& LoadedFormsList() {
    static std::vector<Form*> forms;
    return forms;
}

namespace {

constexpr int kControlArrayElementMissing = 340;
constexpr int kFormAlreadyModal = 400;

// Unloaded forms' controls wait here until no handler that might still use them is running.
std::vector<std::vector<std::unique_ptr<Control>>>& graveyard() {
    static std::vector<std::vector<std::unique_ptr<Control>>> dead;
    return dead;
}

void Bury(std::vector<std::unique_ptr<Control>> controls) {
    graveyard().push_back(std::move(controls));
    if (HandlerDepth() == 0)
        QTimer::singleShot(0, qApp, [] {
            // Tested again because a handler may have started since and be running its own event
            // loop, which delivers this timer.
            if (HandlerDepth() == 0) ClearGraveyard();
        });
}

}  // namespace

void detail::ClearGraveyard() { graveyard().clear(); }

namespace {
// A start-up probe names a descriptor in TAWQI_PAINTED_FD to hear of each form's first paint:
// the form's name and a new line, once, when its window is first painted. -1 when none.
int PaintedFd() {
    static const int fd = [] {
        const char* env = std::getenv("TAWQI_PAINTED_FD");
        return env && *env ? std::atoi(env) : -1;
    }();
    return fd;
}
}  // namespace

class FormWindow : public QWidget {
public:
    FormWindow(Form* form, QWidget* parent, Qt::WindowFlags flags)
        : QWidget(parent, flags), dialog(form->Border() == BorderStyle::FixedDialog), form_(form) {
        BindForm(this, form);
        // Closing never deletes the window; Unload or the form's destructor does.
        setAttribute(Qt::WA_DeleteOnClose, false);
    }
    const bool dialog;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ToQColor(form_->BackColor()));
        p.scale(LayoutScale(), LayoutScale());
        p.drawImage(0, 0, form_->canvas());
        if (!painted_ && PaintedFd() >= 0) {
            const std::string line = form_->Name() + "\n";
            [[maybe_unused]] const ssize_t n = ::write(PaintedFd(), line.data(), line.size());
        }
        painted_ = true;
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        Boundary([&] { form_->FollowSize(); });
    }
    void closeEvent(QCloseEvent* e) override {
        // The title bar's close button unloads the form; the unload decides what goes.
        e->ignore();
        Boundary([&] {
            if (form_->OnQueryUnload) {
                std::int16_t cancel = 0;
                form_->RaiseEvent((form_->Name() + ".QueryUnload").c_str(),
                                  [&] { form_->OnQueryUnload(cancel, 0); });
                if (cancel != 0) return;
            }
            form_->Unload();
        });
    }

private:
    Form* form_;
    bool painted_ = false;
};

namespace {
// A form's window is a frame, or a dialog, named by its caption.
class WindowAccessible : public QAccessibleWidget {
public:
    WindowAccessible(QWidget* w, bool dialog)
        : QAccessibleWidget(w, dialog ? QAccessible::Dialog : QAccessible::Window) {}
};
}  // namespace

QAccessibleInterface* detail::FormAccessibleFactory(const QString&, QObject* object) {
    auto* w = dynamic_cast<FormWindow*>(object);
    // Null tells Qt that this factory does not serve the object, so it looks further.
    if (!w) return nullptr;
    return new WindowAccessible(w, w->dialog);
}

struct Form::State {
    QPointer<FormWindow> window;
    std::vector<std::unique_ptr<Control>> controls;
    CommandButton* cancel = nullptr;
    CommandButton* def = nullptr;
    bool shownOnce = false;
    ModalLoop* modal = nullptr;
    QSize laidOut;  // the window's size the anchored controls stand for
};

// The rows are copied, but their texts are plain pointers and the accessible names a span, so that
// data must outlive the form.
Form::Form(std::string name, FormDesign design, std::span<const ControlDesign> controls)
    : name_(std::move(name)), design_(design), controlDesigns_(controls.begin(), controls.end()) {}

// Goes without raising Unload. The window is deleted first and takes its child widgets along; the
// controls, destroyed afterwards with state_, hold their widgets by QPointer and find null.
Form::~Form() {
    if (state_) {
        std::erase(LoadedFormsList(), this);
        if (state_->window) delete state_->window.data();
    }
}

// Const so that merely reading a property can load the form. After the program's end Load does
// nothing, and the throw then keeps callers from using a null state_.
void Form::EnsureLoaded() const {
    if (!state_) const_cast<Form*>(this)->Load();
    ThrowIfEnded();
}

void Form::Load() {
    if (state_ || Ended()) return;
    auto state = std::make_unique<State>();

    Qt::WindowFlags flags = design_.border == BorderStyle::FixedDialog ? Qt::Dialog : Qt::Window;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (design_.controlBox) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (design_.minButton && design_.border != BorderStyle::FixedDialog)
            flags |= Qt::WindowMinimizeButtonHint;
        if (design_.maxButton && design_.border == BorderStyle::Sizable)
            flags |= Qt::WindowMaximizeButtonHint;
    }
    // A window kept out of the task bar stands over the program's first window on the screen; a
    // hidden owner would keep it from being activated and focused.
    QWidget* owner = nullptr;
    if (!design_.showInTaskbar) {
        for (Form* f : LoadedFormsList()) {
            if (f->Visible()) {
                owner = f->state_->window;
                break;
            }
        }
    }
    auto* w = new FormWindow(this, owner, flags);
    state->window = w;
    w->setObjectName(Q(name_));
    w->setWindowTitle(Q(design_.caption));
    w->setFont(ToQFont(design_.font, design_.font));
    // The title bar and what the window owns (message boxes) read as the form does; positions
    // never mirror, and each control reads its own way.
    w->setLayoutDirection(design_.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    const QSize size(ToPixels(design_.width), ToPixels(design_.height));
    if (Sizable())
        w->resize(size);
    else w->setFixedSize(size);
    // Laid out for its designed size: a window whose controls follow its edges takes no less.
    if (Sizable() && !design_.anchors.empty()) w->setMinimumSize(size);
    state->laidOut = size;
    if (design_.icon) {
        // A file beside the program's folder, or else an icon of the desktop's theme.
        const auto file = win32::ProgramFolder() / design_.icon;
        w->setWindowIcon(std::filesystem::exists(file) ? QIcon(Q(file.string()))
                                                       : QIcon::fromTheme(design_.icon));
    }

    state_ = std::move(state);
    unloading_ = false;
    for (const ControlDesign& d : controlDesigns_) {
        QWidget* parent = w;
        if (d.container) parent = Get<PictureBox>(d.container).inner();
        std::unique_ptr<Control> c;
        switch (d.kind) {
        case Kind::Label: c = std::make_unique<Label>(*this, d, parent); break;
        case Kind::TextBox: c = std::make_unique<TextBox>(*this, d, parent); break;
        case Kind::ComboBox: c = std::make_unique<ComboBox>(*this, d, parent); break;
        case Kind::ListBox: c = std::make_unique<ListBox>(*this, d, parent); break;
        case Kind::OptionButton: c = std::make_unique<OptionButton>(*this, d, parent); break;
        case Kind::CommandButton: c = std::make_unique<CommandButton>(*this, d, parent); break;
        case Kind::PictureBox: c = std::make_unique<PictureBox>(*this, d, parent); break;
        case Kind::Image: c = std::make_unique<forms::Image>(*this, d, parent); break;
        case Kind::HScrollBar: case Kind::VScrollBar:
            c = std::make_unique<ScrollBar>(*this, d, parent);
            break;
        case Kind::Timer: c = std::make_unique<Timer>(*this, d, parent); break;
        }
        if (d.kind == Kind::CommandButton) {
            auto* b = static_cast<CommandButton*>(c.get());
            if (d.isCancel) state_->cancel = b;
            if (d.isDefault) state_->def = b;
        }
        state_->controls.push_back(std::move(c));
    }
    // Labels and image boxes are drawn on their container, beneath every windowed control.
    for (auto& c : state_->controls)
        if (c->widget() && c->kind() != Kind::Label && c->kind() != Kind::Image) c->widget()->raise();
    // Names for assistive tools, from the labels beside the controls.
    for (const AccessibleName& n : design_.names) {
        QWidget* target = Find(n.control, n.index).widget();
        if (n.name) target->setAccessibleName(Q(n.name));
        if (!n.label) continue;
        auto& label = Get<Label>(n.label, n.labelIndex);
        if (n.valueShown) {
            if (auto* bar = dynamic_cast<ScrollBar*>(&Find(n.control, n.index)))
                bar->shownBy_ = &label;
            continue;
        }
        if (n.readout) {
            if (auto* l = qobject_cast<QLabel*>(label.widget())) l->setBuddy(target);
            continue;
        }
        label.names_ = &Find(n.control, n.index);
        if (auto* l = qobject_cast<QLabel*>(label.widget())) l->setBuddy(target);
        label.ShowCaption();
    }
    // The focus order is the designed tab order.
    std::vector<Control*> order;
    for (auto& c : state_->controls)
        // Qt links no widget that never takes the focus: one left in would break the chain.
        if (c->TabIndex() >= 0 && c->widget() && c->widget()->focusPolicy() != Qt::NoFocus)
            order.push_back(c.get());
    std::stable_sort(order.begin(), order.end(),
                     [](Control* a, Control* b) { return a->TabIndex() < b->TabIndex(); });
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->widget(), order[i]->widget());

    LoadedFormsList().push_back(this);
    FormsChanged();
    Wire();
    RaiseEvent((name_ + ".Load").c_str(), OnLoad);
}

void Form::Unload() {
    if (!state_ || unloading_) return;
    // An unload asked for by the form's own Unload handler goes ahead without asking again.
    if (!Ended() && OnUnload && !inUnloadEvent_) {
        inUnloadEvent_ = true;
        // Clears the flag on every way out, also when the handler throws; otherwise later unloads
        // would skip the event.
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{inUnloadEvent_};
        std::int16_t cancel = 0;
        RaiseEvent((name_ + ".Unload").c_str(), [&] { OnUnload(cancel); });
        // A null state_ means the handler unloaded the form itself, so nothing is left to do.
        if (cancel != 0 || !state_) return;
    }
    unloading_ = true;
    // From here on the form counts as not loaded, while the local pointer keeps its parts for the
    // steps below.
    std::unique_ptr<State> state = std::move(state_);
    std::erase(LoadedFormsList(), this);
    // The controls live on in the graveyard for a while, and a running timer there would go on
    // ticking.
    for (auto& c : state->controls)
        if (auto* t = dynamic_cast<Timer*>(c.get())) t->SetTimerEnabled(false);
    // Lets ShowModal return; the loop object itself belongs to that call.
    if (state->modal) state->modal->Quit();
    // Whatever Qt still delivers to these widgets finds no control behind them.
    for (auto& c : state->controls)
        if (c->widget()) Bind(c->widget(), nullptr);
    if (state->window) {
        BindForm(state->window, nullptr);
        state->window->hide();
        // Deleted later because this may run inside the window's own close event.
        state->window->deleteLater();
    }
    // These members lie outside State, so they are reset by hand for the next load to start fresh.
    canvas_.reset();
    drawWidth_ = 1;
    announcedFocus_ = nullptr;
    Bury(std::move(state->controls));
    unloading_ = false;
    FormsChanged();
}

void Form::Show() {
    EnsureLoaded();
    QWidget* w = window();
    // A form already on screen only comes to the front; no event is raised.
    if (w->isVisible()) {
        w->raise();
        w->activateWindow();
        return;
    }
    if (!state_->shownOnce && design_.centred) {
        if (QScreen* screen = QApplication::primaryScreen()) {
            // Never above or left of the screen: the title bar stays within reach.
            const QRect g = screen->availableGeometry();
            // On a 1920x1080 area at the origin, an 800x600 window goes to 959-400, 539-300, which
            // is 559, 239. A 2000 wide one would get x = -41 and is held at 0.
            const QPoint centred = g.center() - QPoint(w->width() / 2, w->height() / 2);
            w->move(std::max(centred.x(), g.left()), std::max(centred.y(), g.top()));
        }
    }
    w->show();
    w->raise();
    Activate(w);
    ThrowIfEnded();
    // Counted before Resize and Activate are raised, so a focus request from either handler makes
    // the comparison below fail and its choice stands.
    const int requests = FocusRequests();
    if (!state_) return;
    if (!state_->shownOnce) {
        // Set before the event, so a Show from within the Resize handler does not raise Resize
        // again.
        state_->shownOnce = true;
        RaiseEvent((name_ + ".Resize").c_str(), OnResize);
        if (!state_) return;
    }
    RaiseEvent((name_ + ".Activate").c_str(), OnActivate);
    if (!state_) return;
    // The first control of the focus order, unless a handler has placed the focus already.
    if (FocusRequests() == requests) {
        std::vector<Control*> order;
        for (auto& c : state_->controls)
            if (c->CanTakeFocus()) order.push_back(c.get());
        // Of equal tab numbers the earlier control in the design wins. With no control able to
        // take the focus, the focus is left alone.
        auto first = std::min_element(order.begin(), order.end(), [](Control* a, Control* b) {
            return a->TabIndex() < b->TabIndex();
        });
        if (first != order.end()) (*first)->SetFocus();
    }
}

void Form::ShowModal() {
    EnsureLoaded();
    // EnsureLoaded has already run the Load event, so a form whose Load handler shows it ends up
    // in this error too.
    if (state_->modal || Visible())
        vb::Raise(kFormAlreadyModal, "Form already displayed; can't show modally");
    // Set before showing, since Qt ignores a change of modality while a window is visible.
    window()->setWindowModality(Qt::ApplicationModal);
    ModalLoop loop;
    state_->modal = &loop;
    // However the showing ends (unloaded, hidden, the program's end), the loop is forgotten.
    struct Forget {
        Form& form;
        ~Forget() {
            if (form.state_) {
                form.state_->modal = nullptr;
                if (form.state_->window) form.state_->window->setWindowModality(Qt::NonModal);
            }
        }
    } forget{*this};
    Show();
    // A handler run by Show may have unloaded or hidden the form; then there is nothing to wait
    // for.
    if (!state_ || !window()->isVisible()) return;
    // Runs once the loop below processes events. The window is the timer's context, so the call is
    // dropped if the window is destroyed first.
    QTimer::singleShot(0, window(), [this] {
        Boundary([&] {
            if (state_) NotifyModal({ModalInfo::Kind::Form, window(), name_, 0, design_.caption});
        });
    });
    loop.Exec();
}

// Keeps the controls and their state, unlike Unload, but ends a modal showing just the same. A
// form that is not loaded stays so.
void Form::Hide() {
    if (!state_) return;
    if (state_->window) state_->window->hide();
    if (state_->modal) state_->modal->Quit();
    ThrowIfEnded();
}

bool Form::Visible() const { return state_ && state_->window && state_->window->isVisible(); }

// Loads the form, so the caption and size methods built on it do too; Visible, hWnd and
// ActiveControl do not.
QWidget* Form::window() const {
    EnsureLoaded();
    return state_->window.data();
}

std::intptr_t Form::hWnd() const {
    return state_ ? reinterpret_cast<std::intptr_t>(state_->window.data()) : 0;
}

QWidget* Form::surfaceWidget() const { return state_ ? state_->window.data() : nullptr; }
std::uint32_t Form::surfaceBack() const { return design_.back; }

std::string Form::Caption() const { return S(window()->windowTitle()); }
void Form::SetCaption(std::string_view text) { window()->setWindowTitle(Q(text)); }

double Form::Width() const { return ToTwips(window()->width()); }
double Form::Height() const { return ToTwips(window()->height()); }

void Form::SetWidth(double v) {
    QWidget* w = window();
    if (Sizable())
        w->resize(ToPixels(v), w->height());
    else w->setFixedSize(ToPixels(v), w->height());
    Reanchor();
    RaiseEvent((name_ + ".Resize").c_str(), OnResize);
}

void Form::SetHeight(double v) {
    QWidget* w = window();
    if (Sizable())
        w->resize(w->width(), ToPixels(v));
    else w->setFixedSize(w->width(), ToPixels(v));
    Reanchor();
    RaiseEvent((name_ + ".Resize").c_str(), OnResize);
}

Form::Placement Form::GetPlacement() const {
    QWidget* w = window();
    const bool maximized = w->isMaximized();
    QSize inside = w->size();
    if (maximized) {
        const QRect normal = w->normalGeometry();
        inside = normal.isValid() ? normal.size()
                                  : QSize(ToPixels(design_.width), ToPixels(design_.height));
    }
    return {ToTwips(inside.width()), ToTwips(inside.height()), maximized};
}

void Form::SetPlacement(const Placement& p) {
    QWidget* w = window();
    if (!Sizable()) return;
    // Never below the designed size, nor beyond the screen it opens on.
    QSize size(ToPixels(p.width), ToPixels(p.height));
    size = size.expandedTo(w->minimumSize());
    if (QScreen* screen = QApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size()).expandedTo(w->minimumSize());
    w->resize(size);
    Reanchor();
    if (p.maximized) w->setWindowState(w->windowState() | Qt::WindowMaximized);
}

bool Form::Reanchor() {
    if (!state_ || !state_->window) return false;
    const QSize now = state_->window->size();
    if (now == state_->laidOut) return false;
    const double dx = ToTwips(now.width()) - ToTwips(state_->laidOut.width());
    const double dy = ToTwips(now.height()) - ToTwips(state_->laidOut.height());
    state_->laidOut = now;
    Anchor(nullptr, dx, dy);
    return true;
}

bool Form::Sizable() const {
    return design_.border == BorderStyle::Sizable ||
           (design_.resizable && design_.border == BorderStyle::FixedDialog);
}

void Form::FollowSize() {
    // Resized by the clerk or the window manager: raised as the program's own change raises it.
    if (!Reanchor() || !state_->shownOnce) return;
    RaiseEvent((name_ + ".Resize").c_str(), OnResize);
    if (state_ && OnSizeFollowed) Boundary([&] { OnSizeFollowed(); });
}

void Form::Anchor(const char* container, double dx, double dy) {
    for (const Anchoring& a : design_.anchors) {
        Control& c = Find(a.control, a.index);
        const char* in = c.design_.container;
        if ((in == nullptr) != (container == nullptr)) continue;
        if (in && std::string_view(in) != container) continue;
        double left = c.Left(), top = c.Top(), width = c.Width(), height = c.Height();
        if (a.edges & kRightEdge) {
            if (a.edges & kLeftEdge)
                width = std::max(0.0, width + dx);
            else
                left += dx;
        }
        if (a.edges & kBottomEdge) {
            if (a.edges & kTopEdge)
                height = std::max(0.0, height + dy);
            else
                top += dy;
        }
        const double grewX = width - c.Width(), grewY = height - c.Height();
        c.Move(left, top, width, height);
        // What it holds follows its own edges in turn.
        if ((grewX != 0 || grewY != 0) && c.kind() == Kind::PictureBox)
            Anchor(c.Name().c_str(), grewX, grewY);
    }
}

std::uint32_t Form::BackColor() const { return design_.back; }

// The pointers are borrowed from State and must not be kept past an unload.
std::vector<Control*> Form::Controls() {
    EnsureLoaded();
    std::vector<Control*> out;
    for (auto& c : state_->controls) out.push_back(c.get());
    return out;
}

Control* Form::ActiveControl() const {
    if (!state_ || !state_->window) return nullptr;
    // Qt remembers the focus widget per window, so this answers even while another window is
    // active.
    return ControlOf(state_->window->focusWidget());
}

CommandButton* Form::CancelButton() const { return state_ ? state_->cancel : nullptr; }
CommandButton* Form::DefaultButton() const { return state_ ? state_->def : nullptr; }

// Name and index must both match: for an array with elements 0 and 1, asking by name alone means
// index -1 and raises the error.
Control& Form::Find(std::string_view name, int index) {
    EnsureLoaded();
    for (auto& c : state_->controls)
        if (c->Name() == name && c->Index() == index) return *c;
    vb::Raise(kControlArrayElementMissing,
              "Control array element '" + std::to_string(index) + "' doesn't exist: " + name_ + "." +
                  std::string(name));
}

// ---- Cancel and default buttons --------------------------------------------------------------

bool CommandButton::IsCancel() const { return form_.CancelButton() == this; }
bool CommandButton::IsDefault() const { return form_.DefaultButton() == this; }

// The form has a single slot, so setting one button displaces the former. Clearing acts only if
// this button holds the slot, so it cannot take the role from another.
void CommandButton::SetCancel(bool v) {
    form_.EnsureLoaded();
    auto& slot = form_.state_->cancel;
    if (v) slot = this;
    else if (slot == this) slot = nullptr;
}

// Follows the same rule as SetCancel, on the slot for the Enter key.
void CommandButton::SetDefault(bool v) {
    form_.EnsureLoaded();
    auto& slot = form_.state_->def;
    if (v) slot = this;
    else if (slot == this) slot = nullptr;
}

}  // namespace tawqi::forms
