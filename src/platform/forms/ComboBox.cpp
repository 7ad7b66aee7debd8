// SPDX-License-Identifier: Apache-2.0
// Drop-down lists, and lists with their entries in view.
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QSignalBlocker>
#include <QWheelEvent>

#include "forms/Widgets.h"

namespace tawqi::forms {

using namespace detail;

// ---- ComboBox --------------------------------------------------------------------------------

class ComboWidget : public Focusing<QComboBox> {
public:
    using Focusing::Focusing;

protected:
    // A locked list takes the focus but keeps its selection.
    void showPopup() override {
        if (Open()) QComboBox::showPopup();
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (Open()) QComboBox::keyPressEvent(e);
    }
    void wheelEvent(QWheelEvent* e) override {
        if (Open()) QComboBox::wheelEvent(e);
    }

private:
    bool Open() const {
        auto* c = dynamic_cast<ComboBox*>(ControlOf(this));
        return c && !c->Locked();
    }
};

class ListWidget : public Focusing<QListWidget> {
public:
    using Focusing::Focusing;
};

ComboBox::ComboBox(Form& form, const ControlDesign& d, QWidget* parent)
    : ComboBox(form, d, parent, nullptr) {}

ComboBox::ComboBox(Form& form, const ControlDesign& d, QWidget* parent, QWidget* list)
    : Control(form, d, parent) {
    if (auto* l = qobject_cast<QListWidget*>(list)) {
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        l->setLayoutDirection(d.rtl ? Qt::RightToLeft : Qt::LeftToRight);
        QObject::connect(l, &QListWidget::currentRowChanged, l,
                         ForControl(l, [this](int i) { OperatorPicked(i); }));
        Attach(l);
    } else {
        auto* c = new ComboWidget(parent);
        c->setEditable(false);
        c->setMaxVisibleItems(12);
        QObject::connect(c, &QComboBox::currentIndexChanged, c,
                         ForControl(c, [this](int i) { OperatorPicked(i); }));
        Attach(c);
    }
    if (d.caption) {
        std::string_view all(d.caption);
        while (!all.empty()) {
            const auto nl = all.find('\n');
            AddItem(all.substr(0, nl));
            all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        }
    }
    ShowIndex();
}

ListBox::ListBox(Form& form, const ControlDesign& d, QWidget* parent)
    : ComboBox(form, d, parent, new ListWidget(parent)) {}

// The widget shows the entry selected here, without raising anything.
void ComboBox::ShowIndex() {
    if (auto* c = qobject_cast<QComboBox*>(widget_)) {
        QSignalBlocker block(c);
        c->setCurrentIndex(index_);
    } else if (auto* l = qobject_cast<QListWidget*>(widget_)) {
        QSignalBlocker block(l);
        l->setCurrentRow(index_);
        if (index_ < 0) l->clearSelection();
    }
}

void ComboBox::ApplyColors() { Control::ApplyColors(); }

void ComboBox::AddItem(std::string_view text) {
    entries_.push_back({std::string(text), 0});
    newIndex_ = int(entries_.size()) - 1;
    if (auto* c = qobject_cast<QComboBox*>(widget_)) {
        QSignalBlocker block(c);
        c->addItem(Q(text));
    } else if (auto* l = qobject_cast<QListWidget*>(widget_)) {
        QSignalBlocker block(l);
        l->addItem(Q(text));
    }
    ShowIndex();
}

void ComboBox::RemoveItem(int index) {
    if (index < 0 || index >= ListCount()) NoSuchEntry();
    entries_.erase(entries_.begin() + index);
    if (index == index_) index_ = -1;
    else if (index < index_) --index_;
    if (auto* c = qobject_cast<QComboBox*>(widget_)) {
        QSignalBlocker block(c);
        c->removeItem(index);
    } else if (auto* l = qobject_cast<QListWidget*>(widget_)) {
        QSignalBlocker block(l);
        delete l->takeItem(index);
    }
    ShowIndex();
}

void ComboBox::Clear() {
    entries_.clear();
    index_ = -1;
    newIndex_ = -1;
    if (auto* c = qobject_cast<QComboBox*>(widget_)) {
        QSignalBlocker block(c);
        c->clear();
    } else if (auto* l = qobject_cast<QListWidget*>(widget_)) {
        QSignalBlocker block(l);
        l->clear();
    }
}

int ComboBox::ListCount() const { return int(entries_.size()); }

void ComboBox::SetListIndex(int index) {
    if (index < -1 || index >= ListCount()) InvalidValue();
    if (index == index_) return;
    index_ = index;
    ShowIndex();
    Raise("Click", Click);
}

void ComboBox::OperatorPicked(int index) {
    if (Locked()) {
        ShowIndex();
        return;
    }
    if (index == index_) return;
    index_ = index;
    Raise("Click", Click);
}

std::string ComboBox::List(int index) const {
    if (index < 0 || index >= ListCount()) return {};  // the toolkit reads past the end as ""
    return entries_[std::size_t(index)].text;
}

std::int32_t ComboBox::ItemData(int index) const {
    if (index < 0 || index >= ListCount()) NoSuchEntry();
    return entries_[std::size_t(index)].data;
}

void ComboBox::SetItemData(int index, std::int32_t value) {
    if (index < 0 || index >= ListCount()) NoSuchEntry();
    entries_[std::size_t(index)].data = value;
}

std::string ComboBox::Text() const { return index_ >= 0 ? List(index_) : std::string(); }

}  // namespace tawqi::forms
