/*
 * Checks kv_M32C87serial byte by byte against the simulated SimM32C87 loader on a real serial
 * line. The status-bound tests use a scripted port instead, put in place through
 * InstallSerialPortOpener. The fixture's Connect replaces the simulator, input probe and counted
 * port for every case, then opens the line and synchronises, so each case starts from a loader
 * that has taken exactly 18 bytes. Mark saves how many bytes the loader has taken so far, and
 * WaitForBytes waits relative to that count. Results are read from the simulator's record of
 * commands, speeds, status reads and flash, while the clock objects shorten or fake the protocol's
 * pauses.
 */
#include "kv_M32C87serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "FakeClock.h"
#include "QuietSerialPort.h"
#include "SerialPlatform.h"

#include "ProtocolTestSupport.h"
#include "ScaledClock.h"
#include "SimM32C87.h"
#include "kv_exception.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPauseDivisor = 10;
// Upper bound for every wait on the simulator, so a case that misses it fails its assertion
// instead of hanging.
constexpr int kWaitMs = 2000;

// The twelve bytes CheckID is expected to write, compared whole as one recorded command.
const Bytes kIdCheck = {0xF5, 0xDF, 0xFF, 0xFF, 0x07, 0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4};

class M32C87Test : public ::testing::Test {
protected:
    // A loader on a fresh line and the protocol connected to it at 9600 baud, synchronised.
    void Connect(SimM32C87Config config = {}) {
        // Probe and port go before the simulator is replaced, so neither outlives the line it was
        // opened on.
        probe.reset();
        port.reset();
        sim = std::make_unique<SimM32C87>(std::move(config));
        sim->Start();
        probe = std::make_unique<InputQueueProbe>(sim->SlavePath());
        port = std::make_unique<Counted<kv_M32C87serial>>();
        port->trace = trace.Log();
        std::snprintf(port->deviceName, sizeof port->deviceName, "%s", sim->SlavePath().c_str());
        ASSERT_TRUE(port->Open());
        ASSERT_TRUE(port->InitializeUnit());
        // The 18 synchronisation bytes from InitializeUnit must have arrived before any case saves
        // its starting count with Mark.
        ASSERT_TRUE(sim->WaitForReceived(18, kWaitMs));
    }
    // Waits until the loader has taken `count` more bytes than before and answered them.
    void WaitForBytes(std::size_t count) {
        ASSERT_TRUE(sim->WaitForReceived(before + count, kWaitMs));
        // Waiting for quiet after the count makes sure the loader has also sent whatever answers
        // those bytes produce.
        ASSERT_TRUE(sim->WaitForQuiet(5, kWaitMs));
    }
    void Mark() { before = sim->ReceivedBytes().size(); }
    std::vector<Bytes> CommandsSinceStart() const { return sim->Commands(); }

    // The predicate reads the current pointers at each call, so it follows the objects that every
    // Connect puts in place.
    SettlingClock clock{kPauseDivisor,
                        [this] { return LineSettled(sim.get(), port.get(), probe.get()); }};
    TraceCapture trace;
    std::unique_ptr<SimM32C87> sim;
    std::unique_ptr<InputQueueProbe> probe;
    std::unique_ptr<Counted<kv_M32C87serial>> port;
    std::size_t before = 0;
};

TEST(M32C87Construction, LineSettingsAndUnit) {
    kv_M32C87serial port;
    EXPECT_EQ(port.baudRate, 9600);
    EXPECT_EQ(port.parity, 0);
    EXPECT_EQ(port.dataBits, 8);
    EXPECT_EQ(port.stopBits, 1);
    EXPECT_FALSE(port.hardwareHandshake);
    EXPECT_EQ(port.xonXoff, 0);
    EXPECT_EQ(port.lastError, 0);
    EXPECT_EQ(port.timeoutTenths, 30);
    EXPECT_EQ(port.unitCode, MERO);
    port.SetUnit(SELK);
    EXPECT_EQ(port.unitCode, SELK);
    // Settings passed in are ignored: after SetLineSettings and ApplyLineSettings the port keeps
    // 9600 baud, no parity, 8 data bits, 1 stop bit and no hardware handshake.
    port.SetLineSettings(57600, 2, 7, 2, true);
    port.ApplyLineSettings();
    EXPECT_EQ(port.baudRate, 9600);
    EXPECT_EQ(port.parity, 0);
    EXPECT_EQ(port.dataBits, 8);
    EXPECT_EQ(port.stopBits, 1);
    EXPECT_FALSE(port.hardwareHandshake);
}

