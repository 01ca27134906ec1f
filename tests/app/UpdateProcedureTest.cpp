// Whole updates: the dialog's update procedure through the real serial port against the
// simulated instruments on pseudo-terminals, with every status text, message box,
// progress step, enabled control and trace line the run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CVandrelDlg.h"
#include "FlashCompare.h"
#include "PumpingClock.h"
#include "RecordingWindow.h"
#include "ScaledClock.h"
#include "ScratchDir.h"
#include "SimM32C87.h"
#include "SimTova.h"
#include "TestFirmware.h"
#include "TraceRecords.h"
#include "ZeroLatencyLine.h"
#include "kv_M32C87serial.h"
#include "kv_TOVAserial.h"

namespace fs = std::filesystem;
using test_firmware::Firmware;

namespace {

// The TOVA protocol waits for each answer, so its pauses may be shortened at will. The
// M32C/87 protocol reads each answer once, after its fixed pause: shortened to 25 or 10 ms
// it ends up racing the simulator's thread on a loaded machine, so those runs keep real
// time.
constexpr int kTovaDivisor = 25;

// Data from 0xFFF010 across three pages, a gap, one more page: base 0xFFF000, so the
// transfer passes the 16 pages up to 0xFFFF00 and programs four of them.
constexpr std::uint32_t kBase = 0xFFF000;
const std::vector<std::uint32_t> kDataPages = {0xFFF000, 0xFFF100, 0xFFF200, 0xFFF800};

Firmware M32Firmware() {
    return test_firmware::MakeFirmware({{0xFFF010, 512}, {0xFFF800, 64}});
}

// A TOVA firmware of `records` data lines (plus its S0 and S8 lines).
Firmware TovaFirmware(int records) {
    return test_firmware::MakeFirmware({{0x020000, records * 16}}, 16, 7);
}

// The instrument notices a closed port at its next look at the line.
bool ClosedSoon(const SimInstrument& sim) {
    for (int i = 0; i < 200 && sim.SlaveOpen(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !sim.SlaveOpen();
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Presses Cancel once, at the first message handling where `when` holds; the status
// right after the press goes to `statusAfterPress` when given.
void CancelWhen(RecordingWindow& window, std::unique_ptr<CVandrelDlg>& dialog,
                std::function<bool()> when, std::string* statusAfterPress = nullptr) {
    window.onPump = [&window, &dialog, when, statusAfterPress, pressed = false](int) mutable {
        if (!pressed && when()) {
            pressed = true;
            dialog->OnCancel();
            if (statusAfterPress != nullptr) {
                *statusAfterPress = window.Text(kIdStatus);
            }
        }
    };
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override { tracePath = (directory / "trace.log").string(); }
    void TearDown() override { dialog.reset(); }

    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::string path = (directory / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A dialog ready for Update on `port`: in file mode with the firmware file chosen by
    // Browse, or in built-in mode with the test's image.
    void OpenDialog(const std::string& port, const std::string& firmwareFile,
                    const std::vector<std::string>& listed = {}) {
        dialog = std::make_unique<CVandrelDlg>(window, Language::English, tracePath);
        dialog->brandLetter = 'F';
        dialog->useEmbeddedImage = firmwareFile.empty();
        dialog->embeddedImage = image.data();
        dialog->discoverPorts = [listed](std::vector<SSerInfo>& ports, bool) {
            for (const std::string& name : listed) {
                SSerInfo info;
                info.portName = name;
                ports.push_back(info);
            }
        };
        dialog->OnInitDialog();
        if (!firmwareFile.empty()) {
            window.fileAnswers.push_back(firmwareFile);
            dialog->OnBrowse();
        }
        dialog->portText = port;
        window.ClearRecords();
    }

    std::vector<std::string> DialogTrace() {
        return DialogRecords(ReadTraceRecords(tracePath),
                             {Text(IDS_ERASED_STATUS), Text(IDS_COMPLETED), Text(IDS_UPLOAD_ERROR),
                              "No connection on <", "Failed to change baud rate to ",
                              "Error while erasing firmware"});
    }

    std::string Text(int id) const { return LoadString(id, Language::English); }

    void ExpectRunControlsEnabled(bool enabled) {
        for (int id : {kIdUpdate, kIdBrowse, kIdPortList}) {
            EXPECT_EQ(window.Enabled(id), enabled) << "control " << id;
        }
        // The built-in image's name is never editable.
        EXPECT_EQ(window.Enabled(kIdPath), enabled && !dialog->useEmbeddedImage);
        EXPECT_TRUE(window.Enabled(kIdCancel));
    }

    void ExpectReleased() {
        EXPECT_EQ(dialog->device, nullptr);
        EXPECT_EQ(dialog->firmwareText, nullptr);
        EXPECT_EQ(dialog->image, nullptr);
    }

    static std::vector<std::string> Counters(int from, int to) {
        std::vector<std::string> texts;
        for (int i = from; i <= to; ++i) {
            texts.push_back(std::to_string(i));
        }
        return texts;
    }

    template <typename T>
    static std::vector<T> Join(std::vector<T> first, const std::vector<T>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    // First, so that it outlasts every port the dialog holds.
    ZeroLatencyLine line;
    RecordingWindow window;
    std::unique_ptr<CVandrelDlg> dialog;
    ScratchDir directory{"vandrel-update"};
    std::string tracePath;
    std::string image;
};

// ---------------------------------------------------------------------------------------
// Successful updates

struct M32Case {
    const char* name;
    bool builtIn;       // built-in image (header names the model) or a ".mot" file
    const char* model;  // in the header or the file name
    int unit;
    int rate;
    StringId baudText;
};

// Test names (and CTest's) show the case's name, not its bytes.
void PrintTo(const M32Case& c, std::ostream* out) {
    *out << c.name;
}

class M32UpdateTest : public UpdateTest, public ::testing::WithParamInterface<M32Case> {};

TEST_P(M32UpdateTest, WritesEveryDataPageAndReports) {
    const M32Case& c = GetParam();
    SimM32C87 sim;
    sim.Start();
    const Firmware firmware = M32Firmware();
    std::string file;
    if (c.builtIn) {
        image = test_firmware::MakeEmbeddedImage(std::string("Zevrin ") + c.model + " V1.00",
                                                 firmware.Text());
    } else {
        file = WriteFile(std::string("fw-") + c.model + ".mot", firmware.Text());
    }
    OpenDialog(sim.SlavePath(), file);
    std::vector<int> speedsDuringTransfer;
    bool handlersTried = false;
    window.onPump = [&](int) {
        if (window.Text(kIdStatus) != Text(IDS_LOADING)) {
            return;
        }
        speedsDuringTransfer.push_back(sim.LastUpdaterSpeed());
        // Handlers that reach the logic while it pumps change nothing during a run.
        if (!handlersTried) {
            handlersTried = true;
            EXPECT_TRUE(dialog->IsRunning());
            dialog->OnOK();
            dialog->OnPortSelected(0);
            dialog->OnBrowse();
        }
    };

    dialog->OnOK();
    EXPECT_FALSE(dialog->IsRunning());
    ASSERT_TRUE(handlersTried);
    EXPECT_EQ(std::count_if(window.calls.begin(), window.calls.end(),
                            [](const std::string& call) { return call.rfind("FileOpen", 0) == 0; }),
              0);

    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_EQ(sim.ProgrammedPages(), kDataPages);
    EXPECT_EQ(sim.Erases(), 1);
    EXPECT_TRUE(sim.LockBitsEnabled());
    EXPECT_EQ(sim.Speed(), 9600);
    ASSERT_FALSE(speedsDuringTransfer.empty());
    for (int speed : speedsDuringTransfer) {
        EXPECT_EQ(speed, c.rate);
    }
    EXPECT_EQ(sim.GarbageBytes(), 0u);

    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_SUCCESS_BOX)});
    EXPECT_EQ(window.textHistory[kIdStatus],
              (std::vector<std::string>{
                  Text(IDS_READY), Text(IDS_CONNECTING), Text(IDS_CHANGE_BAUD), Text(IDS_UNLOCKING),
                  Text(IDS_CHECK_ID), Text(IDS_ERASING), Text(IDS_ERASED_STATUS), Text(IDS_PREPARE),
                  Text(IDS_LOADING), Text(IDS_LOADED), Text(IDS_LOCKING), Text(IDS_COMPLETED)}));
    // The counter and the bar count the pages written, not the blank ones passed over.
    const int dataPages = static_cast<int>(kDataPages.size());
    EXPECT_EQ(window.textHistory[kIdErase],
              Join(Join({"", Text(IDS_ERASED)}, Counters(1, dataPages)), {Text(IDS_UPDATED)}));
    EXPECT_EQ(window.textHistory[kIdBaud],
              (std::vector<std::string>{"", Text(c.baudText), Text(IDS_BAUD_9600)}));
    EXPECT_EQ(window.Text(kIdVersion), "VER.1.48");
    EXPECT_EQ(window.rangeLower, 0);
    EXPECT_EQ(window.rangeUpper, dataPages);
    EXPECT_EQ(window.progressStep, 1);
    EXPECT_EQ(window.stepIts, dataPages);
    EXPECT_EQ(window.progressPosition, dataPages);
    ExpectRunControlsEnabled(true);
    ExpectReleased();
    EXPECT_EQ(dialog->portText, sim.SlavePath());

    const std::string rate = std::to_string(c.rate);
    EXPECT_EQ(
        DialogTrace(),
        (std::vector<std::string>{
            "vandrelDlg: Unit = " + std::to_string(c.unit),
            "vandrelDlg: Open final port '" + sim.SlavePath() + "'", "vandrelDlg: Change Baud Rate",
            "vandrelDlg: Change Baud rate to '" + rate + "'", "vandrelDlg: Get Version",
            "vandrelDlg: Lock", "vandrelDlg: Check ID", "vandrelDlg: Erase Firmware",
            Text(IDS_ERASED_STATUS), "vandrelDlg: MC32C87 mode", "vandrelDlg: Start Processing",
            "vandrelDlg: Finished", Text(IDS_COMPLETED), "vandrelDlg: Close and exit"}));
}

INSTANTIATE_TEST_SUITE_P(
    Families, M32UpdateTest,
    ::testing::Values(M32Case{"MeroFile", false, "MERO", 0, 57600, IDS_BAUD_57600},
                      M32Case{"SelkBuiltIn", true, "SELK", 1, 19200, IDS_BAUD_19200},
                      M32Case{"MeroBuiltIn", true, "MERO", 0, 57600, IDS_BAUD_57600}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UpdateTest, TovaSendsEveryLineInOrder) {
    ScaledClock clock(kTovaDivisor);
    SimTova sim;
    sim.Start();
    const Firmware firmware = TovaFirmware(20);
    const int lines = static_cast<int>(firmware.lines.size());
    OpenDialog(sim.SlavePath(), WriteFile("Tova-2.moc", test_firmware::Encipher(firmware.Text())));

    dialog->OnOK();

    EXPECT_EQ(sim.Records(), firmware.lines);
    EXPECT_EQ(sim.Erases(), 1);
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_SUCCESS_BOX)});
    EXPECT_EQ(window.textHistory[kIdStatus],
              (std::vector<std::string>{
                  Text(IDS_READY), Text(IDS_CONNECTING), Text(IDS_CHANGE_BAUD), Text(IDS_UNLOCKING),
                  Text(IDS_CHECK_ID), Text(IDS_ERASING), Text(IDS_ERASED_STATUS), Text(IDS_LOADING),
                  Text(IDS_COMPLETED)}));
    EXPECT_EQ(window.textHistory[kIdErase],
              Join(Join({"", Text(IDS_ERASED)}, Counters(1, lines)), {Text(IDS_UPDATED)}));
    EXPECT_EQ(window.textHistory[kIdBaud], (std::vector<std::string>{"", Text(IDS_BAUD_57600)}));
    EXPECT_EQ(window.Text(kIdVersion), "");
    // One step per record: full exactly at the last one, never beyond (a bar wraps there).
    EXPECT_EQ(window.rangeLower, 0);
    EXPECT_EQ(window.rangeUpper, lines);
    EXPECT_EQ(window.stepIts, lines);
    EXPECT_EQ(window.progressPosition, lines);
    // Messages are handled before every line and in every pause.
    EXPECT_GT(window.pumpCalls, lines);
    ExpectRunControlsEnabled(true);
    ExpectReleased();
    EXPECT_EQ(DialogTrace(),
              (std::vector<std::string>{
                  "vandrelDlg: Unit = 2", "vandrelDlg: Open final port '" + sim.SlavePath() + "'",
                  "vandrelDlg: Change Baud Rate", "vandrelDlg: Change Baud rate to '57600'",
                  "vandrelDlg: Get Version", "vandrelDlg: Lock", "vandrelDlg: Check ID",
                  "vandrelDlg: Erase Firmware", Text(IDS_ERASED_STATUS), "vandrelDlg: TOVA mode",
                  "vandrelDlg: SetRange", "vandrelDlg: Start loading", "vandrelDlg: Loading ended",
                  Text(IDS_COMPLETED), "vandrelDlg: Close and exit"}));
}

// ---------------------------------------------------------------------------------------
// The port search

TEST_F(UpdateTest, AutoFindsTheSecondOfThreePortsAndKeepsIt) {
    SimM32C87Config silent;
    silent.faults.silent = true;
    SimM32C87 first(silent);
    SimM32C87 second;
    SimM32C87 third;
    for (SimM32C87* sim : {&first, &second, &third}) {
        sim->Start();
    }
    const std::vector<std::string> entries = {"One (" + first.SlavePath() + ")",
                                              "Two (" + second.SlavePath() + ")",
                                              "Three (" + third.SlavePath() + ")"};
    const Firmware firmware = M32Firmware();
    OpenDialog("Auto", WriteFile("mero.mot", firmware.Text()), entries);

    dialog->OnOK();

    EXPECT_TRUE(FlashHolds(second, firmware));
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_SUCCESS_BOX)})
        << "status: " << dialog->statusText;
    EXPECT_EQ(window.comboSelection, 2);
    EXPECT_EQ(dialog->portText, second.SlavePath());
    EXPECT_EQ(first.Erases(), 0);
    EXPECT_TRUE(third.ReceivedBytes().empty());
    EXPECT_EQ(third.GarbageBytes(), 0u);
    EXPECT_EQ(third.SessionsSeen(), 0);
    const std::vector<std::string>& statuses = window.textHistory[kIdStatus];
    ASSERT_GE(statuses.size(), 8u);
    // The port that does not answer is reported in the status, not in a box.
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 8),
              (std::vector<std::string>{
                  Text(IDS_READY), Text(IDS_SEARCHING), "", "Trying " + entries[0] + " to connect",
                  Text(IDS_CONNECTING), "<" + entries[0] + "> does not answer",
                  "Trying " + entries[1] + " to connect", Text(IDS_CONNECTING)}));
    const std::vector<std::string> trace = DialogTrace();
    ASSERT_GE(trace.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 8),
              (std::vector<std::string>{
                  "vandrelDlg: Unit = 0", "vandrelDlg: Port AUTO selected, trying different Ports",
                  "vandrelDlg: Trying COM ports", "vandrelDlg: Trying '" + first.SlavePath() + "'",
                  "vandrelDlg: Trying '" + second.SlavePath() + "'",
                  "vandrelDlg: Selected Port '" + second.SlavePath() + "'",
                  "vandrelDlg: Open final port '" + second.SlavePath() + "'",
                  "vandrelDlg: Change Baud Rate"}));

    // The next Update goes straight to the port that answered.
    window.ClearRecords();
    const std::size_t firstReceived = first.ReceivedBytes().size();
    const std::size_t firstRun = DialogTrace().size();
    dialog->OnOK();
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_SUCCESS_BOX)})
        << "status: " << dialog->statusText;
    EXPECT_EQ(second.Erases(), 2);
    EXPECT_EQ(first.ReceivedBytes().size(), firstReceived);
    ASSERT_GE(window.textHistory[kIdStatus].size(), 2u);
    EXPECT_EQ(window.textHistory[kIdStatus][1], Text(IDS_CONNECTING));
    const std::vector<std::string> trace2 = DialogTrace();
    ASSERT_GE(trace2.size(), firstRun + 2);
    EXPECT_EQ(trace2[firstRun], "vandrelDlg: Unit = 0");
    EXPECT_EQ(trace2[firstRun + 1], "vandrelDlg: Open final port '" + second.SlavePath() + "'");
    EXPECT_TRUE(FlashHolds(second, firmware));
}

