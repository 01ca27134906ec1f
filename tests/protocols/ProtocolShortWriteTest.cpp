// A write that does not get its whole block out ends the protocol step: nothing is read
// for it and nothing more is sent, as if the instrument had answered bytes it never got.
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QuietSerialPort.h"
#include "SerialPlatform.h"
#include "kv_M32C87serial.h"
#include "kv_TOVAserial.h"
#include "kv_exception.h"

namespace {

// What the line saw, in order: each attempt of a write and each read, with the number of
// the protocol's write call (counted from 0) that was the last to begin before it.
struct LineEvent {
    char kind;  // 'w' or 'r'
    int call;
};
struct LineLog {
    int failingWrite = -1;  // the write call whose every attempt fails
    int writeCalls = 0;     // write calls that came back
    std::vector<LineEvent> events;
};

class ScriptedPort : public QuietSerialPort {
public:
    explicit ScriptedPort(std::shared_ptr<LineLog> logIn) : log(std::move(logIn)) {}
    SerialTransfer Read(char*, int) override {
        log->events.push_back({'r', log->writeCalls});
        return {SerialTransferStatus::Completed, 0, 0};
    }
    SerialTransfer Write(const char*, int count, const SerialWriteWait&) override {
        log->events.push_back({'w', log->writeCalls});
        if (log->writeCalls == log->failingWrite) {
            // Half the block goes out, then the line fails.
            return {SerialTransferStatus::Failed, count / 2, EIO};
        }
        return {SerialTransferStatus::Completed, count, 0};
    }

private:
    std::shared_ptr<LineLog> log;
};

// Counts the protocol's write calls (not their attempts) that came back.
template <typename Protocol>
class CountingProtocol : public Protocol {
public:
    explicit CountingProtocol(std::shared_ptr<LineLog> logIn) : log(std::move(logIn)) {}
    int Write(const char* data, int count) override {
        const int sent = Protocol::Write(data, count);
        ++log->writeCalls;
        return sent;
    }

private:
    std::shared_ptr<LineLog> log;
};

struct Case {
    const char* name;
    bool tova;
    int failingWrite;
    std::function<void(kv_M32C87serial&)> step;
};

TEST(ProtocolShortWrite, StepEndsAtTheWriteThatFell) {
    const std::string page(256, '\x5A');
    const std::string record = "S2140000000102030405060708090A0B0C0D0E0F1087";
    const Case cases[] = {
        // Clear status goes out, then the page command, then the page's data fails.
        {"page data", false, 2,
         [&](kv_M32C87serial& port) {
             port.ProgramPage(0x010000, page.data(), static_cast<int>(page.size()));
         }},
        {"page command", false, 1,
         [&](kv_M32C87serial& port) {
             port.ProgramPage(0x010000, page.data(), static_cast<int>(page.size()));
         }},
        {"erase command", false, 1, [](kv_M32C87serial& port) { port.Erase(); }},
        {"version command", false, 0, [](kv_M32C87serial& port) { port.GetVersion(); }},
        {"speed command", false, 0, [](kv_M32C87serial& port) { port.ChangeBaudRate(57600); }},
        {"ID check", false, 0, [](kv_M32C87serial& port) { port.CheckID(); }},
        {"synchronisation", false, 3, [](kv_M32C87serial& port) { port.InitializeUnit(); }},
        {"record", true, 0,
         [&](kv_M32C87serial& port) {
             port.WriteRecord(record.c_str(), static_cast<int>(record.size()));
         }},
        {"handshake", true, 0, [](kv_M32C87serial& port) { port.InitializeUnit(); }},
        {"erase message", true, 0, [](kv_M32C87serial& port) { port.Erase(); }},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<LineLog>();
        log->failingWrite = c.failingWrite;
        const SerialPortOpener previous = InstallSerialPortOpener([log](const char*) {
            return SerialOpenResult{std::make_unique<ScriptedPort>(log), SerialOpenFailure::None,
                                    0};
        });
        std::unique_ptr<kv_M32C87serial> port;
        if (c.tova) {
            port = std::make_unique<CountingProtocol<kv_TOVAserial>>(log);
        } else {
            port = std::make_unique<CountingProtocol<kv_M32C87serial>>(log);
        }
        std::strcpy(port->deviceName, "COM3");
        port->writeMarginMs = 0;
        ASSERT_TRUE(port->Open()) << c.name;
        try {
            c.step(*port);
            ADD_FAILURE() << c.name << ": the step went on";
        } catch (const kv_exception& error) {
            EXPECT_EQ(error.errorCode, -2025) << c.name;
            EXPECT_EQ(port->lastError, -513) << c.name;
        }
        InstallSerialPortOpener(previous);
        // The failing write's attempts are the last thing on the line: no read, no byte.
        int attempts = 0;
        for (const LineEvent& event : log->events) {
            EXPECT_LE(event.call, c.failingWrite) << c.name << ": sent after the failure";
            if (event.call == c.failingWrite) {
                EXPECT_EQ(event.kind, 'w') << c.name << ": read after the failure";
                ++attempts;
            }
        }
        EXPECT_EQ(attempts, 5) << c.name;
        EXPECT_EQ(log->writeCalls, c.failingWrite) << c.name << ": the failing write came back";
    }
}

}  // namespace