TEST_F(M32C87Test, InitializeUnitSendsEighteenSynchronisationBytes) {
    Connect();
    ASSERT_TRUE(sim->WaitForQuiet(20, kWaitMs));
    EXPECT_EQ(sim->ReceivedBytes(), Bytes(18, 0x00));
    EXPECT_TRUE(sim->Synchronised());
}

TEST_F(M32C87Test, SendBaudRateCommandChoosesTheByteAndChecksTheEcho) {
    struct Case {
        int rate;
        std::uint8_t command;
        int loaderSpeed;
    };
    // 9600, 19200, 38400 and 57600 map to B0 to B3. Any other rate, such as 115200 or 4800, falls
    // back to B0 and leaves the loader at 9600.
    const Case cases[] = {{9600, 0xB0, 9600},   {19200, 0xB1, 19200}, {38400, 0xB2, 38400},
                          {57600, 0xB3, 57600}, {115200, 0xB0, 9600}, {4800, 0xB0, 9600}};
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Mark();
        EXPECT_TRUE(port->SendBaudRateCommand(c.rate));
        EXPECT_EQ(sim->Commands().back(), Bytes{c.command});
        // Only the command byte goes out and its echo is read back; the port itself stays at 9600.
        EXPECT_EQ(sim->ReceivedBytes().size(), before + 1);
        EXPECT_EQ(sim->Speed(), c.loaderSpeed);
        EXPECT_EQ(port->baudRate, 9600);
        // Bring the loader back to 9600 for the next case.
        port->SetBaudRate(c.loaderSpeed, 0);
        ASSERT_TRUE(port->ChangeBaudRate(9600));
    }
}

TEST_F(M32C87Test, EchoRightWrongOrMissing) {
    struct Case {
        const char* name;
        SimM32C87Config::EchoFault fault;
        bool result;
    };
    const Case cases[] = {{"right", SimM32C87Config::EchoFault::None, true},
                          {"wrong", SimM32C87Config::EchoFault::Wrong, false},
                          {"missing", SimM32C87Config::EchoFault::Missing, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config config;
        config.echoFault = c.fault;
        // Each fault needs its own simulator, so every case gets a fresh line through Connect.
        Connect(config);
        EXPECT_EQ(port->SendBaudRateCommand(57600), c.result);
    }
}

TEST_F(M32C87Test, ChangeBaudRateSwitchesBothEnds) {
    Connect();
    ASSERT_TRUE(port->ChangeBaudRate(57600));
    EXPECT_EQ(port->baudRate, 57600);
    EXPECT_EQ(sim->Speed(), 57600);
    EXPECT_EQ(sim->LastUpdaterSpeed(), 57600);
    EXPECT_EQ(port->GetVersion(), "VER.1.48");
    EXPECT_EQ(sim->GarbageBytes(), 0u);

    ASSERT_TRUE(port->ChangeBaudRate(19200));
    EXPECT_EQ(sim->LastUpdaterSpeed(), 19200);
    ASSERT_TRUE(port->ChangeBaudRate(9600));
    EXPECT_EQ(port->baudRate, 9600);
    EXPECT_EQ(sim->Speed(), 9600);
    // Each ChangeBaudRate shows up as its command twice, once at the old speed and once after the
    // port has switched; the FB between them is GetVersion at 57600.
    std::vector<Bytes> expected = {{0xB3}, {0xB3}, {0xFB}, {0xB1}, {0xB1}, {0xB0}, {0xB0}};
    EXPECT_EQ(sim->Commands(), expected);
}

TEST_F(M32C87Test, ChangeBaudRateFailures) {
    struct Case {
        const char* name;
        int echoFaultFrom;
        int portSpeedAfter;
        std::size_t commandsSent;
    };
    // A failed first echo leaves the port alone; after a failed second one it has switched.
    const Case cases[] = {{"first echo wrong", 1, 9600, 1}, {"second echo wrong", 2, 57600, 2}};
    // echoFaultFrom picks the first wrong echo. With 1 the call stops after one send; with 2 the
    // port has already switched to 57600 before the call fails, so two commands arrive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config config;
        config.echoFault = SimM32C87Config::EchoFault::Wrong;
        config.echoFaultFrom = c.echoFaultFrom;
        Connect(config);
        EXPECT_FALSE(port->ChangeBaudRate(57600));
        EXPECT_EQ(port->baudRate, c.portSpeedAfter);
        EXPECT_EQ(sim->Commands().size(), c.commandsSent);
    }
}

