// The trace file must never be a firmware: opening it truncates it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TraceGuard.h"

namespace fs = std::filesystem;

namespace {

TEST(TraceGuardTest, RefusesTheFirmwareAndExistingFirmwareFiles) {
    const fs::path directory = fs::temp_directory_path() / "vandrel-trace-guard";
    fs::remove_all(directory);
    fs::create_directories(directory / "sub");
    for (const char* name : {"fw.mot", "FW2.MoC", "notes.txt", "firmware"}) {
        std::ofstream(directory / name) << "S9030000FC\r\n";
    }
    const std::string d = directory.string();
    struct Case {
        std::string trace;
        std::string firmware;
        bool refused;
    };
    const Case cases[] = {
        {d + "/fw.mot", "", true},
        {d + "/FW2.MoC", "", true},
        {d + "/missing.mot", "", false},  // nothing there to destroy
        {d + "/notes.txt", "", false},
        {d + "/trace.log", d + "/fw.mot", false},
        // The firmware itself, however the path is spelled, whatever its name.
        {d + "/firmware", d + "/firmware", true},
        {d + "/sub/../firmware", d + "/firmware", true},
        {d + "/notes.txt", d + "/./notes.txt", true},
        {d + "/new-trace", d + "/new-trace", true},
        {"", d + "/fw.mot", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace + " / " + c.firmware);
        EXPECT_EQ(TraceWouldOverwriteFirmware(c.trace, c.firmware), c.refused);
    }
    fs::remove_all(directory);
}

// Paths are UTF-8 text; on Windows a narrow path would be read in the ANSI code page and
// name another file, or none.
TEST(TraceGuardTest, NonAsciiPathsAreUtf8) {
    const fs::path directory = fs::temp_directory_path() / "vandrel-trace-guard-utf8";
    fs::remove_all(directory);
    const fs::path folder = directory / fs::path(u8"J\u00fcrgen \u0141\u00f3d\u017a \u65e5\u672c");
    fs::create_directories(folder);
    const fs::path firmware = folder / fs::path(u8"fw-\u00e9t\u00e9.MoT");
    std::ofstream(firmware, std::ios::binary) << "S9030000FC\r\n";
    const auto utf8 = [](const fs::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    const std::string other = utf8(folder / fs::path(u8"trace-\u00e9t\u00e9.log"));

    EXPECT_TRUE(TraceWouldOverwriteFirmware(utf8(firmware), ""));
    EXPECT_TRUE(TraceWouldOverwriteFirmware(other, other));
    EXPECT_TRUE(TraceWouldOverwriteFirmware(utf8(folder / fs::path(u8"..")) + "/" +
                                                utf8(folder.filename()) + "/" +
                                                utf8(firmware.filename()),
                                            utf8(firmware)));
    EXPECT_FALSE(TraceWouldOverwriteFirmware(other, utf8(firmware)));
    fs::remove_all(directory);
}

}  // namespace