// A TOVA instrument does not answer the M32C/87 probes; the final connection still
// speaks TOVA on the last port tried.
TEST_F(UpdateTest, AutoWithTovaConnectsOnTheLastPortTried) {
    SimTova sim;
    sim.Start();
    const Firmware firmware = TovaFirmware(4);
    OpenDialog("Auto", WriteFile("tova.mot", firmware.Text()), {"Tova (" + sim.SlavePath() + ")"});

    dialog->OnOK();

    EXPECT_EQ(sim.Records(), firmware.lines);
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_SUCCESS_BOX)});
    // The next Update goes to that port, and the list shows it.
    EXPECT_EQ(window.comboSelection, 1);
    EXPECT_EQ(window.ComboGetText(window.comboSelection), "Tova (" + sim.SlavePath() + ")");
    EXPECT_EQ(dialog->portText, sim.SlavePath());
    const std::vector<std::string> trace = DialogTrace();
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(trace[3], "vandrelDlg: Trying '" + sim.SlavePath() + "'");
    EXPECT_EQ(trace[4], "vandrelDlg: Open final port '" + sim.SlavePath() + "'");
}

// The mirror case: a probe answers, the final connection on that port does not. The next
// Update searches again, and the list says so.
TEST_F(UpdateTest, AutoWhoseFinalConnectionFailsShowsAutoAgain) {
    SimM32C87Config config;
    // The probe's echo comes back; the final connection's echo is garbled.
    config.faults.replaceAnswer = 2;
    config.faults.replacement = "x";
    SimM32C87 sim(config);
    sim.Start();
    const std::string entry = "One (" + sim.SlavePath() + ")";
    OpenDialog("Auto", WriteFile("mero.mot", M32Firmware().Text()), {entry});

    dialog->OnOK();

    const std::vector<std::string> trace = DialogTrace();
    ASSERT_TRUE(Contains(trace, "vandrelDlg: Selected Port '" + sim.SlavePath() + "'"));
    EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::NoConnection);
    EXPECT_EQ(dialog->portText, Text(IDS_AUTO));
    EXPECT_EQ(window.ComboGetText(window.comboSelection), Text(IDS_AUTO));
    EXPECT_EQ(sim.Erases(), 0);
    ExpectRunControlsEnabled(true);
}