TEST_F(M32C87Test, GetVersion) {
    struct Case {
        const char* name;
        std::string version;
        bool silent;
        std::string expected;
    };
    // A NUL ends the version early and at most ten bytes are read, so "VER.1.48-extra" comes back
    // as "VER.1.48-e"; a silent loader gives an empty string.
    const Case cases[] = {
        {"eight characters", "VER.1.48", false, "VER.1.48"},
        {"stops at a NUL", std::string("VER\0X", 5), false, "VER"},
        {"at most ten bytes", "VER.1.48-extra", false, "VER.1.48-e"},
        {"silent loader", "VER.1.48", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config config;
        config.version = c.version;
        config.faults.silent = c.silent;
        Connect(config);
        EXPECT_EQ(port->GetVersion(), c.expected);
        // FB is sent in every case, the silent loader included.
        EXPECT_EQ(sim->Commands().back(), Bytes{0xFB});
    }
}

TEST_F(M32C87Test, CheckIdSendsTheTwelveBytesAndReadsNothing) {
    SimM32C87Config config;
    config.faults.silent = true;
    Connect(config);
    Mark();
    // CheckID returns the 12 bytes it wrote; the loader is silent, so the call cannot depend on
    // any answer.
    EXPECT_EQ(port->CheckID(), 12);
    WaitForBytes(12);
    EXPECT_EQ(sim->Commands(), std::vector<Bytes>{kIdCheck});
    EXPECT_TRUE(sim->IdVerified());
}

TEST_F(M32C87Test, LockSendsTheLockBitCommand) {
    Connect();
    port->CheckID();
    port->Lock(false);
    // The count is 18 synchronisation bytes, 12 ID bytes and the one-byte lock command.
    // Lock(false) sends 75 and leaves the lock bits off, while Lock(true) sends 7A and turns them
    // on.
    EXPECT_TRUE(sim->WaitForReceived(18 + 12 + 1, kWaitMs));
    EXPECT_FALSE(sim->LockBitsEnabled());
    port->Lock(true);
    EXPECT_TRUE(sim->WaitForReceived(18 + 12 + 2, kWaitMs));
    EXPECT_TRUE(sim->LockBitsEnabled());
    std::vector<Bytes> expected = {kIdCheck, {0x75}, {0x7A}};
    EXPECT_EQ(sim->Commands(), expected);
}

TEST_F(M32C87Test, WriteRecordSendsNothing) {
    Connect();
    Mark();
    const char line[] = "S00600004844521B";
    EXPECT_EQ(port->WriteRecord(line, static_cast<int>(std::strlen(line))), -1);
    // The pause gives any byte WriteRecord might have sent time to arrive before the count is
    // compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim->ReceivedBytes().size(), before);
}

TEST_F(M32C87Test, ProgramPageSendsAddressAndDataThenReadsTheStatus) {
    Connect();
    port->CheckID();
    Bytes data(256);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    EXPECT_TRUE(port->ProgramPage(0x0F8000, reinterpret_cast<const char*>(data.data()), 256));

    // The command is 41, then the middle and high address bytes (0x80 and 0x0F for 0x0F8000), then
    // the 256 data bytes. 50 before it clears the status and 70 after it reads the status.
    Bytes command = {0x41, 0x80, 0x0F};
    command.insert(command.end(), data.begin(), data.end());
    std::vector<Bytes> expected = {kIdCheck, {0x50}, command, {0x70}};
    EXPECT_EQ(sim->Commands(), expected);
    EXPECT_EQ(sim->ReadFlash(0x0F8000, 256), data);
    EXPECT_EQ(sim->ProgrammedPages(), std::vector<std::uint32_t>{0x0F8000});
}

TEST_F(M32C87Test, ReadPageSendsThePageAddressAndReturnsTheFlash) {
    Connect();
    port->CheckID();
    Bytes data(256);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(255 - i);
    }
    ASSERT_TRUE(port->ProgramPage(0x0F8100, reinterpret_cast<const char*>(data.data()), 256));

    struct Case {
        int address;
        Bytes command;
        Bytes expected;
    };
    // The low address byte is no part of the command.
    const Case cases[] = {{0x0F8100, {0xFF, 0x81, 0x0F}, data},
                          {0x0F81C4, {0xFF, 0x81, 0x0F}, data},
                          {0xFFFF00, {0xFF, 0xFF, 0xFF}, Bytes(256, 0xFF)}};
    // 0x0F81C4 yields the same command as 0x0F8100 and reads the same page, while 0xFFFF00 was
    // never programmed and reads as 256 FF bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Bytes read(256, 0x00);
        EXPECT_EQ(port->ReadPage(c.address, reinterpret_cast<char*>(read.data()), 256), 256);
        EXPECT_EQ(sim->Commands().back(), c.command);
        EXPECT_EQ(read, c.expected);
    }
    EXPECT_EQ(sim->PageReads(), 3);
}

