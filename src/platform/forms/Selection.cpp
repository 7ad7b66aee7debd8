// SPDX-License-Identifier: Apache-2.0
#include "forms/Selection.h"

#include <algorithm>

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "forms/Internal.h"

namespace tawqi::forms {

namespace {
// Lays a transparent sibling widget over a picture control and lets the mouse and keyboard shape a
// rectangle on it. Mouse positions pass through Fraction into rect_, and Pixels turns rect_ back
// into pixels for painting and hit testing, so a resize of the control needs no change to the
// rectangle. A press picks the grab and saves the starting state that later moves work from. The
// outer class holds a guarded pointer, because the parent window may destroy the widget first.
constexpr int kHandle = 4;         // half a handle's side, in pixels
constexpr double kSmallest = 0.01;  // of the control's side
constexpr double kStep = 0.01;      // an arrow key's move

// Which part of the rectangle a point grabs: edges as bits, or all of it to move.
enum Grab : int { None = 0, Left = 1, Top = 2, Right = 4, Bottom = 8, Move = 16, New = 32 };
}  // namespace

class Selection::Widget : public QWidget {
public:
    Widget(Selection& owner, QWidget* over)
        : QWidget(over->parentWidget()), owner_(owner), over_(over) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::CrossCursor);
        setAccessibleName(QStringLiteral("مستطيل القص"));
        over->installEventFilter(this);
        // An explicit hide keeps the widget from appearing together with its parent; Show() brings
        // it up.
        hide();
    }
    ~Widget() override {
        // The control may be destroyed before this widget, and then over_ is already null.
        if (over_) over_->removeEventFilter(this);
    }

    QRectF rect_;  // fractions of `over_`

    void Follow() {
        if (!over_) return;
        setGeometry(over_->geometry());
        // Just above the picture, under whatever lay above it (the scroll bars stay usable).
        const auto siblings = parentWidget()->children();
        // Qt keeps sibling widgets in stacking order, last on top. With children [picture, bar,
        // this], the search finds bar, and stackUnder gives [picture, this, bar].
        const qsizetype at = siblings.indexOf(over_);
        QWidget* next = nullptr;
        for (qsizetype i = at + 1; i < siblings.size() && !next; ++i)
            if (auto* w = qobject_cast<QWidget*>(siblings[i]); w && w != this) next = w;
        if (next) stackUnder(next);
        else raise();
        update();
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        // Changes are not tracked while hidden; Show() calls Follow to catch up.
        if (obj == over_ && (ev->type() == QEvent::Move || ev->type() == QEvent::Resize) &&
            isVisible())
            Follow();
        // The event is only watched, so the control still handles it itself.
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = Pixels();
        // The region's parts don't overlap, so the translucent fill darkens no pixel twice.
        QRegion outside(QWidget::rect());
        outside -= r;
        for (const QRect& part : outside) p.fillRect(part, QColor(0, 0, 0, 110));
        p.setPen(QPen(QColor(255, 255, 255), 1, Qt::DashLine));
        // A one-pixel pen draws one pixel past the given width and height, hence the -1.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(QColor(0, 0, 0));
        p.setBrush(QColor(255, 255, 255));
        for (const QPoint& c : Handles(r))
            p.drawRect(QRect(c - QPoint(kHandle, kHandle), QSize(2 * kHandle, 2 * kHandle)));
    }

    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
        setFocus(Qt::MouseFocusReason);
        start_ = e->position();
        startRect_ = rect_;
        grab_ = GrabAt(e->position().toPoint());
        // A press that grabs nothing starts an empty rectangle at that point; startRect_ still
        // holds the old one.
        if (grab_ == None) {
            grab_ = New;
            rect_ = QRectF(Fraction(start_), QSizeF());
        }
        update();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (grab_ == None) return;
        const QPointF at = Fraction(e->position());
        if (grab_ == New) {
            // Normalizing allows a drag up or left: from (0.6, 0.6) to (0.2, 0.3) gives left 0.2,
            // top 0.3, width 0.4, height 0.3.
            rect_ = QRectF(Fraction(start_), at).normalized();
        } else if (grab_ == Move) {
            const QPointF d = at - Fraction(start_);
            // Offsets apply to the rectangle as pressed, not the last one, so clamping at a border
            // leaves no lasting shift from the pointer.
            QRectF r = startRect_.translated(d);
            // The size is kept and only the position is limited: at width 0.3, a left of 0.9
            // becomes 0.7.
            r.moveLeft(std::clamp(r.left(), 0.0, 1.0 - r.width()));
            r.moveTop(std::clamp(r.top(), 0.0, 1.0 - r.height()));
            rect_ = r;
        } else {
            QRectF r = startRect_;
            // A dragged edge stops kSmallest short of the opposite one, so the rectangle can't
            // turn over: with right at 0.5, a pointer at 0.8 puts left at 0.49.
            if (grab_ & Left) r.setLeft(std::min(at.x(), r.right() - kSmallest));
            if (grab_ & Right) r.setRight(std::max(at.x(), r.left() + kSmallest));
            if (grab_ & Top) r.setTop(std::min(at.y(), r.bottom() - kSmallest));
            if (grab_ & Bottom) r.setBottom(std::max(at.y(), r.top() + kSmallest));
            rect_ = r.intersected(QRectF(0, 0, 1, 1));
        }
        update();
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        // A click without a drag leaves the rectangle as it was.
        if (grab_ == New && (rect_.width() < kSmallest || rect_.height() < kSmallest))
            rect_ = startRect_;
        grab_ = None;
        update();
    }

    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) {
            Boundary([this] {
                // Hidden before the handler runs, so Shown() is already false inside it.
                owner_.Drop();
                if (owner_.Dropped) owner_.Dropped();
            });
            return;
        }
        double dx = 0, dy = 0;
        switch (e->key()) {
            case Qt::Key_Left: dx = -kStep; break;
            case Qt::Key_Right: dx = kStep; break;
            case Qt::Key_Up: dy = -kStep; break;
            case Qt::Key_Down: dy = kStep; break;
            // The base class ignores the key, which lets it travel on to the parent.
            default: return QWidget::keyPressEvent(e);
        }
        QRectF r = rect_;
        if (e->modifiers() & Qt::ShiftModifier) {
            // The top left corner stays put: Right and Down grow the rectangle, Left and Up shrink
            // it.
            r.setWidth(std::clamp(r.width() + dx, kSmallest, 1.0 - r.left()));
            r.setHeight(std::clamp(r.height() + dy, kSmallest, 1.0 - r.top()));
        } else {
            r.translate(dx, dy);
            r.moveLeft(std::clamp(r.left(), 0.0, 1.0 - r.width()));
            r.moveTop(std::clamp(r.top(), 0.0, 1.0 - r.height()));
        }
        rect_ = r;
        update();
    }

