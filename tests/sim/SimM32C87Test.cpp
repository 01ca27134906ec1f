/*
 * Drives a SimM32C87 instance through its slave device with RawPort and checks each loader
 * behaviour against the simulator's own accessors. The fixture builds a fresh simulator and port
 * per scenario and counts every byte it sends, so Settle can wait until the simulator has taken
 * them all before a test reads its state. Ask pairs a command with the number of answer bytes
 * expected, where zero means the line must stay silent. The last two tests use a simulator with no
 * port to load S-records directly.
 */
#include "SimM32C87.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "RawPort.h"

#include "ScratchDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The ID check the default configuration accepts, as the status test shows with the second status
// byte reaching 0x0C.
const Bytes kIdCheck = {0xF5, 0xDF, 0xFF, 0xFF, 0x07, 0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4};
constexpr int kAnswerMs = 1000;
// kSilenceMs is how long a silence check listens; kAnswerMs bounds every wait for an expected
// answer.
constexpr int kSilenceMs = 150;

// Like a page command, but data byte i is fill plus i, wrapping at 256: fill 0x10 gives 0x10
// through 0xFF, then 0x00 through 0x0F.
Bytes PageCommand(std::uint32_t address, std::uint8_t fill) {
    Bytes bytes = {0x41, static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address >> 16)};
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(fill + i));
    }
    return bytes;
}

class SimM32C87Test : public ::testing::Test {
protected:
    // Each call replaces the simulator and port; a fatal assertion here ends only this helper, as
    // with any gtest assertion in a subroutine, and the port opens at the default 9600.
    void StartWith(SimM32C87Config config) {
        sent = 0;
        sim = std::make_unique<SimM32C87>(std::move(config));
        sim->Start();
        port = std::make_unique<RawPort>(sim->SlavePath());
        ASSERT_TRUE(port->IsOpen());
    }
    void Send(const Bytes& bytes) {
        ASSERT_TRUE(port->Send(bytes));
        // Counted only after the whole write has succeeded, so Settle waits for exactly what went
        // out.
        sent += bytes.size();
    }
    void Synchronise() { Send(Bytes(16, 0x00)); }
    // Synchronisation, the ID check and a settle leave a loader that accepts erase and program
    // commands.
    void StartSynchronised(SimM32C87Config config = {}) {
        StartWith(std::move(config));
        Synchronise();
        Send(kIdCheck);
        Settle();
    }
    Bytes Ask(const Bytes& command, std::size_t answerBytes) {
        Send(command);
        // Zero answer bytes: the instrument must stay quiet for a while.
        return answerBytes == 0 ? port->Receive(1, kSilenceMs)
                                : port->Receive(answerBytes, kAnswerMs);
    }
    Bytes Status() { return Ask({0x70}, 2); }
    // Waits until the instrument has taken every byte sent and answered.
    void Settle() {
        // First every sent byte must have arrived, then the simulator must be quiet, so accessors
        // see the effect of every command.
        ASSERT_TRUE(sim->WaitForReceived(sent, kAnswerMs));
        ASSERT_TRUE(sim->WaitForQuiet(5, kAnswerMs));
    }

    std::unique_ptr<SimM32C87> sim;
    std::unique_ptr<RawPort> port;
    std::size_t sent = 0;
};

TEST_F(SimM32C87Test, AnswersOnlyAfterSixteenSynchronisationBytes) {
    StartWith({});
    // Three zero bytes are too few, so 0xB0 gets no echo.
    EXPECT_TRUE(Ask({0x00, 0x00, 0x00, 0xB0}, 0).empty());
    EXPECT_FALSE(sim->Synchronised());
    // Sixteen further zero bytes complete the synchronisation.
    Synchronise();
    EXPECT_EQ(Ask({0xB0}, 1), Bytes{0xB0});
    EXPECT_TRUE(sim->Synchronised());
}