TEST_F(M32C87Test, EraseClearsStatusErasesAndReadsTheEraseBit) {
    Connect();
    port->CheckID();
    Bytes data(256, 0x00);
    // A page of zeros at 0x123400 makes the erase visible, since afterwards it reads back as FF.
    ASSERT_TRUE(port->ProgramPage(0x123400, reinterpret_cast<const char*>(data.data()), 256));
    EXPECT_EQ(port->Erase(), 0);
    EXPECT_EQ(sim->ReadFlash(0x123400, 256), Bytes(256, 0xFF));
    std::vector<Bytes> commands = sim->Commands();
    ASSERT_GE(commands.size(), 3u);
    std::vector<Bytes> tail(commands.end() - 3, commands.end());
    // The erase is 50, then A7 D0, then one 70 status read.
    EXPECT_EQ(tail, (std::vector<Bytes>{{0x50}, {0xA7, 0xD0}, {0x70}}));
}

TEST_F(M32C87Test, StatusDecidesTheResults) {
    struct Case {
        const char* name;
        SimM32C87Config config;
        bool erase;  // else program the second page
        bool result;
        int statusReads;  // for the operation under test
    };
    SimM32C87Config busy;
    busy.busyPolls = 3;
    SimM32C87Config eraseError;
    eraseError.eraseError = true;
    SimM32C87Config programError;
    // The second page, the one under test, is the one that fails; the first is programmed before
    // the count starts.
    programError.programErrorAtPage = 2;
    // Longer than the shortened pauses before the first poll take even on a loaded machine
    // under the sanitizers (150 ms was not).
    SimM32C87Config slowErase;
    slowErase.eraseBusyMs = 1000;
    const Case cases[] = {
        {"erase ready at once", {}, true, true, 1},
        {"erase busy for three polls", busy, true, true, 4},
        {"erase error bit (0xA0)", eraseError, true, false, 1},
        {"program busy for three polls", busy, false, true, 4},
        {"program error bit", programError, false, false, 1},
        {"erase busy for a while", slowErase, true, true, -1},
    };
    Bytes data(256, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(c.config);
        port->CheckID();
        bool result;
        int readsBefore;
        if (c.erase) {
            // Reads are counted from this point on, so only the operation under test is measured:
            // three busy polls plus the ready one make four.
            readsBefore = sim->StatusReads();
            result = port->Erase() == 0;
        } else {
            port->ProgramPage(0x0F8000, reinterpret_cast<const char*>(data.data()), 256);
            readsBefore = sim->StatusReads();
            result = port->ProgramPage(0x0F8100, reinterpret_cast<const char*>(data.data()), 256);
        }
        EXPECT_EQ(result, c.result);
        // A negative count marks the slow erase, whose number of polls depends on timing, so only
        // more than one read is required.
        if (c.statusReads >= 0) {
            EXPECT_EQ(sim->StatusReads() - readsBefore, c.statusReads);
        } else {
            EXPECT_GT(sim->StatusReads() - readsBefore, 1);
        }
    }
}

