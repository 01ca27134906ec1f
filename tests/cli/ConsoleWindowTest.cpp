// The console window: what a user of vandrel-flash reads for each window call.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleWindow.h"

namespace {

// Splits the captured output at newlines; getline drops the final newline without adding an empty
// element, so the expected vectors list only printed lines, and empty output gives an empty
// vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each test gets a fresh stream and window; the false argument selects the plain output, one line
// per event, while the terminal tests pass true and expect carriage returns and
// erase-to-end-of-line escapes.
class ConsoleWindowTest : public ::testing::Test {
protected:
    std::ostringstream out;
    ConsoleWindow window{out, false};
};

TEST_F(ConsoleWindowTest, PrintsEachChangedTextOnceAndKeepsCountersOffTheLines) {
    // A refresh sets all five texts each time; only changes reach the user.
    auto refresh = [&](const std::string& status, const std::string& version,
                       const std::string& erase, const std::string& baud) {
        // The path text is the same on every refresh and appears nowhere in the expected output.
        window.SetControlText(kIdPath, "Zevrin MERO V5.03b   ");
        window.SetControlText(kIdStatus, status);
        window.SetControlText(kIdVersion, version);
        window.SetControlText(kIdErase, erase);
        window.SetControlText(kIdBaud, baud);
    };
    refresh("Connecting...", "", "", "");
    // Identical to the call before, so it must add no line.
    refresh("Connecting...", "", "", "");
    refresh("Change Baud rate...", "", "", "57600 Baud");
    refresh("Change Baud rate...", "VER.1.48", "", "57600 Baud");
    refresh("Flash memory erased...", "VER.1.48", "Erased", "57600 Baud");
    refresh("Loading new firmware...", "VER.1.48", "1", "57600 Baud");
    refresh("Loading new firmware...", "VER.1.48", "2", "57600 Baud");
    refresh("", "VER.1.48", "Updated", "57600 Baud");

    // Status texts stand flush left, other texts are indented two spaces and the version gains a
    // 'Bootloader : ' label; the erase counters '1' and '2' and the empty final status give no
    // line.
    EXPECT_EQ(Lines(out.str()),
              (std::vector<std::string>{"Connecting...", "Change Baud rate...", "  57600 Baud",
                                        "  Bootloader : VER.1.48", "Flash memory erased...",
                                        "  Erased", "Loading new firmware...", "  Updated"}));
    // Text returns the last value set even when it was never printed, so stored and printed text
    // can differ.
    EXPECT_EQ(window.Text(kIdErase), "Updated");
    EXPECT_EQ(window.Text(kIdStatus), "");
}

TEST_F(ConsoleWindowTest, MessageBoxIsPrintedAndRecordedWithoutWaiting) {
    window.MessageBox("Please disconnect your flight instrument.\nThe firmware has been updated.",
                      BoxKind::Information);
    window.MessageBox("single line", BoxKind::Information);

    // The first line of a box gets '[!] ', each further line four spaces so it lines up under the
    // text.
    EXPECT_EQ(Lines(out.str()),
              (std::vector<std::string>{"[!] Please disconnect your flight instrument.",
                                        "    The firmware has been updated.", "[!] single line"}));
    // MessageBoxes keeps each box's own text, inner newline included, in call order.
    EXPECT_EQ(window.MessageBoxes(),
              (std::vector<std::string>{
                  "Please disconnect your flight instrument.\nThe firmware has been updated.",
                  "single line"}));
}

TEST_F(ConsoleWindowTest, PlainProgressIsOneLinePerTenthWithTheCounter) {
    // A whole M32C/87 transfer from a low base: tens of thousands of page visits.
    constexpr int kPages = 61440;
    window.SetCounterName("page");
    window.ProgressSetPos(0);
    // The range ends two past the last step, so 61441 steps stop just short of 100 % and only the
    // final ProgressSetPos reaches it.
    window.ProgressSetRange(0, kPages + 2);
    window.ProgressSetStep(1);
    for (int i = 1; i <= kPages + 1; ++i) {
        window.SetControlText(kIdErase, std::to_string(i));
        window.ProgressStepIt();
    }
    window.ProgressSetPos(kPages + 2);

    const std::vector<std::string> lines = Lines(out.str());
    // One line per tenth crossed: 10 % first shows at page 6145, the first position at or above
    // 6144.2 (a tenth of 61442), and 50 % at 30721, exactly half; the 100 % line still names page
    // 61441, the last counter text set.
    ASSERT_EQ(lines.size(), 10u) << out.str();
    EXPECT_EQ(lines.front(), "  10 %  (page 6145)");
    EXPECT_EQ(lines[4], "  50 %  (page 30721)");
    EXPECT_EQ(lines.back(), "  100 %  (page 61441)");
}

// Pages are counted to the number to write, with the time left from the pace so far.
TEST(ConsoleWindowRangeTest, CounterShowsTheTotalAndTheTimeLeft) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "plain");
        std::ostringstream out;
        ConsoleWindow window(out, terminal);
        // The clock starts at steady_clock's epoch and the lambda reads now by reference, so
        // advancing it moves the window's time with no real waiting.
        auto now = std::chrono::steady_clock::time_point{};
        window.SetTimeSource([&now] { return now; });
        // With true the expected counters carry the total, as 'page 2/4', which the fixture tests,
        // without it, never show.
        window.SetCounterName("page", true);
        window.ProgressSetRange(0, 4);
        window.ProgressSetStep(1);
        // As the transfer does it: the counter names the page being written, which takes
        // 1.5 s, then the bar steps.
        for (int page = 1; page <= 4; ++page) {
            window.SetControlText(kIdErase, std::to_string(page));
            now += std::chrono::milliseconds(1500);
            window.ProgressStepIt();
        }
        const std::string text = out.str();
        if (terminal) {
            EXPECT_NE(text.find(" 50 %  page 2/4  0:03 left\x1b[K"), std::string::npos) << text;
            EXPECT_NE(text.find("100 %  page 4/4\x1b[K"), std::string::npos) << text;
        } else {
            // After page 1, 1.5 s a page times 3 pages left is 4.5 s, shown as 0:05; with one page
            // left, 1.5 s shows as 0:02; the last line has no time. Percents are cut to tens, so
            // 1/4 shows 20 % and 3/4 shows 70 %.
            EXPECT_EQ(Lines(text),
                      (std::vector<std::string>{
                          "  20 %  (page 1/4, 0:05 left)", "  50 %  (page 2/4, 0:03 left)",
                          "  70 %  (page 3/4, 0:02 left)", "  100 %  (page 4/4)"}));
        }
    }
}

