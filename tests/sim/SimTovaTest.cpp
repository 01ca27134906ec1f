/*
 * Tests the simulated instrument's serial dialogue by driving it over a raw port at 57600 baud.
 * Each test fills a SimTovaConfig, starts the simulator through StartWith, sends bytes and checks
 * both the text that comes back and what the simulator kept: handshake and erase counts, records,
 * messages and garbage bytes. Ask pairs a send with a receive sized to the expected answer.
 * Scripted faults such as stray bytes, replaced, split or withheld answers and a hang-up are
 * checked one per case.
 */
#include "SimTova.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "RawPort.h"

#include "ScratchDir.h"

namespace {

// kAnswerMs is the longest wait for an expected answer; kSilenceMs is the window in which no byte
// may arrive.
constexpr int kAnswerMs = 1000;
constexpr int kSilenceMs = 150;
const std::string kDone = SimTova::kDone;
const std::string kError = SimTova::kError;

const std::vector<std::string> kFirmware = {
    "S00F000068656C6C6F202020202000003C",
    "S2140F80100102030405060708090A0B0C0D0E0F10C4",
    "S2080F8020AABBCCDD3A",
    "S8040F80006C",
};

class SimTovaTest : public ::testing::Test {
protected:
    // Replaces any earlier simulator and port, so table tests can call it once per case; the
    // ASSERT ends only this helper, not the test.
    void StartWith(const SimTovaConfig& config) {
        sim = std::make_unique<SimTova>(config);
        sim->Start();
        port = std::make_unique<RawPort>(sim->SlavePath(), B57600);
        ASSERT_TRUE(port->IsOpen());
    }
    // Zero answer characters: the instrument must stay quiet for a while.
    std::string Ask(const std::string& message, std::size_t answerLength) {
        EXPECT_TRUE(port->Send(message));
        // With no answer expected, a one-byte read over kSilenceMs comes back empty while the
        // instrument stays quiet, which callers compare with "".
        return answerLength == 0 ? port->ReceiveText(1, kSilenceMs)
                                 : port->ReceiveText(answerLength, kAnswerMs);
    }

