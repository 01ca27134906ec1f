// Whole runs of vandrel-flash against the simulated instruments through the real serial
// port: in-process with shortened pauses for each way a run can end, and as the real
// program for the port listing, a real-time update and Ctrl-C.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FlashCommandLine.h"
#include "FlashCompare.h"
#include "FlashProcess.h"
#include "FlashProgram.h"
#include "ListedPorts.h"
#include "ScaledClock.h"
#include "ScratchDir.h"
#include "SimM32C87.h"
#include "SimTova.h"
#include "TestFirmware.h"
#include "TraceRecords.h"
#include "UpdateEnd.h"
#include "ZeroLatencyLine.h"

extern char** environ;

namespace fs = std::filesystem;
using test_firmware::Firmware;

namespace {

// The M32C/87 protocol reads each answer exactly once after its pause, and a pseudo-
// terminal on a loaded machine now and then holds bytes back for tens of milliseconds, so
// those runs keep the real 50 ms pauses; the TOVA protocol waits for its answers.
constexpr int kM32Divisor = 1;
constexpr int kTovaDivisor = 25;

Firmware M32Firmware() {
    return test_firmware::MakeFirmware({{0xFFF010, 512}, {0xFFF800, 64}});
}

Firmware TovaFirmware(int records) {
    return test_firmware::MakeFirmware({{0x020000, records * 16}}, 16, 7);
}

class FlashProgramTest : public ::testing::Test {
protected:
    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::string path = (directory / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Runs the program in-process; `listed` are the ports discovery offers.
    int Run(const std::vector<std::string>& arguments, const std::vector<std::string>& listed = {},
            Language language = Language::English) {
        out.str("");
        err.str("");
        FlashEnvironment environment(out, err);
        environment.language = language;
        if (!image.empty()) {
            environment.embeddedImage = image.data();
        }
        environment.discoverPorts = ListedPorts(listed);
        environment.interruptRequested = interrupt;
        return RunFlashProgram(arguments, environment);
    }

    bool Printed(const std::string& text) const {
        return out.str().find(text) != std::string::npos;
    }

    // First, so that it outlasts every port a run holds (in-process runs only).
    ZeroLatencyLine line;
    ScratchDir directory{"vandrel-cli"};
    std::ostringstream out;
    std::ostringstream err;
    std::string image;
    std::function<bool()> interrupt;
};

TEST_F(FlashProgramTest, FileUpdateWritesTheFlashAndPrintsEveryStage) {
    ScaledClock clock(kM32Divisor);
    SimM32C87 sim;
    sim.Start();
    const Firmware firmware = M32Firmware();
    const std::string file = WriteFile("fw-MERO.mot", firmware.Text());
    const std::string trace = (directory / "trace.log").string();

    EXPECT_EQ(Run({"--port", sim.SlavePath(), "--trace", trace, file}), 0) << out.str();

    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_EQ(sim.Erases(), 1);
    const std::string expected =
        "vandrel-flash: firmware '" + file + "', port " + sim.SlavePath() +
        "\n[!] Please connect your flight conputer to your computer (if you hav not already "
        "done so).\n    Please note that the instrument has be turned OFF!\n"
        "Connecting...\nChange Baud rate...\n  57600 Baud\n  Bootloader : VER.1.48\n"
        "Unlocking...\nCheck ID...\nErasing flash memory...\nFlash memory erased...\n"
        "  Erased\nPrepare new firmware...\nLoading new firmware...\n";
    EXPECT_EQ(out.str().substr(0, expected.size()), expected) << out.str();
    // Four pages to write (the blank ones between them do not count), with the time left.
    EXPECT_TRUE(Printed("  50 %  (page 2/4, ")) << out.str();
    EXPECT_TRUE(
        Printed("  100 %  (page 4/4)\nNew firmware loaded\nLocking...\n  9600 Baud\n"
                "[!] Please disconnect your flight instrument.\n"
                "    The firmware has been updated successfully.\n"
                "Update completed.\n  Updated\nvandrel-flash: update completed after "))
        << out.str();
    EXPECT_TRUE(Printed("(exit status 0)\n"));
    std::ifstream traceFile(trace);
    const std::string traceText((std::istreambuf_iterator<char>(traceFile)), {});
    EXPECT_NE(traceText.find("vandrelDlg: Close and exit"), std::string::npos);
}

// A MERO firmware as srec_cat writes it with 300-character lines (and its count record)
// updates the instrument byte for byte.
TEST_F(FlashProgramTest, MeroFirmwareWithLongLinesUpdatesByteForByte) {
    if (std::string(SREC_CAT_PROGRAM).empty()) {
        GTEST_SKIP() << "srec_cat not found (Debian package srecord)";
    }
    ScaledClock clock(kM32Divisor);
    SimM32C87 sim;
    sim.Start();
    const Firmware firmware = test_firmware::MakeFirmware({{0xFFF010, 1500}, {0xFFF800, 64}});
    const std::string input = WriteFile("short.mot", firmware.Text());
    const std::string file = (directory / "long-MERO.mot").string();
    const std::string command = "\"" + std::string(SREC_CAT_PROGRAM) + "\" \"" + input +
                                "\" -o \"" + file + "\" -line-length=300";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(file, std::ios::binary);
    std::size_t longest = 0;
    for (std::string text; std::getline(in, text);) {
        longest = std::max(longest, text.size());
    }
    ASSERT_GT(longest, 255u) << "srec_cat wrote no long line";

    EXPECT_EQ(Run({"--port", sim.SlavePath(), file}), 0) << out.str();

    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_EQ(sim.ProgrammedPages().size(), 7u);
}

TEST_F(FlashProgramTest, BuiltInImageOnAutoFindsTheListedInstrumentInGerman) {
    ScaledClock clock(kM32Divisor);
    SimM32C87 sim;
    sim.Start();
    const Firmware firmware = M32Firmware();
    image = test_firmware::MakeEmbeddedImage("Zevrin MERO V9.99", firmware.Text());

    EXPECT_EQ(Run({}, {"/dev/null/none", sim.SlavePath()}, Language::German), 0)
        << out.str() << err.str();

    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_EQ(out.str().rfind("vandrel-flash: firmware 'Zevrin MERO V9.99' (built in), port auto\n"
                              "[!] Bitte verbinden Sie nun das Fluginstrument",
                              0),
              0u)
        << out.str();
    // The first listed port cannot be opened: a status line (no box), then the next port.
    EXPECT_TRUE(Printed("\n<Extra port (/dev/null/none)> kann nicht verwendet werden: "))
        << out.str();
    EXPECT_FALSE(Printed("[!] <Extra port")) << out.str();
    EXPECT_TRUE(Printed("Versuche mit Extra port (" + sim.SlavePath() + ") zu verbinden.\n"));
    EXPECT_TRUE(Printed("Neue Firmware geladen\n"));
    EXPECT_TRUE(Printed("\nUpdate komplet.\n"));
}

TEST_F(FlashProgramTest, TovaFileIsSentLineByLine) {
    ScaledClock clock(kTovaDivisor);
    SimTova sim(SimTovaConfig{});
    sim.Start();
    const Firmware firmware = TovaFirmware(30);
    const std::string file = WriteFile("Tova-3.moc", test_firmware::Encipher(firmware.Text()));

    EXPECT_EQ(Run({"--port=" + sim.SlavePath(), file}), 0) << out.str();

    EXPECT_EQ(sim.Records(), firmware.lines);
    // 32 lines in a range of 32: full at the last line, not before.
    EXPECT_TRUE(Printed("  50 %  (line 16)\n")) << out.str();
    EXPECT_TRUE(Printed("  100 %  (line 32)\n")) << out.str();
    EXPECT_FALSE(Printed("  100 %  (line 30)\n")) << out.str();
    EXPECT_TRUE(Printed("\nUpdate completed.\n"));
}

// An instrument that refuses the erase or a data record ends the run as failed; a refused
// header or end record has nothing to store and the run goes on.
TEST_F(FlashProgramTest, TovaRefusals) {
    struct Case {
        const char* name;
        bool eraseRefused;
        int refusedRecord;  // counted from 1, the S0 record first
        int exitCode;
        const char* printed;
        std::size_t recordsSent;
    };
    const Firmware firmware = TovaFirmware(6);
    ASSERT_EQ(firmware.lines.size(), 8u);
    const Case cases[] = {
        {"erase", true, 0, 7,
         "\nError while erasing firmware\n  Error\n", 0},
        {"data record", false, 5, 8,
         "\nError while uploading firmware![ 1 / 5]\n", 5},
        {"header record", false, 1, 0, "\nUpdate completed.\n", 8},
        {"end record", false, 8, 0, "\nUpdate completed.\n", 8},
    };
    ScaledClock clock(kTovaDivisor);
    const std::string file = WriteFile("Tova-3.mot", firmware.Text());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTovaConfig config;
        if (c.eraseRefused) {
            config.eraseAnswers.back() = SimTova::kError;
        }
        config.recordErrorAt = c.refusedRecord;
        SimTova sim(config);
        sim.Start();

        EXPECT_EQ(Run({"--port", sim.SlavePath(), file}), c.exitCode) << out.str();

        EXPECT_TRUE(Printed(c.printed)) << out.str();
        EXPECT_EQ(sim.Records().size(), c.recordsSent);
    }
}

// --verify reads every programmed page back before locking. A bit changed on the way to
// the instrument goes unnoticed without it; with it the run fails at that address and
// still locks and returns to 9600 baud.
TEST_F(FlashProgramTest, VerifyAfterWrite) {
    struct Case {
        const char* name;
        bool verify;
        int flippedPage;  // counted from 1 in the order programmed; 0: none
        int exitCode;
        const char* printed;
        int pageReads;
        bool flashHoldsTheFirmware;
    };
    const Case cases[] = {
        {"clean, verified", true, 0, 0, "\nNew firmware loaded\nLocking...\n  9600 Baud\n", 4,
         true},
        {"bit changed, verified", true, 2, 8,
         "\nError while uploading firmware![ 0xFFF112]\nLocking...\n  9600 Baud\n", 2, false},
        {"bit changed, not verified", false, 2, 0, "\nUpdate completed.\n", 0, false},
    };
    ScaledClock clock(kM32Divisor);
    const Firmware firmware = M32Firmware();
    const std::string file = WriteFile("fw.mot", firmware.Text());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config config;
        config.flipBitAtPage = c.flippedPage;
        config.flipBitOffset = 0x12;
        config.flipBitMask = 0x01;
        SimM32C87 sim(config);
        sim.Start();
        std::vector<std::string> arguments = {"--port", sim.SlavePath(), file};
        if (c.verify) {
            arguments.insert(arguments.begin(), "--verify");
        }

        EXPECT_EQ(Run(arguments), c.exitCode) << out.str();

        EXPECT_TRUE(Printed(c.printed)) << out.str();
        EXPECT_EQ(sim.ProgrammedPages().size(), 4u);
        EXPECT_EQ(sim.PageReads(), c.pageReads);
        EXPECT_TRUE(sim.LockBitsEnabled());
        EXPECT_EQ(sim.Speed(), 9600);
        const std::vector<std::uint8_t> flipped = sim.ReadFlash(0xFFF112, 1);
        ASSERT_EQ(flipped.size(), 1u);
        EXPECT_EQ(flipped[0] == firmware.memory.at(0xFFF112), c.flashHoldsTheFirmware);
    }
}

