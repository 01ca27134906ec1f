// Whole updates: the dialog's update procedure through the real serial port against the
// simulated instruments on pseudo-terminals, with every status text, message box,
// progress step, enabled control and trace line the run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CVandrelDlg.h"
#include "RecordingWindow.h"
#include "ScaledClock.h"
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
// transfer visits the 16 pages up to 0xFFFF00 and programs four of them.
constexpr std::uint32_t kBase = 0xFFF000;
constexpr int kPagesVisited = 16;
const std::vector<std::uint32_t> kDataPages = {0xFFF000, 0xFFF100, 0xFFF200, 0xFFF800};

Firmware M32Firmware() {
    return test_firmware::MakeFirmware({{0xFFF010, 512}, {0xFFF800, 64}});
}

// A TOVA firmware of `records` data lines (plus its S0 and S8 lines).
Firmware TovaFirmware(int records) {
    return test_firmware::MakeFirmware({{0x020000, records * 16}}, 16, 7);
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory = fs::temp_directory_path() /
                    ("vandrel-update-" +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(directory);
        fs::create_directories(directory);
        tracePath = (directory / "trace.log").string();
    }
    void TearDown() override {
        dialog.reset();
        fs::remove_all(directory);
    }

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
        for (int id : {kIdUpdate, kIdBrowse, kIdPortList, kIdPath}) {
            EXPECT_EQ(window.Enabled(id), enabled) << "control " << id;
        }
        EXPECT_TRUE(window.Enabled(kIdCancel));
    }

    void ExpectReleased() {
        EXPECT_EQ(dialog->device, nullptr);
        EXPECT_EQ(dialog->firmwareText, nullptr);
        EXPECT_EQ(dialog->image, nullptr);
    }

    static void ExpectFlashHolds(const SimM32C87& sim, const Firmware& firmware) {
        const std::vector<std::uint8_t> flash = sim.ReadFlash(kBase, 0x1000000 - kBase);
        int differences = 0;
        for (std::uint32_t i = 0; i < flash.size(); ++i) {
            const auto found = firmware.memory.find(kBase + i);
            const std::uint8_t expected = found == firmware.memory.end() ? 0xFF : found->second;
            if (flash[i] != expected && ++differences <= 5) {
                ADD_FAILURE() << "flash at " << std::hex << kBase + i << ": " << int(flash[i])
                              << " instead of " << int(expected);
            }
        }
        EXPECT_EQ(differences, 0);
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
    fs::path directory;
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
    window.onPump = [&](int) { speedsDuringTransfer.push_back(sim.LastUpdaterSpeed()); };

    dialog->OnOK();

    ExpectFlashHolds(sim, firmware);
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
                  Text(IDS_CONNECTING), Text(IDS_CHANGE_BAUD), Text(IDS_UNLOCKING),
                  Text(IDS_CHECK_ID), Text(IDS_ERASING), Text(IDS_ERASED_STATUS), Text(IDS_PREPARE),
                  Text(IDS_LOADING), Text(IDS_LOADED), Text(IDS_LOCKING), Text(IDS_COMPLETED)}));
    EXPECT_EQ(window.textHistory[kIdErase],
              Join(Join({"", Text(IDS_ERASED)}, Counters(1, kPagesVisited)), {Text(IDS_UPDATED)}));
    EXPECT_EQ(window.textHistory[kIdBaud],
              (std::vector<std::string>{"", Text(c.baudText), Text(IDS_BAUD_9600)}));
    EXPECT_EQ(window.Text(kIdVersion), "VER.1.48");
    const int pages = (0xFFFFFF - static_cast<int>(kBase)) / 256;
    EXPECT_EQ(window.rangeLower, 0);
    EXPECT_EQ(window.rangeUpper, pages + 2);
    EXPECT_EQ(window.progressStep, 1);
    EXPECT_EQ(window.stepIts, kPagesVisited);
    EXPECT_EQ(window.progressPosition, pages + 2);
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
    EXPECT_EQ(
        window.textHistory[kIdStatus],
        (std::vector<std::string>{Text(IDS_CONNECTING), Text(IDS_CHANGE_BAUD), Text(IDS_UNLOCKING),
                                  Text(IDS_CHECK_ID), Text(IDS_ERASING), Text(IDS_ERASED_STATUS),
                                  Text(IDS_LOADING), Text(IDS_COMPLETED)}));
    EXPECT_EQ(window.textHistory[kIdErase],
              Join(Join({"", Text(IDS_ERASED)}, Counters(1, lines)), {Text(IDS_UPDATED)}));
    EXPECT_EQ(window.textHistory[kIdBaud], (std::vector<std::string>{"", Text(IDS_BAUD_57600)}));
    EXPECT_EQ(window.Text(kIdVersion), "");
    EXPECT_EQ(window.rangeUpper, lines - 2);
    EXPECT_EQ(window.stepIts, lines);
    EXPECT_EQ(window.progressPosition, lines - 2);
    EXPECT_EQ(window.pumpCalls, lines);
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

    ExpectFlashHolds(second, firmware);
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_SUCCESS_BOX)})
        << "status: " << dialog->statusText;
    EXPECT_EQ(window.comboSelection, 2);
    EXPECT_EQ(dialog->portText, second.SlavePath());
    EXPECT_EQ(first.Erases(), 0);
    EXPECT_TRUE(third.ReceivedBytes().empty());
    EXPECT_EQ(third.GarbageBytes(), 0u);
    EXPECT_EQ(third.SessionsSeen(), 0);
    const std::vector<std::string>& statuses = window.textHistory[kIdStatus];
    ASSERT_GE(statuses.size(), 6u);
    EXPECT_EQ(
        std::vector<std::string>(statuses.begin(), statuses.begin() + 6),
        (std::vector<std::string>{Text(IDS_SEARCHING), "", "Trying " + entries[0] + " to connect",
                                  Text(IDS_CONNECTING), "Trying " + entries[1] + " to connect",
                                  Text(IDS_CONNECTING)}));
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
    EXPECT_EQ(window.textHistory[kIdStatus].front(), Text(IDS_CONNECTING));
    const std::vector<std::string> trace2 = DialogTrace();
    ASSERT_GE(trace2.size(), firstRun + 2);
    EXPECT_EQ(trace2[firstRun], "vandrelDlg: Unit = 0");
    EXPECT_EQ(trace2[firstRun + 1], "vandrelDlg: Open final port '" + second.SlavePath() + "'");
    ExpectFlashHolds(second, firmware);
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
    EXPECT_EQ(window.comboSelection, 0);
    EXPECT_EQ(dialog->portText, sim.SlavePath());
    const std::vector<std::string> trace = DialogTrace();
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(trace[3], "vandrelDlg: Trying '" + sim.SlavePath() + "'");
    EXPECT_EQ(trace[4], "vandrelDlg: Open final port '" + sim.SlavePath() + "'");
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
              (std::vector<std::string>{Text(IDS_CONNECTING), status}));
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
              (std::vector<std::string>{Text(IDS_CONNECTING), Text(IDS_CHANGE_BAUD), status}));
    EXPECT_TRUE(window.messageBoxes.empty());
    EXPECT_EQ(window.Text(kIdBaud), "");
    ExpectRunControlsEnabled(true);
    ExpectReleased();
    EXPECT_EQ(sim.Erases(), 0);
    const std::vector<std::string> trace = DialogTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), status);
    EXPECT_EQ(trace[trace.size() - 2],
              "vandrelDlg: Change Baud rate to '" + std::to_string(c.rate) + "'");
}

