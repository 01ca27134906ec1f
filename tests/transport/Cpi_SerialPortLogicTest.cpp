// The shared logic of the serial port against a scripted platform port: every failure
// path with its status, code, message and trace, the write retries and the idle time-out
// arithmetic on a clock the test moves.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Cpi_SerialPort.h"
#include "FakeClock.h"
#include "FakeSerialPort.h"
#include "SystemErrorText.h"
#include "TraceCapture.h"
#include "kv_exception.h"

namespace {

using Lines = std::vector<std::string>;
using ReadStep = FakePortState::ReadStep;

const std::string kBlanks(16, ' ');

// Each test gets a port named COM3 at 9600 baud, no parity, 8 data bits, 1 stop bit and no
// handshake. Its trace goes to the capture and its platform calls land on the scripted state, so
// every test reads what the port did from these members.
class SerialLogicTest : public testing::Test {
protected:
    SerialLogicTest() {
        // The scripted state reads time from this fake clock, which the tests move by hand.
        state->clock = &clock;
        port.trace = capture.Log();
        std::strcpy(port.deviceName, "COM3");
        port.SetLineSettings(9600, 0, 8, 1, false);
    }

    // Checks both the return value and the flag, so an open that reports success without marking
    // the port open fails the test.
    void OpenPort() {
        ASSERT_TRUE(port.Open());
        ASSERT_TRUE(port.isOpen);
    }

    // The trace from here on.
    Lines TraceSinceMark() const { return capture.LinesSinceMark(); }
    // Later TraceSinceMark calls return only the lines written after this point, so each case
    // checks its own trace.
    void Mark() { capture.Mark(); }

    FakeClock clock{1000};
    // Held by shared pointer because the opener and every fake port built from it share it with
    // the test; it is declared before the opener that is built from it.
    std::shared_ptr<FakePortState> state = std::make_shared<FakePortState>();
    FakePortOpener opener{state};
    TraceCapture capture;
    Cpi_SerialPort port;
};

// Runs `operation`, which must throw; returns the exception.
template <typename Operation>
kv_exception Thrown(Operation operation) {
    // Only kv_exception is caught; any other exception leaves Thrown and fails the test on its
    // own. If nothing is thrown, the failure is recorded and an empty exception with code 0 comes
    // back, so the caller still has a value to compare and its checks fail too.
    try {
        operation();
    } catch (const kv_exception& error) {
        return error;
    }
    ADD_FAILURE() << "no kv_exception thrown";
    return kv_exception(0, "", false);
}

TEST_F(SerialLogicTest, ConstructorDefaults) {
    const Cpi_SerialPort fresh;
    EXPECT_FALSE(fresh.isOpen);
    EXPECT_EQ(fresh.trace, nullptr);
    // The later idle time-out tests rely on this default: at 30 tenths a waiting read gives up on
    // the fourth silent second.
    EXPECT_EQ(fresh.timeoutTenths, 30);
    EXPECT_EQ(fresh.parity, 0);
    EXPECT_EQ(fresh.dataBits, 8);
    EXPECT_EQ(fresh.stopBits, 1);
    EXPECT_FALSE(fresh.hardwareHandshake);
    EXPECT_EQ(fresh.xonXoff, 0);
    EXPECT_STREQ(fresh.deviceName, "");
}

TEST_F(SerialLogicTest, OpenAppliesTheLineSettings) {
    // 0x107 reaches the platform unchanged, showing that Open forwards the stored data-bit value
    // without masking it.
    port.SetLineSettings(57600, 2, 0x107, 5, true);
    port.SetXonXoff(true);
    OpenPort();
    // One open applies the settings exactly once, and a successful open writes only its own name
    // to the trace.
    ASSERT_EQ(state->applied.size(), 1U);
    const SerialLineSettings& applied = state->applied[0];
    EXPECT_EQ(applied.baudRate, 57600);
    EXPECT_EQ(applied.parity, 2);
    EXPECT_EQ(applied.dataBits, 0x107);
    EXPECT_EQ(applied.stopBits, 5);
    EXPECT_TRUE(applied.hardwareHandshake);
    EXPECT_TRUE(applied.xonXoff);
    EXPECT_EQ(capture.Lines(), Lines{"Cpi_SerialPort::OpenDevice()"});
}

// Each open failure kind maps to its own lastError, exception code and message. The message names
// the device and, except for the not-a-serial-port kind, shows the system error in parentheses; it
// is also written to the trace after the OpenDevice line.
TEST_F(SerialLogicTest, OpenFailures) {
    struct Case {
        const char* name;
        SerialOpenFailure failure;
        int systemError;
        int lastError;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"missing", SerialOpenFailure::NotFound, 2, -500, -2004,
         "Open COM port failed; COM3 does not exist (2)"},
        {"held", SerialOpenFailure::InUse, 5, -501, -2005,
         "Open COM port failed; COM3 is in use by another program (5)"},
        {"no permission", SerialOpenFailure::NoPermission, 13, -507, -2013,
         "Open COM port failed; no permission to use COM3 (13). On Linux add the user to the "
         "'dialout' group and log in again"},
        {"not a serial port", SerialOpenFailure::NotASerialPort, 25, -516, -2024,
         "COM3 is not a serial port"},
        {"other", SerialOpenFailure::Other, 31, -502, -2006,
         "Open COM port (COM3) failed; Unknown problem (31)"},
    };
    for (const Case& c : cases) {
        state->openFailure = c.failure;
        state->openError = c.systemError;
        Mark();
        const kv_exception error = Thrown([&] { port.Open(); });
        EXPECT_EQ(error.errorCode, c.code) << c.name;
        EXPECT_EQ(std::string(error.message), c.message) << c.name;
        // None of the open failures carries system text, even though each has a system error
        // number.
        EXPECT_FALSE(error.isSystemError) << c.name;
        EXPECT_EQ(port.lastError, c.lastError) << c.name;
        EXPECT_FALSE(port.isOpen) << c.name;
        EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::OpenDevice()", c.message})) << c.name;
    }
    // Still usable: the next open succeeds.
    state->openFailure = SerialOpenFailure::None;
    // A failed open leaves nothing behind that blocks the next one, and the successful open clears
    // lastError to 0.
    OpenPort();
    EXPECT_EQ(port.lastError, 0);
}