// ---------------------------------------------------------------------------------------
// The ends of a failed run

TEST_F(UpdateTest, SilentInstrumentEndsWithNoConnection) {
    SimM32C87Config config;
    config.faults.silent = true;
    SimM32C87 sim(config);
    sim.Start();
    OpenDialog(sim.SlavePath(), WriteFile("mero.mot", M32Firmware().Text()));

    dialog->OnOK();

    const std::string status =
        "No connection on <" + sim.SlavePath() + ">,(" + sim.SlavePath() + ")";
    EXPECT_EQ(window.textHistory[kIdStatus],
              (std::vector<std::string>{Text(IDS_READY), Text(IDS_CONNECTING), status}));
    EXPECT_TRUE(window.messageBoxes.empty());
    ExpectRunControlsEnabled(true);
    ExpectReleased();
    EXPECT_EQ(sim.Erases(), 0);
    EXPECT_EQ(DialogTrace(), (std::vector<std::string>{
                                 "vandrelDlg: Unit = 0",
                                 "vandrelDlg: Open final port '" + sim.SlavePath() + "'", status}));
}

struct SpeedCase {
    const char* name;
    const char* model;
    SimM32C87Config::EchoFault fault;
    int from;  // the baud-rate command that goes wrong: 2 = first echo of the change
    int rate;
};

// Test names (and CTest's) show the case's name, not its bytes.
void PrintTo(const SpeedCase& c, std::ostream* out) {
    *out << c.name;
}

class SpeedChangeTest : public UpdateTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedChangeTest, FailedChangeEndsWithoutMessageBox) {
    const SpeedCase& c = GetParam();
    SimM32C87Config config;
    config.echoFault = c.fault;
    config.echoFaultFrom = c.from;
    SimM32C87 sim(config);
    sim.Start();
    OpenDialog(sim.SlavePath(), WriteFile(std::string(c.model) + ".mot", M32Firmware().Text()));

    dialog->OnOK();

    const std::string status = "Failed to change baud rate to " + std::to_string(c.rate);
    EXPECT_EQ(window.textHistory[kIdStatus],
              (std::vector<std::string>{Text(IDS_READY), Text(IDS_CONNECTING),
                                        Text(IDS_CHANGE_BAUD), status}));
    EXPECT_TRUE(window.messageBoxes.empty());
    EXPECT_EQ(window.Text(kIdBaud), "");
    ExpectRunControlsEnabled(true);
    ExpectReleased();
    EXPECT_EQ(sim.Erases(), 0);
    // The loader took the working speed although its echo went wrong: B0 at that speed
    // brings it back, so the next run finds it at 9600 without a restart.
    EXPECT_EQ(sim.Speed(), 9600);
    EXPECT_TRUE(ClosedSoon(sim));
    const std::vector<std::string> trace = DialogTrace();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(trace.end() - 3, trace.end()),
              (std::vector<std::string>{
                  "vandrelDlg: Change Baud rate to '" + std::to_string(c.rate) + "'", status,
                  "vandrelDlg: Back to 9600 Baud"}));
}