TEST_F(ConsoleWindowTest, ProgressStartsAgainWithANewRangeAndIgnoresTheReset) {
    window.SetCounterName("line");
    window.ProgressSetPos(0);
    window.ProgressSetRange(0, 4);
    window.ProgressSetStep(1);
    for (int i = 1; i <= 6; ++i) {  // more steps than the range holds
        window.SetControlText(kIdErase, std::to_string(i));
        window.ProgressStepIt();
    }
    window.ProgressSetRange(0, 2);
    window.ProgressSetPos(0);
    window.ProgressStepIt();

    EXPECT_EQ(Lines(out.str()),
              (std::vector<std::string>{"  20 %  (line 1)", "  50 %  (line 2)", "  70 %  (line 3)",
                                        "  100 %  (line 4)", "  50 %  (line 6)"}));
}

TEST(ConsoleWindowTerminalTest, BarIsDrawnInPlaceAndEndsOnItsOwnLine) {
    std::ostringstream out;
    ConsoleWindow window(out, true);
    window.SetCounterName("page");
    window.ProgressSetRange(0, 4);
    window.ProgressSetStep(1);
    window.SetControlText(kIdStatus, "Loading new firmware...");
    for (int i = 1; i <= 4; ++i) {
        window.SetControlText(kIdErase, std::to_string(i));
        window.ProgressStepIt();
    }
    window.SetControlText(kIdStatus, "New firmware loaded");

    const std::string text = out.str();
    // The first draw and the forced draw at the top; the steps between come within the
    // redraw interval.
    EXPECT_NE(text.find("\r  [#######.......................]  25 %  page 1\x1b[K"),
              std::string::npos)
        << text;
    // The bar is 30 characters wide: 25 % fills 7 of them (7.5 cut down) and 100 % all 30; the
    // full bar's line is closed with a newline before the next status is printed.
    const std::string full = "\r  [##############################] 100 %  page 4\x1b[K\n";
    EXPECT_NE(text.find(full + "New firmware loaded\n"), std::string::npos) << text;
    // rfind from position 0 matches only at the start: the status set before the first draw is the
    // very first output.
    EXPECT_EQ(text.rfind("Loading new firmware...\n", 0), 0u);
}