// How the firmware file of an end case is spoilt.
enum class Damage { None, NoSRecord, BadChecksum, DataTurnedHeader, CarriageReturnsOnly };

// Each end of the procedure, produced by the instrument or the firmware: the status a
// script sees, written out here, and the boot loader's speed afterwards.
struct EndCase {
    const char* name;
    UpdateEnd end;
    const char* printed;  // a line the user reads about it
    int status;
    int speedAfter;
    Damage damage = Damage::None;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class FlashEndTest : public FlashProgramTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FlashEndTest, ExitsWithTheEndsStatus) {
    const EndCase& c = GetParam();
    ScaledClock clock(kM32Divisor);
    SimM32C87Config config;
    std::string firmwareText = M32Firmware().Text();
    std::string file = "fw.mot";
    switch (c.end) {
        case UpdateEnd::LoadFailed:
            file = "missing.mot";
            break;
        case UpdateEnd::InvalidFirmware:
            switch (c.damage) {
                case Damage::NoSRecord:
                    firmwareText += "this is no S-record\r\n";
                    break;
                case Damage::BadChecksum: {
                    // The last digit of the first data record's checksum.
                    const std::size_t digit = firmwareText.find("\r\nS2") + 2;
                    const std::size_t end = firmwareText.find("\r\n", digit) - 1;
                    firmwareText[end] = firmwareText[end] == '0' ? '1' : '0';
                    break;
                }
                case Damage::DataTurnedHeader:
                    firmwareText[firmwareText.find("\r\nS2") + 3] = '0';
                    break;
                case Damage::CarriageReturnsOnly:
                    for (std::size_t at = firmwareText.find("\r\n"); at != std::string::npos;
                         at = firmwareText.find("\r\n", at)) {
                        firmwareText.erase(at + 1, 1);
                    }
                    break;
                case Damage::None:
                    FAIL() << "an invalid firmware needs its damage";
            }
            break;
        case UpdateEnd::NoConnection:
            config.faults.silent = true;
            break;
        case UpdateEnd::SpeedChangeFailed:
            config.echoFault = SimM32C87Config::EchoFault::Missing;
            config.echoFaultFrom = 2;
            break;
        case UpdateEnd::EraseFailed:
            config.eraseError = true;
            break;
        case UpdateEnd::TransferFailed:
            config.programErrorAtPage = 2;
            break;
        case UpdateEnd::CommunicationError:
            config.faults.hangUpAfter = 2;
            break;
        default:
            FAIL() << "no such case";
    }
    SimM32C87 sim(config);
    sim.Start();
    std::string path = (directory / file).string();
    if (c.end != UpdateEnd::LoadFailed) {
        path = WriteFile(file, firmwareText);
    }

    EXPECT_EQ(Run({"--port", sim.SlavePath(), path}), c.status) << out.str();

    EXPECT_TRUE(Printed(c.printed)) << out.str();
    EXPECT_TRUE(Printed(std::string("vandrel-flash: ") + Describe(c.end) + " after ")) << out.str();
    EXPECT_TRUE(sim.WaitForQuiet(20, 2000));
    EXPECT_EQ(sim.Speed(), c.speedAfter);
    if (c.end == UpdateEnd::LoadFailed || c.end == UpdateEnd::InvalidFirmware) {
        // Refused before the port is opened: the instrument heard nothing at all.
        EXPECT_EQ(sim.ReceivedCount(), 0u);
        EXPECT_EQ(sim.Erases(), 0);
        EXPECT_TRUE(sim.ProgrammedPages().empty());
    }
    // Whatever the end, the port is given back; after a failed erase the program closes it.
    // (The hang-up drops the line from the instrument's side.)
    if (c.end != UpdateEnd::CommunicationError) {
        EXPECT_TRUE(WaitFor([&] { return !sim.SlaveOpen(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FlashEndTest,
    ::testing::Values(
        EndCase{"LoadFailed", UpdateEnd::LoadFailed, "[!] ", 3, 9600},
        EndCase{"InvalidFirmware", UpdateEnd::InvalidFirmware,
                "\nFile does NOT contain a valid or supported firmware!\n", 4, 9600,
                Damage::NoSRecord},
        EndCase{"BadChecksum", UpdateEnd::InvalidFirmware, "\nLine 2: ", 4, 9600,
                Damage::BadChecksum},
        EndCase{"DataTurnedHeader", UpdateEnd::InvalidFirmware,
                "\nLine 2: header record after the first line\n", 4, 9600,
                Damage::DataTurnedHeader},
        EndCase{"CarriageReturnsOnly", UpdateEnd::InvalidFirmware,
                "\nLine 1: carriage return inside the line\n", 4, 9600,
                Damage::CarriageReturnsOnly},
        EndCase{"NoConnection", UpdateEnd::NoConnection, "\nNo connection on <", 5, 9600},
        EndCase{"SpeedChange", UpdateEnd::SpeedChangeFailed,
                "\nFailed to change baud rate to 57600\n", 6, 9600},
        EndCase{"Erase", UpdateEnd::EraseFailed, "\nError while erasing firmware\n  Error\n", 7,
                9600},
        EndCase{"Transfer", UpdateEnd::TransferFailed,
                "[!] The update of the firmware has failed.\n", 8, 9600},
        // The line dropped while the loader ran at the working speed: nothing can reach it
        // any more, and it stays there until it is switched off.
        EndCase{"CommunicationError", UpdateEnd::CommunicationError,
                "> communication error:\n    Error: ", 9, 57600}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A Ctrl-C at the start of the run (the first status it shows) stops a connection that
// is under way; a firmware that cannot be read or is invalid keeps its own status, with
// the stop pending or not.
TEST_F(FlashProgramTest, InterruptAtTheStartOfTheRunKeepsTheFirmwaresOwnFailure) {
    const struct {
        const char* name;
        const char* file;  // written with `text` unless empty
        std::string text;
        UpdateEnd end;
        int status;
    } cases[] = {
        {"missing firmware", "", "", UpdateEnd::LoadFailed, 3},
        {"invalid firmware", "bad.mot", "this is no S-record\r\n", UpdateEnd::InvalidFirmware, 4},
        {"silent instrument", "fw.mot", M32Firmware().Text(), UpdateEnd::CancelledBeforeErase,
         130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config silent;
        silent.faults.silent = true;
        SimM32C87 sim(silent);
        sim.Start();
        const std::string path =
            *c.file == '\0' ? (directory / "missing.mot").string() : WriteFile(c.file, c.text);
        int checksAfterReminder = 0;
        // The first check after the reminder is the reminder's own; the next is in the run.
        interrupt = [&] {
            checksAfterReminder += Printed("turned OFF!\n") ? 1 : 0;
            return checksAfterReminder >= 2;
        };

        EXPECT_EQ(Run({"--port", sim.SlavePath(), path}), c.status) << out.str();

        EXPECT_TRUE(Printed("vandrel-flash: interrupted, stopping the update\n")) << out.str();
        EXPECT_TRUE(Printed(std::string("vandrel-flash: ") + Describe(c.end) + " after "))
            << out.str();
        EXPECT_EQ(sim.Erases(), 0);
    }
}

// The trace file is opened for writing: one that names a firmware is refused before
// anything else happens.
TEST_F(FlashProgramTest, TraceThatWouldOverwriteAFirmwareIsAUsageError) {
    const std::string text = M32Firmware().Text();
    const std::string firmware = WriteFile("fw.mot", text);
    const std::string other = WriteFile("older.MOC", text);
    for (const std::string& trace : {firmware, other, (directory / "." / "fw.mot").string()}) {
        SCOPED_TRACE(trace);
        EXPECT_EQ(Run({"--port", "/dev/null/none", "--trace", trace, firmware}), 2);
        EXPECT_NE(err.str().find(trace + " is a firmware file; it is not used as a trace"),
                  std::string::npos)
            << err.str();
        EXPECT_EQ(out.str(), "");
    }
    for (const std::string& path : {firmware, other}) {
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), text) << path;
    }
}

TEST_F(FlashProgramTest, WrongArgumentsAndHelp) {
    EXPECT_EQ(Run({"--port"}), 2);
    EXPECT_NE(err.str().find("--port needs a value"), std::string::npos);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_EQ(out.str().rfind("usage: vandrel-flash", 0), 0u);
}

TEST_F(FlashProgramTest, TraceFileThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
    const std::string missing = (directory / "missing.mot").string();

    EXPECT_EQ(Run({"--trace", (directory / "no-such-dir" / "t.log").string(), missing}),
              3);

    EXPECT_NE(err.str().find("cannot write the trace file"), std::string::npos) << err.str();
    EXPECT_TRUE(Printed("vandrel-flash: the firmware file cannot be read after ")) << out.str();
}

TEST_F(FlashProgramTest, ListPortsShowsNamePathAndUsb) {
    EXPECT_EQ(Run({"--list-ports"}, {"/dev/pts/41", "/dev/pts/5"}), 0);
    EXPECT_EQ(out.str(),
              "Extra port (/dev/pts/41)  /dev/pts/41  not USB\n"
              "Extra port (/dev/pts/5)   /dev/pts/5  not USB\n");
}

// ---------------------------------------------------------------------------------------
// The real program

TEST_F(FlashProgramTest, ProgramListsTheExtraPortsOfTheEnvironment) {
    FlashProcess program({"--list-ports"}, {"VANDREL_EXTRA_PORTS=/dev/pts/77:/tmp/bridge"});
    std::string text;
    EXPECT_EQ(program.Finish(text), 0) << text;
    EXPECT_NE(text.find("Extra port (/dev/pts/77)  /dev/pts/77  not USB\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Extra port (/tmp/bridge)"), std::string::npos) << text;
    EXPECT_LT(text.find("/dev/pts/77"), text.find("/tmp/bridge"));
}

TEST_F(FlashProgramTest, ProgramUpdatesInRealTimeAndExitsWithZero) {
    SimTova sim(SimTovaConfig{});
    sim.Start();
    const Firmware firmware = TovaFirmware(4);
    const std::string file = WriteFile("tova.mot", firmware.Text());

    FlashProcess program({"--port", sim.SlavePath(), file}, {"LC_ALL=de_DE.UTF-8"});
    std::string text;
    EXPECT_EQ(program.Finish(text), 0) << text;

    EXPECT_EQ(sim.Records(), firmware.lines);
    // Not a terminal: plain lines, no bar drawn in place.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("\nLaden der neuen Firmware...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nUpdate komplet.\n"), std::string::npos) << text;
}

// One stop, however it arrives: a request inside the program (what the console's Ctrl-C
// handler raises), SIGINT or SIGTERM to the real program, or SIGHUP when its terminal
// closes. Before the erase every one of them stops at once: no further port is tried, the
// boot loader is brought back to 9600 baud, nothing is erased. After the erase a request,
// SIGINT or SIGTERM finishes the page under way, locks and restores 9600 baud; a hang-up
// is ignored and the update runs to its end, its output dropped and the trace saying so.
TEST_F(FlashProgramTest, StopsEndTheSameWayHoweverTheyArrive) {
    enum class Arrives { Request, Sigint, Sigterm, Sighup };
    enum class When { PortSearch, AfterSpeedChange, AfterTheFirstPage };
    const std::string stopped = "vandrel-flash: interrupted, stopping the update\n";
    const std::string beforeErase =
        "vandrel-flash: interrupted before the erase; the instrument was not changed after ";
    const std::string afterErase =
        "vandrel-flash: interrupted after the erase; the instrument must be updated again after ";
    const std::string unchangedBox =
        "[!] The update has been cancelled.\n    The instrument has not been changed.\n";
    const struct {
        const char* name;
        Arrives arrives;
        When when;
        int status;
        std::vector<std::string> printed;  // in order
        const char* traced;                // a trace record that starts so
        bool completes;
    } cases[] = {
        {"request in the port search",
         Arrives::Request,
         When::PortSearch,
         130,
         {stopped, beforeErase},
         nullptr,
         false},
        {"SIGINT in the port search",
         Arrives::Sigint,
         When::PortSearch,
         130,
         {stopped, beforeErase},
         nullptr,
         false},
        {"request after the speed change",
         Arrives::Request,
         When::AfterSpeedChange,
         130,
         {stopped, unchangedBox, beforeErase},
         nullptr,
         false},
        {"SIGTERM after the speed change",
         Arrives::Sigterm,
         When::AfterSpeedChange,
         130,
         {stopped, unchangedBox, beforeErase},
         nullptr,
         false},
        {"SIGHUP after the speed change",
         Arrives::Sighup,
         When::AfterSpeedChange,
         130,
         {},
         "vandrelDlg: Hang-up during the ",
         false},
        {"request after the first page",
         Arrives::Request,
         When::AfterTheFirstPage,
         10,
         {stopped, afterErase},
         nullptr,
         false},
        {"SIGINT after the first page",
         Arrives::Sigint,
         When::AfterTheFirstPage,
         10,
         {stopped, afterErase},
         nullptr,
         false},
        {"SIGTERM after the first page",
         Arrives::Sigterm,
         When::AfterTheFirstPage,
         10,
         {stopped, afterErase},
         nullptr,
         false},
        {"SIGHUP after the first page",
         Arrives::Sighup,
         When::AfterTheFirstPage,
         0,
         {},
         "vandrelDlg: Hang-up during the transfer ignored: the update runs to its end",
         true},
    };
    // Twelve pages: the real program at the protocol's pace is still writing when the
    // stop arrives, and the in-process runs keep their real pauses too.
    const Firmware firmware = test_firmware::MakeFirmware({{0xFF0000, 12 * 256}});
    const std::string file = WriteFile("fw.mot", firmware.Text());
    const std::string trace = (directory / "trace.log").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config silent;
        silent.faults.silent = true;
        // In the port search the first port never answers and the stop comes while it is
        // tried; the second, which would answer, must see nothing.
        SimM32C87 first(silent);
        SimM32C87 sim;
        first.Start();
        sim.Start();
        std::function<bool()> arrived;
        switch (c.when) {
            case When::PortSearch:
                arrived = [&first] { return first.ReceivedCount() > 0; };
                break;
            case When::AfterSpeedChange:
                arrived = [&sim] { return sim.Speed() == 57600; };
                break;
            case When::AfterTheFirstPage:
                arrived = [&sim] { return !sim.ProgrammedPages().empty(); };
                break;
        }
        const bool search = c.when == When::PortSearch;
        std::vector<std::string> arguments = {"--trace", trace, file};
        if (!search) {
            arguments.insert(arguments.begin(), {"--port", sim.SlavePath()});
        }
        int status = -2;
        std::string printed;
        switch (c.arrives) {
            case Arrives::Request: {
                interrupt = arrived;
                status =
                    search ? Run(arguments, {first.SlavePath(), sim.SlavePath()}) : Run(arguments);
                interrupt = nullptr;
                printed = out.str() + err.str();
                break;
            }
            case Arrives::Sigint:
            case Arrives::Sigterm: {
                FlashProcess program(arguments, {"VANDREL_EXTRA_PORTS=" + first.SlavePath() + ":" +
                                                 sim.SlavePath()});
                ASSERT_TRUE(WaitFor(arrived));
                program.Signal(c.arrives == Arrives::Sigint ? SIGINT : SIGTERM);
                status = program.Finish(printed);
                break;
            }
            case Arrives::Sighup: {
                TerminalProcess program(arguments);
                ASSERT_TRUE(program.Started());
                ASSERT_TRUE(program.ReadUntil(arrived)) << program.printed;
                program.HangUp();
                status = program.Finish();
                break;
            }
        }

        EXPECT_EQ(status, c.status) << printed;
        std::size_t at = 0;
        for (const std::string& text : c.printed) {
            at = printed.find(text, at);
            EXPECT_NE(at, std::string::npos) << text << "\nin:\n" << printed;
        }
        EXPECT_EQ(printed.find("Do you want to cancel"), std::string::npos) << printed;
        if (c.traced != nullptr) {
            const std::vector<std::string> records = ReadTraceRecords(trace);
            const auto traced = [&records](const std::string& start) {
                return std::any_of(records.begin(), records.end(), [&](const std::string& r) {
                    return r.rfind(start, 0) == 0;
                });
            };
            EXPECT_TRUE(traced(c.traced)) << c.traced;
            // A hang-up before the erase stops the update; it is not one that was ignored.
            EXPECT_EQ(traced("vandrelDlg: Hang-up during the transfer ignored"), c.completes);
        }
        EXPECT_TRUE(sim.WaitForQuiet(20, 2000));
        EXPECT_EQ(sim.Speed(), 9600);
        EXPECT_TRUE(WaitFor([&] { return !sim.SlaveOpen(); }));
        if (search) {
            EXPECT_EQ(sim.SessionsSeen(), 0);
            EXPECT_TRUE(sim.ReceivedBytes().empty());
            EXPECT_EQ(first.Erases(), 0);
        } else if (c.when == When::AfterSpeedChange) {
            EXPECT_EQ(sim.Erases(), 0);
            EXPECT_TRUE(sim.ProgrammedPages().empty());
        } else {
            EXPECT_EQ(sim.Erases(), 1);
            EXPECT_TRUE(sim.LockBitsEnabled());
            if (c.completes) {
                EXPECT_EQ(sim.ProgrammedPages().size(), 12u);
                EXPECT_TRUE(FlashHolds(sim, firmware));
            } else {
                // The page under way is finished, then no more; a signal may come a page
                // or two after the first.
                EXPECT_GE(sim.ProgrammedPages().size(), 1u);
                EXPECT_LE(sim.ProgrammedPages().size(), c.arrives == Arrives::Request ? 2u : 5u);
            }
        }
    }
}

TEST_F(FlashProgramTest, ProgramEndsAtOnceOnASecondCtrlC) {
    SimM32C87 sim;
    sim.Start();
    const std::string file =
        WriteFile("fw.mot", test_firmware::MakeFirmware({{0xFF0000, 40 * 256}}).Text());
    FlashProcess program({"--port", sim.SlavePath(), file}, {});

    ASSERT_TRUE(WaitFor([&] { return sim.ProgrammedPages().size() >= 1; }));
    program.Signal(SIGINT);
    // Signals of one kind do not queue: the second must come after the first was taken,
    // which the program's line says.
    ASSERT_TRUE(program.WaitForOutput("vandrel-flash: interrupted, stopping the update\n"));
    program.Signal(SIGINT);
    std::string text;
    // Ended at once, without the lock and the closing line, by a status of its own.
    EXPECT_EQ(program.Finish(text), 13) << text;
    EXPECT_EQ(text.find("(exit status"), std::string::npos) << text;
}

// A reader that goes away (| head -n 3) does not end the update half-way: the update
// finishes, and its end decides the exit status.
TEST_F(FlashProgramTest, ProgramFinishesWhenItsOutputIsClosed) {
    SimM32C87 sim;
    sim.Start();
    const Firmware firmware = M32Firmware();
    const std::string file = WriteFile("fw.mot", firmware.Text());
    FlashProcess program({"--port", sim.SlavePath(), file}, {});

    program.CloseOutputAfterLines(3);
    std::string text;
    EXPECT_EQ(program.Finish(text), 0);
    EXPECT_TRUE(sim.WaitForQuiet(20, 2000));
    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_TRUE(sim.LockBitsEnabled());
    EXPECT_EQ(sim.Speed(), 9600);
}


// How each stop and each failure after the speed change ends, as a script sees it: the
// exit status, and the boot loader back at 9600 baud whatever happened.
TEST_F(FlashProgramTest, StopsAndFailuresEndWithTheirStatusAndTheLoaderAt9600) {
    enum class Stop { None, FirstPage, LastPage, ReadBack, Erase };
    const struct {
        const char* name;
        bool eraseError;
        bool echoMissing;  // the speed change's echo never comes
        bool verify;
        Stop stop;  // where Ctrl-C arrives
        int exitCode;
        const char* printed;
        bool flashHoldsTheFirmware;
    } cases[] = {
        {"failed speed change", false, true, false, Stop::None, 6,
         "\nFailed to change baud rate to 57600\n", false},
        {"failed erase", true, false, false, Stop::None, 7,
         "[!] Erasing the flash memory failed.\n", false},
        {"Ctrl-C during a failed erase", true, false, false, Stop::Erase, 7,
         "[!] Erasing the flash memory failed.\n", false},
        {"Ctrl-C after the first page", false, false, false, Stop::FirstPage, 10,
         "vandrel-flash: interrupted after the erase; the instrument must be updated again",
         false},
        {"Ctrl-C as the last page goes out", false, false, false, Stop::LastPage, 0,
         "\nThe stop came after the last page or record: the update is completed.\n", true},
        {"Ctrl-C during --verify", false, false, true, Stop::ReadBack, 11,
         "vandrel-flash: interrupted during the read-back; the firmware was written but not "
         "verified",
         true},
    };
    ScaledClock clock(kM32Divisor);
    const Firmware firmware = M32Firmware();
    const std::string file = WriteFile("fw.mot", firmware.Text());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config config;
        config.eraseError = c.eraseError;
        config.eraseBusyMs = c.eraseError ? 300 : 0;
        if (c.echoMissing) {
            config.echoFault = SimM32C87Config::EchoFault::Missing;
            config.echoFaultFrom = 2;
        }
        SimM32C87 sim(config);
        sim.Start();
        // The number of page programs received whole (command, address and 256 bytes).
        const auto pagesSent = [&sim] {
            int count = 0;
            for (const std::vector<std::uint8_t>& command : sim.Commands()) {
                count += command.size() > 256 && command.front() == 0x41 ? 1 : 0;
            }
            return count;
        };
        switch (c.stop) {
            case Stop::None:
                interrupt = nullptr;
                break;
            case Stop::Erase:
                interrupt = [&sim] { return sim.Erases() == 1; };
                break;
            case Stop::FirstPage:
                interrupt = [&sim] { return !sim.ProgrammedPages().empty(); };
                break;
            case Stop::LastPage:
                interrupt = [&] { return pagesSent() == 4; };
                break;
            case Stop::ReadBack:
                interrupt = [&sim] { return sim.PageReads() >= 1; };
                break;
        }
        std::vector<std::string> arguments = {"--port", sim.SlavePath(), file};
        if (c.verify) {
            arguments.insert(arguments.begin(), "--verify");
        }

        EXPECT_EQ(Run(arguments), c.exitCode) << out.str();

        EXPECT_TRUE(Printed(c.printed)) << out.str();
        EXPECT_TRUE(sim.WaitForQuiet(20, 2000));
        EXPECT_EQ(sim.Speed(), 9600);
        EXPECT_TRUE(WaitFor([&] { return !sim.SlaveOpen(); }));
        if (c.flashHoldsTheFirmware) {
            EXPECT_TRUE(FlashHolds(sim, firmware));
            EXPECT_TRUE(sim.LockBitsEnabled());
            EXPECT_FALSE(Printed("must be updated again")) << out.str();
        }
        if (c.stop == Stop::ReadBack) {
            EXPECT_LT(sim.PageReads(), 4);
        }
    }
    interrupt = nullptr;
}


// The exit statuses that scripts act on, written out here rather than taken from the code
// under test; each is listed in the usage text with its own description.
TEST(UpdateEndTest, ExitStatusesAreTheDocumentedNumbers) {
    const struct {
        UpdateEnd end;
        int status;
        const char* description;  // the usage row's and the closing line's words
    } table[] = {
        {UpdateEnd::Completed, 0, "update completed"},
        {UpdateEnd::Unknown, 1, "internal error"},
        {UpdateEnd::LoadFailed, 3, "the firmware file cannot be read"},
        {UpdateEnd::InvalidFirmware, 4, "invalid or unsupported firmware"},
        {UpdateEnd::NoConnection, 5, "no connection to the boot loader"},
        {UpdateEnd::SpeedChangeFailed, 6, "the line speed change failed"},
        {UpdateEnd::EraseFailed, 7, "erasing the flash failed"},
        {UpdateEnd::TransferFailed, 8, "the transfer failed"},
        {UpdateEnd::CommunicationError, 9, "communication error"},
        {UpdateEnd::CancelledAfterErase, 10,
         "interrupted after the erase; the instrument must be updated again"},
        {UpdateEnd::WrittenNotVerified, 11,
         "interrupted during the read-back; the firmware was written but not verified"},
        {UpdateEnd::CancelledBeforeErase, 130,
         "interrupted before the erase; the instrument was not changed"},
    };
    // The usage as the program prints it for --help.
    std::ostringstream helpOut;
    std::ostringstream helpErr;
    FlashEnvironment environment(helpOut, helpErr);
    ASSERT_EQ(RunFlashProgram({"--help"}, environment), 0);
    const std::string usage = helpOut.str();
    for (const auto& row : table) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(ExitCode(row.end), row.status);
        EXPECT_STREQ(Describe(row.end), row.description);
        if (row.end == UpdateEnd::Unknown || row.end == UpdateEnd::CancelledBeforeErase) {
            continue;  // their usage rows say more than the closing line
        }
        std::string number = std::to_string(row.status);
        number.resize(5, ' ');
        EXPECT_NE(usage.find("\n  " + number + row.description + "\n"), std::string::npos)
            << usage;
    }
    EXPECT_NE(usage.find("\n  130  interrupted (Ctrl-C, SIGTERM) before the erase; the "
                         "instrument was not changed"),
              std::string::npos)
        << usage;
    EXPECT_NE(usage.find("\n  13   ended at once by a second Ctrl-C or SIGTERM; the "
                         "instrument's state is unknown"),
              std::string::npos)
        << usage;
    // Only the ends that a stop decides count as stopped.
    for (const auto& row : table) {
        const bool stopped = row.status == 10 || row.status == 11 || row.status == 130;
        EXPECT_EQ(EndedByStop(row.end), stopped) << row.status;
    }
}

// A firmware whose last page is the top one (0xFFFF00, the vectors) reaches the flash byte
// for byte: the page memory ends there and that page must not fall off its end.
TEST_F(FlashProgramTest, FirmwareEndingInTheTopPageUpdatesByteForByte) {
    ScaledClock clock(kM32Divisor);
    SimM32C87 sim;
    sim.Start();
    const Firmware firmware = test_firmware::MakeFirmware({{0xFFF010, 64}, {0xFFFF00, 256}});
    const std::string file = WriteFile("top-MERO.mot", firmware.Text());

    EXPECT_EQ(Run({"--verify", "--port", sim.SlavePath(), file}), 0) << out.str();

    EXPECT_TRUE(FlashHolds(sim, firmware));
    EXPECT_EQ(sim.ProgrammedPages(), (std::vector<std::uint32_t>{0xFFF000, 0xFFFF00}));
    EXPECT_EQ(sim.PageReads(), 2);
    EXPECT_EQ(sim.Speed(), 9600);
}

// The number (counted from 1 over the whole run, as the simulator counts its answers) of
// the answer to the first page read of a clean --verify run of `file`: every command but
// the page program, the lock bits, the clear status, the ID check and the erase answers.
// Whether the boot loader answers this command (by its first byte): status, version and
// speed changes do, and so does the page read.
bool Answers(const std::vector<std::uint8_t>& command) {
    const std::uint8_t code = command.front();
    return code == 0x70 || code == 0xFB || code == 0xFF || (code >= 0xB0 && code <= 0xB3);
}

// The number of the answer to the first page read, as the simulator counts its answers
// (from 1, over the whole run); 0 when nothing was read.
int FirstPageReadAnswer(const SimM32C87& sim) {
    int answers = 0;
    for (const std::vector<std::uint8_t>& command : sim.Commands()) {
        if (command.front() == 0xFF) {
            return answers + 1;
        }
        answers += Answers(command) ? 1 : 0;
    }
    return 0;
}

// --verify must see a whole page come back: an answer that stops short, or none at all,
// is a page that was not verified, never one that was.
TEST_F(FlashProgramTest, VerifyRefusesAShortOrSilentReadBack) {
    ScaledClock clock(kM32Divisor);
    const Firmware firmware = M32Firmware();
    const std::string file = WriteFile("fw.mot", firmware.Text());
    int firstRead = 0;
    {
        SimM32C87 clean;
        clean.Start();
        ASSERT_EQ(Run({"--verify", "--port", clean.SlavePath(), file}), 0) << out.str();
        ASSERT_EQ(clean.PageReads(), 4);
        const std::vector<std::vector<std::uint8_t>> commands = clean.Commands();
        ASSERT_EQ(std::count_if(commands.begin(), commands.end(), Answers), clean.AnswersSent());
        firstRead = FirstPageReadAnswer(clean);
        ASSERT_GT(firstRead, 0);
    }
    const struct {
        const char* name;
        std::string answer;  // in place of the first page's 256 bytes
        const char* printed;
    } cases[] = {
        // The page at 0xFFF000 holds data from 0xFFF010 on: its first 16 bytes are blank
        // and match what was written.
        {"short", std::string(16, '\xFF'), "\nError while uploading firmware![ 0xFFF010]\n"},
        {"silent", "", "\nError while uploading firmware![ 0xFFF000]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config config;
        config.faults.replaceAnswer = firstRead;
        config.faults.replacement = c.answer;
        SimM32C87 sim(config);
        sim.Start();

        EXPECT_EQ(Run({"--verify", "--port", sim.SlavePath(), file}), 8) << out.str();

        EXPECT_TRUE(Printed(c.printed)) << out.str();
        EXPECT_TRUE(Printed("[!] The update of the firmware has failed.\n")) << out.str();
        EXPECT_EQ(sim.PageReads(), 1);
        EXPECT_TRUE(sim.LockBitsEnabled());
        EXPECT_TRUE(sim.WaitForQuiet(20, 2000));
        EXPECT_EQ(sim.Speed(), 9600);
    }
}

// The TOVA loader takes lines of at most 255 characters: a longer one is refused before
// the port is opened, not cut and sent after the erase.
TEST_F(FlashProgramTest, TovaLineOverTheLimitIsRefusedWithNothingSent) {
    ScaledClock clock(kTovaDivisor);
    // 122 data bytes: "S2", count, address, data and checksum make 256 characters.
    const Firmware firmware = test_firmware::MakeFirmware({{0x020000, 244}}, 122, 7);
    ASSERT_EQ(firmware.lines[1].size(), 256u);
    const std::string file = WriteFile("Tova-long.mot", firmware.Text());
    SimTova sim;
    sim.Start();

    EXPECT_EQ(Run({"--port", sim.SlavePath(), file}), 4) << out.str();

    EXPECT_TRUE(Printed("Line 2: line too long")) << out.str();
    EXPECT_EQ(sim.ReceivedCount(), 0u);
    EXPECT_EQ(sim.Erases(), 0);
    EXPECT_TRUE(sim.Records().empty());
}

}  // namespace
