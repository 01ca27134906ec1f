// When a run holds the session: from its first byte to its end, whatever the end, and not
// at all when it ends before talking to an instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CVandrelDlg.h"
#include "RecordingWindow.h"
#include "ScratchDir.h"
#include "SessionGuard.h"
#include "TestFirmware.h"
#include "TraceLog.h"
#include "TraceRecords.h"

namespace fs = std::filesystem;

namespace {

// Records Hold and Release.
class RecordingGuard : public SessionGuard {
public:
    std::string Hold(const std::string& why) override {
        calls.push_back("Hold " + why);
        held = true;
        return "session: held";
    }
    std::string Release() override {
        calls.push_back("Release");
        if (!held) {
            return {};
        }
        held = false;
        return "session: released";
    }

    std::vector<std::string> calls;
    bool held = false;
};

class SessionRunTest : public ::testing::Test {
protected:
    ScratchDir directory{"vandrel-session-run"};
};

TEST_F(SessionRunTest, HeldFromTheFirstByteToTheEndOfTheRun) {
    const std::string valid = (directory / "fw.mot").string();
    std::ofstream(valid, std::ios::binary)
        << test_firmware::MakeFirmware({{0xFFF000, 64}}).Text();
    const std::string invalid = (directory / "bad.mot").string();
    std::ofstream(invalid, std::ios::binary) << "not an S-record\r\n";
    const struct {
        const char* name;
        std::string firmware;
        bool held;
    } cases[] = {
        {"missing firmware", (directory / "missing.mot").string(), false},
        {"invalid firmware", invalid, false},
        // The port cannot be opened: the run has begun to talk to an instrument.
        {"no connection", valid, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWindow window;
        const std::string tracePath = (directory / (std::string(c.name) + ".log")).string();
        CVandrelDlg dialog(window, Language::German, tracePath);
        auto guard = std::make_unique<RecordingGuard>();
        RecordingGuard& recorded = *guard;
        dialog.sessionGuard = std::move(guard);
        dialog.useEmbeddedImage = false;
        dialog.pathText = c.firmware;
        dialog.portText = (directory / "no-such-port").string();

        dialog.OnOK();

        EXPECT_FALSE(dialog.IsRunning());
        EXPECT_FALSE(recorded.held);
        dialog.trace.reset();
        const std::vector<std::string> trace = ReadTraceRecords(tracePath);
        const auto at = [&](const std::string& start) {
            const auto found = std::find_if(trace.begin(), trace.end(), [&](const std::string& line) {
                return line.rfind(start, 0) == 0;
            });
            return found == trace.end() ? -1 : static_cast<int>(found - trace.begin());
        };
        if (c.held) {
            EXPECT_EQ(recorded.calls,
                      (std::vector<std::string>{
                          "Hold Das Firmware-Update darf nicht unterbrochen werden.", "Release"}));
            EXPECT_EQ(dialog.runEnd, CVandrelDlg::RunEnd::NoConnection);
            // Taken before the port is opened, given back after the run's last line.
            const int held = at("session: held");
            const int opened = at("vandrelDlg: Open final port");
            ASSERT_GE(held, 0);
            EXPECT_LT(held, opened);
            EXPECT_EQ(at("session: released"), static_cast<int>(trace.size()) - 1);
        } else {
            // Only the release at the end, which finds nothing to give back.
            EXPECT_EQ(recorded.calls, std::vector<std::string>{"Release"});
            EXPECT_EQ(at("session: "), -1);
        }
    }
}

// A run without a guard (a front-end that removed it) runs as before.
TEST_F(SessionRunTest, RunWithoutAGuard) {
    RecordingWindow window;
    CVandrelDlg dialog(window, Language::English, "");
    dialog.sessionGuard.reset();
    dialog.useEmbeddedImage = false;
    dialog.pathText = (directory / "fw.mot").string();
    std::ofstream(dialog.pathText, std::ios::binary)
        << test_firmware::MakeFirmware({{0xFFF000, 64}}).Text();
    dialog.portText = (directory / "no-such-port").string();
    dialog.OnOK();
    EXPECT_EQ(dialog.runEnd, CVandrelDlg::RunEnd::NoConnection);
}

}  // namespace