INSTANTIATE_TEST_SUITE_P(Echoes, SpeedChangeTest,
                         ::testing::Values(SpeedCase{"MeroNoEcho", "MERO",
                                                     SimM32C87Config::EchoFault::Missing, 2, 57600},
                                           SpeedCase{"SelkWrongEchoAtNewSpeed", "SELK",
                                                     SimM32C87Config::EchoFault::Wrong, 3, 19200}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct EraseFailureCase {
    const char* name;
    bool tova;
    bool cancel;  // Cancel pressed while the erase runs
};

void PrintTo(const EraseFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class EraseFailureTest : public UpdateTest,
                         public ::testing::WithParamInterface<EraseFailureCase> {};

// A failed erase is no dead end: the flash is locked again, the loader back at 9600
// baud, the port closed, a box says what to do, and Update works again at once. A Cancel
// during the erase changes none of it (the dialog then ends after the box).
TEST_P(EraseFailureTest, RestoresTheBootLoaderAndGivesTheControlsBack) {
    const EraseFailureCase& c = GetParam();
    std::optional<ScaledClock> clock;
    std::unique_ptr<SimInstrument> sim;
    std::string file;
    if (c.tova) {
        clock.emplace(kTovaDivisor);
        SimTovaConfig config;
        config.eraseAnswers = {SimTova::kWait, SimTova::kError};
        config.eraseBusyMs = 400;
        sim = std::make_unique<SimTova>(config);
        file = WriteFile("tova.mot", TovaFirmware(4).Text());
    } else {
        SimM32C87Config config;
        config.eraseError = true;
        config.eraseBusyMs = 400;
        sim = std::make_unique<SimM32C87>(config);
        file = WriteFile("mero.mot", M32Firmware().Text());
    }
    sim->Start();
    const auto erases = [&] {
        return c.tova ? static_cast<SimTova&>(*sim).Erases()
                      : static_cast<SimM32C87&>(*sim).Erases();
    };
    OpenDialog(sim->SlavePath(), file);
    if (c.cancel) {
        CancelWhen(window, dialog, [&] { return erases() == 1; });
    }

    dialog->OnOK();

    EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::EraseFailed);
    EXPECT_EQ(window.messageBoxes,
              std::vector<std::string>{"Erasing the flash memory failed.\nThe instrument may hold "
                                       "part of its old firmware. Switch it off and on, then "
                                       "update it again."});
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(window.Text(kIdStatus), "Error while erasing firmware");
    EXPECT_EQ(window.Text(kIdErase), "Error");
    ExpectReleased();
    EXPECT_TRUE(ClosedSoon(*sim));
    if (!c.tova) {
        auto& m32 = static_cast<SimM32C87&>(*sim);
        EXPECT_TRUE(m32.LockBitsEnabled());
        EXPECT_EQ(m32.Speed(), 9600);
        EXPECT_EQ(window.Text(kIdBaud), Text(IDS_BAUD_9600));
        EXPECT_TRUE(m32.ProgrammedPages().empty());
    } else {
        EXPECT_TRUE(static_cast<SimTova&>(*sim).Records().empty());
    }
    if (c.cancel) {
        EXPECT_TRUE(Contains(ReadTraceRecords(tracePath),
                             "vandrelDlg: Cancel requested during the erase"));
        EXPECT_EQ(window.endResults, std::vector<int>{2});
        return;
    }
    EXPECT_TRUE(window.endResults.empty());
    ExpectRunControlsEnabled(true);

    // A retry needs no restart: the loader answers at 9600 and gets as far as the erase.
    window.ClearRecords();
    dialog->OnOK();
    EXPECT_EQ(erases(), 2);
    EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::EraseFailed);
    EXPECT_EQ(window.messageBoxes.size(), 1u);
    ExpectRunControlsEnabled(true);
}

INSTANTIATE_TEST_SUITE_P(Ends, EraseFailureTest,
                         ::testing::Values(EraseFailureCase{"M32", false, false},
                                           EraseFailureCase{"M32Cancelled", false, true},
                                           EraseFailureCase{"TovaRefused", true, false},
                                           EraseFailureCase{"TovaCancelled", true, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A refused page ends as the failure it is, locked and back at 9600; a stop (Ctrl-C,
// SIGTERM) that arrives during the final lock after it does not turn it into a cancel.
TEST_F(UpdateTest, FailedPageStillLocksAndReturnsToBootSpeed) {
    const struct {
        const char* name;
        bool stopDuringTheLock;
        std::vector<std::string> traceEnd;
    } cases[] = {
        {"failure alone",
         false,
         {"vandrelDlg: MC32C87 mode", "vandrelDlg: Start Processing", "vandrelDlg: Finished",
          "vandrelDlg: Close and exit"}},
        {"stop during the lock after the failure",
         true,
         {"vandrelDlg: Finished", "vandrelDlg: Stop requested during the locking",
          "vandrelDlg: Close and exit", "vandrelDlg: Cancel takes effect at the end of the run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tracePath);
        window = RecordingWindow();
        SimM32C87Config config;
        config.programErrorAtPage = 2;
        SimM32C87 sim(config);
        sim.Start();
        OpenDialog(sim.SlavePath(), WriteFile("mero.mot", M32Firmware().Text()));
        if (c.stopDuringTheLock) {
            window.onPump = [this, stopped = false](int) mutable {
                if (!stopped && window.Text(kIdStatus) == Text(IDS_LOCKING)) {
                    stopped = true;
                    dialog->RequestStop();
                }
            };
        }

        dialog->OnOK();

        EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::TransferFailed);
        EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_FAILURE_BOX) + "\n" +
                                                                Text(IDS_MUST_UPDATE_AGAIN)});
        // A failed run never reads "Updated"; after the locking the failure shows again.
        EXPECT_EQ(window.textHistory[kIdErase],
                  (std::vector<std::string>{"", Text(IDS_ERASED), "1", "2", Text(IDS_FAILED)}));
        const std::vector<std::string>& statuses = window.textHistory[kIdStatus];
        ASSERT_GE(statuses.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(statuses.end() - 4, statuses.end()),
                  (std::vector<std::string>{Text(IDS_LOADING), Text(IDS_UPLOAD_ERROR),
                                            Text(IDS_LOCKING), Text(IDS_UPLOAD_ERROR)}));
        EXPECT_EQ(window.Text(kIdBaud), Text(IDS_BAUD_9600));
        EXPECT_EQ(window.stepIts, 1);
        EXPECT_EQ(window.progressPosition, 1);
        EXPECT_TRUE(sim.LockBitsEnabled());
        EXPECT_EQ(sim.Speed(), 9600);
        EXPECT_EQ(sim.ProgrammedPages(), std::vector<std::uint32_t>{kBase});
        ExpectRunControlsEnabled(true);
        ExpectReleased();
        // The stop asked the program to go: it goes once the failure has been shown.
        EXPECT_EQ(window.endResults,
                  c.stopDuringTheLock ? std::vector<int>{2} : std::vector<int>{});
        const std::vector<std::string> trace = DialogTrace();
        ASSERT_GE(trace.size(), c.traceEnd.size());
        EXPECT_EQ(std::vector<std::string>(
                      trace.end() - static_cast<std::ptrdiff_t>(c.traceEnd.size()), trace.end()),
                  c.traceEnd);
        dialog.reset();
    }
}

// A record answered by something that is none of the messages fails. Garbage longer
// than the answer buffer fails at once; silence would fail the same way after 7 to 8 s
// of the protocol's idle time-out.
TEST_F(UpdateTest, TovaRecordWithoutValidAnswerFailsWithItsCount) {
    ScaledClock clock(kTovaDivisor);
    SimTovaConfig config;
    const int failing = 12;
    // Answers: the handshake, two to the erase, then one per record.
    config.faults.replaceAnswer = 3 + failing;
    config.faults.replacement = std::string(kv_TOVAserial::kAnswerCapacity + 10, 'x');
    SimTova sim(config);
    sim.Start();
    const Firmware firmware = TovaFirmware(20);
    OpenDialog(sim.SlavePath(), WriteFile("tova.mot", firmware.Text()));

    dialog->OnOK();

    const std::string status = Text(IDS_UPLOAD_ERROR) + std::string("[ 1 / 12]");
    EXPECT_EQ(window.messageBoxes,
              std::vector<std::string>{Text(IDS_FAILURE_BOX) + "\n" + Text(IDS_MUST_UPDATE_AGAIN)});
    EXPECT_EQ(window.Text(kIdStatus), status);
    EXPECT_EQ(window.textHistory[kIdErase],
              Join(Join({"", Text(IDS_ERASED)}, Counters(1, failing - 1)), {Text(IDS_FAILED)}));
    EXPECT_EQ(window.stepIts, failing - 1);
    EXPECT_EQ(window.progressPosition, failing - 1);
    EXPECT_EQ(sim.Records().size(), static_cast<std::size_t>(failing));
    ExpectRunControlsEnabled(true);
    ExpectReleased();
    const std::vector<std::string> trace = DialogTrace();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(trace.end() - 4, trace.end()),
        (std::vector<std::string>{"vandrelDlg: Start loading", status, "vandrelDlg: Loading ended",
                                  "vandrelDlg: Close and exit"}));
}

struct BrokenLineCase {
    const char* name;
    bool tova;
    int unitsBefore;  // pages programmed or records sent before the line drops
};

// Test names (and CTest's) show the case's name, not its bytes.
void PrintTo(const BrokenLineCase& c, std::ostream* out) {
    *out << c.name;
}

class BrokenLineTest : public UpdateTest, public ::testing::WithParamInterface<BrokenLineCase> {};

// When the cable goes, the transfer meets a port that no longer answers at its next
// device operation, and the run ends as a communication error.
TEST_P(BrokenLineTest, EndsAsCommunicationErrorAndReleasesEverything) {
    const BrokenLineCase& c = GetParam();
    std::optional<ScaledClock> clock;
    if (c.tova) {
        clock.emplace(kTovaDivisor);
    }
    const Firmware m32 = M32Firmware();
    const Firmware tova = TovaFirmware(10);
    std::unique_ptr<SimInstrument> sim;
    SimFaults faults;
    faults.hangUpAfter = c.unitsBefore;
    std::string file;
    if (c.tova) {
        SimTovaConfig config;
        config.faults = faults;
        sim = std::make_unique<SimTova>(config);
        file = WriteFile("tova.mot", tova.Text());
    } else {
        SimM32C87Config config;
        config.faults = faults;
        sim = std::make_unique<SimM32C87>(config);
        file = WriteFile("mero.mot", m32.Text());
    }
    sim->Start();
    OpenDialog(sim->SlavePath(), file);

    dialog->OnOK();

    ASSERT_EQ(window.messageBoxes.size(), 1u);
    const std::string prefix = "<" + sim->SlavePath() + "> communication error:\nError: ";
    EXPECT_EQ(window.messageBoxes[0].rfind(prefix, 0), 0u) << window.messageBoxes[0];
    // The next write or the next read meets the dropped line, whichever comes first.
    const std::string error = window.messageBoxes[0].substr(prefix.size());
    EXPECT_TRUE(error.rfind("Reading from serial port failed; (", 0) == 0 ||
                error.rfind("Writing to serial port failed; ", 0) == 0)
        << window.messageBoxes[0];
    // The box adds what the erase left behind.
    EXPECT_EQ(window.Text(kIdStatus) + "\n" + Text(IDS_MUST_UPDATE_AGAIN), window.messageBoxes[0]);
    // The instrument was erased and not written: the run failed.
    EXPECT_EQ(window.Text(kIdErase), Text(IDS_FAILED));
    EXPECT_TRUE(window.endResults.empty());
    ExpectRunControlsEnabled(true);
    ExpectReleased();
    const std::vector<std::string> trace = DialogTrace();
    EXPECT_TRUE(Contains(trace, window.Text(kIdStatus)));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "vandrelDlg: Close and exit"), 0);
    if (c.tova) {
        EXPECT_EQ(static_cast<SimTova&>(*sim).Records(),
                  std::vector<std::string>(tova.lines.begin(), tova.lines.begin() + c.unitsBefore));
    } else {
        EXPECT_EQ(
            static_cast<SimM32C87&>(*sim).ProgrammedPages(),
            std::vector<std::uint32_t>(kDataPages.begin(), kDataPages.begin() + c.unitsBefore));
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, BrokenLineTest,
                         ::testing::Values(BrokenLineCase{"M32HangUp", false, 2},
                                           BrokenLineCase{"TovaHangUp", true, 5}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------
// Cancel during a run

struct BeforeEraseCase {
    const char* name;
    const char* phase;  // as the trace names it
    int control;        // Cancel is pressed while this control ...
    const char* text;   // ... reads this (empty: at the first message handling)
    bool speedChanged;  // the boot loader ran at the working speed when it came
    // ... and the last command the instrument received was this one (0: any).
    std::uint8_t lastCommand = 0;
    // The port was opened before the stop (false: the Cancel came first).
    bool portOpened = true;
};

void PrintTo(const BeforeEraseCase& c, std::ostream* out) {
    *out << c.name;
}

class CancelBeforeEraseTest : public UpdateTest,
                              public ::testing::WithParamInterface<BeforeEraseCase> {};

// Nothing more goes to the instrument but the return to 9600 baud, the port is closed,
// the box says the instrument was not changed, and the dialog ends.
TEST_P(CancelBeforeEraseTest, SendsNothingButTheReturnToTheBootSpeed) {
    const BeforeEraseCase& c = GetParam();
    SimM32C87 sim;
    sim.Start();
    OpenDialog(sim.SlavePath(), WriteFile("mero.mot", M32Firmware().Text()));
    const std::string text = c.text;
    CancelWhen(window, dialog, [&] {
        if (c.lastCommand != 0) {
            const std::vector<std::vector<std::uint8_t>> commands = sim.Commands();
            if (commands.empty() || commands.back() != std::vector<std::uint8_t>{c.lastCommand}) {
                return false;
            }
        }
        return text.empty() || window.Text(c.control) == text;
    });

    dialog->OnOK();

    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_CANCELLED_UNCHANGED)});
    EXPECT_EQ(window.endResults, std::vector<int>{2});
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::CancelledBeforeErase);
    ExpectReleased();
    EXPECT_TRUE(ClosedSoon(sim));
    EXPECT_EQ(sim.Erases(), 0);
    EXPECT_TRUE(sim.ProgrammedPages().empty());
    EXPECT_EQ(sim.Speed(), 9600);
    if (!c.portOpened) {
        EXPECT_EQ(sim.SessionsSeen(), 0);
        EXPECT_TRUE(sim.ReceivedBytes().empty());
    }
    // After the last command to the working speed only the two halves of the return.
    const std::vector<std::vector<std::uint8_t>> commands = sim.Commands();
    const auto lastB3 =
        std::find(commands.rbegin(), commands.rend(), std::vector<std::uint8_t>{0xB3});
    if (c.speedChanged) {
        ASSERT_NE(lastB3, commands.rend());
        const std::vector<std::vector<std::uint8_t>> after(lastB3.base(), commands.end());
        ASSERT_GE(after.size(), 2u);
        EXPECT_EQ(std::vector<std::vector<std::uint8_t>>(after.end() - 2, after.end()),
                  (std::vector<std::vector<std::uint8_t>>{{0xB0}, {0xB0}}));
        for (const auto& command : after) {
            EXPECT_NE(command.front(), 0xA7) << "erase sent";
        }
        EXPECT_EQ(window.Text(kIdBaud), Text(IDS_BAUD_9600));
    } else {
        EXPECT_EQ(lastB3, commands.rend());
    }
    const std::vector<std::string> trace = ReadTraceRecords(tracePath);
    EXPECT_TRUE(Contains(trace, std::string("vandrelDlg: Cancel requested during the ") + c.phase));
    EXPECT_TRUE(Contains(trace, std::string("vandrelDlg: Update cancelled during the ") + c.phase +
                                    ", before the erase"));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, CancelBeforeEraseTest,
    ::testing::Values(BeforeEraseCase{"BeforeTheFirstPort", "loading", kIdStatus, "", false, 0,
                                      false},
                      BeforeEraseCase{"Connect", "connection", kIdStatus, "Connecting...", false},
                      BeforeEraseCase{"SpeedChangePause", "speed change", kIdStatus,
                                      "Change Baud rate...", false},
                      BeforeEraseCase{"Version", "version", kIdBaud, "57600 Baud", true},
                      BeforeEraseCase{"Unlock", "unlock", kIdStatus, "Unlocking...", true},
                      // The unlock just before the erase command: still nothing to lose.
                      BeforeEraseCase{"UnlockBeforeErase", "unlock", kIdStatus,
                                      "Erasing flash memory...", true},
                      // Inside the erase step, in the pause after its clear status: the
                      // erase command itself has not gone out yet.
                      BeforeEraseCase{"ClearStatusBeforeErase", "erase", kIdStatus,
                                      "Erasing flash memory...", true, 0x50}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A cancel during the search opens no further port; the later instruments see nothing.
TEST_F(UpdateTest, CancelDuringTheSearchOpensNoFurtherPort) {
    SimM32C87Config silent;
    silent.faults.silent = true;
    SimM32C87 first(silent);
    SimM32C87 second;
    for (SimM32C87* sim : {&first, &second}) {
        sim->Start();
    }
    const std::vector<std::string> entries = {"One (" + first.SlavePath() + ")",
                                              "Two (" + second.SlavePath() + ")"};
    OpenDialog("Auto", WriteFile("mero.mot", M32Firmware().Text()), entries);
    CancelWhen(window, dialog,
               [&] { return window.Text(kIdStatus) == "Trying " + entries[0] + " to connect"; });

    dialog->OnOK();

    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_CANCELLED_UNCHANGED)});
    EXPECT_EQ(window.endResults, std::vector<int>{2});
    EXPECT_EQ(second.SessionsSeen(), 0);
    EXPECT_TRUE(second.ReceivedBytes().empty());
    EXPECT_TRUE(ClosedSoon(first));
    EXPECT_EQ(first.Erases(), 0);
    // Stopped inside the first probe, well before its eighteen sync bytes were out.
    EXPECT_LT(first.ReceivedBytes().size(), 18u);
    EXPECT_TRUE(Contains(ReadTraceRecords(tracePath),
                         "vandrelDlg: Cancel requested during the port search"));
}

