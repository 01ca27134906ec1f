/*
 * Tests the trace log through a throw-away file. Each record starts with a 16-character local-time
 * stamp, and text lines are written out at once. A byte dump gives a hex line and a character
 * line. An existing file is emptied, UTF-8 names work, and an unopenable path makes every call do
 * nothing. The fixture installs a FakeClock before its TraceCapture opens the log, so every stamp
 * it writes is kStamp.
 */
#include "TraceLog.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "TraceCapture.h"

#include "ScratchDir.h"

namespace {

// Seconds of a local calendar time, so the expected stamp holds in any time zone.
std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    // mktime reads these fields as local time, and tm_isdst = -1 lets it decide daylight saving
    // itself, so the seconds turn back into the same wall-clock fields wherever the test runs.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

// Date, a colon, time and one blank: 8 + 1 + 6 + 1 = 16 characters, the width that
// TraceCapture::Lines cuts off.
constexpr const char* kStamp = "20240105:090807 ";

class TraceLogTest : public testing::Test {
protected:
    // Declared before capture, so the clock is installed before the log exists and is removed only
    // after the log is destroyed.
    FakeClock clock{LocalSeconds(2024, 1, 5, 9, 8, 7)};
    TraceCapture capture;
};

TEST(TraceLogStamp, IsSixteenCharactersOfLocalTime) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* stamp;
    };
    const Case cases[] = {
        {2024, 1, 5, 9, 8, 7, "20240105:090807 "},
        {2023, 12, 31, 23, 59, 58, "20231231:235958 "},
        {2025, 6, 15, 0, 0, 0, "20250615:000000 "},
    };
    for (const Case& c : cases) {
        FakeClock clock(LocalSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second));
        TraceCapture capture;
        capture.Log()->WriteLine("x");
        EXPECT_EQ(capture.Contents(), std::string(c.stamp) + "x\n") << c.stamp;
    }
}

TEST_F(TraceLogTest, TextRecordsAreFlushedAtOnce) {
    capture.Log()->WriteLine("vandrelDlg: Start");
    // Read while the log is still open: nothing may wait in a buffer.
    EXPECT_EQ(capture.Contents(), std::string(kStamp) + "vandrelDlg: Start\n");
    capture.Log()->WriteLine("second");
    EXPECT_EQ(capture.Contents(),
              std::string(kStamp) + "vandrelDlg: Start\n" + kStamp + "second\n");
}

TEST_F(TraceLogTest, EmptyTextIsJustTheStamp) {
    capture.Log()->WriteLine("");
    EXPECT_EQ(capture.Contents(), std::string(kStamp) + "\n");
}

TEST_F(TraceLogTest, DumpRecords) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string record;
    };
    const std::string blanks(16, ' ');
    // The first line gives each byte as two upper-case hex digits and a blank. The second, after
    // 16 blanks, gives each byte as itself and two blanks; here 0x80 and 0xFF appear as a full
    // stop, while NUL and 0x7F are written raw. So 0x41 0xFF gives 41 FF and then A followed by a
    // full stop.
    const Case cases[] = {
        {"hex and full stop", std::string("\x41\xFF", 2),
         std::string(kStamp) + "41 FF \n" + blanks + "A  .  \n"},
        {"zero length", "", std::string(kStamp) + "\n" + blanks + "\n"},
        {"line feed breaks the line", "A\nB",
         std::string(kStamp) + "41 0A 42 \n" + blanks + "A  \n  B  \n"},
        {"control bytes and NUL as they are", std::string("\r\0\x7F\x80", 4),
         std::string(kStamp) + "0D 00 7F 80 \n" + blanks + "\r  " + std::string(1, '\0') +
             "  \x7F  .  \n"},
    };
    for (const Case& c : cases) {
        TraceCapture dump;
        dump.Log()->DumpBytes(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()));
        EXPECT_EQ(dump.Contents(), c.record) << c.name;
    }
}

// A negative length gives the same empty two-line record as a zero length.
TEST_F(TraceLogTest, NegativeLengthDumpsNothing) {
    const char bytes[] = "AB";
    capture.Log()->DumpBytes(bytes, -3);
    EXPECT_EQ(capture.Contents(), std::string(kStamp) + "\n" + std::string(16, ' ') + "\n");
}

TEST(TraceLogFile, IsEmptiedWhenItExists) {
    const ScratchDir scratch;
    const std::string path = scratch.File("existing.txt");
    // The old text must be gone once the log has opened and closed: the file is truncated, not
    // appended to.
    std::ofstream(path) << "old contents\n";
    {
        TraceLog log(path.c_str());
        ASSERT_TRUE(log.IsOpen());
    }
    std::ifstream in(path);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "");
}

// The name is UTF-8, as every path inside the program; Windows must not read it in its
// ANSI code page.
TEST(TraceLogFile, NonAsciiNameIsCreated) {
    const ScratchDir scratch;
    const std::filesystem::path path =
        scratch.Path() /
        std::filesystem::path(u8"vandrel J\u00fcrgen \u0141\u00f3d\u017a \u65e5\u672c.txt");
    // The UTF-8 bytes of the name are passed as a plain char string. Reading back through the
    // filesystem path checks that the file really got that name.
    const std::u8string utf8 = path.u8string();
    {
        TraceLog log(std::string(utf8.begin(), utf8.end()).c_str());
        ASSERT_TRUE(log.IsOpen());
        log.WriteLine("x");
    }
    std::string contents;
    {
        std::ifstream in(path);
        contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Only the tail is compared, since with no FakeClock here the record begins with the real
    // clock's stamp.
    ASSERT_GE(contents.size(), 2u);
    EXPECT_EQ(contents.substr(contents.size() - 2), "x\n");
}

TEST(TraceLogFile, UnopenableFileBehavesAsNoTrace) {
    const ScratchDir scratch;
    // The parent directory does not exist, so the log cannot create the file.
    const std::string path = scratch.File("no_such_directory/trace.txt");
    TraceLog log(path.c_str());
    EXPECT_FALSE(log.IsOpen());
    log.WriteLine("ignored");
    log.DumpBytes("AB", 2);
    struct stat info {};
    // A failing stat shows that the writes above created no file.
    EXPECT_NE(stat(path.c_str(), &info), 0);
}

}  // namespace
