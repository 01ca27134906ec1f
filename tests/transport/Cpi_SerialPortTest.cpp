// The serial port on real pseudo-terminals: the test plays the instrument on the master.
#include "Cpi_SerialPort.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "PtyPair.h"
#include "ScratchDir.h"
#include "SerialDiscovery.h"
#include "TraceCapture.h"
#include "kv_exception.h"

namespace {

using Lines = std::vector<std::string>;
using SteadyClock = std::chrono::steady_clock;

void Name(Cpi_SerialPort& port, const std::string& path) {
    std::snprintf(port.deviceName, sizeof port.deviceName, "%s", path.c_str());
}

template <typename Operation>
kv_exception Thrown(Operation operation) {
    try {
        operation();
    } catch (const kv_exception& error) {
        return error;
    }
    ADD_FAILURE() << "no kv_exception thrown";
    return kv_exception(0, "", false);
}

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Bytes that show where they stood in the block.
std::string Block(std::size_t size) {
    std::string block(size, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>('a' + i % 26);
    }
    return block;
}

void OpenOn(Cpi_SerialPort& port, const PtyPair& line) {
    Name(port, line.SlavePath());
    port.SetLineSettings(9600, 0, 8, 1, false);
    ASSERT_TRUE(port.Open());
}

class PtyPortTest : public testing::Test {
protected:
    PtyPortTest() {
        port.trace = capture.Log();
        Name(port, pty.SlavePath());
        port.SetLineSettings(9600, 0, 8, 1, false);
    }

    void OpenPort() {
        ASSERT_TRUE(port.Open());
        ASSERT_TRUE(port.isOpen);
    }

    // The trace from here on.
    Lines TraceSinceMark() const { return capture.LinesSinceMark(); }
    void Mark() { capture.Mark(); }

    // Reads until `count` bytes arrived or a second passed.
    std::string ReadPort(std::size_t count) {
        std::string bytes;
        const auto start = SteadyClock::now();
        while (bytes.size() < count && SecondsSince(start) < 1.0) {
            char chunk[64];
            const int n =
                port.Read(chunk, static_cast<int>(std::min(sizeof chunk, count - bytes.size())));
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    PtyPair pty;
    TraceCapture capture;
    Cpi_SerialPort port;
};

TEST_F(PtyPortTest, FreshPortIsRaw8N1AtItsSpeed) {
    OpenPort();
    const termios line = pty.Settings();
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
    EXPECT_NE(line.c_cflag & CREAD, 0U);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0U);
    EXPECT_EQ(line.c_oflag & OPOST, 0U);
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);
    EXPECT_EQ(capture.Lines(), Lines{"Cpi_SerialPort::OpenDevice()"});
}

TEST_F(PtyPortTest, OtherLineSettings) {
    const struct {
        const char* name;
        int baud, parity, dataBits, stopBits;
        bool handshake, xonXoff;
        speed_t speed;
        tcflag_t cflags, iflags;
    } cases[] = {
        // A Linux pseudo-terminal keeps CS8 and clears PARENB whatever is asked, so the
        // character size and the parity switch cannot be seen here; PARODD and CSTOPB can.
        {"57600 odd two", 57600, 1, 8, 2, false, false, B57600, PARODD | CSTOPB, 0},
        {"even, one and a half", 19200, 2, 8, 5, false, false, B19200, CSTOPB, 0},
        {"unknown codes apply as none and one", 115200, 9, 0x108, 3, false, false, B115200, 0, 0},
        {"flow control", 9600, 0, 8, 1, true, true, B9600, CRTSCTS, IXON | IXOFF},
    };
    for (const auto& c : cases) {
        port.SetLineSettings(c.baud, c.parity, c.dataBits, c.stopBits, c.handshake);
        port.SetXonXoff(c.xonXoff);
        ASSERT_TRUE(port.Open()) << c.name;
        const termios line = pty.Settings();
        EXPECT_EQ(cfgetospeed(&line), c.speed) << c.name;
        EXPECT_EQ(line.c_cflag & (PARODD | CSTOPB | CRTSCTS), c.cflags) << c.name;
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF), c.iflags) << c.name;
        if (c.xonXoff) {
            EXPECT_EQ(line.c_cc[VSTART], 0x11) << c.name;
            EXPECT_EQ(line.c_cc[VSTOP], 0x13) << c.name;
        }
        port.Close();
    }
}