// TOVA: a Cancel during the handshake, or one waiting in the queue when the erase is
// about to go out (the first message handling with "Erasing flash memory..." is the gate
// itself: the steps before it do not pause), sends no erase.
TEST_F(UpdateTest, TovaCancelBeforeTheEraseSendsNoErase) {
    const struct {
        const char* name;
        const char* status;  // Cancel at the first message handling with it (empty: any)
    } cases[] = {{"handshake", ""}, {"erase gate", "Erasing flash memory..."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScaledClock clock(kTovaDivisor);
        SimTovaConfig config;
        // Busy for a while: the updater keeps asking.
        config.handshakeAnswers = {SimTova::kWait, SimTova::kWait, SimTova::kWait,
                                   SimTova::kReady};
        SimTova sim(config);
        sim.Start();
        window = RecordingWindow();
        OpenDialog(sim.SlavePath(), WriteFile("tova.mot", TovaFirmware(4).Text()));
        const std::string status = c.status;
        CancelWhen(window, dialog,
                   [&] { return status.empty() || window.Text(kIdStatus) == status; });

        dialog->OnOK();

        EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_CANCELLED_UNCHANGED)});
        EXPECT_EQ(window.endResults, std::vector<int>{2});
        EXPECT_TRUE(window.questions.empty());
        EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::CancelledBeforeErase);
        EXPECT_EQ(sim.Erases(), 0);
        EXPECT_TRUE(sim.Records().empty());
        EXPECT_TRUE(ClosedSoon(sim));
    }
}