// A port's name may fill its whole field (/dev/serial/by-id/... names run long): the
// message keeps it and every word after it.
TEST_F(SerialLogicTest, OpenFailureMessagesKeepALongNameWhole) {
    struct Case {
        SerialOpenFailure failure;
        int code;
        std::string before;  // text around the name
        std::string after;
    };
    const Case cases[] = {
        {SerialOpenFailure::NotFound, -2004, "Open COM port failed; ", " does not exist (2)"},
        {SerialOpenFailure::InUse, -2005, "Open COM port failed; ",
         " is in use by another program (2)"},
        {SerialOpenFailure::NoPermission, -2013, "Open COM port failed; no permission to use ",
         " (2). On Linux add the user to the 'dialout' group and log in again"},
        {SerialOpenFailure::NotASerialPort, -2024, "", " is not a serial port"},
        {SerialOpenFailure::Other, -2006, "Open COM port (", ") failed; Unknown problem (2)"},
    };
    // 100 characters, and the longest name the field holds: its size minus one for the terminating
    // NUL.
    for (const std::size_t length : {std::size_t{100}, sizeof port.deviceName - 1}) {
        // The prefix has 22 characters, so padding it with length minus 22 letters gives a name of
        // exactly length characters, which the next line confirms.
        const std::string name = "/dev/serial/by-id/usb-" + std::string(length - 22, 'n');
        ASSERT_EQ(name.size(), length);
        // snprintf would cut a name that did not fit, but both lengths fit, so the field holds the
        // whole name.
        std::snprintf(port.deviceName, sizeof port.deviceName, "%s", name.c_str());
        for (const Case& c : cases) {
            state->openFailure = c.failure;
            // Every kind gets system error 2 here, which is why each expected text that shows a
            // number shows (2).
            state->openError = 2;
            Mark();
            const kv_exception error = Thrown([&] { port.Open(); });
            const std::string message = c.before + name + c.after;
            EXPECT_EQ(error.errorCode, c.code) << length;
            EXPECT_EQ(std::string(error.message), message) << length;
            EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::OpenDevice()", message})) << length;
        }
    }
}

TEST_F(SerialLogicTest, ConfigurationStepFailuresReleaseThePort) {
    struct Case {
        const char* name;
        // A pointer to one FakePortState error field, so each table row picks which configuration
        // step fails.
        int FakePortState::*step;
        int lastError;
        int code;
        bool systemText;
        std::string message;
    };
    const Case cases[] = {
        {"read configuration", &FakePortState::readConfigurationError, -503, -2007, true,
         "Access to COM port failed; Can not retrieve status (5)"},
        {"apply configuration", &FakePortState::applyConfigurationError, -504, -2008, false,
         "Access to COM port failed; Can not set status (5)"},
        {"event", &FakePortState::createEventError, 0, -2009, false,
         "Create Event; Creation of event for overlapped IO failed"},
        {"time-outs", &FakePortState::setTimeoutsError, -504, -2010, false,
         "Access to COM port failed; Can not set communication timeouts (5)"},
        {"event mask", &FakePortState::setEventMaskError, -505, -2011, false,
         "Access to COM port failed; Can not set communication mask (5)"},
        {"queues", &FakePortState::setQueueSizesError, -506, -2012, false,
         "Access to COM port failed; Can not set up buffers (5)"},
    };
    for (const Case& c : cases) {
        *state = FakePortState{};
        state->clock = &clock;
        (*state).*c.step = EIO;
        // 77 matches no expected value, so each row's lastError, the event step's 0 included, must
        // come from the failed open.
        port.lastError = 77;
        Mark();
        const kv_exception error = Thrown([&] { port.Open(); });
        EXPECT_EQ(error.errorCode, c.code) << c.name;
        EXPECT_EQ(std::string(error.message), c.message) << c.name;
        // Only the read-configuration step reports system text; the others carry the number in the
        // message alone.
        EXPECT_EQ(error.isSystemError, c.systemText) << c.name;
        // The system text is the one of the failed step, not of the trace write after it.
        EXPECT_EQ(error.systemMessage, c.systemText ? SystemErrorText(EIO) : "") << c.name;
        EXPECT_EQ(port.lastError, c.lastError) << c.name;
        EXPECT_FALSE(port.isOpen) << c.name;
        // Whichever configuration step fails, the port is released and left closed.
        EXPECT_TRUE(state->released) << c.name;
        EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::OpenDevice()", c.message})) << c.name;
    }
}

// Reopening closes the open port inside the second Open: its trace shows OpenDevice first, then
// CloseDevice, and the settings are applied a second time.
TEST_F(SerialLogicTest, OpeningAnOpenPortClosesItFirst) {
    OpenPort();
    Mark();
    OpenPort();
    EXPECT_EQ(TraceSinceMark(),
              (Lines{"Cpi_SerialPort::OpenDevice()", "Cpi_SerialPort::CloseDevice()"}));
    EXPECT_EQ(state->applied.size(), 2U);
}