INSTANTIATE_TEST_SUITE_P(Echoes, SpeedChangeTest,
                         ::testing::Values(SpeedCase{"MeroNoEcho", "MERO",
                                                     SimM32C87Config::EchoFault::Missing, 2, 57600},
                                           SpeedCase{"SelkWrongEchoAtNewSpeed", "SELK",
                                                     SimM32C87Config::EchoFault::Wrong, 3, 19200}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UpdateTest, FailedEraseKeepsTheDeviceUntilCancel) {
    SimM32C87Config config;
    config.eraseError = true;
    SimM32C87 sim(config);
    sim.Start();
    OpenDialog(sim.SlavePath(), WriteFile("mero.mot", M32Firmware().Text()));

    dialog->OnOK();

    EXPECT_EQ(window.Text(kIdStatus), "Error while erasing firmware");
    EXPECT_EQ(window.Text(kIdErase), "Error");
    EXPECT_TRUE(window.messageBoxes.empty());
    ExpectRunControlsEnabled(false);
    ASSERT_NE(dialog->device, nullptr);
    EXPECT_TRUE(dialog->device->isOpen);
    EXPECT_NE(dialog->firmwareText, nullptr);
    EXPECT_NE(dialog->image, nullptr);
    EXPECT_TRUE(sim.SlaveOpen());
    EXPECT_TRUE(sim.ProgrammedPages().empty());
    const std::vector<std::string> trace = DialogTrace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], "vandrelDlg: Erase Firmware");
    EXPECT_EQ(trace.back(), "Error while erasing firmware");

    dialog->OnCancel();
    EXPECT_FALSE(dialog->device->isOpen);
    EXPECT_EQ(window.endResults, std::vector<int>{2});
    // The dialog goes with the device and text still held: nothing may leak.
    dialog.reset();
}

