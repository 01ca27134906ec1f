/*
 * Checks kv_TOVAserial against the simulated SimTova instrument on a real serial line. The
 * fixture's Connect only builds a fresh simulator and opens the port, leaving the handshake to the
 * tests that need it. LinesSince cuts the protocol's trace lines from a saved count, so a case
 * looks only at what its own operation traced. The cases cover the operations that send nothing,
 * the handshake loop, the erase's two answers, records sent as they stand with their answers, and
 * WaitForAnswer's idle time-out and buffer limit, with ScaledClock, FastClock or the real clock
 * setting how long each wait takes.
 */
#include "kv_TOVAserial.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ProtocolTestSupport.h"
#include "ScaledClock.h"
#include "SimTova.h"
#include "kv_exception.h"

namespace {

constexpr int kWaitMs = 2000;
const std::string kRecord = "S2140F80100102030405060708090A0B0C0D0E0F10C4";
const std::string kSecondRecord = "S2080F8020AABBCCDD3A";
// WaitForAnswer traces this each time it accepts an answer, and the answer itself follows as the
// next trace line.
const std::string kAnswerLine = "WaitForAnswer(), received expected answer";

// The protocol connected to a simulated TOVA loader. Each test picks its clock: pauses
// shortened with real seconds, or seconds running fast for the time-out arithmetic.
class TovaTest : public ::testing::Test {
protected:
    void Connect(const SimTovaConfig& config = {}) {
        // The port is dropped before the simulator whose line it holds is replaced.
        port.reset();
        sim = std::make_unique<SimTova>(config);
        sim->Start();
        port = std::make_unique<kv_TOVAserial>();
        port->trace = trace.Log();
        std::snprintf(port->deviceName, sizeof port->deviceName, "%s", sim->SlavePath().c_str());
        ASSERT_TRUE(port->Open());
    }
    // The protocol's trace lines from the index `first` on.
    std::vector<std::string> LinesSince(std::size_t first) const {
        // `first` must be a count taken earlier from the same trace, so it cannot exceed the
        // current number of lines.
        std::vector<std::string> lines = trace.ProtocolLines();
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                        lines.end());
    }
    int Send(const std::string& line) {
        return port->WriteRecord(line.c_str(), static_cast<int>(line.size()));
    }

    TraceCapture trace;
    std::unique_ptr<SimTova> sim;
    std::unique_ptr<kv_TOVAserial> port;
};

TEST(TovaConstruction, LineSettingsTimeOutAndFamily) {
    kv_TOVAserial port;
    EXPECT_EQ(port.baudRate, 57600);
    EXPECT_EQ(port.parity, 0);
    EXPECT_EQ(port.dataBits, 8);
    EXPECT_EQ(port.stopBits, 1);
    EXPECT_FALSE(port.hardwareHandshake);
    EXPECT_EQ(port.xonXoff, 0);
    // 70 tenths are the seven seconds of silence that the real-clock test at the end waits past.
    EXPECT_EQ(port.timeoutTenths, 70);
    EXPECT_EQ(port.familyCode, TOVA);
    EXPECT_EQ(port.unitCode, MERO);
    // SetUnit sets the family code for this class and leaves unitCode at MERO.
    port.SetUnit(SELK);
    EXPECT_EQ(port.familyCode, SELK);
    EXPECT_EQ(port.unitCode, MERO);
    port.SetLineSettings(9600, 0, 8, 1, false);
    // ApplyLineSettings keeps the fixed 57600, whatever was set before.
    port.ApplyLineSettings();
    EXPECT_EQ(port.baudRate, 57600);
}

TEST_F(TovaTest, OperationsWithoutMeaningSendNothingAndSucceed) {
    ScaledClock clock(5);
    Connect();
    EXPECT_EQ(port->GetVersion(), "");
    EXPECT_TRUE(port->SendBaudRateCommand(9600));
    EXPECT_TRUE(port->ChangeBaudRate(9600));
    // ChangeBaudRate reports success without touching the port, which stays at 57600.
    EXPECT_EQ(port->baudRate, 57600);
    EXPECT_TRUE(port->ReadStatus(5));
    port->CheckID();
    port->ClearStatus();
    port->Lock(true);
    port->Lock(false);
    // The pause gives any byte these calls might have sent time to reach the simulator.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sim->ReceivedBytes().empty());
    EXPECT_EQ(sim->GarbageBytes(), 0u);
}

