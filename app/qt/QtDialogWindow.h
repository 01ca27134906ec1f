#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QTranslator>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "CVandrelDlg.h"
#include "DialogWindow.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class PortComboBox;

// The main dialog (template 102) in Qt Widgets. It owns the dialog's logic, forwards the
// user's actions to its handlers and carries out the control operations it asks for.
class QtDialogWindow : public QDialog, public DialogWindow {
    Q_OBJECT
public:
    // Receives what a message box would show, instead of showing it; lets tests answer
    // the box at once.
    using MessageBoxHandler =
        std::function<void(const QString& caption, const QString& text, QMessageBox::Icon icon)>;
    // Receives a Yes/No question instead of showing it and gives the answer.
    using QuestionHandler = std::function<bool(const QString& caption, const QString& text)>;

    // `commandLineTail` names the trace file when not empty.
    QtDialogWindow(Language language, const std::string& commandLineTail);
    ~QtDialogWindow() override;

    CVandrelDlg& Logic() { return *logic; }
    // Prepares the controls (OnInitDialog) while the window is still hidden.
    void Initialize();
    // Initialize, then run the dialog modally; returns the result given to EndDialog.
    int RunModal();

    QWidget* Control(int id) const;
    void SetMessageBoxHandler(MessageBoxHandler handler) { messageBoxHandler = std::move(handler); }
    void SetQuestionHandler(QuestionHandler handler) { questionHandler = std::move(handler); }

    void SetControlText(int id, const std::string& text) override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    bool IsControlEnabled(int id) override;
    int FocusedControl() override;
    bool FocusControl(int id) override;
    void ComboResetContent() override;
    void ComboAddString(const std::string& text) override;
    void ComboSetCurSel(int index) override;
    int ComboGetCount() override;
    std::string ComboGetText(int index) override;
    void ProgressSetRange(int lower, int upper) override;
    void ProgressSetStep(int step) override;
    void ProgressSetPos(int position) override;
    void ProgressStepIt() override;
    void MessageBox(const std::string& text, BoxKind kind) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> FileOpenDialog(const std::string& filter,
                                              const std::string& defaultExtension) override;
    bool PumpWaitingMessages() override;
    void EndDialog(int result) override;

public slots:
    // Escape and the close box arrive here; only the logic's OnCancel ends the dialog.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A message box that can sit in the middle of the screen instead of over its parent.
    class MessageBoxWindow : public QMessageBox {
    public:
        using QMessageBox::QMessageBox;
        bool centreOnScreen = false;

    protected:
        void showEvent(QShowEvent* event) override;
    };

    void BuildControls(Language language);
    // Runs a handler of the logic; nothing may be thrown through Qt's event handling.
    void Forward(const std::function<void()>& handler);
    // Runs a handler that may start the update; an end of the dialog asked for during it
    // takes effect afterwards.
    void RunUpdate(const std::function<void()>& handler);
    // Hands the logic the end of a focus change once Qt's focus handling has returned.
    void PostFocusSettled();
    // Return or Enter for one of the dialog's controls (not a box, not the list's popup).
    bool IsEnterForDialog(QObject* watched, QEvent* event) const;
    // Shows a box modally over the dialog, or centred on the screen while the dialog is
    // not shown yet; returns the button pressed.
    int ShowBox(MessageBoxWindow& box);
    // Draws a changed control at once: the update may not come back to the event loop
    // before its next pause.
    static void ShowNow(QWidget* control);
    // Draws a one-line field's text smaller when it is wider than the field.
    void FitOneLine(QLabel* label);

    QLineEdit* pathBox = nullptr;
    QPushButton* browseButton = nullptr;
    PortComboBox* portList = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* updateButton = nullptr;
    QProgressBar* progressBar = nullptr;
    std::map<int, QWidget*> controls;
    int progressStep = 10;

    MessageBoxHandler messageBoxHandler;
    QuestionHandler questionHandler;
    bool pumping = false;
    bool quitWhilePumping = false;
    bool updating = false;
    std::optional<int> endAfterUpdate;
    bool focusSettledPosted = false;
    // Qt's own texts (file dialog, Yes/No buttons) in the user's language.
    QTranslator qtTranslator;

    std::unique_ptr<CVandrelDlg> logic;
};