TEST_F(SerialLogicTest, CloseAndDestructor) {
    // A port of its own, so that destroying it can be observed; it reaches the same scripted state
    // as the fixture's port.
    auto owned = std::make_unique<Cpi_SerialPort>();
    owned->trace = capture.Log();
    std::strcpy(owned->deviceName, "COM4");
    owned->SetLineSettings(9600, 0, 8, 1, false);
    ASSERT_TRUE(owned->Open());
    EXPECT_TRUE(owned->Close());
    EXPECT_TRUE(state->released);
    EXPECT_FALSE(owned->isOpen);
    EXPECT_TRUE(owned->Close()) << "closing a closed port is fine";

    ASSERT_TRUE(owned->Open());
    Mark();
    // Destroying an open port cancels first and then closes, in that order, once each.
    owned.reset();
    EXPECT_EQ(state->cancels, 1);
    EXPECT_TRUE(state->released);
    EXPECT_EQ(TraceSinceMark(),
              (Lines{"Cpi_SerialPort::Cancel()", "Cpi_SerialPort::CloseDevice()"}));
}

TEST_F(SerialLogicTest, Cancel) {
    // A closed port returns false without reaching the platform: the two calls on the open port
    // account for both cancels counted.
    EXPECT_FALSE(port.Cancel()) << "nothing to cancel on a closed port";
    OpenPort();
    EXPECT_TRUE(port.Cancel());
    // When the platform refuses a cancel, Cancel returns false.
    state->cancelAccepted = false;
    EXPECT_FALSE(port.Cancel());
    EXPECT_EQ(state->cancels, 2);
}

TEST_F(SerialLogicTest, ReadPendingAndFailure) {
    OpenPort();
    // A pending read returns 0 bytes and, with nothing received, writes no dump lines.
    state->reads.push_back({ReadStep::Pending});
    Mark();
    char buffer[8] = {};
    EXPECT_EQ(port.Read(buffer, 8), 0);
    EXPECT_EQ(TraceSinceMark(), Lines{"Cpi_SerialPort::Read()"}) << "a pending read dumps nothing";

    state->reads.push_back({ReadStep::Failure, 0, EIO});
    Mark();
    // A failed read throws with the system error in parentheses and sets lastError, yet the port
    // stays open for the next call.
    const kv_exception error = Thrown([&] { port.Read(buffer, 8); });
    EXPECT_EQ(error.errorCode, -2014);
    EXPECT_STREQ(error.message, "Reading from serial port failed; (5)");
    EXPECT_EQ(port.lastError, -508);
    EXPECT_TRUE(port.isOpen);
    EXPECT_EQ(TraceSinceMark(),
              (Lines{"Cpi_SerialPort::Read()", "Reading from serial port failed; (5)"}));
}

TEST_F(SerialLogicTest, OperationsOnAClosedPortFail) {
    // Each operation on a closed port throws its own code; lastError is checked only after the
    // last call, the write, which leaves -513.
    char buffer[4];
    EXPECT_EQ(Thrown([&] { port.Read(buffer, 4); }).errorCode, -2014);
    EXPECT_EQ(Thrown([&] { port.SendBreak(0); }).errorCode, -2020);
    EXPECT_EQ(Thrown([&] { port.SetBaudRate(19200, 0); }).errorCode, -2022);
    EXPECT_EQ(Thrown([&] { port.WaitForTimeOut(); }).errorCode, -2030);
    EXPECT_EQ(Thrown([&] { port.Write("AB", 2); }).errorCode, -2025);
    EXPECT_EQ(port.lastError, -513);
}

TEST_F(SerialLogicTest, WriteOfNothingTouchesNothing) {
    OpenPort();
    port.lastError = -513;
    Mark();
    // A zero count returns 0 at once: lastError goes from -513 to 0, the platform gets nothing,
    // and the trace has the header but no dump.
    EXPECT_EQ(port.Write("AB", 0), 0);
    EXPECT_EQ(port.lastError, 0);
    EXPECT_TRUE(state->written.empty());
    EXPECT_EQ(TraceSinceMark(), Lines{"Cpi_SerialPort::Write()"});
}

// The dump lines of `bytes` as the trace writes them: hex, then the characters.
Lines DumpLines(const std::string& bytes) {
    std::string hex;
    std::string characters;
    // Each byte gives a three-character hex cell and a three-character character cell, so the two
    // lines stay in columns: AB gives '41 42 ' and 'A  B  '.
    for (char byte : bytes) {
        // Eight bytes hold the two digits, the space and the NUL.
        char cell[8];
        // The cast keeps a byte such as 0xFF at two digits instead of a sign-extended value.
        std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned char>(byte));
        hex += cell;
        characters += byte;
        characters += "  ";
    }
    return {hex, characters};
}

