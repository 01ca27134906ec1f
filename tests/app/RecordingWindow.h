#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DialogWindow.h"

// A window without a display: records every call in order and keeps the state that
// the calls leave, so a test can check what the user would have seen.
class RecordingWindow : public DialogWindow {
public:
    void SetControlText(int id, const std::string& text) override {
        Record("SetControlText " + std::to_string(id) + " " + text);
        texts[id] = text;
        // Only changes count, so a test sees the sequence the user saw.
        std::vector<std::string>& history = textHistory[id];
        if (history.empty() || history.back() != text) {
            history.push_back(text);
        }
    }
    void EnableControl(int id, bool enable) override {
        Record("EnableControl " + std::to_string(id) + (enable ? " on" : " off"));
        enabled[id] = enable;
        // As the dialog manager does: a disabled control hands its focus to Cancel.
        if (!enable && focus == id) {
            focus = kIdCancel;
        }
    }
    bool IsControlEnabled(int id) override { return Enabled(id); }
    int FocusedControl() override { return focus; }
    bool FocusControl(int id) override {
        if (!Enabled(id) || !Shown(id)) {
            return false;
        }
        Record("FocusControl " + std::to_string(id));
        focus = id;
        return true;
    }
    void ShowControl(int id, bool show) override {
        Record("ShowControl " + std::to_string(id) + (show ? " on" : " off"));
        shown[id] = show;
    }

    void ComboResetContent() override {
        Record("ComboResetContent");
        combo.clear();
        comboSelection = -1;
    }
    void ComboAddString(const std::string& text) override {
        Record("ComboAddString " + text);
        combo.push_back(text);
    }
    void ComboSetCurSel(int index) override {
        Record("ComboSetCurSel " + std::to_string(index));
        comboSelection = index;
    }
    int ComboGetCount() override { return static_cast<int>(combo.size()); }
    std::string ComboGetText(int index) override {
        return index >= 0 && index < ComboGetCount() ? combo[static_cast<std::size_t>(index)]
                                                     : std::string();
    }

    void ProgressSetRange(int lower, int upper) override {
        Record("ProgressSetRange " + std::to_string(lower) + " " + std::to_string(upper));
        rangeLower = lower;
        rangeUpper = upper;
    }
    void ProgressSetStep(int step) override {
        Record("ProgressSetStep " + std::to_string(step));
        progressStep = step;
    }
    void ProgressSetPos(int position) override {
        Record("ProgressSetPos " + std::to_string(position));
        progressPosition = position;
    }
    void ProgressStepIt() override {
        ++stepIts;
        progressPosition += progressStep;
    }

    void MessageBox(const std::string& text, BoxKind kind) override {
        Record("MessageBox " + text);
        messageBoxes.push_back(text);
        boxKinds.push_back(kind);
    }
    bool AskYesNo(const std::string& text) override {
        Record("AskYesNo " + text);
        questions.push_back(text);
        if (yesNoAnswers.empty()) {
            return false;
        }
        const bool answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    }
    std::optional<std::string> FileOpenDialog(const std::string& filter,
                                              const std::string& defaultExtension) override {
        Record("FileOpenDialog " + filter + " " + defaultExtension);
        if (fileAnswers.empty()) {
            return std::nullopt;
        }
        std::optional<std::string> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    bool PumpWaitingMessages() override {
        ++pumpCalls;
        if (onPump) {
            onPump(pumpCalls);
        }
        return false;
    }
    void EndDialog(int result) override {
        Record("EndDialog " + std::to_string(result));
        endResults.push_back(result);
    }

    const std::string& Text(int id) { return texts[id]; }
    bool Enabled(int id) const {
        const auto found = enabled.find(id);
        return found == enabled.end() || found->second;
    }
    bool Shown(int id) const {
        const auto found = shown.find(id);
        return found == shown.end() || found->second;
    }
    // Forgets what has been recorded so far; the state (texts, enabling, list) stays.
    void ClearRecords() {
        calls.clear();
        textHistory.clear();
        messageBoxes.clear();
        boxKinds.clear();
        questions.clear();
        stepIts = 0;
        pumpCalls = 0;
    }

    // Every call but the frequent progress steps and pumps, in order.
    std::vector<std::string> calls;
    std::map<int, std::string> texts;
    std::map<int, std::vector<std::string>> textHistory;
    std::map<int, bool> enabled;  // controls start enabled
    std::map<int, bool> shown;    // and shown
    std::vector<std::string> combo;
    int comboSelection = -1;
    int rangeLower = 0;
    int rangeUpper = 100;
    int progressStep = 10;
    int progressPosition = 0;
    int stepIts = 0;
    std::vector<std::string> messageBoxes;
    std::vector<BoxKind> boxKinds;  // one for each box
    int focus = 0;                  // the control with the keyboard focus
    std::deque<std::optional<std::string>> fileAnswers;
    // Questions asked, and the answers to give in turn (none left: No, the default).
    std::vector<std::string> questions;
    std::deque<bool> yesNoAnswers;
    int pumpCalls = 0;
    // Runs inside the n-th PumpWaitingMessages, e.g. to press Cancel during a transfer.
    std::function<void(int)> onPump;
    std::vector<int> endResults;

private:
    void Record(std::string call) { calls.push_back(std::move(call)); }
};
