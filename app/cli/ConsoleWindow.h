#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DialogWindow.h"

// The dialog's window as console output: every change of the status, version, speed
// and erase texts as a line, message boxes printed (never waited on), and the progress
// bar either redrawn in place on a terminal or as a plain line every tenth of the way.
class ConsoleWindow : public DialogWindow {
public:
    ConsoleWindow(std::ostream& output, bool terminal);

    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

    // What the transfer counts, for the progress line ("page", "line"). `ofRange`: the
    // progress range is the number to count to, shown beside the counter with the time
    // left ("page 12/60, 0:07 left").
    void SetCounterName(std::string name, bool ofRange = false) {
        counterName = std::move(name);
        counterOfRange = ofRange;
    }
    // The clock for the time left; the steady clock unless a test sets another.
    void SetTimeSource(TimeSource source) { now = std::move(source); }
    // While muted, texts and message boxes are taken but not printed.
    void SetMuted(bool mute) { muted = mute; }
    // Checked at every window call: when `requested` returns true, `action` runs (once
    // per call, never from inside itself), e.g. to press Cancel after Ctrl-C.
    void SetInterruptHook(std::function<bool()> requested, std::function<void()> action);

    void SetControlText(int id, const std::string& text) override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    // A console has controls only as texts: none is disabled, none holds a focus.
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
    // Nobody answers on a console: the question is printed like a box and answered
    // with its default, No.
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> FileOpenDialog(const std::string& filter,
                                              const std::string& defaultExtension) override;
    bool PumpWaitingMessages() override;
    void EndDialog(int result) override;

    // Prints a line of the program's own (keeps the progress bar intact).
    void PrintLine(const std::string& text);
    // Ends a progress bar drawn in place, so what follows starts on a fresh line.
    void FinishProgress();

    const std::string& Text(int id) const;
    const std::vector<std::string>& MessageBoxes() const { return messageBoxes; }
    std::optional<int> DialogResult() const { return dialogResult; }

private:
    void CheckInterrupt();
    void ProgressChanged();
    void DrawBar(bool force);
    int Percent() const;
    // "page 12/60, 0:07 left" (with `separator` between the parts), or "" without a
    // counter.
    std::string CounterText(const char* separator) const;

    std::ostream& out;
    bool terminal;
    bool muted = false;
    std::string counterName = "page";
    bool counterOfRange = false;
    TimeSource now = [] { return std::chrono::steady_clock::now(); };
    // When the current range was set: the transfer's start, for the time left.
    std::chrono::steady_clock::time_point rangeStart{};
    std::function<bool()> interruptRequested;
    std::function<void()> interruptAction;
    bool inInterrupt = false;

    std::map<int, std::string> texts;
    std::vector<std::string> combo;
    std::vector<std::string> messageBoxes;
    std::optional<int> dialogResult;

    int lower = 0;
    int upper = 100;
    int step = 10;
    int position = 0;
    // Plain output: the last tenth printed (none: 0).
    int lastTenth = 0;
    bool barShown = false;
    std::chrono::steady_clock::time_point lastDraw{};
};