// A block goes out whole or the write throws: a protocol step must never go on as if the
// instrument had received bytes that never left. Retries go on after what went out.
TEST_F(SerialLogicTest, WriteSendsTheWholeBlockOrThrows) {
    // Six bytes at 9600 baud and 10 bits a byte take 60 bits, 6.25 ms, counted as 7; with the
    // default 3000 ms margin that gives the 3007 ms in the deadline row.
    const std::string block = "ABCDEF";
    using Status = SerialTransferStatus;
    struct Case {
        const char* name;
        std::vector<SerialTransfer> results;  // what each attempt reports
        std::vector<std::string> attempts;    // what each attempt is given
        int sent;                             // bytes on the line at the end
        int code;                             // 0: the write returns the count
        std::string message;
    };
    // EIO shows as (5) in the messages; a status with error 0, as in the short-attempt row, shows
    // (0).
    const int failed = EIO;
    // The platform's time-out code; unlike the other failures, it ends the write at once with its
    // own code, -2026.
    const int timedOut = SerialTimedOutError();
    const SerialTransfer whole{Status::Completed, 6, 0};
    // A failed attempt still counts the bytes it reports, so after 4 of ABCDEF the retry gets EF.
    // A count above the rest counts as the rest. The five-failure row sends 0, 1, 0, 2 and 0
    // bytes, 3 in all, and throws after its fifth attempt. A failure that reports the whole block
    // is not retried.
    const Case cases[] = {
        {"first attempt", {whole}, {"ABCDEF"}, 6, 0, ""},
        {"partial then the rest",
         {{Status::Completed, 2, 0}, {Status::Completed, 4, 0}},
         {"ABCDEF", "CDEF"},
         6,
         0,
         ""},
        {"failed part-way then the rest",
         {{Status::Failed, 4, failed}, {Status::Completed, 2, 0}},
         {"ABCDEF", "EF"},
         6,
         0,
         ""},
        {"failure before the first byte",
         {{Status::Failed, 0, failed}, whole},
         {"ABCDEF", "ABCDEF"},
         6,
         0,
         ""},
        {"a count above the rest is the rest",
         {{Status::Completed, 4, 0}, {Status::Completed, 9, 0}},
         {"ABCDEF", "EF"},
         6,
         0,
         ""},
        {"five failures keep what went out",
         {{Status::Failed, 0, failed},
          {Status::Failed, 1, failed},
          {Status::Failed, 0, failed},
          {Status::Failed, 2, failed},
          {Status::Failed, 0, failed}},
         {"ABCDEF", "ABCDEF", "BCDEF", "BCDEF", "DEF"},
         3,
         -2025,
         "Writing to serial port failed; 3 of 6 bytes sent (5)"},
        // Five attempts that each report success for one byte still leave one behind.
        {"five short attempts",
         {{Status::Completed, 1, 0},
          {Status::Completed, 1, 0},
          {Status::Completed, 1, 0},
          {Status::Completed, 1, 0},
          {Status::Completed, 1, 0}},
         {"ABCDEF", "BCDEF", "CDEF", "DEF", "EF"},
         5,
         -2025,
         "Writing to serial port failed; 5 of 6 bytes sent (0)"},
        // Handed over, but the line did not drain: nobody knows what went out.
        {"failure after the whole block",
         {{Status::Failed, 6, failed}},
         {"ABCDEF"},
         6,
         -2025,
         "Writing to serial port failed; 6 of 6 bytes sent (5)"},
        // The deadline covers every attempt: none follows a write that missed it.
        {"deadline missed part-way",
         {{Status::Failed, 4, timedOut}, whole},
         {"ABCDEF"},
         4,
         -2026,
         "Writing to serial port timed out; 4 of 6 bytes sent within 3007 ms"},
    };
    OpenPort();
    for (const Case& c : cases) {
        state->written.clear();
        // Each attempt takes the next scripted result; written records what each attempt was
        // given.
        state->writes.assign(c.results.begin(), c.results.end());
        Mark();
        if (c.code == 0) {
            EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size())), 6) << c.name;
            EXPECT_EQ(port.lastError, 0) << c.name;
        } else {
            const kv_exception error =
                Thrown([&] { port.Write(block.data(), static_cast<int>(block.size())); });
            EXPECT_EQ(error.errorCode, c.code) << c.name;
            EXPECT_EQ(error.message, c.message) << c.name;
            // Each throwing row leaves lastError at -513, the time-out row included.
            EXPECT_EQ(port.lastError, -513) << c.name;
        }
        EXPECT_EQ(state->written, c.attempts) << c.name;

        // What the attempts put on the line is the block's start, each byte once.
        std::string line;
        // Rebuilds the line: each attempt adds the first bytes it was given, as many as it
        // reported, capped at what it was given. The loop stops at the shorter list, since the
        // deadline row scripts a second result that no attempt takes.
        for (std::size_t i = 0; i < state->written.size() && i < c.results.size(); ++i) {
            const std::size_t taken = std::min<std::size_t>(
                static_cast<std::size_t>(c.results[i].bytes), state->written[i].size());
            line += state->written[i].substr(0, taken);
        }
        EXPECT_EQ(line, block.substr(0, static_cast<std::size_t>(c.sent))) << c.name;

        // The trace dumps everything each attempt was given, not just what went out, and ends with
        // the message when the write throws.
        Lines expected{"Cpi_SerialPort::Write()"};
        for (const std::string& attempt : c.attempts) {
            const Lines dump = DumpLines(attempt);
            expected.insert(expected.end(), dump.begin(), dump.end());
        }
        if (c.code != 0) {
            expected.push_back(c.message);
        }
        EXPECT_EQ(TraceSinceMark(), expected) << c.name;
        // Drops results no attempt took, such as the deadline row's second.
        state->writes.clear();
    }
}

// A write may take the line time of its bytes (start, data, parity and stop bits) plus
// the margin; one deadline holds for every attempt of the block.
TEST_F(SerialLogicTest, WriteDeadlineIsTheLineTimePlusTheMargin) {
    const struct {
        int baudRate, parity, dataBits, stopBits, margin, count;
        std::int64_t budgetMs;
    } cases[] = {
        {9600, 0, 8, 1, 3000, 96, 100 + 3000},   {9600, 0, 8, 1, 3000, 1, 2 + 3000},
        {57600, 2, 8, 2, 3000, 480, 100 + 3000}, {57600, 0, 7, 1, 0, 576, 90},
        {19200, 1, 8, 5, 50, 1600, 1000 + 50},
    };
    // The budget is the line time rounded up plus the margin, as the rows bear out. 96 bytes 8N1
    // at 9600 is 960 bits, 100 ms; one byte is 10 bits, 1.04 ms, counted as 2. 480 bytes with
    // parity and two stop bits is 12 bits each, 5760 bits at 57600, 100 ms. 576 bytes 7N1 is 9
    // bits each, exactly 90 ms. The last row allows 12 bits a byte: 1600 × 12 = 19200 bits, 1000
    // ms.
    for (const auto& c : cases) {
        port.SetLineSettings(c.baudRate, c.parity, c.dataBits, c.stopBits, false);
        // A margin of 0 leaves the line time alone, as in the 90 ms row.
        port.writeMarginMs = c.margin;
        OpenPort();
        state->deadlines.clear();
        // The first attempt moves one byte, so a longer block needs a second attempt, and both
        // must carry the deadline measured from the write's start.
        state->writes.assign({{SerialTransferStatus::Completed, 1, 0}});
        const std::string block(static_cast<std::size_t>(c.count), 'x');
        const std::int64_t start = clock.NowMs();
        EXPECT_EQ(port.Write(block.data(), c.count), c.count) << c.baudRate;
        ASSERT_EQ(state->deadlines.size(), c.count > 1 ? 2U : 1U) << c.baudRate;
        for (const std::int64_t deadline : state->deadlines) {
            EXPECT_EQ(deadline - start, c.budgetMs) << c.baudRate << " " << c.count;
        }
    }
    // A fresh port's margin is 3000 ms.
    EXPECT_EQ(Cpi_SerialPort().writeMarginMs, 3000);
}