    std::unique_ptr<SimTova> sim;
    std::unique_ptr<RawPort> port;
};

TEST_F(SimTovaTest, AnswersHandshakesFromItsScriptAndRepeatsTheLastAnswer) {
    SimTovaConfig config;
    config.handshakeAnswers = {SimTova::kWait, SimTova::kNotReady, SimTova::kReady};
    StartWith(config);
    EXPECT_EQ(Ask(SimTova::kHandshake, 14), SimTova::kWait);
    EXPECT_EQ(Ask(SimTova::kHandshake, 14), SimTova::kNotReady);
    EXPECT_EQ(Ask(SimTova::kHandshake, 18), SimTova::kReady);
    EXPECT_EQ(Ask(SimTova::kHandshake, 18), SimTova::kReady);
    // The repeated final answer still counts, so four handshakes for a script of three.
    EXPECT_EQ(sim->Handshakes(), 4);
}

TEST_F(SimTovaTest, EraseSendsTwoAnswersTheLastAfterTheBusyTime) {
    SimTovaConfig config;
    config.eraseBusyMs = 200;
    StartWith(config);
    port->Send(SimTova::kErase);
    // The 100 ms read ends before the 200 ms busy time does, so only the first answer can arrive
    // in it.
    EXPECT_EQ(port->ReceiveText(30, 100), SimTova::kWait);
    EXPECT_EQ(port->ReceiveText(10, kAnswerMs), kDone);
    EXPECT_EQ(sim->Erases(), 1);
}

TEST_F(SimTovaTest, RecordsEndByTheirOwnCountField) {
    StartWith({});
    // All in one block, without line ends: only the count fields separate them.
    std::string all;
    for (const std::string& line : kFirmware) {
        all += line;
    }
    port->Send(all);
    // Four records give four 10-character answers, so 40 bytes.
    EXPECT_EQ(port->ReceiveText(40, kAnswerMs), kDone + kDone + kDone + kDone);
    EXPECT_EQ(sim->Records(), kFirmware);
    EXPECT_TRUE(sim->UpdateComplete());
}

TEST_F(SimTovaTest, RecordAnswers) {
    struct Case {
        const char* name;
        std::string record;
        int errorAt;
        std::string answer;
    };
    const Case cases[] = {
        {"good record", kFirmware[1], 0, kDone},
        {"wrong checksum", "S2080F8020AABBCCDD3B", 0, kError},
        {"error on request", kFirmware[1], 1, kError},
        {"no count field: ends when the line is quiet", "S0G1", 0, kError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTovaConfig config;
        config.recordErrorAt = c.errorAt;
        StartWith(config);
        EXPECT_EQ(Ask(c.record, c.answer.size()), c.answer);
        // A rejected record is kept too, and never completes the update.
        EXPECT_EQ(sim->Records(), std::vector<std::string>{c.record});
        EXPECT_FALSE(sim->UpdateComplete());
    }
}

TEST_F(SimTovaTest, KeepsEveryMessageInOrderIncludingStrangers) {
    StartWith({});
    Ask(SimTova::kHandshake, 18);
    Ask(SimTova::kErase, 24);
    Ask("\r" + kFirmware[0], 10);
    port->Send("Jxx");
    // The byte total adds 18 and 12 for the two commands, 1 for the CR, the header record's length
    // and 3 for "Jxx".
    ASSERT_TRUE(sim->WaitForReceived(18 + 12 + 1 + kFirmware[0].size() + 3, kAnswerMs));
    EXPECT_EQ(sim->Messages(), (std::vector<std::string>{SimTova::kHandshake, SimTova::kErase, "\r",
                                                         kFirmware[0], "Jx", "x"}));
}

TEST_F(SimTovaTest, IgnoresBytesAtAnotherSpeed) {
    StartWith({});
    // The simulator stays at 57600, so the 18 handshake bytes arrive unreadable and are all
    // counted as garbage.
    port->SetSpeed(B9600);
    EXPECT_EQ(Ask(SimTova::kHandshake, 0), "");
    EXPECT_EQ(sim->GarbageBytes(), 18u);
    EXPECT_EQ(sim->Handshakes(), 0);
}

TEST_F(SimTovaTest, AnswerFaults) {
    struct Case {
        const char* name;
        SimFaults faults;
        std::string second;
    };
    SimFaults stray;
    stray.strayBeforeAnswer = 2;
    SimFaults replaced;
    replaced.replaceAnswer = 2;
    SimFaults silent;
    silent.silent = true;
    const Case cases[] = {
        {"stray line feed", stray, "\n" + kDone},
        {"never matching", replaced, "S004Errxr_32"},
        {"silent", silent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTovaConfig config;
        config.faults = c.faults;
        StartWith(config);
        // The first record only sets up the fault; in the silent case no answer is expected even
        // here.
        Ask(kFirmware[0], c.faults.silent ? 0 : 10);
        EXPECT_EQ(Ask(kFirmware[1], c.second.size()), c.second);
    }
}

TEST_F(SimTovaTest, SplitAnswerArrivesInTwoParts) {
    SimTovaConfig config;
    config.faults.splitAnswer = 1;
    config.faults.splitPauseMs = 300;
    StartWith(config);
    port->Send(kFirmware[1]);
    // The 200 ms read ends inside the 300 ms pause, so only the first six characters arrive before
    // it.
    EXPECT_EQ(port->ReceiveText(10, 200), "S003Do");
    EXPECT_EQ(port->ReceiveText(4, kAnswerMs), "ne16");
}

TEST_F(SimTovaTest, HangsUpWhenTheRecordAfterTheLastGoodOneBegins) {
    SimTovaConfig config;
    config.faults.hangUpAfter = 2;
    StartWith(config);
    Ask(kFirmware[0], 10);
    Ask(kFirmware[1], 10);
    port->Send(kFirmware[2]);
    // With hangUpAfter 2, starting the third record drops the line: nothing arrives and only two
    // records are kept.
    EXPECT_TRUE(port->Receive(1, kAnswerMs).empty());
    EXPECT_TRUE(port->hungUp);
    EXPECT_EQ(sim->Records().size(), 2u);
}

TEST_F(SimTovaTest, SavesTheRecordsAsLines) {
    StartWith({});
    for (const std::string& line : kFirmware) {
        Ask(line, 10);
    }
    // The scratch folder and the saved file are removed when the test ends.
    const ScratchDir scratch;
    std::string path = scratch.File("sim-records.mot");
    ASSERT_TRUE(sim->SaveRecords(path));
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    // Each record becomes one line ending in "\n", in the order received.
    EXPECT_EQ(text.str(), kFirmware[0] + "\n" + kFirmware[1] + "\n" + kFirmware[2] + "\n" +
                              kFirmware[3] + "\n");
}

}  // namespace