TEST_F(SimM32C87Test, EchoesBaudRateCommandsAtTheOldSpeedThenSwitches) {
    StartSynchronised();
    // Echoed at 9600, after which the simulator listens at 57600.
    EXPECT_EQ(Ask({0xB3}, 1), Bytes{0xB3});
    EXPECT_EQ(sim->Speed(), 57600);

    // Still at 9600 on the updater's side: the loader sees garbage and stays quiet.
    ASSERT_TRUE(port->Send(Bytes{0xFB}));
    EXPECT_TRUE(port->Receive(1, kSilenceMs).empty());
    // One byte sent at the old speed is counted as garbage, and the simulator records 9600 as the
    // speed it was sent at.
    EXPECT_EQ(sim->GarbageBytes(), 1u);
    EXPECT_EQ(sim->LastUpdaterSpeed(), 9600);

    port->SetSpeed(B57600);
    Bytes version = Ask({0xFB}, 8);
    EXPECT_EQ(std::string(version.begin(), version.end()), "VER.1.48");
    EXPECT_EQ(sim->LastUpdaterSpeed(), 57600);

    // 0xB1 moves to 19200 and 0xB0 back to 9600, each echoed at the speed in use before the
    // switch.
    EXPECT_EQ(Ask({0xB1}, 1), Bytes{0xB1});
    EXPECT_EQ(sim->Speed(), 19200);
    port->SetSpeed(B19200);
    EXPECT_EQ(Ask({0xB0}, 1), Bytes{0xB0});
    EXPECT_EQ(sim->Speed(), 9600);
}

TEST_F(SimM32C87Test, EchoFaultsStartAtTheChosenCommand) {
    struct Case {
        SimM32C87Config::EchoFault fault;
        Bytes secondEcho;
    };
    for (const Case& c : {Case{SimM32C87Config::EchoFault::Missing, {}},
                          Case{SimM32C87Config::EchoFault::Wrong, {0xB2}}}) {
        SimM32C87Config config;
        config.echoFault = c.fault;
        // With echoFaultFrom 2 the first baud-rate command is echoed correctly and the second is
        // dropped or answered 0xB2.
        config.echoFaultFrom = 2;
        StartSynchronised(config);
        EXPECT_EQ(Ask({0xB3}, 1), Bytes{0xB3});
        port->SetSpeed(B57600);
        // For the missing echo the expected size is 0, which makes Ask a silence check.
        EXPECT_EQ(Ask({0xB3}, c.secondEcho.size()), c.secondEcho);
    }
}

TEST_F(SimM32C87Test, StatusReportsReadyAndTheIdCheckResult) {
    StartWith({});
    Synchronise();
    // The second status byte reads 0x00 before any ID check, 0x04 after a wrong one and 0x0C after
    // the correct one.
    EXPECT_EQ(Status(), (Bytes{0x80, 0x00}));
    Bytes wrongId = kIdCheck;
    // Inverting every bit of the last byte spoils the ID.
    wrongId.back() ^= 0xFF;
    Send(wrongId);
    EXPECT_EQ(Status(), (Bytes{0x80, 0x04}));
    Send(kIdCheck);
    EXPECT_EQ(Status(), (Bytes{0x80, 0x0C}));
    EXPECT_TRUE(sim->IdVerified());
}

TEST_F(SimM32C87Test, EraseAndProgramAreIgnoredUntilTheIdCheckPassed) {
    StartWith({});
    Synchronise();
    Send(PageCommand(0x0F8000, 0x10));
    Send(Bytes{0xA7, 0xD0});
    Settle();
    // Without a passed ID check, neither the page nor the erase leaves any trace.
    EXPECT_TRUE(sim->ProgrammedPages().empty());
    EXPECT_EQ(sim->Erases(), 0);
    EXPECT_EQ(sim->ReadFlash(0x0F8000, 1), Bytes{0xFF});
}

