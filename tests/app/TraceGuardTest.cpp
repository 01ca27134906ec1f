// The trace file must never be a firmware: opening it truncates it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <process.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "FileOpen.h"
#include "ScratchDir.h"
#include "TestFirmware.h"
#include "TraceGuard.h"

namespace fs = std::filesystem;

namespace {

// path::u8string returns std::u8string (char8_t), which does not convert to std::string. Copying
// the bytes gives the same UTF-8 text in the type the guard takes.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Paths in these tests are built as strings from d. Each spelling, with "..", "." or backslashes,
// reaches TraceWouldOverwriteFirmware exactly as written.
class TraceGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "sub" must exist so that spellings such as d + "/sub/../firmware" lead back to the
        // scratch directory.
        fs::create_directories(directory / "sub");
        d = Utf8(directory);
    }

    // The file is opened through file_open::PathFromUtf8, so a non-ASCII d still names the same
    // file. The returned UTF-8 path lets a call be used directly as a case's trace.
    std::string Write(const std::string& name, const std::string& content) {
        std::ofstream(file_open::PathFromUtf8(d + "/" + name), std::ios::binary) << content;
        return d + "/" + name;
    }

    struct Case {
        std::string trace;
        std::string firmware;
        bool refused;
    };
    // refused is the expected result of the guard: true means the trace would overwrite the
    // firmware.
    static void Expect(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.trace + " / " + c.firmware);
            EXPECT_EQ(TraceWouldOverwriteFirmware(c.trace, c.firmware), c.refused);
        }
    }

    ScratchDir directory{"vandrel-trace-guard"};
    std::string d;
};

// One firmware text, built once and shared by the tests that write it under various names.
const std::string kFirmware = test_firmware::MakeFirmware({{0xFFF000, 64}}).Text();

// The expectations show the rule. An existing file ending in .mot or .moc, in any letter case, is
// refused even when empty. A missing one is not. A trace path naming the same file as the firmware
// path is refused even when nothing exists there yet. An empty trace path is never refused.
TEST_F(TraceGuardTest, RefusesTheFirmwareAndExistingFirmwareFiles) {
    Write("fw.mot", "S9030000FC\r\n");
    Write("FW2.MoC", "");
    Write("notes.txt", "Remember the cable.\r\n");
    Write("firmware", "no firmware text\n");
    Expect({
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
        {d + "/sub/../new-trace", d + "/new-trace", true},
        {"", d + "/fw.mot", false},
    });
}

// Makers and tools name S-record files in many ways; the content decides.
TEST_F(TraceGuardTest, RefusesAnExistingFileThatHoldsFirmwareTextWhateverItsName) {
    // Here the content decides. The lower-case record and the earlier trace are not refused,
    // although the trace holds a record line after its first line. Text that merely starts with
    // "S1", a bare "S0" line, words and an empty file are not refused either.
    Expect({
        {Write("fw.s19", kFirmware), "", true},
        {Write("fw.srec", kFirmware), "", true},
        {Write("fw.S28", kFirmware), "", true},
        {Write("fw.s37", "S30900000000010203F0\n"), "", true},
        {Write("firmware", kFirmware), "", true},
        {Write("lower-case.hex", "s2050f8010114a\n"), "", false},
        {Write("enciphered.txt", test_firmware::Encipher(kFirmware)), "", true},
        {Write("enciphered-LF.dat", test_firmware::Encipher("S0030000FC\nS804000000FB\n")), "",
         true},
        // A trace of an earlier run, text that only starts like a record, nothing at all.
        {Write("trace.log", "[12:00:01.250] vandrelDlg: Unit = 0\r\nS2050F8010114A\r\n"), "",
         false},
        {Write("notes.txt", "S1 is the first switch\r\n"), "", false},
        {Write("short.txt", "S0\r\n"), "", false},
        {Write("words.txt", "Update\r\nthe\r\ninstrument\r\n"), "", false},
        {Write("empty.log", ""), "", false},
    });
}

// WindowsFileName drops trailing dots and spaces and any ":stream" suffix from the last component.
// It keeps a drive prefix, dots inside folder names, and "." or ".." components as they stand.
TEST(TraceGuardTextTest, WindowsFileNames) {
    using trace_guard::WindowsFileName;
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"fw.mot", "fw.mot"},
        {"fw.mot.", "fw.mot"},
        {"fw.mot . .", "fw.mot"},
        {"fw.mot:trace", "fw.mot"},
        {"fw.mot::$DATA", "fw.mot"},
        {"C:\\data\\fw.mot:log.", "C:\\data\\fw.mot"},
        {"C:fw.mot", "C:fw.mot"},
        {"C:\\data.\\trace.log", "C:\\data.\\trace.log"},
        {"..", ".."},
        {"C:\\data\\.", "C:\\data\\."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsFileName(c.path), c.name) << c.path;
    }
}

