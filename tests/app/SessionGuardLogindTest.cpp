// The logind inhibitor against a real D-Bus daemon started by the test, with a stand-in for
// logind's Inhibit call on it. The stand-in hands out the write end of a pipe and keeps the
// read end, so it sees the lock taken and, by the pipe's hang-up, released.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../app/RecordingWindow.h"
#include "CVandrelDlg.h"
#include "ScaledClock.h"
#include "ScratchDir.h"
#include "SessionGuard.h"
#include "SimTova.h"
#include "TestFirmware.h"
#include "TraceLog.h"
#include "TraceRecords.h"

namespace fs = std::filesystem;

// Passed to posix_spawn below, so the daemon starts with the test process's own environment.
extern char** environ;

namespace {

// A message bus of its own in `directory`, ended with the object.
class MessageBus {
public:
    // Writes a bus configuration into the directory, starts dbus-daemon on it and reads the
    // address it prints. If the pipe or the spawn fails, `address` stays empty, and the tests
    // check for that before going on.
    explicit MessageBus(const fs::path& directory) {
        const fs::path config = directory / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                                 "Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/"
                                 "busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <listen>unix:path="
                              << (directory / "bus").string()
                              << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        int ends[2];
        // O_CLOEXEC keeps both ends out of the child. The dup2 onto the child's stdout makes the
        // one copy that survives exec.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        // --nofork keeps the spawned pid as the daemon itself, so the destructor's kill and
        // waitpid reach it. --print-address writes one line, the address, to stdout.
        std::vector<std::string> arguments = {DBUS_DAEMON_PROGRAM, "--config-file=" + config.string(),
                                              "--nofork", "--nopidfile", "--print-address"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // With pid at -1 the destructor does not signal anything.
        if (posix_spawn(&pid, DBUS_DAEMON_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end. Otherwise the read below would never see end of file
        // if the daemon exits without printing, and the constructor would block.
        close(ends[1]);
        // The daemon prints its address once it listens.
        char byte = 0;
        // The loop stops at the newline or at end of file. A daemon that died or never started
        // leaves `address` empty.
        while (read(ends[0], &byte, 1) == 1 && byte != '\n') {
            address.push_back(byte);
        }
        close(ends[0]);
    }
    // SIGTERM, then waitpid, so the daemon is reaped before the scratch directory is removed.
    ~MessageBus() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // A copy would signal and reap the same daemon twice.
    MessageBus(const MessageBus&) = delete;
    MessageBus& operator=(const MessageBus&) = delete;

    std::string address;

private:
    pid_t pid = -1;
};

// logind's Inhibit on the bus at `address`, served by a thread of its own.
class LogindStandIn {
public:
    // The four string arguments of Inhibit, in the order they are read.
    struct Call {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
    };

    // Each setup step runs only if the one before succeeded. Bus-client mode lets the connection
    // ask for a well-known name, and `this` becomes the user data handed to Inhibit. On any
    // failure `bus` ends up null, so Serving() is false and no worker starts.
    LogindStandIn(const std::string& address, bool refuse) : refuseCalls(refuse) {
        bool ready = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
                     sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                     sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", kVtable,
                                              this) >= 0 &&
                     sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
        if (!ready) {
            bus = sd_bus_flush_close_unref(bus);
            return;
        }
        // A positive result from sd_bus_process means work was done, so the loop processes again
        // at once. Otherwise it waits at most 20,000 microseconds. That bounds how long `stop`
        // goes unseen, and with it how long the destructor's join takes.
        worker = std::thread([this] {
            while (!stop) {
                if (sd_bus_process(bus, nullptr) > 0) {
                    continue;
                }
                sd_bus_wait(bus, 20'000);
            }
        });
    }
    ~LogindStandIn() {
        stop = true;
        if (worker.joinable()) {
            worker.join();
        }
        sd_bus_flush_close_unref(bus);
        for (int end : readEnds) {
            close(end);
        }
    }
    LogindStandIn(const LogindStandIn&) = delete;
    LogindStandIn& operator=(const LogindStandIn&) = delete;

    bool Serving() const { return bus != nullptr; }
    // Returns a copy under the mutex, because the worker thread appends to `calls` while the test
    // reads.
    std::vector<Call> Calls() {
        const std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // The lock of the given call is held by someone: its pipe has not hung up.
    bool Held(std::size_t call) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (call >= readEnds.size()) {
                return false;
            }
        }
        // A poll with zero patience checks whether the write end has hung up right now. A call
        // with no read end counts as not held.
        return !HungUp(call, 0);
    }
    // Waits until every holder of the given call's lock has closed it; the daemon that
    // passed the descriptor on may close its own copy a moment after the delivery.
    bool Released(std::size_t call) { return HungUp(call, 5000); }

private:
    // Serves each Inhibit call on the worker thread. The call is recorded before any refusal, so a
    // refused call still shows up in Calls(). When refusing, it returns the access-denied error
    // whose message the tests search for.
    static int Inhibit(sd_bus_message* message, void* data, sd_bus_error* error) {
        auto* self = static_cast<LogindStandIn*>(data);
        const char* fields[4] = {};
        const int result =
            sd_bus_message_read(message, "ssss", &fields[0], &fields[1], &fields[2], &fields[3]);
        if (result < 0) {
            return result;
        }
        const std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.push_back({fields[0], fields[1], fields[2], fields[3]});
        if (self->refuseCalls) {
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            // A negative errno return tells sd-bus the method failed.
            return -errno;
        }
        // Read ends are appended only for granted locks, so their index counts granted calls, not
        // all recorded ones.
        self->readEnds.push_back(ends[0]);
        const int sent = sd_bus_reply_method_return(message, "h", ends[1]);
        close(ends[1]);
        return sent;
    }

    // The only method on the object is Inhibit, taking four strings and returning one descriptor.
    // It is marked unprivileged so the test process may call it.
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    bool refuseCalls;
    sd_bus* bus = nullptr;
    // Atomic because the destructor writes it while the worker reads it.
    std::atomic<bool> stop{false};
    std::thread worker;
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<int> readEnds;

    // The descriptor is taken under the lock, but the poll runs outside it, so the worker keeps
    // serving while this waits. The result is true only if poll reports the end ready with POLLHUP
    // within patienceMs. An end still held times out and gives false.
    bool HungUp(std::size_t call, int patienceMs) {
        int end = -1;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (call >= readEnds.size()) {
                return false;
            }
            end = readEnds[call];
        }
        pollfd watched{end, POLLIN, 0};
        return poll(&watched, 1, patienceMs) == 1 && (watched.revents & POLLHUP) != 0;
    }
};

class LogindGuardTest : public ::testing::Test {
protected:
    // The tests point the system bus at their own daemon through the environment. The old value is
    // saved here and restored, or unset, in TearDown so later tests see the environment as it was.
    void SetUp() override {
        if (const char* value = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            savedAddress = value;
        }
    }
    void TearDown() override {
        if (savedAddress) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress->c_str(), 1);
        } else {
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }
    void UseSystemBus(const std::string& address) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }

