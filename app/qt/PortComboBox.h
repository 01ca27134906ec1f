#pragma once

#include <QComboBox>
#include <functional>

// The port list: an editable combo box that asks for a fresh port list whenever the user
// moves the focus to it or opens its drop-down, so that a port plugged in meanwhile is
// offered at once. The focus that the window gives on opening or restores after a popup
// or another window does not count: the user did not come to the list then.
class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit PortComboBox(QWidget* parent);

    void SetRefreshHandler(std::function<void()> handler) { refresh = std::move(handler); }
    void showPopup() override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> refresh;
    // A click on a list without focus gives the focus and then opens the drop-down; one
    // discovery serves both.
    bool refreshedForNextPopup = false;
};