// The owner's clock is served while a write waits, and may end the write its own way.
class ThrowingClock : public Clock {
public:
    struct Abandoned {};
    // Installs itself as the process clock on construction and puts the previous one back on
    // destruction, so instances must be destroyed in reverse order of creation; copying is deleted
    // because a copy would restore the clock twice.
    explicit ThrowingClock(int throwAtCall) : throwAt(throwAtCall), previous(InstallClock(this)) {}
    ~ThrowingClock() override { InstallClock(previous); }
    ThrowingClock(const ThrowingClock&) = delete;
    ThrowingClock& operator=(const ThrowingClock&) = delete;

    // Time comes from the previous clock; only the pauses are intercepted.
    std::int64_t NowSeconds() override { return previous->NowSeconds(); }
    std::int64_t NowMs() override { return previous->NowMs(); }
    // Pauses do not sleep: each one is counted, and the one numbered throwAt throws Abandoned.
    // Counting starts at 1, so 0 never throws.
    void SleepMs(int) override {
        if (++calls == throwAt) {
            throw Abandoned{};
        }
    }

    int calls = 0;

private:
    int throwAt;
    Clock* previous;
};

TEST_F(SerialLogicTest, WriteServesTheClockWhileItWaits) {
    OpenPort();
    // Each write attempt of the fake pauses three times while it waits, and every pause goes
    // through the installed clock.
    state->slicesPerWrite = 3;
    {
        ThrowingClock counting(0);
        EXPECT_EQ(port.Write("AB", 2), 2);
        EXPECT_EQ(counting.calls, 3);
    }
    ThrowingClock abandoning(2);
    // The clock's own exception leaves Write at the second pause unchanged, not turned into a
    // kv_exception.
    EXPECT_THROW(port.Write("AB", 2), ThrowingClock::Abandoned);
    EXPECT_EQ(abandoning.calls, 2);
}

// A stop request (Ctrl-C) while the line holds a write: the failed attempt is the last
// and the write throws its own error, after the owner's clock has had its turn (which
// may end the step first). Without the request the same failure is tried again.
TEST_F(SerialLogicTest, WriteIsNotTriedAgainOnceAStopIsRequested) {
    using Status = SerialTransferStatus;
    const struct {
        std::sig_atomic_t stop;
        std::vector<std::string> attempts;
        int code;
    } cases[] = {
        {1, {"ABCDEF"}, -2027},
        {0, {"ABCDEF", "CDEF"}, 0},
    };
    OpenPort();
    for (const auto& c : cases) {
        // A volatile flag as a signal handler would set it; its address is handed to the port and
        // taken back before the variable leaves scope.
        volatile std::sig_atomic_t stop = c.stop;
        SetSerialInterruptFlag(&stop);
        state->written.clear();
        // The first attempt is interrupted after 2 bytes; the second, if it is made, sends CDEF.
        state->writes.assign(
            {{Status::Failed, 2, SerialInterruptedError()}, {Status::Completed, 4, 0}});
        ThrowingClock counting(0);
        if (c.code == 0) {
            EXPECT_EQ(port.Write("ABCDEF", 6), 6);
            EXPECT_EQ(port.lastError, 0);
            // Without a stop request, the interrupted attempt is simply retried and the clock is
            // never served.
            EXPECT_EQ(counting.calls, 0);
        } else {
            const kv_exception error = Thrown([&] { port.Write("ABCDEF", 6); });
            EXPECT_EQ(error.errorCode, c.code);
            EXPECT_STREQ(error.message, "Writing to serial port stopped; 2 of 6 bytes sent");
            EXPECT_EQ(port.lastError, -513);
            // With the request, the clock is served once before the write throws -2027 with the
            // count sent.
            EXPECT_EQ(counting.calls, 1);
        }
        SetSerialInterruptFlag(nullptr);
        EXPECT_EQ(state->written, c.attempts) << c.stop;
    }
    // A clock that throws at its first pause ends the write with its own exception, before -2027
    // could be thrown.
    volatile std::sig_atomic_t stop = 1;
    SetSerialInterruptFlag(&stop);
    state->writes.assign({{Status::Failed, 2, SerialInterruptedError()}});
    {
        ThrowingClock abandoning(1);
        EXPECT_THROW(port.Write("ABCDEF", 6), ThrowingClock::Abandoned);
    }
    SetSerialInterruptFlag(nullptr);
}

TEST_F(SerialLogicTest, SendBreak) {
    OpenPort();
    Mark();
    // The duration value does not change the sequence: one set and one clear, and only the header
    // in the trace.
    EXPECT_TRUE(port.SendBreak(99));
    EXPECT_EQ(state->breaksSet, 1);
    EXPECT_EQ(state->breaksCleared, 1);
    EXPECT_EQ(TraceSinceMark(), Lines{"Cpi_SerialPort::SendBreak()"});

    struct Case {
        int FakePortState::*step;
        int lastError;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {&FakePortState::setBreakError, -510, -2020,
         "Access to COM port failed; Can not set communication break (22)"},
        {&FakePortState::clearBreakError, -511, -2021,
         "Access to COM port failed; Can not clear communication break (22)"},
    };
    for (const Case& c : cases) {
        // Both errors are cleared first, so only the row's step fails.
        state->setBreakError = state->clearBreakError = 0;
        (*state).*c.step = EINVAL;
        Mark();
        const kv_exception error = Thrown([&] { port.SendBreak(0); });
        EXPECT_EQ(error.errorCode, c.code);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(port.lastError, c.lastError);
        EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::SendBreak()", c.message}));
    }
}