struct DuringEraseCase {
    const char* name;
    bool tova;
    bool stop;  // the answer to the question
};

void PrintTo(const DuringEraseCase& c, std::ostream* out) {
    *out << c.name;
}

class CancelDuringEraseTest : public UpdateTest,
                              public ::testing::WithParamInterface<DuringEraseCase> {};

// The erase cannot be stopped inside the instrument: the window stays alive meanwhile,
// the status says at once that the update stops when the erase is over, and once the
// erase is in the user is asked. No goes on; Yes writes nothing and ends the dialog (the
// M32C/87 family locked and back at 9600 baud).
TEST_P(CancelDuringEraseTest, AsksWhenTheEraseIsIn) {
    const DuringEraseCase& c = GetParam();
    std::optional<ScaledClock> clock;
    std::unique_ptr<SimInstrument> sim;
    const Firmware m32 = M32Firmware();
    const Firmware tova = TovaFirmware(6);
    std::string file;
    if (c.tova) {
        clock.emplace(kTovaDivisor);
        SimTovaConfig config;
        config.eraseBusyMs = 800;
        sim = std::make_unique<SimTova>(config);
        file = WriteFile("tova.mot", tova.Text());
    } else {
        SimM32C87Config config;
        config.eraseBusyMs = 800;
        sim = std::make_unique<SimM32C87>(config);
        file = WriteFile("mero.mot", m32.Text());
    }
    sim->Start();
    const auto erases = [&] {
        return c.tova ? static_cast<SimTova&>(*sim).Erases()
                      : static_cast<SimM32C87&>(*sim).Erases();
    };
    OpenDialog(sim->SlavePath(), file);
    window.yesNoAnswers.push_back(c.stop);
    const std::string acknowledged = Text(IDS_STOP_AFTER_ERASE);
    int pumpsWhileErasing = 0;
    bool pressed = false;
    std::string statusAfterPress;
    window.onPump = [&](int) {
        const std::string& status = window.Text(kIdStatus);
        if (status != Text(IDS_ERASING) && status != acknowledged) {
            return;
        }
        ++pumpsWhileErasing;
        if (!pressed && erases() == 1) {
            pressed = true;
            dialog->OnCancel();
            statusAfterPress = window.Text(kIdStatus);
        }
    };

    dialog->OnOK();

    ASSERT_TRUE(pressed);
    // Heard at once, and said so until the erase is over.
    EXPECT_EQ(statusAfterPress, acknowledged);
    if (!c.tova) {
        // Messages were handled again and again through the erase, not once before and once
        // after it. The slices' length is the pumping clock's own test; here the 800 ms of
        // the erase hold 40 slices, and even a machine so busy that each round takes 200 ms
        // leaves four.
        EXPECT_GE(pumpsWhileErasing, 4);
    }
    const std::string question = Text(IDS_CANCEL_QUESTION);
    EXPECT_EQ(window.questions, std::vector<std::string>{question});
    const auto asked = std::find(window.calls.begin(), window.calls.end(), "AskYesNo " + question);
    const auto erased = std::find(window.calls.begin(), window.calls.end(),
                                  "SetControlText 1004 " + Text(IDS_ERASED_STATUS));
    EXPECT_LT(erased, asked);
    EXPECT_EQ(erases(), 1);
    if (!c.tova) {
        auto& m32Sim = static_cast<SimM32C87&>(*sim);
        EXPECT_TRUE(m32Sim.LockBitsEnabled());
        EXPECT_EQ(m32Sim.Speed(), 9600);
    }
    ExpectReleased();
    EXPECT_TRUE(ClosedSoon(*sim));
    const std::vector<std::string> trace = ReadTraceRecords(tracePath);
    EXPECT_TRUE(Contains(trace, "vandrelDlg: Cancel requested during the erase"));
    if (c.stop) {
        if (c.tova) {
            EXPECT_TRUE(static_cast<SimTova&>(*sim).Records().empty());
        } else {
            EXPECT_TRUE(static_cast<SimM32C87&>(*sim).ProgrammedPages().empty());
        }
        EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_CANCELLED_ERASED)});
        EXPECT_EQ(window.endResults, std::vector<int>{2});
        EXPECT_EQ(window.Text(kIdErase), Text(IDS_FAILED));
        EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::CancelledAfterErase);
        EXPECT_TRUE(Contains(trace, "vandrelDlg: Cancel confirmed after the erase"));
        EXPECT_TRUE(Contains(trace, "vandrelDlg: Update cancelled after the erase"));
    } else {
        if (c.tova) {
            EXPECT_EQ(static_cast<SimTova&>(*sim).Records(), tova.lines);
        } else {
            EXPECT_TRUE(FlashHolds(static_cast<SimM32C87&>(*sim), m32));
        }
        EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_SUCCESS_BOX)});
        EXPECT_TRUE(window.endResults.empty());
        EXPECT_EQ(window.Text(kIdErase), Text(IDS_UPDATED));
        EXPECT_EQ(window.Text(kIdStatus), Text(IDS_COMPLETED));
        EXPECT_TRUE(Contains(trace, "vandrelDlg: Cancel declined, the update goes on"));
        ExpectRunControlsEnabled(true);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CancelDuringEraseTest,
                         ::testing::Values(DuringEraseCase{"No", false, false},
                                           DuringEraseCase{"Yes", false, true},
                                           DuringEraseCase{"TovaNo", true, false},
                                           DuringEraseCase{"TovaYes", true, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Yes during the transfer stops after the page or record under way; the M32C/87 family
// is locked and back at 9600 baud as after a failed page.
TEST_F(UpdateTest, CancelDuringTheTransferStopsAfterTheCurrentUnit) {
    const std::string box = Text(IDS_CANCELLED_ERASED);
    {
        SCOPED_TRACE("M32C/87");
        SimM32C87 sim;
        sim.Start();
        OpenDialog(sim.SlavePath(), WriteFile("mero.mot", M32Firmware().Text()));
        window.yesNoAnswers.push_back(true);
        std::string acknowledged;
        CancelWhen(
            window, dialog, [&] { return window.Text(kIdErase) == "2"; }, &acknowledged);

        dialog->OnOK();

        EXPECT_EQ(acknowledged, Text(IDS_STOP_AFTER_PAGE));
        EXPECT_EQ(sim.ProgrammedPages(),
                  std::vector<std::uint32_t>(kDataPages.begin(), kDataPages.begin() + 2));
        EXPECT_TRUE(sim.LockBitsEnabled());
        EXPECT_EQ(sim.Speed(), 9600);
        EXPECT_EQ(window.Text(kIdBaud), Text(IDS_BAUD_9600));
        EXPECT_EQ(window.messageBoxes, std::vector<std::string>{box});
        EXPECT_EQ(window.endResults, std::vector<int>{2});
        EXPECT_EQ(window.Text(kIdErase), Text(IDS_FAILED));
        EXPECT_EQ(window.progressPosition, 2);
        ExpectReleased();
    }
    {
        SCOPED_TRACE("TOVA");
        ScaledClock clock(kTovaDivisor);
        SimTova sim;
        sim.Start();
        const Firmware firmware = TovaFirmware(10);
        window = RecordingWindow();
        OpenDialog(sim.SlavePath(), WriteFile("tova.mot", firmware.Text()));
        window.yesNoAnswers.push_back(true);
        std::string acknowledged;
        CancelWhen(
            window, dialog, [&] { return window.Text(kIdErase) == "5"; }, &acknowledged);

        dialog->OnOK();

        EXPECT_EQ(acknowledged, Text(IDS_STOP_AFTER_RECORD));
        EXPECT_EQ(sim.Records(),
                  std::vector<std::string>(firmware.lines.begin(), firmware.lines.begin() + 5));
        EXPECT_EQ(window.messageBoxes, std::vector<std::string>{box});
        EXPECT_EQ(window.endResults, std::vector<int>{2});
        EXPECT_TRUE(ClosedSoon(sim));
        ExpectReleased();
    }
}


// ---------------------------------------------------------------------------------------
// Stops that come after every page or record was taken

struct LateStopCase {
    const char* name;
    bool tova;
    bool cancel;  // Cancel in the dialog; else a stop without the question (Ctrl-C)
    bool verify;  // read every page back; the stop comes during the read-back
};

void PrintTo(const LateStopCase& c, std::ostream* out) {
    *out << c.name;
}

class LateStopTest : public UpdateTest, public ::testing::WithParamInterface<LateStopCase> {};

// Nothing is left to stop once the last page or record is taken: no question, no "must be
// updated again"; the update completes (locked, back at 9600 baud) and says that the stop
// came too late. During the read-back the stop ends the read-back, and the update is
// written but not verified.
TEST_P(LateStopTest, CompletesTheUpdate) {
    const LateStopCase& c = GetParam();
    std::optional<ScaledClock> clock;
    std::unique_ptr<SimInstrument> sim;
    const Firmware m32 = M32Firmware();
    const Firmware tova = TovaFirmware(6);
    std::string file;
    std::function<bool()> lastUnitUnderWay;
    if (c.tova) {
        clock.emplace(kTovaDivisor);
        SimTovaConfig config;
        // Time to press while the last record waits for its answer.
        config.recordBusyMs = 200;
        auto tovaSim = std::make_unique<SimTova>(config);
        SimTova* raw = tovaSim.get();
        lastUnitUnderWay = [raw, &tova] { return raw->Records().size() == tova.lines.size(); };
        sim = std::move(tovaSim);
        file = WriteFile("tova.mot", tova.Text());
    } else {
        auto m32Sim = std::make_unique<SimM32C87>();
        SimM32C87* raw = m32Sim.get();
        if (c.verify) {
            lastUnitUnderWay = [raw] { return raw->PageReads() >= 1; };
        } else {
            // The counter names the page under way.
            lastUnitUnderWay = [this] {
                return window.Text(kIdErase) == std::to_string(kDataPages.size());
            };
        }
        sim = std::move(m32Sim);
        file = WriteFile("mero.mot", m32.Text());
    }
    sim->Start();
    OpenDialog(sim->SlavePath(), file);
    dialog->verifyAfterWrite = c.verify;
    bool pressed = false;
    window.onPump = [&](int) {
        if (!pressed && lastUnitUnderWay()) {
            pressed = true;
            if (c.cancel) {
                dialog->OnCancel();
            } else {
                dialog->RequestStop();
            }
        }
    };

    dialog->OnOK();

    ASSERT_TRUE(pressed);
    EXPECT_TRUE(window.questions.empty());
    // The user asked to go: the dialog ends once the update is over.
    EXPECT_EQ(window.endResults, std::vector<int>{2});
    ExpectReleased();
    EXPECT_TRUE(ClosedSoon(*sim));
    const std::vector<std::string> trace = ReadTraceRecords(tracePath);
    EXPECT_TRUE(Contains(trace, c.tova ? "vandrelDlg: Stop came after the last record was taken"
                                       : "vandrelDlg: Stop came after the last page was taken"));
    if (c.tova) {
        EXPECT_EQ(static_cast<SimTova&>(*sim).Records(), tova.lines);
    } else {
        auto& m32Sim = static_cast<SimM32C87&>(*sim);
        EXPECT_TRUE(FlashHolds(m32Sim, m32));
        EXPECT_EQ(m32Sim.ProgrammedPages(), kDataPages);
        EXPECT_TRUE(m32Sim.LockBitsEnabled());
        EXPECT_EQ(m32Sim.Speed(), 9600);
    }
    if (c.verify) {
        const std::string text = Text(IDS_WRITTEN_NOT_VERIFIED);
        EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::WrittenNotVerified);
        EXPECT_EQ(window.messageBoxes, std::vector<std::string>{text});
        EXPECT_EQ(window.Text(kIdStatus), text);
        EXPECT_LT(static_cast<SimM32C87&>(*sim).PageReads(),
                  static_cast<int>(kDataPages.size()));
        return;
    }
    EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::Completed);
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_SUCCESS_BOX)});
    EXPECT_TRUE(Contains(window.textHistory[kIdStatus], Text(IDS_STOP_AFTER_LAST)));
    EXPECT_EQ(window.Text(kIdStatus), Text(IDS_COMPLETED));
    EXPECT_EQ(window.Text(kIdErase), Text(IDS_UPDATED));
}