TEST_F(TovaTest, Handshake) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        bool result;
        int handshakes;
    };
    // Wait and not-ready answers repeat the handshake until ready. After twenty not-ready answers
    // InitializeUnit stops and still returns true, while done, error or the handshake echoed back
    // fail after a single attempt.
    const Case cases[] = {
        {"ready at once", {SimTova::kReady}, true, 1},
        {"three waits, then ready",
         {SimTova::kWait, SimTova::kWait, SimTova::kWait, SimTova::kReady},
         true,
         4},
        {"wait and not ready mixed",
         {SimTova::kNotReady, SimTova::kWait, SimTova::kReady},
         true,
         3},
        {"not ready on all twenty attempts", {SimTova::kNotReady}, true, 20},
        {"done is no handshake answer", {SimTova::kDone}, false, 1},
        {"error is no handshake answer", {SimTova::kError}, false, 1},
        {"the handshake echoed back", {SimTova::kHandshake}, false, 1},
    };
    ScaledClock clock(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTovaConfig config;
        config.handshakeAnswers = c.answers;
        Connect(config);
        EXPECT_EQ(port->InitializeUnit(), c.result);
        EXPECT_EQ(sim->Handshakes(), c.handshakes);
        std::vector<std::string> messages = sim->Messages();
        // The instrument receives nothing but the handshakes, one per attempt.
        EXPECT_EQ(messages, std::vector<std::string>(c.handshakes, SimTova::kHandshake));
    }
}

TEST_F(TovaTest, HandshakeTraceLines) {
    ScaledClock clock(5);
    SimTovaConfig config;
    config.handshakeAnswers = {SimTova::kWait, SimTova::kReady};
    Connect(config);
    ASSERT_TRUE(port->InitializeUnit());
    // Each attempt traces what was sent, then the accepted-answer line, then the answer itself.
    std::vector<std::string> expected = {
        "kv_TOVAserial::InitializeUnit()",
        SimTova::kHandshake,
        kAnswerLine,
        SimTova::kWait,
        SimTova::kHandshake,
        kAnswerLine,
        SimTova::kReady,
    };
    EXPECT_EQ(trace.ProtocolLines(), expected);
}

TEST_F(TovaTest, EraseWaitsForTwoAnswers) {
    ScaledClock clock(5);
    SimTovaConfig config;
    // The wait answer comes first and done follows after the busy time; Erase returns 0 only after
    // both.
    config.eraseBusyMs = 300;
    Connect(config);
    EXPECT_EQ(port->Erase(), 0);
    EXPECT_EQ(sim->Messages(), std::vector<std::string>{SimTova::kErase});
    std::vector<std::string> expected = {"kv_TOVAserial::Erase()", SimTova::kErase, kAnswerLine,
                                         SimTova::kWait,           kAnswerLine,     SimTova::kDone};
    EXPECT_EQ(trace.ProtocolLines(), expected);
}

TEST_F(TovaTest, EraseWithOneAnswerEndsByTimeOut) {
    FastClock clock(5, 20);
    SimTovaConfig config;
    // There is a done answer but no second one, so Erase waits for the second until the idle
    // time-out (21 silent reads traced as "timeout") and then traces the failure.
    config.eraseAnswers = {SimTova::kDone};
    Connect(config);
    EXPECT_EQ(port->Erase(), 1);
    std::vector<std::string> lines = trace.Lines();
    auto failed = std::find(lines.begin(), lines.end(), "Erase(): Unexpected answer received");
    ASSERT_NE(failed, lines.end());
    ASSERT_NE(failed + 1, lines.end());
    // The line after the failure holds the text received for the missing answer, here nothing.
    EXPECT_EQ(*(failed + 1), "");
    EXPECT_EQ(trace.Count("timeout"), 21u);
}

TEST_F(TovaTest, WriteRecordSendsTheLineAsItStands) {
    ScaledClock clock(5);
    Connect();
    EXPECT_EQ(Send(kRecord), 0);
    EXPECT_EQ(Send(kSecondRecord), 0);
    // Each record reaches the simulator exactly as given and is answered with done, with no other
    // message in between.
    EXPECT_EQ(sim->Records(), (std::vector<std::string>{kRecord, kSecondRecord}));
    EXPECT_EQ(sim->Messages(), (std::vector<std::string>{kRecord, kSecondRecord}));
    std::vector<std::string> expected = {"kv_TOVAserial::WriteRecord", kAnswerLine, SimTova::kDone,
                                         "kv_TOVAserial::WriteRecord", kAnswerLine, SimTova::kDone};
    EXPECT_EQ(trace.ProtocolLines(), expected);
}

