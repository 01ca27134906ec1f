#include "PortComboBox.h"

#include <QFocusEvent>
#include <QLineEdit>

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // Typed text never becomes an entry: only the discovered ports are listed.
    setInsertPolicy(QComboBox::NoInsert);
    // QComboBox takes typed text that matches an entry as a pick when Return is pressed or
    // the focus leaves; only a pick from the list counts, so the edit field keeps its text
    // to itself.
    disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
}

void PortComboBox::SetHandlers(std::function<void(bool)> focusIn, std::function<void()> focusOut,
                               std::function<void()> dropDown) {
    onFocusIn = std::move(focusIn);
    onFocusOut = std::move(focusOut);
    onDropDown = std::move(dropDown);
}

void PortComboBox::showPopup() {
    if (onDropDown) {
        onDropDown();
    }
    QComboBox::showPopup();
}

void PortComboBox::focusInEvent(QFocusEvent* event) {
    if (onFocusIn) {
        // The focus that the window gives on opening or restores after a popup, a box or
        // another window, and the focus the program sets, are no move of the user's.
        const Qt::FocusReason reason = event->reason();
        onFocusIn(reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                  reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
    }
    QComboBox::focusInEvent(event);
}

void PortComboBox::focusOutEvent(QFocusEvent* event) {
    if (event->reason() != Qt::PopupFocusReason) {
        if (onFocusOut) {
            onFocusOut();
        }
        // Typed text is never a pick: once the user leaves, the list shows the entry that
        // the next update uses again.
        if (currentIndex() >= 0 && currentText() != itemText(currentIndex())) {
            setEditText(itemText(currentIndex()));
        }
    }
    QComboBox::focusOutEvent(event);
}
