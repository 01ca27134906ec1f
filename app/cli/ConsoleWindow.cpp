/*
 * Turns the dialog's window calls into console output. Texts are stored by control id and printed
 * only when they change, are not empty and output is not muted. An erase text that is a bare
 * number is a counter shown inside the progress output rather than printed as a line. Progress
 * calls clamp the position into the range. On a terminal the bar is redrawn in place, at most once
 * per kRedrawInterval; otherwise a line is printed at each new tenth. PrintLine always ends a bar
 * drawn in place first. Text changes, steps, message boxes and message pumping finish with
 * CheckInterrupt, which runs the interrupt hook's action.
 */
#include "ConsoleWindow.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// A bar drawn in place is redrawn at most this often; a whole M32C/87 transfer visits
// tens of thousands of pages.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

// A counter is a non-empty run of decimal digits only. "12" counts, while "12 pages" and "" do
// not, and this decides whether the erase text feeds the progress output or is printed as a line.
bool IsCounter(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

}  // namespace

ConsoleWindow::ConsoleWindow(std::ostream& output, bool isTerminal)
    : out(output), terminal(isTerminal) {}

void ConsoleWindow::SetInterruptHook(std::function<bool()> requested,
                                     std::function<void()> action) {
    interruptRequested = std::move(requested);
    interruptAction = std::move(action);
}

void ConsoleWindow::CheckInterrupt() {
    // inInterrupt stops re-entry: the action may call window methods that reach CheckInterrupt
    // again, and without the flag it would run inside itself. With no hook set, nothing happens.
    if (inInterrupt || !interruptRequested || !interruptRequested()) {
        return;
    }
    inInterrupt = true;
    interruptAction();
    inInterrupt = false;
}

void ConsoleWindow::SetControlText(int id, const std::string& text) {
    // operator[] creates an empty entry for a new id, so the first non-empty text always counts as
    // a change. An empty text is stored but never printed.
    std::string& previous = texts[id];
    const bool changed = previous != text;
    previous = text;
    if (changed && !muted && !text.empty()) {
        switch (id) {
            case kIdStatus:
                // A communication error is shown in a box and then as the status.
                if (messageBoxes.empty() || messageBoxes.back() != text) {
                    PrintLine(text);
                }
                break;
            case kIdVersion:
                PrintLine("  Bootloader : " + text);
                break;
            case kIdBaud:
                PrintLine("  " + text);
                break;
            case kIdErase:
                // A numeric erase text only redraws a bar that is already shown on a terminal.
                // Plain output shows it with the next tenth's line.
                if (IsCounter(text)) {
                    if (terminal && barShown) {
                        DrawBar(false);
                    }
                } else {
                    PrintLine("  " + text);
                }
                break;
            default:
                break;
        }
    }
    CheckInterrupt();
}

void ConsoleWindow::EnableControl(int, bool) {}

void ConsoleWindow::ShowControl(int, bool) {}

bool ConsoleWindow::IsControlEnabled(int) {
    return true;
}

int ConsoleWindow::FocusedControl() {
    return 0;
}

bool ConsoleWindow::FocusControl(int) {
    return false;
}

void ConsoleWindow::ComboResetContent() {
    combo.clear();
}

void ConsoleWindow::ComboAddString(const std::string& text) {
    combo.push_back(text);
}

void ConsoleWindow::ComboSetCurSel(int) {}

int ConsoleWindow::ComboGetCount() {
    return static_cast<int>(combo.size());
}

std::string ConsoleWindow::ComboGetText(int index) {
    // Any index outside the list, negative ones included, gives an empty string.
    return index >= 0 && index < ComboGetCount() ? combo[static_cast<std::size_t>(index)]
                                                 : std::string();
}

void ConsoleWindow::ProgressSetRange(int lowerIn, int upperIn) {
    lower = lowerIn;
    upper = upperIn;
    // The old position is kept but pulled into the new range. lastTenth and rangeStart restart, so
    // plain output prints tenths again from the first and the time left is measured from this
    // call.
    position = std::clamp(position, lower, upper);
    lastTenth = 0;
    rangeStart = now();
}

void ConsoleWindow::ProgressSetStep(int stepIn) {
    step = stepIn;
}

void ConsoleWindow::ProgressSetPos(int positionIn) {
    position = std::clamp(positionIn, lower, upper);
    ProgressChanged();
}

void ConsoleWindow::ProgressStepIt() {
    // For example, with range 0..100, step 10 and position 95, the sum 105 is clamped to 100, and
    // ProgressChanged then forces the full bar.
    position = std::clamp(position + step, lower, upper);
    ProgressChanged();
    CheckInterrupt();
}

int ConsoleWindow::Percent() const {
    if (upper <= lower) {
        return 0;
    }
    // The product is widened to long long so that position times 100 cannot overflow int. For
    // example, range 0..60 at position 12 gives 1200 / 60 = 20. An empty or inverted range gives
    // 0.
    return static_cast<int>(static_cast<long long>(position - lower) * 100 / (upper - lower));
}