// A refused data record ends the transfer; a refused header, count or end record holds
// nothing to store and is only traced.
TEST_F(TovaTest, ErrorAnswerToARecord) {
    struct Case {
        std::string record;
        int result;
    };
    const std::vector<std::uint8_t> data = {0x01, 0x02, 0x03, 0x04};
    const Case cases[] = {
        {test_firmware::Record('1', 0x8010, data), 1},
        {test_firmware::Record('2', 0x0F8010, data), 1},
        {test_firmware::Record('3', 0x000F8010, data), 1},
        {test_firmware::Record('0', 0, {'h', 'd', 'r'}), 0},
        {test_firmware::Record('5', 0x0003, {}), 0},
        {test_firmware::Record('7', 0x000F8000, {}), 0},
        {test_firmware::Record('8', 0x0F8000, {}), 0},
        {test_firmware::Record('9', 0x8000, {}), 0},
    };
    ScaledClock clock(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        SimTovaConfig config;
        config.recordErrorAt = 2;
        Connect(config);
        // The first data record is accepted, so the error answer set by recordErrorAt = 2 falls on
        // the record under test.
        ASSERT_EQ(Send(test_firmware::Record('2', 0x0F8000, data)), 0);
        const std::size_t before = trace.ProtocolLines().size();
        EXPECT_EQ(Send(c.record), c.result);
        // Refused or not, the record reached the instrument as written.
        EXPECT_EQ(sim->Records().back(), c.record);
        std::vector<std::string> expected = {"kv_TOVAserial::WriteRecord", kAnswerLine,
                                             SimTova::kError};
        // An S1, S2 or S3 record returns 1 with "Record refused" and the error traced again; every
        // other type returns 0 and the transfer goes on.
        if (c.result == 1) {
            expected.insert(expected.end(), {"WriteRecord(): Record refused", SimTova::kError});
        } else {
            expected.push_back("WriteRecord(): Record without data refused, going on");
        }
        EXPECT_EQ(LinesSince(before), expected);
    }
}

TEST_F(TovaTest, ErrorAnswerToTheEraseFails) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        int result;
        std::size_t answersRead;
    };
    // An error ends the erase at once. After a wait, two answers are read; straight away, only one
    // is read and the following done is left unread. No case waits for a time-out.
    const Case cases[] = {
        {"refused after a wait", {SimTova::kWait, SimTova::kError}, 1, 2},
        {"refused at once", {SimTova::kError, SimTova::kDone}, 1, 1},
        {"done after a wait", {SimTova::kWait, SimTova::kDone}, 0, 2},
    };
    ScaledClock clock(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTovaConfig config;
        config.eraseAnswers = c.answers;
        Connect(config);
        const std::size_t before = trace.ProtocolLines().size();
        EXPECT_EQ(port->Erase(), c.result);
        const std::vector<std::string> lines = LinesSince(before);
        auto count = [&lines](const std::string& text) {
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
        };
        EXPECT_EQ(count(kAnswerLine), c.answersRead);
        EXPECT_EQ(count("Erase(): Erase refused"), c.result == 1 ? 1u : 0u);
        EXPECT_EQ(count("timeout"), 0u);
    }
}

// The silence clock restarts with every byte: six characters, three seconds of nothing,
// then the rest still form the answer. Real seconds.
TEST_F(TovaTest, AnswerSplitByAThreeSecondPause) {
    ScaledClock clock(5);
    SimTovaConfig config;
    // The first answer is cut after six characters and the rest follows three seconds later, less
    // than the seven-second idle time-out, so the answer still arrives whole.
    config.faults.splitAnswer = 1;
    config.faults.splitAfter = 6;
    config.faults.splitPauseMs = 3000;
    Connect(config);
    EXPECT_EQ(Send(kRecord), 0);
    EXPECT_EQ(trace.Count("timeout"), 0u);
    EXPECT_EQ(trace.Count(SimTova::kDone), 1u);
}