TEST_F(PtyPortTest, UnsupportedSpeedFailsTheConfiguration) {
    port.SetLineSettings(12345, 0, 8, 1, false);
    const kv_exception error = Thrown([&] { port.Open(); });
    EXPECT_EQ(error.errorCode, -2008);
    EXPECT_STREQ(error.message, "Access to COM port failed; Can not set status (22)");
    EXPECT_EQ(port.lastError, -504);
    EXPECT_FALSE(port.isOpen);
    // The failed open released the port: another may take it.
    Cpi_SerialPort other;
    Name(other, pty.SlavePath());
    other.SetLineSettings(9600, 0, 8, 1, false);
    EXPECT_TRUE(other.Open());
}

TEST_F(PtyPortTest, MissingPortThenReopen) {
    Name(port, "/dev/vandrel-no-such-port");
    const kv_exception error = Thrown([&] { port.Open(); });
    EXPECT_EQ(error.errorCode, -2004);
    EXPECT_STREQ(error.message,
                 "Open COM port failed; /dev/vandrel-no-such-port does not exist (2)");
    EXPECT_EQ(port.lastError, -500);
    EXPECT_FALSE(port.isOpen);
    EXPECT_EQ(capture.Lines(), (Lines{"Cpi_SerialPort::OpenDevice()", error.message}));

    Name(port, pty.SlavePath());
    OpenPort();
    EXPECT_EQ(port.lastError, 0);
}

TEST_F(PtyPortTest, PortHeldByAnotherOpen) {
    OpenPort();
    Cpi_SerialPort second;
    Name(second, pty.SlavePath());
    second.SetLineSettings(9600, 0, 8, 1, false);
    const kv_exception error = Thrown([&] { second.Open(); });
    EXPECT_EQ(error.errorCode, -2005);
    EXPECT_EQ(std::string(error.message), "Open COM port failed; " + pty.SlavePath() +
                                              " is in use by another program (" +
                                              std::to_string(EWOULDBLOCK) + ")");
    EXPECT_EQ(second.lastError, -501);
    EXPECT_FALSE(second.isOpen);

    port.Close();
    EXPECT_TRUE(second.Open());
}