INSTANTIATE_TEST_SUITE_P(Stops, LateStopTest,
                         ::testing::Values(LateStopCase{"CancelDuringTheLastPage", false, true,
                                                        false},
                                           LateStopCase{"StopDuringTheLastPage", false, false,
                                                        false},
                                           LateStopCase{"TovaCancelDuringTheLastRecord", true,
                                                        true, false},
                                           LateStopCase{"StopDuringTheReadBack", false, false,
                                                        true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------
// Exceptions that no step expects

// An exception from anywhere in the run (here: out of the window's message handling) ends
// it through the failure path: "Failed", the controls back, the flash locked again and the
// loader back at 9600 baud, the port closed.
TEST_F(UpdateTest, UnexpectedExceptionEndsThroughTheFailurePath) {
    const struct {
        const char* name;
        int control;       // the exception comes at the first message handling where ...
        const char* text;  // ... this control reads this
        bool erased;
    } cases[] = {{"before the erase", kIdStatus, "Unlocking...", false},
                 {"during the transfer", kIdErase, "2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87 sim;
        sim.Start();
        window = RecordingWindow();
        OpenDialog(sim.SlavePath(), WriteFile("mero.mot", M32Firmware().Text()));
        bool thrown = false;
        window.onPump = [&](int) {
            if (!thrown && window.Text(c.control) == c.text) {
                thrown = true;
                throw std::runtime_error("no more memory for the window");
            }
        };

        dialog->OnOK();

        ASSERT_TRUE(thrown);
        EXPECT_FALSE(dialog->IsRunning());
        EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::InternalError);
        std::string box = "The update ended on an unexpected error: no more memory for the window";
        if (c.erased) {
            box += "\n" + Text(IDS_MUST_UPDATE_AGAIN);
        }
        EXPECT_EQ(window.messageBoxes, std::vector<std::string>{box});
        EXPECT_EQ(window.Text(kIdErase), Text(IDS_FAILED));
        EXPECT_TRUE(window.endResults.empty());
        ExpectRunControlsEnabled(true);
        ExpectReleased();
        EXPECT_TRUE(ClosedSoon(sim));
        EXPECT_TRUE(sim.LockBitsEnabled());
        EXPECT_EQ(sim.Speed(), 9600);
        EXPECT_EQ(sim.Erases(), c.erased ? 1 : 0);
    }
}

// The top page (0xFFFF00, the vectors) is the last the page memory hands out: a firmware
// that ends there reaches the flash byte for byte, read back as well.
TEST_F(UpdateTest, FirmwareEndingInTheTopPageIsWrittenWhole) {
    SimM32C87 sim;
    sim.Start();
    const Firmware firmware = test_firmware::MakeFirmware({{0xFFF010, 64}, {0xFFFF00, 256}});
    OpenDialog(sim.SlavePath(), WriteFile("top-MERO.mot", firmware.Text()));
    dialog->verifyAfterWrite = true;

    dialog->OnOK();

    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_EQ(sim.ProgrammedPages(), (std::vector<std::uint32_t>{0xFFF000, 0xFFFF00}));
    EXPECT_EQ(sim.PageReads(), 2);
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_SUCCESS_BOX)});
    EXPECT_EQ(window.progressPosition, 2);
    EXPECT_EQ(sim.Speed(), 9600);
}

}  // namespace