TEST_F(UpdateTest, FailedPageStillLocksAndReturnsToBootSpeed) {
    SimM32C87Config config;
    config.programErrorAtPage = 2;
    SimM32C87 sim(config);
    sim.Start();
    OpenDialog(sim.SlavePath(), WriteFile("mero.mot", M32Firmware().Text()));

    dialog->OnOK();

    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_FAILURE_BOX)});
    // The second data page is the second page visited.
    EXPECT_EQ(window.textHistory[kIdErase],
              (std::vector<std::string>{"", Text(IDS_ERASED), "1", "2", Text(IDS_UPDATED)}));
    const std::vector<std::string>& statuses = window.textHistory[kIdStatus];
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(statuses.end() - 3, statuses.end()),
        (std::vector<std::string>{Text(IDS_LOADING), Text(IDS_UPLOAD_ERROR), Text(IDS_LOCKING)}));
    EXPECT_EQ(window.Text(kIdBaud), Text(IDS_BAUD_9600));
    EXPECT_EQ(window.stepIts, 1);
    EXPECT_EQ(window.progressPosition, 1);
    EXPECT_TRUE(sim.LockBitsEnabled());
    EXPECT_EQ(sim.Speed(), 9600);
    EXPECT_EQ(sim.ProgrammedPages(), std::vector<std::uint32_t>{kBase});
    ExpectRunControlsEnabled(true);
    ExpectReleased();
    const std::vector<std::string> trace = DialogTrace();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(trace.end() - 4, trace.end()),
              (std::vector<std::string>{"vandrelDlg: MC32C87 mode", "vandrelDlg: Start Processing",
                                        "vandrelDlg: Finished", "vandrelDlg: Close and exit"}));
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
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_FAILURE_BOX)});
    EXPECT_EQ(window.Text(kIdStatus), status);
    EXPECT_EQ(window.textHistory[kIdErase],
              Join(Join({"", Text(IDS_ERASED)}, Counters(1, failing - 1)), {Text(IDS_UPDATED)}));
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
    bool cancel;      // Cancel pressed during the transfer, else the line is dropped
    int unitsBefore;  // pages programmed or records sent before it happens
};

// Test names (and CTest's) show the case's name, not its bytes.
void PrintTo(const BrokenLineCase& c, std::ostream* out) {
    *out << c.name;
}

class BrokenLineTest : public UpdateTest, public ::testing::WithParamInterface<BrokenLineCase> {};

// Whether the cable goes or the user cancels, the transfer meets a port that no longer
// answers at its next device operation, and the run ends as a communication error.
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
    if (!c.cancel) {
        faults.hangUpAfter = c.unitsBefore;
    }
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
    if (c.cancel) {
        // TOVA pumps before each record; M32C/87 after each line parsed (the last one,
        // S8, too), then after each page visited (the data pages are the first three).
        const int pumpAt =
            c.tova ? c.unitsBefore + 1 : static_cast<int>(m32.lines.size()) + c.unitsBefore;
        window.onPump = [this, pumpAt](int call) {
            if (call == pumpAt) {
                dialog->OnCancel();
            }
        };
    }

    dialog->OnOK();

    ASSERT_EQ(window.messageBoxes.size(), 1u);
    const std::string prefix = "<" + sim->SlavePath() +
                               "> communication error:\nError: Reading from serial port failed; (";
    EXPECT_EQ(window.messageBoxes[0].rfind(prefix, 0), 0u) << window.messageBoxes[0];
    EXPECT_EQ(window.Text(kIdStatus), window.messageBoxes[0]);
    EXPECT_EQ(window.Text(kIdErase), std::to_string(c.tova ? c.unitsBefore : c.unitsBefore + 1));
    EXPECT_EQ(window.endResults, c.cancel ? std::vector<int>{2} : std::vector<int>{});
    ExpectRunControlsEnabled(true);
    ExpectReleased();
    const std::vector<std::string> trace = DialogTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), window.messageBoxes[0]);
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
                         ::testing::Values(BrokenLineCase{"M32HangUp", false, false, 2},
                                           BrokenLineCase{"M32Cancel", false, true, 2},
                                           BrokenLineCase{"TovaHangUp", true, false, 5},
                                           BrokenLineCase{"TovaCancel", true, true, 5}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