TEST_F(PtyPortTest, NoPermission) {
    // A file nobody may open; the classification happens before anything tty-specific.
    const ScratchDir scratch;
    const std::string path = scratch.File("locked_port");
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);

    // Root opens anything, so the attempt runs in a child that gave up root.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        Cpi_SerialPort locked;
        Name(locked, path);
        locked.SetLineSettings(9600, 0, 8, 1, false);
        std::string report;
        try {
            locked.Open();
            report = "opened";
        } catch (const kv_exception& error) {
            report = std::to_string(error.errorCode) + "|" + std::to_string(locked.lastError) +
                     "|" + error.message;
        }
        const ssize_t written = write(channel[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
    }
    close(channel[1]);
    std::string report;
    char chunk[256];
    ssize_t n;
    while ((n = read(channel[0], chunk, sizeof chunk)) > 0) {
        report.append(chunk, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    const std::string message = "Open COM port failed; no permission to use " + path + " (" +
                                std::to_string(EACCES) +
                                "). On Linux add the user to the 'dialout' group and log in again";
    EXPECT_EQ(report, "-2013|-507|" + message);
}

// Names that open, but not as a line: each says so instead of a status or an unknown
// problem, and the port stays closed and usable.
TEST_F(PtyPortTest, NotASerialPort) {
    namespace fs = std::filesystem;
    const ScratchDir scratch;
    const fs::path folder = scratch.Path();
    const std::string file = (folder / "firmware.mot").string();
    std::FILE* plain = std::fopen(file.c_str(), "w");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = (folder / "socket").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    for (const std::string& path :
         {file, std::string("/dev/null"), folder.string(), fifo, socketPath}) {
        Name(port, path);
        Mark();
        const kv_exception error = Thrown([&] { port.Open(); });
        EXPECT_EQ(error.errorCode, -2024) << path;
        EXPECT_EQ(std::string(error.message), path + " is not a serial port");
        EXPECT_EQ(port.lastError, -516) << path;
        EXPECT_FALSE(port.isOpen) << path;
        EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::OpenDevice()", error.message}));
    }
    close(listener);

    Name(port, pty.SlavePath());
    OpenPort();
}

// A port given relative to the current folder: the name to open is the full path, so it
// opens from there and a message about it says where it was looked for.
TEST_F(PtyPortTest, RelativePortPath) {
    namespace fs = std::filesystem;
    const fs::path before = fs::current_path();
    const fs::path slave(pty.SlavePath());
    fs::current_path(slave.parent_path().parent_path());
    const std::string relative =
        (slave.parent_path().filename() / slave.filename()).generic_string();
    Name(port, ExtractComName(relative.c_str()));
    EXPECT_EQ(std::string(port.deviceName), pty.SlavePath());
    OpenPort();
    port.Close();

    const ScratchDir scratch;
    const fs::path folder = fs::canonical(scratch.Path());
    fs::current_path(folder);
    Name(port, ExtractComName("pts/0"));
    const kv_exception error = Thrown([&] { port.Open(); });
    fs::current_path(before);
    EXPECT_EQ(error.errorCode, -2004);
    EXPECT_EQ(
        std::string(error.message),
        "Open COM port failed; " + (folder / "pts/0").generic_string() + " does not exist (2)");
}

// A port named by the user whose path holds parentheses is listed and then opens.
TEST_F(PtyPortTest, ExtraPortWithParenthesesOpens) {
    namespace fs = std::filesystem;
    const ScratchDir scratch;
    const fs::path folder = scratch.Path();
    const std::string link = (folder / "my adapter (1)").string();
    fs::create_symlink(pty.SlavePath(), link);
    const char* previous = std::getenv(kExtraPortsVariable);
    const std::string saved = previous != nullptr ? previous : "";
    setenv(kExtraPortsVariable, link.c_str(), 1);

    std::vector<SSerInfo> ports;
    DiscoverSerialPorts(ports, false);
    if (previous != nullptr) {
        setenv(kExtraPortsVariable, saved.c_str(), 1);
    } else {
        unsetenv(kExtraPortsVariable);
    }
    const std::string shown = "Extra port (" + link + ")";
    const bool listed = std::any_of(ports.begin(), ports.end(),
                                    [&](const SSerInfo& info) { return info.portName == shown; });
    EXPECT_TRUE(listed) << shown;
    Name(port, ExtractComName(shown.c_str()));
    EXPECT_EQ(std::string(port.deviceName), link);
    OpenPort();
    port.Close();
}

// A path of 255 characters is kept whole and opens the port it names; a display text
// whose parentheses do not pair names no port, never the one used before.
TEST_F(PtyPortTest, PortNamesAreTakenWholeOrNotAtAll) {
    namespace fs = std::filesystem;
    const ScratchDir scratch;
    const fs::path folder = scratch.Path();
    const std::string base = (folder / "").string();
    ASSERT_LT(base.size(), 200U);
    const std::string longPath = base + std::string(255 - base.size(), 'p');
    ASSERT_EQ(longPath.size(), 255U);
    fs::create_symlink(pty.SlavePath(), longPath);
    const std::string unbalanced = (folder / "my adapter (1").string();
    fs::create_symlink(pty.SlavePath(), unbalanced);

    for (const std::string& text : {longPath, "Extra port (" + longPath + ")"}) {
        Name(port, ExtractComName(text.c_str()));
        EXPECT_EQ(std::string(port.deviceName), longPath) << text;
        OpenPort();
        port.Close();
    }

    ExtractComName(pty.SlavePath().c_str());
    Name(port, ExtractComName(("Extra port (" + unbalanced + ")").c_str()));
    const kv_exception error = Thrown([&] { port.Open(); });
    EXPECT_EQ(error.errorCode, -2004);
    EXPECT_FALSE(port.isOpen);
}

// A device's bare name is looked up in /dev, and the message says where.
TEST_F(PtyPortTest, BareNameIsLookedUpInTheDeviceFolder) {
    Name(port, ExtractComName("ttyVandrelNone0"));
    const kv_exception error = Thrown([&] { port.Open(); });
    EXPECT_EQ(error.errorCode, -2004);
    EXPECT_STREQ(error.message, "Open COM port failed; /dev/ttyVandrelNone0 does not exist (2)");
}

TEST_F(PtyPortTest, OpeningAnOpenPortClosesItFirst) {
    OpenPort();
    Mark();
    OpenPort();
    EXPECT_EQ(TraceSinceMark(),
              (Lines{"Cpi_SerialPort::OpenDevice()", "Cpi_SerialPort::CloseDevice()"}));
    // The lock of the first open went with it, and the new handle works.
    ASSERT_TRUE(pty.WriteMaster("K"));
    EXPECT_EQ(ReadPort(1), "K");
}

TEST_F(PtyPortTest, ReadOnAnEmptyQueue) {
    OpenPort();
    Mark();
    char buffer[16];
    // A read that waited for bytes would never return here: the far end stays silent.
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::Read()", "", ""}));
}

TEST_F(PtyPortTest, ReadTakesWhatArrived) {
    OpenPort();
    ASSERT_TRUE(pty.WriteMaster(std::string("A\xF0", 2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Mark();
    char buffer[16];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), std::string("A\xF0", 2));
    EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::Read()", "41 F0 ", "A  .  "}));
}

TEST_F(PtyPortTest, WriteSendsAndDumps) {
    OpenPort();
    Mark();
    port.lastError = -513;
    EXPECT_EQ(port.Write("HEL", 3), 3);
    EXPECT_EQ(port.lastError, 0);
    EXPECT_EQ(pty.ReadMaster(3), "HEL");
    EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::Write()", "48 45 4C ", "H  E  L  "}));

    Mark();
    EXPECT_EQ(port.Write("HEL", 0), 0);
    EXPECT_EQ(TraceSinceMark(), Lines{"Cpi_SerialPort::Write()"});
    EXPECT_EQ(pty.ReadMaster(1, 100), "");
}

// A block far larger than the line holds, with the far end starting to read only after
// a while: the write returns once the far end has taken all but what the line holds, so
// never before it starts, and with the whole block.
TEST_F(PtyPortTest, WriteWaitsForTheFarEnd) {
    const std::string block = Block(200000);
    for (const int silentMs : {0, 1000}) {
        // A line of its own each time, with nothing left in the driver from before.
        PtyPair line;
        Cpi_SerialPort writer;
        OpenOn(writer, line);
        std::string received;
        const auto start = SteadyClock::now();
        std::jthread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(silentMs));
            // One byte more than sent, so that a repeated byte would show.
            received = line.ReadMaster(block.size() + 1, 1500);
        });
        EXPECT_EQ(writer.Write(block.data(), static_cast<int>(block.size())),
                  static_cast<int>(block.size()))
            << silentMs;
        const double took = SecondsSince(start);
        reader.join();
        EXPECT_GE(took, silentMs / 1000.0) << silentMs;
        EXPECT_EQ(writer.lastError, 0) << silentMs;
        EXPECT_TRUE(received == block) << silentMs << ": received " << received.size();
    }
}

