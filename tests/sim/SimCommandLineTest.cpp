// The vandrel-sim program as a script uses it: path on the first line, a whole update,
// exit, and the instrument's memory in the output file.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "RawPort.h"

#include "ScratchDir.h"

// Passed to posix_spawn so the simulator runs with the test's own environment.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the simulator program as a child process whose standard output goes into a pipe the test
// reads; a child still running when the object dies is killed and reaped.
class SimProgram {
public:
    explicit SimProgram(std::vector<std::string> arguments) {
        int out[2];
        // On a pipe failure the object has no child and no output, so FirstLine returns an empty
        // string.
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes standard output and the read end is closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The program path becomes argv[0]; argv points into the strings of arguments, which stay
        // alive until posix_spawn has returned.
        arguments.insert(arguments.begin(), VANDREL_SIM_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, VANDREL_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end so reads see end of file once the child exits or closes
        // its output; after a failed spawn the first read sees end of file at once.
        close(out[1]);
        output = fdopen(out[0], "r");
    }
    ~SimProgram() {
        if (pid > 0) {
            // SIGKILL followed by waitpid reaps the child so it does not outlive the test as a
            // zombie.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output != nullptr) {
            fclose(output);
        }
    }
    std::string FirstLine() {
        char line[512] = {};
        // Reads at most 511 characters; end of file before any text gives an empty string.
        if (output == nullptr || fgets(line, sizeof line, output) == nullptr) {
            return "";
        }
        std::string text = line;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
    // The exit status, or -1 when the program is still running after timeoutMs.
    int Wait(int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            int status = 0;
            // Checked every 10 ms without blocking; pid becomes -1 once reaped so the destructor
            // does not signal it again, and death by a signal reports 128 plus the signal number.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void Signal(int number) { kill(pid, number); }

private:
    pid_t pid = -1;
    FILE* output = nullptr;
};

// Reads the whole file as raw bytes into a string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a program-page command: 0x41, address bits 8 to 15, bits 16 to 23, then 256 data bytes,
// all 0xFF except the first, 0xAB. The low address byte is not sent, so 0x0F8000 becomes 0x41 0x80
// 0x0F.
Bytes Page(std::uint32_t address) {
    Bytes bytes = {0x41, static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address >> 16)};
    bytes.resize(3 + 256, 0xFF);
    bytes[3] = 0xAB;
    return bytes;
}

TEST(SimCommandLine, ExitsAfterAWholeM32C87UpdateAndWritesTheFlash) {
    const ScratchDir scratch;
    std::string path = scratch.File("flash.mot");
    SimProgram program(
        {"--print-path", "--exit-after-update", "--ignore-stdin", "--fast", "--output", path});
    std::string slave = program.FirstLine();
    // rfind at position 0 is a prefix test: the first printed line must be a device path.
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    {
        RawPort port(slave);
        ASSERT_TRUE(port.IsOpen());
        // Eighteen zero bytes, more than the sixteen the loader needs before it answers.
        port.Send(Bytes(18, 0x00));
        port.Send(Bytes{0xB0});
        ASSERT_EQ(port.Receive(1, 1000), Bytes{0xB0});
        port.Send(Bytes{0xF5, 0xDF, 0xFF, 0xFF, 0x07, 0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4});
        port.Send(Bytes{0x75, 0xA7, 0xD0});
        port.Send(Page(0x0F8000));
        port.Send(Bytes{0x70});
        // The two-byte status answer shows the page command ahead of it has been taken.
        ASSERT_EQ(port.Receive(2, 1000).size(), 2u);
        port.Send(Bytes{0xB0});
        ASSERT_EQ(port.Receive(1, 1000), Bytes{0xB0});
        // Complete now, but it waits for the port to close before it exits.
        EXPECT_EQ(program.Wait(200), -1);
    }
    EXPECT_EQ(program.Wait(5000), 0);
    std::string text = ReadFile(path);
    // Count 0x24 is 36 bytes: three address bytes, 32 data bytes and a checksum; the data are 0xAB
    // and 31 bytes of 0xFF, which is 62 'F' characters, and the checksum is left out of the match.
    EXPECT_NE(text.find("S2240F8000AB" + std::string(62, 'F')), std::string::npos) << text;
}

// The page arrives with one bit changed, and the page read shows what was programmed.
TEST(SimCommandLine, FlipBitFaultShowsInThePageRead) {
    // flip-bit=1 picks the first page received, the only one sent here.
    SimProgram program({"--print-path", "--ignore-stdin", "--fast", "--fault", "flip-bit=1"});
    std::string slave = program.FirstLine();
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    RawPort port(slave);
    ASSERT_TRUE(port.IsOpen());
    port.Send(Bytes(18, 0x00));
    port.Send(Bytes{0xF5, 0xDF, 0xFF, 0xFF, 0x07, 0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4});
    port.Send(Page(0x0F8000));
    // Page read of 0x0F8000, with the address laid out as in the page command.
    port.Send(Bytes{0xFF, 0x80, 0x0F});
    Bytes expected(256, 0xFF);
    expected[0] = 0xAB;
    // 0xFB is 0xFF with bit 0x04 cleared: the one flipped bit.
    expected[0x12] = 0xFB;
    EXPECT_EQ(port.Receive(256, 1000), expected);
}

TEST(SimCommandLine, ExitsAfterTheLastTovaRecordAndWritesTheRecords) {
    const ScratchDir scratch;
    std::string path = scratch.File("flash.txt");
    // With handshake=wait:2,ready the first two handshakes get the wait text and the third gets
    // the other reply; the loop below sends exactly three.
    SimProgram program({"--family", "tova", "--print-path", "--exit-after-update", "--ignore-stdin",
                        "--fast", "--fault", "handshake=wait:2,ready", "--output", path});
    std::string slave = program.FirstLine();
    const std::vector<std::string> records = {"S00600004844521B", "S2080F8020AABBCCDD3A",
                                              "S8040F80006C"};
    {
        // This family's line runs at 57600.
        RawPort port(slave, B57600);
        ASSERT_TRUE(port.IsOpen());
        for (const char* expected : {"S005TOVAWait39", "S005TOVAWait39", "Z846QhgtmIERG_Y6Z5"}) {
            port.Send(std::string("M313MmpBduq_AFOBLI"));
            EXPECT_EQ(port.ReceiveText(std::strlen(expected), 1000), expected);
        }
        for (const std::string& record : records) {
            port.Send(record);
            // Every record is answered with the 10-character text "S003Done16".
            EXPECT_EQ(port.ReceiveText(10, 1000), "S003Done16");
        }
    }
    EXPECT_EQ(program.Wait(5000), 0);
    // The output holds the records as received, each followed by LF.
    EXPECT_EQ(ReadFile(path), records[0] + "\n" + records[1] + "\n" + records[2] + "\n");
}

TEST(SimCommandLine, WritesWhatItHoldsWhenStoppedBySignal) {
    const ScratchDir scratch;
    std::string path = scratch.File("flash.bin");
    SimProgram program({"--print-path", "--ignore-stdin", "--fast", "--output", path});
    RawPort port(program.FirstLine());
    ASSERT_TRUE(port.IsOpen());
    // Only sixteen zero bytes here, the minimum.
    port.Send(Bytes(16, 0x00));
    port.Send(Bytes{0xF5, 0xDF, 0xFF, 0xFF, 0x07, 0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4});
    port.Send(Page(0x0F8100));
    port.Send(Bytes{0x70});
    // The status answer proves the page was taken before the signal is sent.
    ASSERT_EQ(port.Receive(2, 1000).size(), 2u);
    program.Signal(SIGTERM);
    // SIGTERM ends the program with status 0, not 128 plus the signal, after it writes its output.
    EXPECT_EQ(program.Wait(5000), 0);
    std::string bytes = ReadFile(path);
    // Only the one programmed page is written, so the file starts at 0x0F8100.
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 0xAB);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1]), 0xFF);
}

}  // namespace

