// SPDX-License-Identifier: Apache-2.0
// What is drawn on a form: labels, picture boxes (which hold controls and take dropped files)
// and images.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include "forms/Widgets.h"

namespace tawqi::forms {

using namespace detail;

// ---- Label -----------------------------------------------------------------------------------

Label::Label(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent), caption_(d.caption ? d.caption : ""), transparent_(d.transparent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(ToQtAlign(d.align, d.rtl) | Qt::AlignTop);
    l->setWordWrap(!d.autoSize);
    if (d.border) {
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setLineWidth(1);
    }
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    Attach(l);
    FitToText();
}

void Label::ApplyGeometry() {
    Control::ApplyGeometry();
    // The Arabic fonts here stand taller than the designed ones: the text is never cut off at
    // the bottom, though the label keeps its designed height.
    if (!widget_) return;
    const int line = widget_->fontMetrics().height();
    if (design_.border) {
        // A framed label keeps its height: a line taller than its inside is centred in it, which
        // keeps the glyphs (low in these fonts' tall line boxes) within the frame.
        if (auto* l = qobject_cast<QLabel*>(widget_)) {
            const bool tall = line > l->contentsRect().height();
            l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) |
                            (tall ? Qt::AlignVCenter : Qt::AlignTop));
        }
        return;
    }
    if (widget_->height() < line) widget_->resize(widget_->width(), line);
}

void Label::ApplyColors() {
    Control::ApplyColors();
    if (widget_) widget_->setAutoFillBackground(!transparent_);
}

void Label::SetCaption(std::string_view text) {
    caption_ = std::string(text);
    ShowCaption();
    FitToText();
}

void Label::ApplyVisible() {
    ShowCaption();
    Control::ApplyVisible();
    FitToText();
}

// A hidden label holds its caption without showing it, so that assistive tools, which list
// hidden widgets too, never read a caption meant for nobody (a colour holder's "Label7").
void Label::ShowCaption() {
    if (auto* l = qobject_cast<QLabel*>(widget_)) l->setText(visible_ ? Q(caption_) : QString());
    if (names_ && names_->widget()) names_->widget()->setAccessibleName(Q(caption_));
}

void Label::SetTransparent(bool t) {
    transparent_ = t;
    ApplyColors();
    if (widget_) widget_->update();
}

void Label::FitToText() {
    if (!design_.autoSize || !widget_ || !visible_) return;
    const QSize s = widget_->sizeHint();
    width_ = ToTwips(s.width());
    height_ = ToTwips(s.height());
    ApplyGeometry();
}

// ---- PictureBox ------------------------------------------------------------------------------

namespace {
std::vector<std::string> LocalFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(S(url.toLocalFile()));
    return files;
}
}  // namespace

class SurfaceWidget : public QFrame {
public:
    SurfaceWidget(QWidget* parent) : QFrame(parent) {
        inner_ = new QWidget(this);
        setAcceptDrops(true);
    }
    QWidget* inner() const { return inner_; }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        auto* box = dynamic_cast<PictureBox*>(ControlOf(this));
        if (box && box->OLEDragDrop && !LocalFiles(e->mimeData()).empty())
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dropEvent(QDropEvent* e) override {
        auto* box = dynamic_cast<PictureBox*>(ControlOf(this));
        std::vector<std::string> files = LocalFiles(e->mimeData());
        if (!box || !box->OLEDragDrop || files.empty()) {
            e->ignore();
            return;
        }
        e->acceptProposedAction();
        // The desktop's drag ends now; the handler, which may take a while, runs right after.
        QTimer::singleShot(0, this, [this, files = std::move(files)] {
            Boundary([&] {
                if (auto* b = dynamic_cast<PictureBox*>(ControlOf(this))) b->FilesDropped(files);
            });
        });
    }
    void resizeEvent(QResizeEvent* e) override {
        QFrame::resizeEvent(e);
        inner_->setGeometry(contentsRect());
    }
    void paintEvent(QPaintEvent* e) override {
        QFrame::paintEvent(e);
        auto* box = dynamic_cast<PictureBox*>(ControlOf(this));
        if (!box) return;
        QPainter p(this);
        const QRect r = contentsRect();
        p.fillRect(r, ToQColor(box->BackColor()));
        p.setClipRect(r);
        p.translate(r.topLeft());
        p.scale(LayoutScale(), LayoutScale());
        if (box->Picture()) p.drawImage(0, 0, box->Picture()->image());
        p.drawImage(0, 0, box->canvas());
    }

private:
    QWidget* inner_;
};