// The far end holds the line (XOFF) part-way through a block for a while, well within the
// block's deadline: the write waits and goes on from where it stood once the line moves
// again. Every byte arrives once.
TEST_F(PtyPortTest, WriteWaitsThroughAHoldWithinItsDeadline) {
    const std::string block = Block(200000);
    PtyPair line;
    Cpi_SerialPort writer;
    writer.SetXonXoff(true);
    OpenOn(writer, line);
    std::string received;
    std::jthread reader([&] {
        received = line.ReadMaster(50000, 1500);
        if (!line.WriteMaster("\x13")) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (line.WriteMaster("\x11")) {
            received += line.ReadMaster(block.size() + 1 - received.size(), 1500);
        }
    });
    const auto start = SteadyClock::now();
    EXPECT_EQ(writer.Write(block.data(), static_cast<int>(block.size())),
              static_cast<int>(block.size()));
    const double took = SecondsSince(start);
    reader.join();
    EXPECT_GE(took, 1.0) << "the line was not held";
    EXPECT_EQ(writer.lastError, 0);
    EXPECT_TRUE(received == block) << "received " << received.size();
}

// The far end stops reading, so the line takes nothing more (a wedged adapter): the write
// fails as a communication error once its bytes' line time and the margin have passed,
// and what went out is the block's start.
TEST_F(PtyPortTest, WriteToALineThatTakesNothingFailsAtItsDeadline) {
    const std::string block = Block(65536);
    PtyPair line;
    Cpi_SerialPort writer;
    writer.trace = capture.Log();
    Name(writer, line.SlavePath());
    writer.SetLineSettings(921600, 0, 8, 1, false);
    writer.writeMarginMs = 200;
    ASSERT_TRUE(writer.Open());
    // 65536 bytes of ten bits at 921600 baud: 712 ms, rounded up.
    const int budgetMs = 712 + 200;
    const auto start = SteadyClock::now();
    const kv_exception error =
        Thrown([&] { writer.Write(block.data(), static_cast<int>(block.size())); });
    const double took = SecondsSince(start);
    // The deadline is kept in whole milliseconds.
    EXPECT_GE(took, (budgetMs - 1) / 1000.0);
    EXPECT_EQ(error.errorCode, -2026);
    EXPECT_EQ(writer.lastError, -513);
    const std::string message = error.message;
    EXPECT_EQ(message.rfind("Writing to serial port timed out; ", 0), 0U) << message;
    EXPECT_NE(message.find(" of 65536 bytes sent within " + std::to_string(budgetMs) + " ms"),
              std::string::npos)
        << message;
    EXPECT_EQ(capture.Lines().back(), message);
    const std::string received = line.ReadMaster(block.size(), 300);
    EXPECT_LT(received.size(), block.size());
    EXPECT_TRUE(received == block.substr(0, received.size()));
}