void ConsoleWindow::ProgressChanged() {
    // The bottom position is the reset before a run, not progress.
    if (muted || (position == lower && !barShown)) {
        return;
    }
    if (terminal) {
        // The bar is forced at the top of the range, so the final 100 % appears even inside the
        // redraw interval.
        DrawBar(position == upper);
        return;
    }
    // Plain output prints only when the tenth grows. With range 0..60 and position 13 the
    // percentage is 21, the tenth is 2, and "20 %" is printed once. Tenth 0 is never printed,
    // because lastTenth starts at 0.
    const int tenth = Percent() / 10;
    if (tenth <= lastTenth) {
        return;
    }
    lastTenth = tenth;
    std::string line = "  " + std::to_string(tenth * 10) + " %";
    const std::string counter = CounterText(", ");
    if (!counter.empty()) {
        line += "  (" + counter + ")";
    }
    PrintLine(line);
}

std::string ConsoleWindow::CounterText(const char* separator) const {
    const std::string& counter = Text(kIdErase);
    if (!IsCounter(counter)) {
        return std::string();
    }
    std::string text = counterName + " " + counter;
    if (!counterOfRange) {
        return text;
    }
    // Appended apart: g++ 12 at -O3 warns falsely about "/" + a temporary string.
    text += '/';
    text += std::to_string(upper - lower);
    const long long done = position - lower;
    const long long left = upper - position;
    if (done > 0 && left > 0) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now() - rangeStart);
        // The elapsed time is scaled by left/done and rounded up to whole seconds. For example, 12
        // of 60 pages done after 2000 ms gives 2000*48/12 = 8000 ms, (8000+999)/1000 = 8 s, shown
        // as "0:08 left". The time is shown only while some units are done and some remain.
        const long long seconds = (elapsed.count() * left / done + 999) / 1000;
        char time[32];
        std::snprintf(time, sizeof time, "%lld:%02lld left", seconds / 60, seconds % 60);
        text += separator;
        text += time;
    }
    return text;
}

void ConsoleWindow::DrawBar(bool force) {
    const auto drawn = now();
    // The first draw, with barShown false, is never throttled. A skipped draw leaves lastDraw
    // alone, so the next call after the interval does draw.
    if (!force && barShown && drawn - lastDraw < kRedrawInterval) {
        return;
    }
    lastDraw = drawn;
    const int percent = Percent();
    // For example, 50 % fills 15 of the 30 cells. The percentage is right-aligned in three
    // columns: "  5 %", " 50 %", "100 %".
    const int filled = percent * kBarWidth / 100;
    std::string line = "\r  [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    const std::string number = std::to_string(percent);
    line += std::string(3 - std::min<std::size_t>(3, number.size()), ' ') + number + " %";
    const std::string counter = CounterText("  ");
    if (!counter.empty()) {
        line += "  " + counter;
    }
    // The leading carriage return goes back to column 0, and ESC[K clears whatever a longer
    // previous line left to the right.
    out << line << "\x1b[K" << std::flush;
    barShown = true;
}

void ConsoleWindow::FinishProgress() {
    if (barShown) {
        out << "\n" << std::flush;
        barShown = false;
    }
}

void ConsoleWindow::PrintLine(const std::string& text) {
    // A bar drawn in place keeps its last state on its own line.
    FinishProgress();
    out << text << "\n" << std::flush;
}

// Every kind of box stands out the same way among the status lines.
void ConsoleWindow::MessageBox(const std::string& text, BoxKind) {
    // Boxes are recorded even while muted. SetControlText compares the status with the last box,
    // and MessageBoxes() reports them.
    messageBoxes.push_back(text);
    if (muted) {
        CheckInterrupt();
        return;
    }
    // Every line of the box behind one marker, so it stands out from the status lines.
    std::string block;
    std::size_t start = 0;
    bool first = true;
    // The text is split at each newline, with "[!] " before the first line and four spaces before
    // the rest. A trailing newline yields a final indented empty line, and an empty text gives
    // just "[!] ".
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        block += (first ? "[!] " : "    ") + text.substr(start, end - start);
        first = false;
        if (end == text.size()) {
            break;
        }
        block += "\n";
        start = end + 1;
    }
    PrintLine(block);
    CheckInterrupt();
}

bool ConsoleWindow::AskYesNo(const std::string& text) {
    MessageBox(text, BoxKind::Warning);
    return false;
}

std::optional<std::string> ConsoleWindow::FileOpenDialog(const std::string&, const std::string&) {
    return std::nullopt;
}

bool ConsoleWindow::PumpWaitingMessages() {
    CheckInterrupt();
    return false;
}

void ConsoleWindow::EndDialog(int result) {
    // The result is only recorded for DialogResult(); nothing is closed.
    dialogResult = result;
}

const std::string& ConsoleWindow::Text(int id) const {
    // A static empty string lets a reference be returned for an unknown id without inserting it,
    // unlike texts[id] in SetControlText.
    static const std::string kEmpty;
    const auto found = texts.find(id);
    return found == texts.end() ? kEmpty : found->second;
}