    // Holds the bus configuration, its socket, the firmware file and the trace.
    ScratchDir directory{"vandrel-session"};
    std::optional<std::string> savedAddress;
};

TEST_F(LogindGuardTest, LockIsTakenAndReleased) {
    MessageBus bus(directory);
    ASSERT_FALSE(bus.address.empty());
    LogindStandIn logind(bus.address, false);
    ASSERT_TRUE(logind.Serving());
    UseSystemBus(bus.address);

    std::unique_ptr<SessionGuard> guard = MakeSystemSessionGuard();
    EXPECT_EQ(guard->Hold("Das Firmware-Update darf nicht unterbrochen werden."),
              "session: logind inhibitor taken (sleep:shutdown:idle, block)");
    const std::vector<LogindStandIn::Call> calls = logind.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "sleep:shutdown:idle");
    EXPECT_EQ(calls[0].who, "Firmware Update");
    EXPECT_EQ(calls[0].why, "Das Firmware-Update darf nicht unterbrochen werden.");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_TRUE(logind.Held(0));

    // Released waits up to five seconds for every copy of the write end to close, including the
    // daemon's.
    EXPECT_EQ(guard->Release(), "session: logind inhibitor released");
    EXPECT_TRUE(logind.Released(0));
    // A second Release with nothing held yields no trace line.
    EXPECT_EQ(guard->Release(), "");

    // A guard dropped while it holds gives the lock back as well.
    EXPECT_EQ(guard->Hold("again"), "session: logind inhibitor taken (sleep:shutdown:idle, block)");
    EXPECT_TRUE(logind.Held(1));
    // Destroying the guard while it holds the lock must release it too.
    guard.reset();
    EXPECT_TRUE(logind.Released(1));
}