TEST_F(PtyPortTest, ReadTerninatedWithOneByteTerminator) {
    OpenPort();
    ASSERT_TRUE(pty.WriteMaster("ABC\rD"));
    Mark();
    int count = -1;
    char* buffer = port.ReadTerninated(&count, "\r", 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::string(buffer, 5), std::string("ABC\r\0", 5));
    std::free(buffer);
    EXPECT_EQ(TraceSinceMark(),
              (Lines{"Cpi_SerialPort::ReadTerninated()", "41 ", "A  ", "42 ", "B  ", "43 ", "C  ",
                     "0D ", "\r  ", "terminated buffer found"}));
    char rest[4];
    EXPECT_EQ(port.Read(rest, 4), 1) << "bytes after the terminator stay in the queue";
}

TEST_F(PtyPortTest, ReadTerninatedWithTwoByteTerminator) {
    OpenPort();
    port.trace = nullptr;
    // A lone second byte first, and the first byte alone, before the real terminator.
    ASSERT_TRUE(pty.WriteMaster("\nA\rB\r\n"));
    int count = -1;
    char* buffer = port.ReadTerninated(&count, "\r\n", 2);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(count, 5);
    EXPECT_STREQ(buffer, "\nA\rB\r\n");
    std::free(buffer);
}

TEST_F(PtyPortTest, ReadTerninatedGrowsItsBuffer) {
    OpenPort();
    port.trace = nullptr;
    for (const std::size_t before : {std::size_t{1023}, std::size_t{5000}}) {
        const std::string text(before, 'x');
        // The master blocks when the line's queue is full; the port drains it meanwhile.
        bool sent = false;
        std::jthread writer([&] { sent = pty.WriteMaster(text + "\r"); });
        int count = -1;
        char* buffer = port.ReadTerninated(&count, "\r", 1);
        writer.join();
        EXPECT_TRUE(sent);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(count, static_cast<int>(before));
        EXPECT_EQ(std::string(buffer, before + 2), text + "\r" + std::string(1, '\0'));
        std::free(buffer);
    }
}

TEST_F(PtyPortTest, SetBaudRateReachesTheLine) {
    OpenPort();
    Mark();
    EXPECT_TRUE(port.SetBaudRate(19200, 0));
    EXPECT_EQ(port.baudRate, 19200);
    const termios line = pty.Settings();
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B19200));
    EXPECT_EQ(line.c_lflag & ICANON, 0U) << "only the speed changes";
    EXPECT_EQ(TraceSinceMark(), Lines{"Cpi_SerialPort::SetBaudRate(19200,19200)"});

    const kv_exception error = Thrown([&] { port.SetBaudRate(12345, 0); });
    EXPECT_EQ(error.errorCode, -2023);
    EXPECT_STREQ(error.message, "Access to COM port failed; Can not set communication status (22)");
    EXPECT_EQ(port.lastError, -504);
    EXPECT_EQ(port.baudRate, 19200);
    EXPECT_TRUE(port.isOpen);
}

