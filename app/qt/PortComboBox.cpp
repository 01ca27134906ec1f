#include "PortComboBox.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // Typed text never becomes an entry: only the discovered ports are listed.
    setInsertPolicy(QComboBox::NoInsert);
    // QComboBox takes typed text that matches an entry as a pick when Return is pressed or
    // the focus leaves; only a pick from the list counts, so the edit field keeps its text
    // to itself. Return then reaches the dialog's default button.
    disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
}

void PortComboBox::showPopup() {
    if (!refreshedForNextPopup && refresh) {
        refresh();
    }
    refreshedForNextPopup = false;
    QComboBox::showPopup();
}

void PortComboBox::focusInEvent(QFocusEvent* event) {
    switch (event->reason()) {
        case Qt::MouseFocusReason:
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            if (refresh) {
                refresh();
            }
            refreshedForNextPopup = true;
            break;
        default:
            break;
    }
    QComboBox::focusInEvent(event);
}

void PortComboBox::focusOutEvent(QFocusEvent* event) {
    if (event->reason() != Qt::PopupFocusReason) {
        refreshedForNextPopup = false;
        // Typed text is never a pick: once the user leaves, the list shows the entry that
        // the next update uses again.
        if (currentIndex() >= 0 && currentText() != itemText(currentIndex())) {
            setEditText(itemText(currentIndex()));
        }
    }
    QComboBox::focusOutEvent(event);
}

void PortComboBox::keyPressEvent(QKeyEvent* event) {
    // An editable combo box keeps Enter for its edit field; here it is the dialog's, which
    // starts the update with it.
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->key() == Qt::Key_Enter && event->modifiers() == Qt::KeypadModifier);
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}
