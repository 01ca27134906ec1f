// The protocols' own waits, measured with the real clock. Only lower bounds: a loaded
// machine may make any of them longer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "ProtocolTestSupport.h"
#include "SimM32C87.h"
#include "SimTova.h"
#include "kv_M32C87serial.h"
#include "kv_TOVAserial.h"

namespace {

using Moment = std::chrono::steady_clock::time_point;
using Ms = std::chrono::milliseconds;

// A protocol object that notes when each write began and ended.
template <typename Protocol>
class Timed : public Protocol {
public:
    int Write(const char* data, int count) override {
        begins.push_back(std::chrono::steady_clock::now());
        const int sent = Protocol::Write(data, count);
        ends.push_back(std::chrono::steady_clock::now());
        return sent;
    }
    std::vector<Moment> begins;
    std::vector<Moment> ends;
};

template <typename Protocol, typename Sim>
void OpenOn(Protocol& port, const Sim& sim) {
    std::snprintf(port.deviceName, sizeof port.deviceName, "%s", sim.SlavePath().c_str());
    ASSERT_TRUE(port.Open());
}

Ms Between(Moment from, Moment to) {
    return std::chrono::duration_cast<Ms>(to - from);
}

TEST(ProtocolTiming, M32C87ConnectSendsEighteenSyncBytes20MsApartThenPauses50Ms) {
    SimM32C87 sim;
    sim.Start();
    Timed<kv_M32C87serial> port;
    OpenOn(port, sim);

    ASSERT_TRUE(port.InitializeUnit());
    const Moment returned = std::chrono::steady_clock::now();

    ASSERT_EQ(port.begins.size(), 18u);
    for (std::size_t i = 1; i < port.begins.size(); ++i) {
        EXPECT_GE(Between(port.ends[i - 1], port.begins[i]), Ms(20)) << "sync byte " << i + 1;
    }
    // The last byte's own 20 ms and then 50 ms before the loader is asked anything.
    EXPECT_GE(Between(port.ends.back(), returned), Ms(70));
    EXPECT_GE(Between(port.begins.front(), returned), Ms(410));
    // Generous: on a loaded machine the instrument's thread may wait long for its turn.
    ASSERT_TRUE(sim.WaitForReceived(18, 5000));
    EXPECT_TRUE(sim.Synchronised());
}

TEST(ProtocolTiming, TovaPauses100MsBetweenHandshakesAnd50MsAfterEachRecord) {
    SimTovaConfig config;
    config.handshakeAnswers = {SimTova::kWait, SimTova::kNotReady, SimTova::kReady};
    SimTova sim(config);
    sim.Start();
    Timed<kv_TOVAserial> port;
    OpenOn(port, sim);

    ASSERT_TRUE(port.InitializeUnit());
    ASSERT_EQ(port.begins.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_GE(Between(port.ends[i - 1], port.begins[i]), Ms(100)) << "handshake " << i + 1;
    }

    const std::string record = test_firmware::Record('2', 0x0F8000, {0x01, 0x02, 0x03});
    ASSERT_EQ(port.WriteRecord(record.c_str(), static_cast<int>(record.size())), 0);
    const Moment returned = std::chrono::steady_clock::now();
    // The instrument answers at once; the record still costs its pause.
    EXPECT_GE(Between(port.ends.back(), returned), Ms(50));
}

// The 256 bytes of a page read take their time on the line and may come in parts (a
// USB adapter passes them on in blocks): the read collects them until the bound. With
// the loader at 9600 baud the first look comes after about 267 ms, the bound after 767.
// A part that comes far too late is left out, and dropped before the next read, whose
// answer it would otherwise shift.
TEST(ProtocolTiming, PageReadCollectsAnAnswerThatArrivesInParts) {
    struct Case {
        int secondPartAfterMs;
        int received;
    };
    for (const Case& c : {Case{400, 256}, Case{1500, 128}}) {
        SCOPED_TRACE(c.secondPartAfterMs);
        TraceCapture trace;
        SimM32C87Config config;
        config.requireSync = false;
        config.requireIdCheck = false;
        // Answers: the status after the program, then the page.
        config.faults.splitAnswer = 2;
        config.faults.splitAfter = 128;
        config.faults.splitPauseMs = c.secondPartAfterMs;
        SimM32C87 sim(config);
        sim.Start();
        kv_M32C87serial port;
        port.trace = trace.Log();
        OpenOn(port, sim);
        std::vector<char> page(256);
        for (std::size_t i = 0; i < page.size(); ++i) {
            page[i] = static_cast<char>(i * 3 + 1);
        }
        ASSERT_TRUE(port.ProgramPage(0x0F8000, page.data(), 256));

        std::vector<char> read(256, 0);
        const Moment asked = std::chrono::steady_clock::now();
        EXPECT_EQ(port.ReadPage(0x0F8000, read.data(), 256), c.received);
        EXPECT_GE(Between(asked, std::chrono::steady_clock::now()), Ms(267));
        EXPECT_EQ(std::memcmp(read.data(), page.data(), static_cast<std::size_t>(c.received)), 0);
        EXPECT_EQ(trace.Count("kv_M32C87serial::ReadPage(): 128 of 256 bytes of page 0x0F8000 "
                              "within 767 ms"),
                  c.received == 256 ? 0u : 1u);

        // The late part has reached the port by now; the next read is whole and right.
        for (int i = 0; i < 200 && sim.OutputPending(); ++i) {
            std::this_thread::sleep_for(Ms(50));
        }
        ASSERT_FALSE(sim.OutputPending());
        std::this_thread::sleep_for(Ms(100));
        std::vector<char> again(256, 0);
        EXPECT_EQ(port.ReadPage(0x0F8000, again.data(), 256), 256);
        EXPECT_TRUE(again == page);
        EXPECT_EQ(trace.Count("kv_M32C87serial::ReadPage(): 128 stale bytes dropped"),
                  c.received == 256 ? 0u : 1u);
    }
}

// Pauses that last ten times what was asked (a loaded machine): the bound is time passed,
// so the read gives up after its first look instead of after a hundred slow ones.
class SlowPauses : public Clock {
public:
    SlowPauses() : previous(InstallClock(this)) {}
    ~SlowPauses() override { InstallClock(previous); }
    SlowPauses(const SlowPauses&) = delete;
    SlowPauses& operator=(const SlowPauses&) = delete;

    std::int64_t NowSeconds() override { return previous->NowSeconds(); }
    void SleepMs(int milliseconds) override { previous->SleepMs(milliseconds * 10); }

private:
    Clock* previous;
};

TEST(ProtocolTiming, PageReadBoundIsTimePassedNotPausesAsked) {
    TraceCapture trace;
    SimM32C87Config config;
    config.requireSync = false;
    config.requireIdCheck = false;
    config.faults.splitAnswer = 2;
    config.faults.splitAfter = 128;
    config.faults.splitPauseMs = 5000;
    SimM32C87 sim(config);
    sim.Start();
    kv_M32C87serial port;
    port.trace = trace.Log();
    OpenOn(port, sim);
    std::vector<char> page(256, 0x5A);
    ASSERT_TRUE(port.ProgramPage(0x0F8000, page.data(), 256));

    const std::size_t readsBefore = trace.Count("Cpi_SerialPort::Read()");
    SlowPauses clock;
    std::vector<char> read(256, 0);
    EXPECT_EQ(port.ReadPage(0x0F8000, read.data(), 256), 128);
    EXPECT_EQ(trace.Count("Cpi_SerialPort::Read()") - readsBefore, 1u);
}

}  // namespace