namespace {

TEST(SimCommandLine, LoadedFlashAnswersPageReads) {
    const ScratchDir scratch;
    const std::string path = scratch.File("load.mot");
    // One S2 data record puts 0x01 0x02 at 0x0F8000; the CR LF line ends are accepted.
    std::ofstream(path) << "S00600004844521B\r\nS2060F8000010267\r\nS804000000FB\r\n";
    SimProgram program({"--print-path", "--ignore-stdin", "--fast", "--load", path});
    std::string slave = program.FirstLine();
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    RawPort port(slave);
    ASSERT_TRUE(port.IsOpen());
    port.Send(Bytes(18, 0x00));
    port.Send(Bytes{0xF5, 0xDF, 0xFF, 0xFF, 0x07, 0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4});
    // Nothing is programmed over the line; the page read answers what --load put in the flash.
    port.Send(Bytes{0xFF, 0x80, 0x0F});
    Bytes expected(256, 0xFF);
    expected[0] = 0x01;
    expected[1] = 0x02;
    EXPECT_EQ(port.Receive(256, 1000), expected);
}

TEST(SimCommandLine, LoadRefusesAFileItCannotUse) {
    const ScratchDir scratch;
    const std::string path = scratch.File("bad.mot");
    // The checksum differs from the good record in the test above (0x67), so this file is
    // unusable.
    std::ofstream(path) << "S2060F8000010268\r\n";
    struct Case {
        std::vector<std::string> arguments;
    };
    // A bad checksum, a missing file, and --load with the tova family must each end the program
    // with status 2; -1 would mean it is still running.
    const Case cases[] = {
        {{"--print-path", "--load", path}},
        {{"--print-path", "--load", path + ".missing"}},
        {{"--print-path", "--family", "tova", "--load", path}},
    };
    for (const Case& c : cases) {
        SimProgram program(c.arguments);
        // The last argument identifies the failing case.
        EXPECT_EQ(program.Wait(5000), 2) << c.arguments.back();
    }
}

}  // namespace