TEST_F(ConsoleWindowTest, MutedWindowKeepsTextsAndBoxesButPrintsNothing) {
    window.SetMuted(true);
    window.SetControlText(kIdStatus, "Searching COM ports...");
    window.ProgressSetRange(0, 10);
    window.ProgressSetPos(10);
    window.MessageBox("reminder", BoxKind::Warning);
    window.SetMuted(false);
    // The text was stored while muted, so setting it again unchanged prints nothing even now.
    window.SetControlText(kIdStatus, "Searching COM ports...");

    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(window.Text(kIdStatus), "Searching COM ports...");
    EXPECT_EQ(window.MessageBoxes(), std::vector<std::string>{"reminder"});
}

TEST_F(ConsoleWindowTest, StatusThatRepeatsTheBoxJustShownIsNotPrintedTwice) {
    const std::string error = "<COM3> communication error:\nError: gone";
    window.MessageBox(error, BoxKind::Error);
    // Repeats the error box word for word, so no status line follows it; the different status
    // after it is printed.
    window.SetControlText(kIdStatus, error);
    window.SetControlText(kIdStatus, "No connection on <COM3>,(COM3)");

    EXPECT_EQ(Lines(out.str()),
              (std::vector<std::string>{"[!] <COM3> communication error:", "    Error: gone",
                                        "No connection on <COM3>,(COM3)"}));
}

TEST_F(ConsoleWindowTest, InterruptActionRunsAtWindowCallsButNeverInsideItself) {
    bool requested = false;
    int actions = 0;
    // The first function is polled for a request, the second is the action run when it returns
    // true.
    window.SetInterruptHook([&] { return requested; },
                            [&] {
                                ++actions;
                                // The action itself talks to the window (Cancel ends the
                                // dialog, a line is printed): no nested action.
                                window.SetControlText(kIdStatus, "closing");
                                window.EndDialog(2);
                            });
    window.SetControlText(kIdStatus, "a");
    EXPECT_FALSE(window.PumpWaitingMessages());
    EXPECT_EQ(actions, 0);

    requested = true;
    // With the request set, this pump and the following step each run the action once; the window
    // calls made inside the action do not start it again, so the count is 1 and then 2.
    EXPECT_FALSE(window.PumpWaitingMessages());
    EXPECT_EQ(actions, 1);
    window.ProgressStepIt();
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(window.DialogResult(), 2);
}

TEST_F(ConsoleWindowTest, PortListHoldsWhatWasAddedForThePortSearch) {
    window.ComboAddString("old");
    window.ComboResetContent();
    window.ComboAddString("Auto");
    window.ComboAddString("Extra port (/dev/pts/4)");

    EXPECT_EQ(window.ComboGetCount(), 2);
    EXPECT_EQ(window.ComboGetText(1), "Extra port (/dev/pts/4)");
    // Indexes past the end or below zero give an empty string; the file dialog offers no file and
    // nothing at all is printed.
    EXPECT_EQ(window.ComboGetText(2), "");
    EXPECT_EQ(window.ComboGetText(-1), "");
    EXPECT_FALSE(window.FileOpenDialog("x|*.moc||", "*.mot").has_value());
    EXPECT_EQ(out.str(), "");
}

}  // namespace