TEST_F(SerialLogicTest, SetBaudRate) {
    OpenPort();
    Mark();
    // A second argument of 0 is traced as the first speed, while the platform gets only the first
    // value of each call: 19200 and 57600, not 9600.
    EXPECT_TRUE(port.SetBaudRate(19200, 0));
    EXPECT_TRUE(port.SetBaudRate(57600, 9600));
    EXPECT_EQ(port.baudRate, 57600);
    EXPECT_EQ(state->speeds, (std::vector<int>{19200, 57600}));
    EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::SetBaudRate(19200,19200)",
                                       "Cpi_SerialPort::SetBaudRate(57600,9600)"}));

    struct Case {
        int FakePortState::*step;
        int lastError;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {&FakePortState::readConfigurationError, -503, -2022,
         "Access to COM port failed; Can not get communication status (22)"},
        {&FakePortState::applySpeedError, -504, -2023,
         "Access to COM port failed; Can not set communication status (22)"},
    };
    for (const Case& c : cases) {
        // Both steps are reset, so each row fails at one.
        state->readConfigurationError = state->applySpeedError = 0;
        (*state).*c.step = EINVAL;
        Mark();
        const kv_exception error = Thrown([&] { port.SetBaudRate(38400, 0); });
        EXPECT_EQ(error.errorCode, c.code);
        EXPECT_STREQ(error.message, c.message);
        // Unlike the read-configuration failure during Open, this one carries no system text, and
        // its message differs.
        EXPECT_FALSE(error.isSystemError);
        EXPECT_EQ(port.lastError, c.lastError);
        EXPECT_EQ(port.baudRate, 57600) << "a failed change keeps the old speed";
        EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::SetBaudRate(38400,38400)", c.message}));
    }
}

TEST_F(SerialLogicTest, ReadTerninatedSkipsPendingReadsAndStopsAtTheTerminator) {
    OpenPort();
    // Pending reads in between are skipped; the bytes are AB, then the terminator, then X.
    state->reads.push_back({ReadStep::Pending});
    state->QueueBytes("AB");
    state->reads.push_back({ReadStep::Pending});
    state->QueueBytes("\rX");
    Mark();
    int count = -1;
    char* buffer = port.ReadTerninated(&count, "\r", 1);
    ASSERT_NE(buffer, nullptr);
    // The count leaves out the terminator, while the buffer keeps it and is NUL-terminated.
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(buffer, "AB\r");
    // The buffer is the caller's to free, with std::free.
    std::free(buffer);
    EXPECT_EQ(state->reads.size(), 1U) << "nothing is read after the terminator";
    EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::ReadTerninated()", "41 ", "A  ", "42 ",
                                       "B  ", "0D ", "\r  ", "terminated buffer found"}));
}

TEST_F(SerialLogicTest, ReadTerninatedFailures) {
    OpenPort();
    // No trace here, so only the exception and lastError are checked.
    port.trace = nullptr;
    state->QueueBytes("AB");
    state->reads.push_back({ReadStep::Failure, 0, EIO});
    int count = 0;
    kv_exception error = Thrown([&] { port.ReadTerninated(&count, "\r", 1); });
    EXPECT_EQ(error.errorCode, -2016);
    EXPECT_STREQ(error.message, "Reading from serial port failed; (5)");
    EXPECT_EQ(port.lastError, -508);

    state->QueueBytes("AB");
    // Moving the clock to 5000 gives a known start: with the default 30 tenths, the bytes add no
    // time and four silent reads later the message shows 5004-5000.
    clock.now = 5000;
    error = Thrown([&] { port.ReadTerninated(&count, "\r", 1); });
    EXPECT_EQ(error.errorCode, -2018);
    EXPECT_STREQ(error.message,
                 "Timeout while waiting for serial port to respond; (30 1/10:5004-5000,1000)");
    EXPECT_EQ(port.lastError, -515);
}

// The idle time-out in whole clock seconds: every silent read moves the fake clock on by
// one second, so the number of silent reads shows when the operation gave up.
TEST_F(SerialLogicTest, IdleTimeOutCountsWholeSeconds) {
    OpenPort();
    port.trace = nullptr;
    // Silent reads = tenths / 10 + 1: the wait gives up once the whole seconds passed exceed the
    // time-out. At 30 tenths it gives up at the fourth silent second, since 4 > 3; at 0 tenths it
    // gives up after the first.
    const struct {
        int tenths;
        int silentReads;
    } cases[] = {{30, 4}, {70, 8}, {0, 1}, {10, 2}};
    for (const auto& c : cases) {
        port.timeoutTenths = c.tenths;

        state->readCalls = 0;
        // WaitFor, WaitForTimeOut and ReadTerninated all keep the same idle rule; they differ only
        // in how they report it.
        EXPECT_FALSE(port.WaitFor("A", 1));
        EXPECT_EQ(state->readCalls, c.silentReads) << "WaitFor at " << c.tenths;

        state->readCalls = 0;
        port.WaitForTimeOut();
        EXPECT_EQ(state->readCalls, c.silentReads) << "WaitForTimeOut at " << c.tenths;

        state->readCalls = 0;
        int count = 0;
        // start is read before the call, so the message's end time can be checked as start plus
        // the silent reads.
        const std::int64_t start = clock.now;
        const kv_exception error = Thrown([&] { port.ReadTerninated(&count, "\n", 1); });
        EXPECT_EQ(state->readCalls, c.silentReads) << "ReadTerninated at " << c.tenths;
        EXPECT_EQ(std::string(error.message),
                  "Timeout while waiting for serial port to respond; (" + std::to_string(c.tenths) +
                      " 1/10:" + std::to_string(start + c.silentReads) + "-" +
                      std::to_string(start) + ",1000)");
    }
}