TEST_F(M32C87Test, ReadStatusChecksTheRequestedBit) {
    SimM32C87Config config;
    config.eraseError = true;
    Connect(config);
    port->CheckID();
    // ReadStatus(bit) is true while the loader is ready and that bit is clear. Bit 5 is clear
    // before the erase; the failed erase returns 1 and sets it.
    EXPECT_TRUE(port->ReadStatus(5));
    EXPECT_EQ(port->Erase(), 1);
    // Status 0xA0 now: ready, erase bit set, program bit clear.
    EXPECT_FALSE(port->ReadStatus(5));
    EXPECT_TRUE(port->ReadStatus(4));
    // ClearStatus resets the bits, so bit 5 reads clear again.
    port->ClearStatus();
    EXPECT_TRUE(port->ReadStatus(5));
}

// A loader that never gets ready, or never answers, ends ReadStatus at its bound. The
// pauses are cut to a millisecond, so the minute of pauses passes in about two seconds.
void ExpectStatusBound(bool silent) {
    ScaledClock clock(1000);
    TraceCapture trace;
    SimM32C87Config config;
    // The helper skips InitializeUnit and CheckID, so the simulator must take commands without
    // them.
    config.requireSync = false;
    config.requireIdCheck = false;
    config.busyPolls = SimM32C87Config::kBusyForever;
    config.faults.silent = silent;
    SimM32C87 sim(config);
    sim.Start();
    kv_M32C87serial port;
    port.trace = trace.Log();
    std::snprintf(port.deviceName, sizeof port.deviceName, "%s", sim.SlavePath().c_str());
    ASSERT_TRUE(port.Open());
    // Erase gives 1 when no ready status comes within the bound.
    EXPECT_EQ(port.Erase(), 1);
    // Busy: at most one poll per 100 ms of pauses (fewer when an answer comes late);
    // silent: only the first command.
    int polls = sim.StatusReads();
    if (silent) {
        EXPECT_EQ(polls, 1);
    } else {
        EXPECT_GT(polls, 100);
        // With the 60000 ms limit named in the trace line, this allows at most 60000 / 100 + 1 =
        // 601 polls.
        EXPECT_LE(polls, kv_M32C87serial::kStatusPollLimitMs / 100 + 1);
    }
    // The give-up message is traced exactly once in both the busy and the silent case.
    EXPECT_EQ(trace.Count("kv_M32C87serial::ReadStatus(): no ready status within 60000 ms"), 1u);
}

TEST(M32C87StatusBound, BusyForever) {
    ExpectStatusBound(false);
}

TEST(M32C87StatusBound, NoAnswerAtAll) {
    ExpectStatusBound(true);
}