TEST_F(PtyPortTest, SendBreak) {
    OpenPort();
    Mark();
    EXPECT_TRUE(port.SendBreak(0));
    EXPECT_EQ(TraceSinceMark(), Lines{"Cpi_SerialPort::SendBreak()"});
}

TEST_F(PtyPortTest, HangUpIsAReadFailure) {
    const struct {
        const char* name;
        int code;
        void (*operation)(Cpi_SerialPort&);
    } cases[] = {
        {"Read", -2014,
         [](Cpi_SerialPort& p) {
             char buffer[4];
             p.Read(buffer, 4);
         }},
        {"ReadTerninated", -2016,
         [](Cpi_SerialPort& p) {
             int count = 0;
             std::free(p.ReadTerninated(&count, "\r", 1));
         }},
        {"WaitFor", -2030, [](Cpi_SerialPort& p) { p.WaitFor("A", 1); }},
        {"WaitForTimeOut", -2030, [](Cpi_SerialPort& p) { p.WaitForTimeOut(); }},
    };
    for (const auto& c : cases) {
        PtyPair line;
        Cpi_SerialPort hungUp;
        Name(hungUp, line.SlavePath());
        hungUp.SetLineSettings(9600, 0, 8, 1, false);
        ASSERT_TRUE(hungUp.Open()) << c.name;
        line.CloseMaster();
        // Silence would end these calls without an error (or never, for the reads that
        // wait on a whole line), so the error itself shows the hang-up was seen.
        const kv_exception error = Thrown([&] { c.operation(hungUp); });
        EXPECT_EQ(error.errorCode, c.code) << c.name;
        EXPECT_EQ(hungUp.lastError, -508) << c.name;
    }
}

// Real time: the clock counts whole seconds, so timeoutTenths 30 gives up after 3 to 4 s.
TEST_F(PtyPortTest, WaitForGivesUpOnASilentLine) {
    OpenPort();
    Mark();
    const auto start = SteadyClock::now();
    EXPECT_FALSE(port.WaitFor("A", 1));
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 2.9);
    EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::WaitFor()", "timeout"}));
}

TEST_F(PtyPortTest, WaitForTimeOutDrainsThenGivesUp) {
    OpenPort();
    ASSERT_TRUE(pty.WriteMaster("noise"));
    Mark();
    const auto start = SteadyClock::now();
    port.WaitForTimeOut();
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 2.9);
    EXPECT_EQ(TraceSinceMark(), (Lines{"Cpi_SerialPort::WaitForTimeOut()", "Timeout"}));
    char buffer[8];
    EXPECT_EQ(port.Read(buffer, 8), 0) << "the noise was read and dropped";
}

TEST_F(PtyPortTest, WaitForStaysWhileBytesArriveEverySecond) {
    OpenPort();
    port.trace = nullptr;
    // Four seconds in all, more than the time-out, but never a second of silence.
    std::jthread instrument([&] {
        for (const char* byte : {"a", "b", "c", "Z"}) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (!pty.WriteMaster(byte)) {
                return;
            }
        }
    });
    const auto start = SteadyClock::now();
    const bool found = port.WaitFor("Z", 1);
    const double waited = SecondsSince(start);
    instrument.join();
    EXPECT_TRUE(found);
    EXPECT_GE(waited, 3.9);
}

TEST_F(PtyPortTest, DestructorCancelsAndCloses) {
    auto owned = std::make_unique<Cpi_SerialPort>();
    owned->trace = capture.Log();
    Name(*owned, pty.SlavePath());
    owned->SetLineSettings(9600, 0, 8, 1, false);
    ASSERT_TRUE(owned->Open());
    Mark();
    owned.reset();
    EXPECT_EQ(TraceSinceMark(),
              (Lines{"Cpi_SerialPort::Cancel()", "Cpi_SerialPort::CloseDevice()"}));
    // Released: the port opens again.
    OpenPort();
}

}  // namespace