TEST_F(SerialLogicTest, EveryByteRestartsTheSilence) {
    OpenPort();
    Mark();
    // Five rounds of three silent seconds and a byte: three seconds never exceed the 30-tenth
    // time-out, so each byte starts the count again.
    for (int i = 0; i < 5; ++i) {
        state->QueueSilence(3);
        state->QueueBytes("x");
    }
    state->QueueSilence(3);
    port.WaitForTimeOut();
    EXPECT_TRUE(state->reads.empty()) << "gave up before the line fell silent";
    // Four reads a round, then the last three silences and one more silent read past the script,
    // on which the wait gives up: 5 × 4 + 4 = 24.
    EXPECT_EQ(state->readCalls, 5 * 4 + 4);
    EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::WaitForTimeOut()", "Timeout"}));
}

TEST_F(SerialLogicTest, PendingReadsDoNotCountAsSilence) {
    OpenPort();
    port.trace = nullptr;
    for (int i = 0; i < 10; ++i) {
        state->reads.push_back({ReadStep::Pending});
    }
    state->QueueBytes("A");
    EXPECT_TRUE(port.WaitFor("A", 1));
    // Ten pending reads leave the clock at its start, so they added no silent time.
    EXPECT_EQ(clock.now, 1000);
}

TEST_F(SerialLogicTest, WaitForComparesWholeBlocks) {
    OpenPort();
    // A pattern is compared with successive blocks of its own length from the first byte received,
    // not at every position. XYOK matches in the second block, while XOK is read as XO and K and
    // never matches.
    const struct {
        const char* name;
        std::string input;
        std::string pattern;
        bool found;
        std::size_t left;
    } cases[] = {
        {"first block", "OKrest", "OK", true, 4},
        {"second block", "XYOKrest", "OK", true, 4},
        {"blocks start at the first position", "XOK", "OK", false, 0},
        {"binary bytes", std::string("\0\xFF", 2), std::string("\0\xFF", 2), true, 0},
        {"length 0 takes any byte", "Zq", "", true, 1},
    };
    for (const auto& c : cases) {
        state->reads.clear();
        state->QueueBytes(c.input);
        Mark();
        EXPECT_EQ(port.WaitFor(c.pattern.data(), static_cast<int>(c.pattern.size())), c.found)
            << c.name;
        // left counts scripted reads still queued, showing how many bytes were taken: two for OK
        // in OKrest, four for XYOK, one for the empty pattern.
        EXPECT_EQ(state->reads.size(), c.left) << c.name;
        EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::WaitFor()",
                                           c.found ? "WaitFor returns true" : "timeout"}))
            << c.name;
    }
    state->reads.clear();
    // An empty pattern still needs one byte, so on a silent line it times out.
    EXPECT_FALSE(port.WaitFor("", 0)) << "silent line";
}

TEST_F(SerialLogicTest, WaitingReadFailureShowsTheReceiveSlot) {
    OpenPort();
    state->QueueBytes("Q");
    state->reads.push_back({ReadStep::Failure, 0, EIO});
    // After Q has arrived, a failed read during WaitForTimeOut shows the system error and the byte
    // in the receive slot.
    kv_exception error = Thrown([&] { port.WaitForTimeOut(); });
    EXPECT_EQ(error.errorCode, -2030);
    EXPECT_STREQ(error.message, "Reading from serial port failed; (5, 0, 'Q')");
    EXPECT_EQ(port.lastError, -508);

    state->reads.push_back({ReadStep::Failure, 0, EIO});
    // WaitFor's read failure has the same code as WaitForTimeOut's, -2030.
    error = Thrown([&] { port.WaitFor("AB", 2); });
    EXPECT_EQ(error.errorCode, -2030);
    // Nothing received yet: the empty slot shows as a full stop, not as a NUL that would
    // end the message there.
    EXPECT_STREQ(error.message, "Reading from serial port failed; (5, 0, '.')");

    // A dropped block leaves its bytes in the area; the slot is its first position again.
    state->QueueBytes("AB");
    state->reads.push_back({ReadStep::Failure, 0, EIO});
    error = Thrown([&] { port.WaitFor("XY", 2); });
    EXPECT_STREQ(error.message, "Reading from serial port failed; (5, 0, 'A')");
}

TEST_F(SerialLogicTest, WaitForLongerThanTheReceiveAreaNeverMatches) {
    OpenPort();
    const std::string pattern(300, 'A');
    state->QueueBytes(pattern);
    // A 300-byte pattern fails without a single read, so the queued bytes are never consumed.
    EXPECT_FALSE(port.WaitFor(pattern.data(), 300));
    EXPECT_EQ(state->readCalls, 0);
}

}  // namespace