// Without the bus, without logind on it, or refused: the trace says so and nothing is held.
TEST_F(LogindGuardTest, NoLockIsReportedAndTheRunGoesOn) {
    MessageBus bus(directory);
    ASSERT_FALSE(bus.address.empty());
    const struct {
        const char* name;
        std::string address;
        bool logind;
        const char* reason;
    } cases[] = {
        {"no bus", "unix:path=" + (directory / "missing").string(), false, "no system bus"},
        {"no logind", bus.address, false, "org.freedesktop.login1"},
        {"refused", bus.address, true, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LogindStandIn> logind;
        if (c.logind) {
            logind.emplace(bus.address, true);
            ASSERT_TRUE(logind->Serving());
        }
        UseSystemBus(c.address);
        std::unique_ptr<SessionGuard> guard = MakeSystemSessionGuard();
        const std::string line = guard->Hold("why");
        // rfind at position 0 tests for a prefix.
        EXPECT_EQ(line.rfind("session: no inhibitor could be taken: ", 0), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_NE(line.find("; the update goes on"), std::string::npos) << line;
        EXPECT_EQ(guard->Release(), "");
        if (logind) {
            EXPECT_EQ(logind->Calls().size(), 1u);
        }
    }
}

// A whole update holds the lock from before its first byte to after its last, and the
// trace records both.
TEST_F(LogindGuardTest, UpdateHoldsTheLockForTheWholeRun) {
    MessageBus bus(directory);
    ASSERT_FALSE(bus.address.empty());
    LogindStandIn logind(bus.address, false);
    ASSERT_TRUE(logind.Serving());
    UseSystemBus(bus.address);

    ScaledClock clock(25);
    SimTova sim;
    sim.Start();
    const test_firmware::Firmware firmware =
        test_firmware::MakeFirmware({{0x020000, 4 * 16}}, 16, 7);
    const std::string file = (directory / "Tova.mot").string();
    std::ofstream(file, std::ios::binary) << firmware.Text();
    const std::string tracePath = (directory / "trace.log").string();

    RecordingWindow window;
    CVandrelDlg dialog(window, Language::German, tracePath);
    dialog.brandLetter = 'F';
    dialog.useEmbeddedImage = false;
    dialog.OnInitDialog();
    window.fileAnswers.push_back(file);
    dialog.OnBrowse();
    dialog.portText = sim.SlavePath();

    int pumps = 0;
    int pumpsHeld = 0;
    // Counts every message pump during the run and how many of them found the lock held. Equal
    // counts show that no pump ran outside the hold.
    window.onPump = [&](int) {
        ++pumps;
        pumpsHeld += logind.Calls().size() == 1 && logind.Held(0) ? 1 : 0;
    };
    dialog.OnOK();

    EXPECT_EQ(dialog.runEnd, CVandrelDlg::RunEnd::Completed);
    EXPECT_EQ(sim.Records(), firmware.lines);
    ASSERT_EQ(logind.Calls().size(), 1u);
    EXPECT_EQ(logind.Calls()[0].why, "Das Firmware-Update darf nicht unterbrochen werden.");
    EXPECT_GT(pumps, 0);
    EXPECT_EQ(pumpsHeld, pumps);
    EXPECT_TRUE(logind.Released(0));

    // The dialog's trace object is dropped before its file is read.
    dialog.trace.reset();
    const std::vector<std::string> trace = ReadTraceRecords(tracePath);
    // Returns the index of the first trace record starting with `start`, or -1 if there is none. A
    // missing record therefore fails the ordering checks below.
    const auto at = [&](const std::string& start) {
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i].rfind(start, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const int taken = at("session: logind inhibitor taken");
    const int opened = at("vandrelDlg: Open final port");
    const int completed = at(LoadString(IDS_COMPLETED, Language::German));
    const int released = at("session: logind inhibitor released");
    ASSERT_GE(taken, 0);
    EXPECT_LT(taken, opened);
    EXPECT_LT(opened, completed);
    EXPECT_LT(completed, released);
}

}  // namespace