TEST_F(SimM32C87Test, ProgramsPagesIntoTheFlashWithAndSemantics) {
    StartSynchronised();
    Send(PageCommand(0x0F8000, 0x10));
    // The status stays 0x80 0x0C after programming: no error bits.
    EXPECT_EQ(Status(), (Bytes{0x80, 0x0C}));
    Bytes page = sim->ReadFlash(0x0F8000, 256);
    Bytes command = PageCommand(0x0F8000, 0x10);
    Bytes expected(command.begin() + 3, command.end());
    EXPECT_EQ(page, expected);
    // The bytes just outside the page stay blank.
    EXPECT_EQ(sim->ReadFlash(0x0F7FFF, 1), Bytes{0xFF});
    EXPECT_EQ(sim->ReadFlash(0x0F8100, 1), Bytes{0xFF});

    // Programming again without an erase can only clear bits.
    Send(PageCommand(0x0F8000, 0x0F));
    Settle();
    // Worked: 0x10 & 0x0F = 0x00 and 0x11 & 0x10 = 0x10.
    EXPECT_EQ(sim->ReadFlash(0x0F8000, 2), (Bytes{0x10 & 0x0F, 0x11 & 0x10}));

    // The erase sets everything back to 0xFF; the top page of the address space programs.
    Send(Bytes{0xA7, 0xD0});
    Send(PageCommand(0xFFFF00, 0x00));
    Settle();
    EXPECT_EQ(sim->ReadFlash(0x0F8000, 1), Bytes{0xFF});
    EXPECT_EQ(sim->ReadFlash(0xFFFFFF, 1), Bytes{0xFF});
    // Fill 0 at 0xFFFF00 puts 0x01 at 0xFFFF01; 0xFFFFFF receives 0 + 255 = 0xFF, so it reads the
    // same whether programmed or not.
    EXPECT_EQ(sim->ReadFlash(0xFFFF01, 1), Bytes{0x01});
    // Every program command is listed in order, repeats included, and the erase does not clear the
    // list.
    EXPECT_EQ(sim->ProgrammedPages(), (std::vector<std::uint32_t>{0x0F8000, 0x0F8000, 0xFFFF00}));
    EXPECT_EQ(sim->Erases(), 1);
}

TEST_F(SimM32C87Test, PageReadAnswersThePageAfterTheIdCheck) {
    StartWith({});
    Synchronise();
    // Before the ID check the loader keeps its flash to itself.
    EXPECT_EQ(Ask({0xFF, 0x80, 0x0F}, 0), Bytes{});
    Send(kIdCheck);
    Send(PageCommand(0x0F8000, 0x10));
    Settle();
    Bytes command = PageCommand(0x0F8000, 0x10);
    EXPECT_EQ(Ask({0xFF, 0x80, 0x0F}, 256), Bytes(command.begin() + 3, command.end()));
    EXPECT_EQ(Ask({0xFF, 0x81, 0x0F}, 256), Bytes(256, 0xFF));
    // Only the two reads after the ID check are counted; the refused one is not.
    EXPECT_EQ(sim->PageReads(), 2);
}

TEST_F(SimM32C87Test, FlipBitFaultChangesOneBitOfTheNthPageAsReceived) {
    SimM32C87Config config;
    // Pages are counted as received from 1, so 2 is the page at 0x0F8100; with fill 0 its byte
    // 0x21 holds 0x21, and mask 0x40 turns it into 0x61.
    config.flipBitAtPage = 2;
    config.flipBitOffset = 0x21;
    config.flipBitMask = 0x40;
    StartSynchronised(config);
    Send(PageCommand(0x0F8000, 0x00));
    Send(PageCommand(0x0F8100, 0x00));
    Send(PageCommand(0x0F8200, 0x00));
    Settle();
    for (std::uint32_t page : {0x0F8000u, 0x0F8100u, 0x0F8200u}) {
        SCOPED_TRACE(page);
        Bytes expected(256);
        for (int i = 0; i < 256; ++i) {
            expected[i] = static_cast<std::uint8_t>(i);
        }
        if (page == 0x0F8100) {
            expected[0x21] ^= 0x40;
        }
        EXPECT_EQ(sim->ReadFlash(page, 256), expected);
    }
    // What the loader took is what it reads back.
    EXPECT_EQ(Ask({0xFF, 0x81, 0x0F}, 256), sim->ReadFlash(0x0F8100, 256));
}

TEST_F(SimM32C87Test, LogsWholeCommandsWithoutSynchronisationBytes) {
    StartSynchronised();
    Send(Bytes{0x50, 0x75, 0x7A});
    Send(PageCommand(0x0F8000, 0x10));
    Send(Bytes{0xA7, 0xD0});
    Settle();
    // The synchronisation zeros leave no entry, each one-byte command is its own entry, and the
    // page command is logged whole with its 256 data bytes.
    std::vector<Bytes> expected = {kIdCheck,    {0x50}, {0x75}, {0x7A}, PageCommand(0x0F8000, 0x10),
                                   {0xA7, 0xD0}};
    EXPECT_EQ(sim->Commands(), expected);
    // 0x7A was the last lock command sent; the locked-blocks test shows 0x7A enables protection
    // and 0x75 lifts it.
    EXPECT_TRUE(sim->LockBitsEnabled());
}

