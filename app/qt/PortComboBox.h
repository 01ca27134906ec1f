#pragma once

#include <QComboBox>
#include <functional>

// The port list: an editable combo box that reports the user's moves to it (the focus,
// with whether the user gave it, and the opening of its drop-down) so that the dialog's
// logic can search the ports again and offer a port plugged in meanwhile.
class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit PortComboBox(QWidget* parent);

    // `focusIn(byUser)`, `focusOut()`, `dropDown()`; called inside Qt's focus handling,
    // so they must only take note.
    void SetHandlers(std::function<void(bool)> focusIn, std::function<void()> focusOut,
                     std::function<void()> dropDown);
    void showPopup() override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::function<void(bool)> onFocusIn;
    std::function<void()> onFocusOut;
    std::function<void()> onDropDown;
};