// An open that the system holds up (a paired Bluetooth port connecting) runs off the
// caller's thread: the caller's clock is served meanwhile, and when it abandons the wait
// the open, once it completes, is closed behind the scenes with nothing sent on it.
class HeldOpen {
public:
    // State shared between the test and the open thread: released gates the blocked open, closed
    // is set when the late port is destroyed, and opens counts opens that got past the gate.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        std::atomic<bool> closed{false};
        std::atomic<int> opens{0};
    };

    // Installs an opener that blocks until Release, then returns a watched port over the test's
    // state, and keeps the opener it replaced. The lambda captures its own copy of shared, which
    // is declared before previous and so is built first.
    explicit HeldOpen(std::shared_ptr<FakePortState> state)
        : previous(InstallSerialPortOpener([shared = shared, state](const char*) {
              std::unique_lock<std::mutex> lock(shared->mutex);
              shared->changed.wait(lock, [&] { return shared->released; });
              ++shared->opens;
              return SerialOpenResult{std::make_unique<WatchedPort>(state, shared),
                                      SerialOpenFailure::None, 0};
          })) {}
    // Releasing first lets a still-blocked open finish before the previous opener is restored.
    ~HeldOpen() {
        Release();
        InstallSerialPortOpener(std::move(previous));
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    void Release() {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->released = true;
        shared->changed.notify_all();
    }

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

private:
    class WatchedPort : public FakeSerialPort {
    public:
        WatchedPort(std::shared_ptr<FakePortState> portState, std::shared_ptr<Shared> sharedIn)
            : FakeSerialPort(std::move(portState)), watched(std::move(sharedIn)) {}
        // Marks the port closed when it is destroyed, the only sign of a late close the test can
        // see.
        ~WatchedPort() override { watched->closed = true; }

    private:
        // Keeps Shared alive for as long as the port lives, even past the HeldOpen.
        std::shared_ptr<Shared> watched;
    };

    SerialPortOpener previous;
};

// Counts the caller's pauses and lets the held open go at one of them, or throws there.
class OpenWaitClock : public Clock {
public:
    struct Abandoned {};
    explicit OpenWaitClock(std::function<void(int)> onPause)
        : pause(std::move(onPause)), previous(InstallClock(this)) {}
    ~OpenWaitClock() override { InstallClock(previous); }
    OpenWaitClock(const OpenWaitClock&) = delete;
    OpenWaitClock& operator=(const OpenWaitClock&) = delete;

    // Only seconds are taken from the previous clock.
    std::int64_t NowSeconds() override { return previous->NowSeconds(); }
    // Each pause calls the callback with its number, counted from 1; the callback may release the
    // open or throw to abandon it. The clock is installed and restored as in ThrowingClock.
    void SleepMs(int) override { pause(++calls); }

    int calls = 0;

private:
    std::function<void(int)> pause;
    Clock* previous;
};

TEST_F(SerialLogicTest, SlowOpenKeepsTheCallerServed) {
    HeldOpen held(state);
    // The open is released at the third pause, so Open must have paused at least three times while
    // the system's open was held on another thread.
    OpenWaitClock pausing([&](int call) {
        if (call == 3) {
            held.Release();
        }
    });
    OpenPort();
    EXPECT_GE(pausing.calls, 3);
    EXPECT_EQ(held.shared->opens, 1);
    // The port opened the slow way works like any other.
    EXPECT_EQ(port.Write("AB", 2), 2);
    EXPECT_EQ(state->written, std::vector<std::string>{"AB"});
}

TEST_F(SerialLogicTest, AbandonedOpenIsClosedWhenItCompletes) {
    HeldOpen held(state);
    {
        OpenWaitClock abandoning([](int call) {
            if (call == 2) {
                throw OpenWaitClock::Abandoned{};
            }
        });
        // The clock's exception leaves Open at the second pause, while the system's open is still
        // held.
        EXPECT_THROW(port.Open(), OpenWaitClock::Abandoned);
        EXPECT_EQ(abandoning.calls, 2);
    }
    EXPECT_FALSE(port.isOpen);
    // No open has got past the gate yet.
    EXPECT_EQ(held.shared->opens, 0);
    // The system's open completes only now.
    held.Release();
    // Polls for up to five seconds, 500 × 10 ms, for the late port to be destroyed in the
    // background.
    for (int i = 0; i < 500 && !held.shared->closed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(held.shared->opens, 1);
    EXPECT_TRUE(held.shared->closed) << "the late port was not closed";
    // Nothing is written or configured on the late port.
    EXPECT_TRUE(state->written.empty());
    EXPECT_TRUE(state->applied.empty()) << "the late port was configured";
}

// The fuzz harnesses open thousands of scripted ports and ask for them on the caller's
// thread; a real open, and any opener installed without asking, keeps its own thread, and
// a later install does not inherit the earlier one's choice.
TEST_F(SerialLogicTest, InstalledOpenerRunsOnTheThreadItWasInstalledFor) {
    struct Case {
        const char* name;
        // In order, the last one in force; none: installed without naming a thread.
        std::vector<std::optional<OpenerThread>> installs;
        bool onCaller;
    };
    // The last case shows that a later install without a thread goes back to its own thread rather
    // than keeping the caller choice.
    const Case cases[] = {
        {"without naming a thread", {std::nullopt}, false},
        {"own", {OpenerThread::Own}, false},
        {"caller", {OpenerThread::Caller}, true},
        {"caller, then again without naming one", {OpenerThread::Caller, std::nullopt}, false},
    };
    // Takes out the installed opener, keeping it to put back at the end.
    const SerialPortOpener previous = InstallSerialPortOpener(nullptr);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Atomic because the opener may run on another thread.
        std::atomic<std::thread::id> openedOn{};
        const auto open = [&openedOn, portState = state](const char*) {
            openedOn = std::this_thread::get_id();
            return SerialOpenResult{std::make_unique<FakeSerialPort>(portState),
                                    SerialOpenFailure::None, 0};
        };
        for (const std::optional<OpenerThread>& thread : testCase.installs) {
            if (thread) {
                InstallSerialPortOpener(open, *thread);
            } else {
                InstallSerialPortOpener(open);
            }
        }
        Cpi_SerialPort opened;
        std::strcpy(opened.deviceName, "COM3");
        opened.SetLineSettings(9600, 0, 8, 1, false);
        ASSERT_TRUE(opened.Open());
        // The port opened on the test's thread exactly when the last install named the caller.
        EXPECT_EQ(openedOn.load() == std::this_thread::get_id(), testCase.onCaller);
        opened.Close();
    }
    InstallSerialPortOpener(previous);
}
