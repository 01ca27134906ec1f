// vandrel-flash when its terminal goes away: the program runs in a session of its own whose
// controlling terminal is a pseudo-terminal, and the test closes the terminal's master
// side as a closed terminal window would. Before the erase the update stops; after it the
// update runs to its end, its output dropped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../app/TestFirmware.h"
#include "../app/TraceRecords.h"
#include "SimM32C87.h"
#include "UpdateEnd.h"

// The child is spawned with the test's own environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// vandrel-flash with a pseudo-terminal as its controlling terminal and its output.
class TerminalProcess {
public:
    // If the pseudo-terminal cannot be set up or the spawn fails, pid stays -1, Started() returns
    // false, and the destructor has nothing to kill.
    explicit TerminalProcess(std::vector<std::string> arguments) {
        // O_NOCTTY keeps the test from taking this terminal as its own. O_CLOEXEC keeps the master
        // out of the child; a copy there would keep the terminal open after HangUp, and no SIGHUP
        // would come.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            return;
        }
        // ptsname returns a static buffer, which is copied here before any further call.
        const std::string slave = ptsname(master);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A session leader that opens a terminal makes it its controlling terminal.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave.c_str(), O_RDWR, 0);
        // Output and errors go to the same terminal, so ReadUntil drains all of it.
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
        // The program path becomes argv[0].
        arguments.insert(arguments.begin(), VANDREL_FLASH_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            // The pointers refer into `arguments`, which lives until the constructor returns,
            // after posix_spawn has used them.
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, VANDREL_FLASH_PROGRAM, &actions, &attributes, argv.data(),
                        environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // Kills and reaps a child that was never finished, so that no test leaves a process behind.
    // Then the master is closed.
    ~TerminalProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        HangUp();
    }
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    bool Started() const { return pid > 0; }
    // Reads what the program prints (so that it never blocks on a full terminal) until
    // `done` holds; false after ten seconds.
    bool ReadUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{master, POLLIN, 0};
            // Reads only while the master is open; after HangUp, or when nothing is ready within 5
            // ms, it just waits and checks `done` again.
            if (master >= 0 && poll(&readable, 1, 5) == 1 && (readable.revents & POLLIN) != 0) {
                char buffer[1024];
                // A read that fails or returns nothing is ignored; the loop ends on `done` or at
                // the deadline.
                const ssize_t got = read(master, buffer, sizeof buffer);
                if (got > 0) {
                    printed.append(buffer, static_cast<std::size_t>(got));
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // `done` is checked once more, so a condition met just at the deadline still counts.
        return done();
    }
    // Closes the terminal: the program gets SIGHUP and its writes fail from then on.
    void HangUp() {
        // Safe to call more than once; the destructor calls it again.
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }
    // The exit status, or -1 when a signal ended the program.
    int Finish() {
        int status = 0;
        // Blocks without a timeout until the child exits.
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Everything read from the terminal, shown when an assertion fails.
    std::string printed;

private:
    int master = -1;
    pid_t pid = -1;
};

class FlashHangUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID and the test name keep concurrent runs and different tests in separate
        // directories; remove_all clears anything a run before left there.
        directory = fs::temp_directory_path() /
                    ("vandrel-hangup-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
        tracePath = (directory / "trace.txt").string();
    }
    void TearDown() override { fs::remove_all(directory); }

    std::string WriteFirmware(const test_firmware::Firmware& firmware) {
        const std::string path = (directory / "fw.mot").string();
        // Binary mode writes the firmware text exactly as Text() returns it.
        std::ofstream(path, std::ios::binary) << firmware.Text();
        return path;
    }
    bool TraceHas(const std::string& start) const {
        for (const std::string& record : ReadTraceRecords(tracePath)) {
            // rfind at position 0 matches only records that begin with `start`.
            if (record.rfind(start, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    fs::path directory;
    std::string tracePath;
};

TEST_F(FlashHangUpTest, HangUpBeforeTheEraseStopsTheUpdate) {
    SimM32C87 sim;
    sim.Start();
    // A single range of eight 256-byte pages at 0xFF0000.
    const std::string file = WriteFirmware(test_firmware::MakeFirmware({{0xFF0000, 8 * 256}}));
    TerminalProcess program({"--port", sim.SlavePath(), "--trace", tracePath, file});
    ASSERT_TRUE(program.Started());

    // At 57600 baud the speed change is done, but the erase has not begun. Reading the output
    // meanwhile keeps the program from blocking on a full terminal.
    ASSERT_TRUE(program.ReadUntil([&] { return sim.Speed() == 57600; })) << program.printed;
    program.HangUp();
    // 130 is the status for a stop before the erase.
    EXPECT_EQ(program.Finish(), 130);

    EXPECT_TRUE(sim.WaitForQuiet(20, 2000));
    EXPECT_EQ(sim.Erases(), 0);
    // The program brought the boot loader back to 9600 baud before it exited.
    EXPECT_EQ(sim.Speed(), 9600);
    EXPECT_TRUE(TraceHas("vandrelDlg: Hang-up during the ")) << tracePath;
    // The trace records the hang-up, but not the variant that is ignored after the erase.
    EXPECT_FALSE(TraceHas("vandrelDlg: Hang-up during the transfer ignored"));
}

TEST_F(FlashHangUpTest, HangUpAfterTheEraseIsIgnoredAndTheUpdateCompletes) {
    SimM32C87 sim;
    sim.Start();
    const test_firmware::Firmware firmware = test_firmware::MakeFirmware({{0xFF0000, 12 * 256}});
    const std::string file = WriteFirmware(firmware);
    TerminalProcess program({"--port", sim.SlavePath(), "--trace", tracePath, file});
    ASSERT_TRUE(program.Started());

    // Two programmed pages put the hang-up well after the erase.
    ASSERT_TRUE(program.ReadUntil([&] { return sim.ProgrammedPages().size() >= 2; }))
        << program.printed;
    program.HangUp();
    // After the erase the hang-up is ignored, so the run ends as completed.
    EXPECT_EQ(program.Finish(), 0);

    EXPECT_EQ(sim.ProgrammedPages().size(), 12u);
    const std::vector<std::uint8_t> flash = sim.ReadFlash(0xFF0000, 12 * 256);
    int differences = 0;
    for (std::uint32_t i = 0; i < flash.size(); ++i) {
        // at() throws if the firmware has no byte at an address, so every byte of the range must
        // be present in it.
        differences += flash[i] != firmware.memory.at(0xFF0000 + i) ? 1 : 0;
    }
    EXPECT_EQ(differences, 0);
    EXPECT_TRUE(sim.WaitForQuiet(20, 2000));
    // The update ran to its end, so the lock bits were set again.
    EXPECT_TRUE(sim.LockBitsEnabled());
    EXPECT_EQ(sim.Speed(), 9600);
    EXPECT_TRUE(TraceHas("vandrelDlg: Hang-up during the transfer ignored: the update runs to "
                         "its end"))
        << tracePath;
}

}  // namespace