// A loader that answers every status question at once, busy for ever. When the wait is
// spent, every question asked has had its answer read: an answer still on its way would
// stand before the echo of the lock and B0 that the failure path sends next, and B0
// would look unanswered although the loader took it.
class BusyLoaderPort : public QuietSerialPort {
public:
    // Shared with the test through shared_ptr, so the counts stay readable after the port the
    // protocol owns is gone.
    struct Line {
        int questions = 0;
        int answersRead = 0;
        std::string pending;  // answer bytes not read yet
    };
    explicit BusyLoaderPort(std::shared_ptr<Line> lineIn) : line(std::move(lineIn)) {}

    SerialTransfer Read(char* buffer, int count) override {
        // With nothing pending, a read completes with zero bytes, which the protocol sees as
        // silence.
        const int bytes = std::min(count, static_cast<int>(line->pending.size()));
        if (bytes == 0) {
            return {SerialTransferStatus::Completed, 0, 0};
        }
        std::memcpy(buffer, line->pending.data(), static_cast<std::size_t>(bytes));
        line->pending.erase(0, static_cast<std::size_t>(bytes));
        // An answer counts as read once the pending bytes are used up.
        if (line->pending.empty()) {
            ++line->answersRead;
        }
        return {SerialTransferStatus::Completed, bytes, 0};
    }
    SerialTransfer Write(const char* data, int count, const SerialWriteWait&) override {
        for (int i = 0; i < count; ++i) {
            // Each 70 byte in any write is a status question and queues a two-byte zero answer;
            // every other byte is taken without a reply.
            if (static_cast<unsigned char>(data[i]) == 0x70) {
                ++line->questions;
                line->pending += std::string(2, '\0');  // not ready
            }
        }
        // Every write reports all of its bytes as sent.
        return {SerialTransferStatus::Completed, count, 0};
    }

private:
    std::shared_ptr<Line> line;
};

TEST(M32C87StatusBound, LeavesNoQuestionUnansweredWhenItGivesUp) {
    // Pauses only add up: the minute of polls passes at once.
    FakeClock clock(0);
    auto line = std::make_shared<BusyLoaderPort::Line>();
    // The opener ignores the device name and gives each open a new BusyLoaderPort on the same
    // shared line. The previous opener is kept so it can be put back after Erase.
    const SerialPortOpener previous = InstallSerialPortOpener(
        [line](const char*) {
            return SerialOpenResult{std::make_unique<BusyLoaderPort>(line), SerialOpenFailure::None,
                                    0};
        },
        OpenerThread::Caller);
    kv_M32C87serial port;
    // Any name does, since the installed opener ignores it.
    std::strcpy(port.deviceName, "COM3");
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.Erase(), 1);
    InstallSerialPortOpener(previous);
    // More than 100 questions show the wait ran its full course; equal counts show no answer was
    // still in flight when the protocol gave up.
    EXPECT_GT(line->questions, 100);
    EXPECT_EQ(line->answersRead, line->questions);
    EXPECT_TRUE(line->pending.empty());
}

// The line drops after the first page: the next page meets it in a write or a read, and
// the port's failure comes out of the operation unchanged.
TEST_F(M32C87Test, LineFailureIsThrownUnchanged) {
    SimM32C87Config config;
    // The line drops after the first page, so the second ProgramPage fails either in its write or
    // in its read.
    config.faults.hangUpAfter = 1;
    Connect(config);
    port->CheckID();
    Bytes data(256, 0x11);
    ASSERT_TRUE(port->ProgramPage(0x0F8000, reinterpret_cast<const char*>(data.data()), 256));
    try {
        port->ProgramPage(0x0F8100, reinterpret_cast<const char*>(data.data()), 256);
        FAIL() << "no exception";
    } catch (const kv_exception& error) {
        // The exception's code tells which side met the drop, and lastError holds the matching
        // code: -513 with -2025, -508 with -2014.
        EXPECT_TRUE(error.errorCode == -2025 || error.errorCode == -2014) << error.errorCode;
        EXPECT_EQ(port->lastError, error.errorCode == -2025 ? -513 : -508);
    }
}

}  // namespace