PictureBox::PictureBox(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent) {
    auto* s = new SurfaceWidget(parent);
    if (!d.noBorder) {
        s->setFrameShape(QFrame::Panel);
        s->setFrameShadow(QFrame::Sunken);
        s->setLineWidth(2);
    }
    Attach(s);
    s->setFocusPolicy(Qt::NoFocus);
}

PictureBox::~PictureBox() = default;

QWidget* PictureBox::inner() const {
    auto* s = dynamic_cast<SurfaceWidget*>(widget_.data());
    return s ? s->inner() : nullptr;
}

QWidget* PictureBox::surfaceWidget() const { return inner(); }

QSize PictureBox::CanvasSize() const {
    // A work surface without a frame draws at exactly its designed size.
    auto* s = dynamic_cast<SurfaceWidget*>(widget_.data());
    if (!s || s->frameWidth() != 0) return Surface::CanvasSize();
    return QSize(int(std::lround(width_ / kTwipsPerPixel)), int(std::lround(height_ / kTwipsPerPixel)));
}

void PictureBox::ApplyGeometry() {
    Control::ApplyGeometry();
    // A hidden widget gets its resize event only when shown; the drawing surface of a hidden
    // box (a work surface) must have its size at once.
    if (auto* s = dynamic_cast<SurfaceWidget*>(widget_.data()))
        s->inner()->setGeometry(s->contentsRect());
}

void PictureBox::FilesDropped(const std::vector<std::string>& files) {
    if (OLEDragDrop)
        form_.RaiseEvent((FullName() + ".OLEDragDrop").c_str(), [&] { OLEDragDrop(files); });
}

void PictureBox::ApplyColors() {
    Control::ApplyColors();
    if (widget_) widget_->update();
}

void PictureBox::SetPicture(picture::PictureRef pic) {
    picture_ = pic && !pic->IsEmpty() ? std::move(pic) : nullptr;
    if (design_.autoSize && picture_ && widget_) {
        const QMargins m = static_cast<QFrame*>(widget_.data())->contentsMargins();
        const int fw = static_cast<QFrame*>(widget_.data())->frameWidth();
        Move(left_, top_, picture_->PixelWidth() * kTwipsPerPixel + ToTwips(2 * fw + m.left() + m.right()),
             picture_->PixelHeight() * kTwipsPerPixel + ToTwips(2 * fw + m.top() + m.bottom()));
    }
    if (widget_) widget_->update();
}

// ---- Image -----------------------------------------------------------------------------------

class ImageWidget : public QWidget {
public:
    explicit ImageWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        auto* image = dynamic_cast<forms::Image*>(ControlOf(this));
        if (!image || !image->Picture()) return;
        QPainter p(this);
        // Pictures never mirror, whichever way the window reads.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (image->Stretch()) {
            p.drawImage(rect(), image->Picture()->image());
        } else {
            p.scale(LayoutScale(), LayoutScale());
            p.drawImage(0, 0, image->Picture()->image());
        }
    }
};

Image::Image(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent), stretch_(d.stretch) {
    Attach(new ImageWidget(parent));
}

void Image::SetPicture(picture::PictureRef pic) {
    picture_ = pic && !pic->IsEmpty() ? std::move(pic) : nullptr;
    if (!stretch_ && picture_) Move(left_, top_, picture_->WidthTwips(), picture_->HeightTwips());
    if (widget_) widget_->update();
}

void Image::SetStretch(bool v) {
    stretch_ = v;
    if (!stretch_ && picture_) Move(left_, top_, picture_->WidthTwips(), picture_->HeightTwips());
    if (widget_) widget_->update();
}

}  // namespace tawqi::forms