TEST_F(SimM32C87Test, BusyAfterEraseUntilTheBusyTimeAndPollsHavePassed) {
    SimM32C87Config config;
    config.eraseBusyMs = 300;
    config.busyPolls = 2;
    StartSynchronised(config);
    // Taken before the command leaves, so the instrument's busy time lies within it.
    const auto start = std::chrono::steady_clock::now();
    Send(Bytes{0xA7, 0xD0});
    // The first two polls are busy whatever the time; then busy until 300 ms are over.
    EXPECT_EQ(Status()[0], 0x00);
    EXPECT_EQ(Status()[0], 0x00);
    int polls = 0;
    // Up to 100 polls 20 ms apart before giving up; reaching 100 fails the check below.
    while (Status().at(0) != 0x80 && ++polls < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Ready must not come before the 300 ms erase time has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_LT(polls, 100);
}

TEST_F(SimM32C87Test, StatusErrorBitsUntilCleared) {
    struct Case {
        const char* name;
        SimM32C87Config config;
        Bytes commands;
        std::uint8_t status;
    };
    SimM32C87Config eraseError;
    eraseError.eraseError = true;
    SimM32C87Config programError;
    programError.programErrorAtPage = 2;
    Bytes twoPages = PageCommand(0x0F8000, 1);
    Bytes second = PageCommand(0x0F8100, 2);
    twoPages.insert(twoPages.end(), second.begin(), second.end());
    SimM32C87Config locked;
    // One locked range starting at the second page's address.
    locked.lockedRanges = {{0x0F8100, 0x0F8200}};

    // First status bytes: 0xA0 for an erase error, 0xB0 when the erase's second byte is 0x00
    // instead of 0xD0, and 0x90 for a refused page, either the configured failing page or one in a
    // locked range; 0x50 then clears back to 0x80.
    const Case cases[] = {
        {"erase error", eraseError, {0xA7, 0xD0}, 0xA0},
        {"bad erase confirmation", {}, {0xA7, 0x00}, 0xB0},
        {"program error at page 2", programError, twoPages, 0x90},
        {"locked page", locked, second, 0x90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSynchronised(c.config);
        Send(c.commands);
        EXPECT_EQ(Status().at(0), c.status);
        Send(Bytes{0x50});
        EXPECT_EQ(Status().at(0), 0x80);
    }
    // The failed page is left as it was.
    EXPECT_EQ(sim->ReadFlash(0x0F8100, 1), Bytes{0xFF});
}

TEST_F(SimM32C87Test, LockedBlocksSurviveEraseOnlyWhileLockBitsAreEnabled) {
    SimM32C87Config config;
    config.lockedRanges = {{0x0F8100, 0x0F8200}};
    StartSynchronised(config);
    // 0x75 first, so the locked page can be programmed.
    Send(Bytes{0x75});
    Bytes pages = PageCommand(0x0F8000, 1);
    Bytes second = PageCommand(0x0F8100, 2);
    pages.insert(pages.end(), second.begin(), second.end());
    Send(pages);
    // With 0x7A set the erase blanks 0x0F8000 but 0x0F8100 keeps its first byte, 0x02 from fill 2.
    Send(Bytes{0x7A, 0xA7, 0xD0});
    Settle();
    EXPECT_EQ(sim->ReadFlash(0x0F8000, 1), Bytes{0xFF});
    EXPECT_EQ(sim->ReadFlash(0x0F8100, 1), Bytes{0x02});
    // After 0x75 the next erase clears the locked page too.
    Send(Bytes{0x75, 0xA7, 0xD0});
    Settle();
    EXPECT_EQ(sim->ReadFlash(0x0F8100, 1), Bytes{0xFF});
}

TEST_F(SimM32C87Test, AnswerFaults) {
    struct Case {
        const char* name;
        SimFaults faults;
        Bytes expected;
    };
    SimFaults silent;
    silent.silent = true;
    SimFaults stray;
    // strayBeforeAnswer 2 puts 0x0D ahead of the second answer; receiving only 8 bytes leaves the
    // version's last character unread.
    stray.strayBeforeAnswer = 2;
    stray.strayByte = 0x0D;
    SimFaults replaced;
    replaced.replaceAnswer = 2;
    replaced.replacement = "xy";
    const Case cases[] = {
        {"silent", silent, {}},
        {"stray byte", stray, {0x0D, 'V', 'E', 'R', '.', '1', '.', '4'}},
        {"replaced", replaced, {'x', 'y'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config config;
        config.faults = c.faults;
        StartSynchronised(config);
        // The first answer: the 0xB0 echo, or nothing when silent.
        Ask({0xB0}, c.faults.silent ? 0 : 1);
        EXPECT_EQ(Ask({0xFB}, c.expected.size()), c.expected);
        // Two answers are counted in every case, the silent one included.
        EXPECT_EQ(sim->AnswersSent(), 2);
    }
}

TEST_F(SimM32C87Test, SplitAnswerPausesBetweenItsParts) {
    SimM32C87Config config;
    // The version answer is the first one, since nothing answered during StartSynchronised.
    config.faults.splitAnswer = 1;
    config.faults.splitAfter = 3;
    config.faults.splitPauseMs = 300;
    StartSynchronised(config);
    Send(Bytes{0xFB});
    auto start = std::chrono::steady_clock::now();
    // The 200 ms timeout is shorter than the 300 ms pause, so only the three bytes before it
    // arrive.
    EXPECT_EQ(port->ReceiveText(8, 200), "VER");
    EXPECT_EQ(port->ReceiveText(5, kAnswerMs), ".1.48");
    // 290 rather than 300 allows a little timing slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
}

TEST_F(SimM32C87Test, HangsUpWhenThePageAfterTheLastGoodOneBegins) {
    SimM32C87Config config;
    // After one good page, the 0x41 that opens the next makes the simulator hang up; the 0x50
    // before it is still taken.
    config.faults.hangUpAfter = 1;
    StartSynchronised(config);
    Send(PageCommand(0x0F8000, 1));
    EXPECT_EQ(Status().size(), 2u);
    Send(Bytes{0x50, 0x41});
    ASSERT_TRUE(port->Receive(1, kAnswerMs).empty());
    // The port's poll reported POLLHUP or POLLERR.
    EXPECT_TRUE(port->hungUp);
    EXPECT_TRUE(sim->HungUp());
    EXPECT_EQ(sim->ProgrammedPages().size(), 1u);
}

TEST_F(SimM32C87Test, StallsTheLineWhenThePageAfterTheLastGoodOneBegins) {
    SimM32C87Config config;
    // Same trigger as the hang-up test, but the simulator stops reading instead of closing the
    // line.
    config.faults.stallAfter = 1;
    StartSynchronised(config);
    Send(PageCommand(0x0F8000, 1));
    EXPECT_EQ(Status().size(), 2u);
    Send(Bytes{0x41});
    // The 0x41 itself must have been received before the line stalls.
    ASSERT_TRUE(sim->WaitForReceived(sent, kAnswerMs));
    // The line takes nothing more: a write finds no room, and nothing is answered.
    EXPECT_FALSE(port->Send(Bytes{0x70}));
    EXPECT_TRUE(port->Receive(1, kSilenceMs).empty());
    EXPECT_FALSE(port->hungUp);
    EXPECT_EQ(sim->ProgrammedPages().size(), 1u);
}

TEST_F(SimM32C87Test, KeepsAnsweringWhenThePortIsClosedAndOpenedAgain) {
    StartSynchronised();
    EXPECT_EQ(Ask({0xB0}, 1), Bytes{0xB0});
    port->Close();
    // Gives the simulator time to notice the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(sim->SlaveOpen());
    port = std::make_unique<RawPort>(sim->SlavePath());
    EXPECT_EQ(Ask({0xB0}, 1), Bytes{0xB0});
    // Each opening of the slave device counts as one session.
    EXPECT_EQ(sim->SessionsSeen(), 2);
}

TEST_F(SimM32C87Test, UpdateCompletesWithTheReturnTo9600AfterPagesWereProgrammed) {
    StartSynchronised();
    Ask({0xB0}, 1);
    // Returning to 9600 before any page is programmed does not complete the update.
    EXPECT_FALSE(sim->UpdateComplete());
    Ask({0xB3}, 1);
    port->SetSpeed(B57600);
    Ask({0xB3}, 1);
    Send(PageCommand(0x0F8000, 1));
    Ask({0xB0}, 1);
    // Not complete yet when the switch back is echoed; a command then heard at 9600 completes it.
    EXPECT_FALSE(sim->UpdateComplete());
    port->SetSpeed(B9600);
    Ask({0xB0}, 1);
    EXPECT_TRUE(sim->WaitForUpdateComplete(kAnswerMs));
}

// Reads the whole file as raw bytes into a string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(SimM32C87Test, SavesProgrammedPagesAsBinaryAndSRecords) {
    StartSynchronised();
    // Page 0x0F8100 is programmed first: all 0xFF except 0x12 0x34 at offsets 0x20 and 0x21.
    Bytes page = {0x41, 0x81, 0x0F};
    page.resize(3 + 256, 0xFF);
    page[3 + 0x20] = 0x12;
    page[3 + 0x21] = 0x34;
    Send(page);
    Send(PageCommand(0x0F8000, 0));
    Settle();
    const ScratchDir scratch;
    std::string binary = scratch.File("sim-flash.bin");
    std::string records = scratch.File("sim-flash.mot");
    ASSERT_TRUE(sim->SaveBinary(binary));
    ASSERT_TRUE(sim->SaveSRecords(records));
    // The lowest programmed address, not the first one programmed.
    EXPECT_EQ(sim->FirstProgrammedAddress(), 0x0F8000u);

    std::string bytes = ReadFile(binary);
    // The binary runs from 0x0F8000 to the end of page 0x0F8100, 512 bytes; offset 0xFF holds 0 +
    // 0xFF from fill 0, and 0x120 is offset 0x20 of the second page.
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0xFF]), 0xFF);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0x120]), 0x12);

    std::string text = ReadFile(records);
    EXPECT_EQ(text.substr(0, 2), "S0");
    // Page 0x0F8000 in eight records, page 0x0F8100 in one (the rest is blank), the end.
    EXPECT_NE(text.find("\nS2240F81201234FFFF"), std::string::npos);
    // The end record with its newline is 13 characters.
    EXPECT_EQ(text.substr(text.size() - 13), "S804000000FB\n");
    std::size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    // Page 0x0F8000 has no blank 32-byte record, since each byte equals its offset, giving 8
    // records; page 0x0F8100 gives only its 0x0F8120 record.
    EXPECT_EQ(lines, 1u + 8u + 1u + 1u);
}

}  // namespace

