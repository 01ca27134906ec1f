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

}  // namespace