private:
    QPointF Fraction(QPointF px) const {
        // The divisor is at least 1, so a zero-sized widget causes no division by zero. Points
        // dragged outside land on the border: x 250 in a width of 200 gives 1.0.
        return {std::clamp(px.x() / std::max(1, width()), 0.0, 1.0),
                std::clamp(px.y() / std::max(1, height()), 0.0, 1.0)};
    }
    QRect Pixels() const {
        // Rounds outward to whole pixels: from 20.2 to 70.2 becomes 20 to 71.
        return QRectF(rect_.x() * width(), rect_.y() * height(), rect_.width() * width(),
                      rect_.height() * height())
            .toAlignedRect();
    }
    static std::vector<QPoint> Handles(const QRect& r) {
        const QPoint c = r.center();
        return {r.topLeft(),           {c.x(), r.top()},     r.topRight(), {r.right(), c.y()},
                r.bottomRight(),       {c.x(), r.bottom()},  r.bottomLeft(), {r.left(), c.y()}};
    }
    // Edges can be grabbed along their whole length, not just at the handles, and they win over
    // moving. Two near edges combine into a corner: with left 50 and top 30, the point (53, 28)
    // gives Left | Top, which is 3.
    int GrabAt(QPoint at) const {
        const QRect r = Pixels();
        if (r.isEmpty()) return None;
        auto near = [&](int a, int b) { return std::abs(a - b) <= kHandle + 1; };
        const bool inY = at.y() >= r.top() - kHandle && at.y() <= r.bottom() + kHandle;
        const bool inX = at.x() >= r.left() - kHandle && at.x() <= r.right() + kHandle;
        int g = None;
        if (inY && near(at.x(), r.left())) g |= Left;
        if (inY && near(at.x(), r.right())) g |= Right;
        if (inX && near(at.y(), r.top())) g |= Top;
        if (inX && near(at.y(), r.bottom())) g |= Bottom;
        if (g == None && r.contains(at)) g = Move;
        return g;
    }

    Selection& owner_;
    QPointer<QWidget> over_;
    // An int rather than a Grab, since edge bits are combined.
    int grab_ = None;
    QPointF start_;
    QRectF startRect_;
};

Selection::Selection(Control& over) : Selection(over.widget()) {}

Selection::Selection(QWidget* over) {
    // The widget needs the control's parent as its own; without one widget_ stays null and Alive()
    // is false.
    if (over && over->parentWidget()) widget_ = new Widget(*this, over);
}

// If the parent has already destroyed the widget, the pointer is null and the delete does nothing.
Selection::~Selection() { delete widget_.data(); }

bool Selection::Alive() const { return !widget_.isNull(); }

void Selection::Show(const QRectF& fraction) {
    if (!widget_) return;
    widget_->rect_ = fraction.intersected(QRectF(0, 0, 1, 1));
    // Geometry and stacking are set before showing, as moves made while hidden were skipped.
    widget_->Follow();
    widget_->show();
    widget_->setFocus(Qt::OtherFocusReason);
}

void Selection::Drop() {
    // Only hides: rect_ survives, so Rect() still returns the last rectangle.
    if (widget_) widget_->hide();
}

bool Selection::Shown() const { return widget_ && widget_->isVisible(); }

QRectF Selection::Rect() const { return widget_ ? widget_->rect_ : QRectF(); }

QWidget* Selection::widget() const { return widget_.data(); }

}  // namespace tawqi::forms