TEST(SimM32C87Load, FillsTheFlashFromSRecordsWithoutCountingThemAsProgrammed) {
    SimM32C87 sim;
    std::string error;
    // S1, S2 and S3 data; header, count and end records; LF and CR LF line ends.
    const std::string text =
        "S00600004844521B\n"
        "S1050010AABB85\r\n"
        "S2060F8000010267\n"
        "S30700FFFFF0C0DE6C\n"
        "S5030003F9\n"
        "S9030000FC\n";
    ASSERT_TRUE(sim.LoadSRecords(text, error)) << error;
    // The S1 record puts two bytes at 0x0010; 0x0012 was not loaded and stays 0xFF.
    EXPECT_EQ(sim.ReadFlash(0x0010, 3), (std::vector<std::uint8_t>{0xAA, 0xBB, 0xFF}));
    EXPECT_EQ(sim.ReadFlash(0x0F8000, 2), (std::vector<std::uint8_t>{0x01, 0x02}));
    // The S3 address 0x00FFFFF0 lands in the top of the 24-bit space.
    EXPECT_EQ(sim.ReadFlash(0xFFFFF0, 2), (std::vector<std::uint8_t>{0xC0, 0xDE}));
    // Loaded data does not appear among the programmed pages.
    EXPECT_TRUE(sim.ProgrammedPages().empty());
}

TEST(SimM32C87Load, RefusesTextThatIsNoSRecordFileAndKeepsTheFlash) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Every message begins with the number of the offending line.
    const Case cases[] = {
        {"S2060F8000010267\nhello\n", "line 2: not an S-record"},
        {"S2060F8000010268\n", "line 1: bad checksum"},
        {"S2060F80000102G7\n", "line 1: not a hex digit"},
        {"S2070F8000010266\n", "line 1: the count does not match"},
        {"S4030000FC\n", "line 1: unknown record type"},
        {"S30701000000AABB92\n", "line 1: data beyond the 24-bit address space"},
    };
    for (const Case& c : cases) {
        SimM32C87 sim;
        std::string error;
        EXPECT_FALSE(sim.LoadSRecords(c.text, error)) << c.text;
        // rfind at position 0 tests that the error begins with the expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // A refused load leaves the flash blank, even when an earlier line, as in the first case,
        // was valid.
        EXPECT_EQ(sim.ReadFlash(0x0F8000, 1)[0], 0xFF) << c.text;
    }
}