TEST_F(TovaTest, StrayByteBeforeTheAnswerEndsByTimeOut) {
    FastClock clock(5, 20);
    SimTovaConfig config;
    // A CR before the second answer stands at the front of the collected text, which then matches
    // no answer. The wait ends only at the idle time-out, and the failure traces the CR and done
    // together.
    config.faults.strayBeforeAnswer = 2;
    config.faults.strayByte = '\r';
    Connect(config);
    EXPECT_EQ(Send(kRecord), 0);
    EXPECT_EQ(Send(kSecondRecord), 1);
    EXPECT_EQ(trace.Count("timeout"), 21u);
    std::vector<std::string> lines = trace.Lines();
    auto failed =
        std::find(lines.begin(), lines.end(), "WriteRecord(): Unexpected answer received");
    ASSERT_NE(failed, lines.end());
    ASSERT_NE(failed + 1, lines.end());
    EXPECT_EQ(*(failed + 1), std::string("\r") + SimTova::kDone);
}

TEST_F(TovaTest, OverlongAnswerStopsAtTheEndOfTheBuffer) {
    FastClock clock(5, 20);
    SimTovaConfig config;
    config.faults.replaceAnswer = 1;
    // Sixty characters, more than the answer buffer takes.
    config.faults.replacement = std::string(60, 'x');
    Connect(config);
    // Write and WaitForAnswer are called directly so that WaitForAnswer fills a buffer the test
    // can inspect.
    ASSERT_EQ(port->Write(kRecord.c_str(), static_cast<int>(kRecord.size())),
              static_cast<int>(kRecord.size()));
    char answer[80];
    std::memset(answer, '#', sizeof answer);
    EXPECT_FALSE(port->WaitForAnswer(answer, kv_TOVAserial::kAnswerCapacity));
    // Fifty characters are kept with the terminator right after them; the '#' fill shows that
    // nothing is written past index 50.
    EXPECT_EQ(std::string(answer), std::string(50, 'x'));
    for (std::size_t i = 51; i < sizeof answer; ++i) {
        ASSERT_EQ(answer[i], '#') << i;
    }
    // It ends at the full buffer, not by time-out.
    EXPECT_EQ(trace.Count("timeout"), 0u);
    EXPECT_EQ(trace.Count("WaitForAnswer(), answer buffer full"), 1u);
}

TEST_F(TovaTest, MessageAtTheVeryEndOfTheBufferStillMatches) {
    ScaledClock clock(5);
    Connect();
    ASSERT_EQ(port->Write(kRecord.c_str(), static_cast<int>(kRecord.size())),
              static_cast<int>(kRecord.size()));
    char answer[12];
    std::memset(answer, '#', sizeof answer);
    // With a capacity of 10 the answer reaches the end of the buffer; it still matches, and index
    // 11 keeps its fill.
    EXPECT_TRUE(port->WaitForAnswer(answer, 10));
    EXPECT_STREQ(answer, SimTova::kDone);
    EXPECT_EQ(answer[11], '#');
}

TEST_F(TovaTest, DroppedLineThrows) {
    ScaledClock clock(5);
    SimTovaConfig config;
    config.faults.hangUpAfter = 1;
    // The instrument hangs up after the first record, so the first send succeeds and the second
    // throws.
    Connect(config);
    ASSERT_EQ(Send(kRecord), 0);
    try {
        Send(kSecondRecord);
        FAIL() << "no exception";
    } catch (const kv_exception& error) {
        // The instrument hangs up as the second record arrives: the rest of the record's
        // write or the read of its answer meets the dropped line, whichever comes first.
        EXPECT_FALSE(error.isSystemError);
        const std::string message = error.message;
        // -2025 comes with lastError -513 and a write-failure message. Anything else must be -2030
        // with -508 and a read-failure message, and the message is traced once either way.
        if (error.errorCode == -2025) {
            EXPECT_EQ(message.rfind("Writing to serial port failed; ", 0), 0u) << message;
            EXPECT_EQ(port->lastError, -513);
        } else {
            EXPECT_EQ(error.errorCode, -2030) << message;
            EXPECT_EQ(message.rfind("Reading from serial port failed; (", 0), 0u) << message;
            EXPECT_EQ(port->lastError, -508);
        }
        EXPECT_EQ(trace.Count(error.message), 1u);
    }
}

// One case with the real clock: more than 7 s of silence, then 21 silent reads.
TEST_F(TovaTest, SilentInstrumentEndsAfterTheIdleTimeOutInRealTime) {
    SimTovaConfig config;
    config.faults.silent = true;
    // The instrument stays silent, so WriteRecord returns 1 only after the real idle time-out,
    // with 21 reads traced as "timeout".
    Connect(config);
    EXPECT_EQ(Send(kRecord), 1);
    EXPECT_EQ(trace.Count("timeout"), 21u);
    EXPECT_EQ(trace.Count("WriteRecord(): Unexpected answer received"), 1u);
}

}  // namespace