#ifndef _WIN32
// The link cases are a symlink, a hard link, a link to a folder and a dangling link. For
// "linked-folder/.." the parent is taken of the link's target "sub", which is the scratch
// directory itself. The hard link compared with other.txt, which has the same content, is not
// refused: file identity decides here, not bytes.
TEST_F(TraceGuardTest, LinksLeadToTheFileTheyName) {
    const std::string firmware = Write("fw-MERO.bin", "no text of any kind\n");
    const std::string other = Write("other.txt", "no text of any kind\n");
    fs::create_symlink(directory / "fw-MERO.bin", directory / "sub" / "trace.log");
    fs::create_hard_link(directory / "fw-MERO.bin", directory / "hard.log");
    fs::create_symlink(directory / "sub", directory / "linked-folder");
    fs::create_symlink(directory / "fw.mot", directory / "dangling.log");
    Expect({
        {d + "/sub/trace.log", firmware, true},
        {d + "/hard.log", firmware, true},
        {d + "/linked-folder/../fw-MERO.bin", firmware, true},  // .. of the link's target
        {d + "/linked-folder/trace.log", firmware, true},
        {d + "/hard.log", other, false},
        {d + "/dangling.log", firmware, false},
    });
    // A hard link to an S-record file, under a name that says nothing.
    Write("any.mot", kFirmware);
    // plain-name has a name that gives nothing away, yet it is refused because the file it shares
    // holds S-record text.
    fs::create_hard_link(directory / "any.mot", directory / "plain-name");
    Expect({{d + "/plain-name", "", true}});
}

// A FIFO or device under the trace's name must not be opened to look into it.
TEST_F(TraceGuardTest, AFifoIsNotReadAndNotRefused) {
    const std::string fifo = d + "/trace.fifo";
    // mkfifo creates a named pipe; the test cannot go on without one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The pipe has no writer, so a read of it would wait. The guard must return here without
    // looking into it.
    EXPECT_FALSE(TraceWouldOverwriteFirmware(fifo, ""));
    // Named as both trace and firmware, the pipe is refused from its identity alone.
    EXPECT_TRUE(TraceWouldOverwriteFirmware(fifo, fifo));
}
#else
// Windows opens the firmware itself for all of these names.
TEST_F(TraceGuardTest, WindowsSpellingsOfTheFirmware) {
    // Cases cover letter case, trailing dots and spaces, stream suffixes and backslashes. All of
    // them name the firmware file.
    const std::string firmware = Write("fw-MERO.bin", "no text of any kind\n");
    const std::string backslashed = d + "\\fw-MERO.bin";
    Expect({
        {d + "/FW-mero.BIN", firmware, true},
        {d + "/fw-MERO.bin.", firmware, true},
        {d + "/fw-MERO.bin. .", firmware, true},
        {d + "/fw-MERO.bin:trace", firmware, true},
        {d + "/fw-MERO.bin::$DATA", firmware, true},
        {backslashed, firmware, true},
        {d + "/FW.MOT.", d + "/fw.mot", true},  // neither exists: the names are compared
        {d + "/other.log", firmware, false},
    });
    // With "fw.s19" holding firmware text, a trailing dot or a stream suffix must still reach that
    // file's content.
    Write("fw.s19", kFirmware);
    Expect({{d + "/FW.S19.", "", true}, {d + "/fw.s19:log", "", true}});
}
#endif

// Paths are UTF-8 text; on Windows a narrow path would be read in the ANSI code page and
// name another file, or none.
TEST_F(TraceGuardTest, NonAsciiPathsAreUtf8) {
    // The folder name is built from u8 literals, so its bytes are UTF-8 on every platform and it
    // mixes characters from several scripts.
    const fs::path folder = directory / fs::path(u8"J\u00fcrgen \u0141\u00f3d\u017a \u65e5\u672c");
    fs::create_directories(folder);
    const fs::path firmware = folder / fs::path(u8"fw-\u00e9t\u00e9.MoT");
    // Writing through fs::path creates the file under its true name, independent of how the guard
    // turns UTF-8 into a path.
    std::ofstream(firmware, std::ios::binary) << "S9030000FC\r\n";
    const std::string other = Utf8(folder / fs::path(u8"trace-\u00e9t\u00e9.log"));

    EXPECT_TRUE(TraceWouldOverwriteFirmware(Utf8(firmware), ""));
    EXPECT_TRUE(TraceWouldOverwriteFirmware(other, other));
    // This path leaves the folder by ".." and re-enters it by its UTF-8 name. It must still reach
    // the same firmware file.
    EXPECT_TRUE(TraceWouldOverwriteFirmware(Utf8(folder / fs::path(u8"..")) + "/" +
                                                Utf8(folder.filename()) + "/" +
                                                Utf8(firmware.filename()),
                                            Utf8(firmware)));
    // A distinct file in the same non-ASCII folder is not mistaken for the firmware.
    EXPECT_FALSE(TraceWouldOverwriteFirmware(other, Utf8(firmware)));
}

}  // namespace
