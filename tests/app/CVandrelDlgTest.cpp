// The dialog's own handlers and the parts of the update procedure that end before an
// instrument answers, against a recording window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "CVandrelDlg.h"
#include "Cpi_SerialPort.h"
#include "RecordingWindow.h"
#include "TestFirmware.h"
#include "TraceRecords.h"

namespace fs = std::filesystem;

namespace {

SSerInfo Port(const std::string& name) {
    SSerInfo port;
    port.portName = name;
    port.devicePath = name;
    return port;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory =
            fs::temp_directory_path() /
            ("vandrel-dlg-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
        tracePath = (directory / "trace.log").string();
        image = test_firmware::MakeEmbeddedImage(
            "Zevrin SELK V1.00", test_firmware::MakeFirmware({{0xFFF000, 64}}).Text());
    }
    void TearDown() override { fs::remove_all(directory); }

    // A dialog with a trace, the test's own built-in image and the given ports.
    std::unique_ptr<CVandrelDlg> MakeDialog(bool embedded, std::vector<SSerInfo> ports = {},
                                            char brand = 'F',
                                            Language language = Language::English) {
        auto dialog = std::make_unique<CVandrelDlg>(window, language, tracePath);
        dialog->useEmbeddedImage = embedded;
        dialog->embeddedImage = image.data();
        dialog->brandLetter = brand;
        dialog->discoverPorts = [ports](std::vector<SSerInfo>& list, bool) {
            list.insert(list.end(), ports.begin(), ports.end());
        };
        return dialog;
    }

    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::string path = (directory / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::vector<std::string> Trace() { return ReadTraceRecords(tracePath); }

    std::string Text(int id) const { return LoadString(id, Language::English); }

    RecordingWindow window;
    fs::path directory;
    std::string tracePath;
    std::string image;
};

TEST_F(DialogTest, ConstructionStartsEmptyWithAutoAndTheBuildsFirmwareSource) {
    for (Language language : {Language::English, Language::German}) {
        CVandrelDlg dialog(window, language, "");
        EXPECT_EQ(dialog.portText, "Auto");
        EXPECT_EQ(dialog.pathText, "");
        EXPECT_EQ(dialog.statusText, "");
        EXPECT_EQ(dialog.versionText, "");
        EXPECT_EQ(dialog.eraseText, "");
        EXPECT_EQ(dialog.baudText, "");
        EXPECT_EQ(dialog.trace, nullptr);
        EXPECT_EQ(dialog.device, nullptr);
        EXPECT_EQ(dialog.firmwareText, nullptr);
        EXPECT_EQ(dialog.useEmbeddedImage, VANDREL_USE_EMBEDDED_IMAGE != 0);
    }
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(DialogTest, TraceFileIsCreatedOrTruncatedWhenNamed) {
    WriteFile("trace.log", "old content\n");
    {
        CVandrelDlg dialog(window, Language::English, tracePath);
        ASSERT_NE(dialog.trace, nullptr);
    }
    EXPECT_EQ(fs::file_size(tracePath), 0u);
}

TEST_F(DialogTest, TraceFileThatCannotBeOpenedMeansNoTraceAndTheRunGoesOn) {
    const std::string unopenable = (directory / "missing-dir" / "trace.log").string();
    auto dialog = std::make_unique<CVandrelDlg>(window, Language::English, unopenable);
    EXPECT_EQ(dialog->trace, nullptr);
    // A whole run ending early still works without it.
    dialog->useEmbeddedImage = false;
    dialog->pathText = WriteFile("bad.mot", "not an S-record\r\n");
    dialog->OnOK();
    EXPECT_EQ(dialog->statusText, Text(IDS_INVALID_FIRMWARE) + std::string("\nLine 1: not an S-record"));
    EXPECT_FALSE(fs::exists(unopenable));
}

// A firmware named as the trace file (e.g. a firmware opened with the program from a
// desktop) stays untouched; a trace that cannot be written is warned about once. Both
// boxes come first when the dialog opens.
TEST_F(DialogTest, TraceThatWouldDestroyAFirmwareOrCannotBeWrittenIsABoxAtStartUp) {
    const std::string firmware = "S00600004844521B\r\nS804000000FB\r\n";
    struct Case {
        const char* name;
        std::string tail;
        Language language;
        std::string box;
    };
    const std::string mot = WriteFile("fw.mot", firmware);
    const std::string moc = WriteFile("FW.MOC", firmware);
    const std::string unwritable = (directory / "missing-dir" / "trace.log").string();
    const Case cases[] = {
        {"mot", mot, Language::English, mot + " is a firmware file; it is not used as a trace."},
        {"moc German", moc, Language::German,
         moc + " ist eine Firmware-Datei und wird nicht als Protokoll verwendet."},
        {"unwritable", unwritable, Language::English,
         "The trace file " + unwritable + " cannot be written; the update runs without a trace."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = RecordingWindow();
        CVandrelDlg dialog(window, c.language, c.tail);
        dialog.useEmbeddedImage = true;
        dialog.embeddedImage = image.data();
        dialog.discoverPorts = [](std::vector<SSerInfo>&, bool) {};
        EXPECT_EQ(dialog.trace, nullptr);
        EXPECT_TRUE(window.calls.empty());  // no box before the window exists
        dialog.OnInitDialog();
        ASSERT_EQ(window.messageBoxes.size(), 2u);
        EXPECT_EQ(window.messageBoxes[0], c.box);
        EXPECT_EQ(window.messageBoxes[1], LoadString(IDS_CONNECT_REMINDER, c.language));
        EXPECT_EQ(window.calls.front(), "MessageBox " + c.box);
    }
    for (const std::string& path : {mot, moc}) {
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), firmware) << path;
    }
    EXPECT_FALSE(fs::exists(unwritable));
}

TEST_F(DialogTest, InitDialogInBuiltInModeOffersTheImageAndThePorts) {
    auto dialog = MakeDialog(true, {Port("Port one (COM3)"), Port("/dev/ttyUSB0")});
    EXPECT_TRUE(dialog->OnInitDialog());

    // The header ends after its 99th character; the body stays as it was.
    EXPECT_EQ(dialog->pathText, "Zevrin SELK V1.00" + std::string(82, ' '));
    EXPECT_EQ(image[99], '\0');
    EXPECT_EQ(image.substr(100),
              test_firmware::Encipher(test_firmware::MakeFirmware({{0xFFF000, 64}}).Text()));

    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_CONNECT_REMINDER)});
    EXPECT_FALSE(window.Shown(kIdBrowse));
    EXPECT_FALSE(window.Enabled(kIdPath));
    EXPECT_TRUE(window.Enabled(kIdUpdate));
    EXPECT_TRUE(window.Enabled(kIdPortList));
    EXPECT_EQ(window.combo, (std::vector<std::string>{"Auto", "Port one (COM3)", "/dev/ttyUSB0"}));
    EXPECT_EQ(window.comboSelection, 0);
    EXPECT_EQ(window.Text(kIdStatus), Text(IDS_READY));
    EXPECT_EQ(window.Text(kIdPath), dialog->pathText);
    EXPECT_EQ(window.Text(kIdErase), "");
    EXPECT_EQ(window.progressPosition, 0);
    // The reminder comes before the port list is filled and the dialog is ready.
    const auto box = std::find(window.calls.begin(), window.calls.end(),
                               "MessageBox " + Text(IDS_CONNECT_REMINDER));
    const auto auto_ = std::find(window.calls.begin(), window.calls.end(), "ComboAddString Auto");
    EXPECT_LT(box, auto_);
    EXPECT_EQ(dialog->portText, "Auto");
}

TEST_F(DialogTest, InitDialogInFileModeWaitsForBrowse) {
    auto dialog = MakeDialog(false, {Port("COM3")});
    EXPECT_TRUE(dialog->OnInitDialog());
    EXPECT_TRUE(window.messageBoxes.empty());
    EXPECT_TRUE(window.Shown(kIdBrowse));
    EXPECT_TRUE(window.Enabled(kIdBrowse));
    EXPECT_TRUE(window.Enabled(kIdPath));
    EXPECT_FALSE(window.Enabled(kIdUpdate));
    EXPECT_FALSE(window.Enabled(kIdPortList));
    EXPECT_EQ(window.combo, std::vector<std::string>{"Select..."});
    EXPECT_EQ(window.comboSelection, 0);
    EXPECT_EQ(window.Text(kIdStatus), "");
    EXPECT_EQ(window.Text(kIdPath), "");
    // The image is left alone when it is not offered.
    EXPECT_NE(image[99], '\0');
}

TEST_F(DialogTest, BrandLetterChoosesLogoAndFileFilter) {
    struct Case {
        char brand;
        bool zevrin;
    };
    for (const Case& c : {Case{'F', true}, Case{'X', true}, Case{'B', false}, Case{'f', false},
                          Case{'7', false}, Case{'\0', false}}) {
        SCOPED_TRACE(std::string("brand ") + c.brand);
        window = RecordingWindow();
        auto dialog = MakeDialog(false, {}, c.brand);
        dialog->OnInitDialog();
        EXPECT_EQ(window.Shown(kIdZevrinLogo), c.zevrin);
        EXPECT_EQ(window.Shown(kIdMorvanlekLogo), !c.zevrin);

        dialog->OnBrowse();
        const std::string filter = Text(c.zevrin ? IDS_FILTER_ZEVRIN : IDS_FILTER_MORVANLEK);
        EXPECT_EQ(window.calls.back(), "FileOpenDialog " + filter + " *.mot");
    }
}

TEST_F(DialogTest, BrowseConfirmedTakesThePathAndGetsReady) {
    auto dialog = MakeDialog(false, {Port("COM4")});
    dialog->OnInitDialog();
    window.fileAnswers.push_back("/some/where/fw.moc");
    dialog->OnBrowse();
    EXPECT_EQ(dialog->pathText, "/some/where/fw.moc");
    EXPECT_EQ(window.Text(kIdPath), "/some/where/fw.moc");
    EXPECT_TRUE(window.Enabled(kIdUpdate));
    EXPECT_TRUE(window.Enabled(kIdPortList));
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_CONNECT_REMINDER)});
    EXPECT_EQ(window.combo, (std::vector<std::string>{"Auto", "COM4"}));
    EXPECT_EQ(window.Text(kIdStatus), Text(IDS_READY));
}

TEST_F(DialogTest, BrowseCancelledChangesNothing) {
    auto dialog = MakeDialog(false, {Port("COM4")});
    dialog->OnInitDialog();
    window.ClearRecords();
    dialog->OnBrowse();
    EXPECT_EQ(window.calls.size(), 1u);  // the file dialog only
    EXPECT_FALSE(window.Enabled(kIdUpdate));
    EXPECT_EQ(dialog->pathText, "");
    EXPECT_EQ(window.combo, std::vector<std::string>{"Select..."});
}

// Typing only notes the edit; Enter or leaving the box takes the text, with one reminder
// per edit, and Update follows whether the file exists.
TEST_F(DialogTest, TypedPathIsTakenWhenCommitted) {
    auto dialog = MakeDialog(false, {Port("COM4")});
    dialog->OnInitDialog();
    const std::string firmware = WriteFile("typed.mot", "S9030000FC\r\n");

    dialog->OnPathEdited(firmware.substr(0, 3));
    dialog->OnPathEdited(firmware);
    EXPECT_TRUE(window.messageBoxes.empty());
    EXPECT_EQ(dialog->pathText, "");
    dialog->OnPathCommitted();
    EXPECT_EQ(dialog->pathText, firmware);
    EXPECT_EQ(window.Text(kIdPath), firmware);
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_CONNECT_REMINDER)});
    EXPECT_TRUE(window.Enabled(kIdUpdate));
    EXPECT_TRUE(window.Enabled(kIdPortList));
    EXPECT_EQ(window.combo, (std::vector<std::string>{"Auto", "COM4"}));
    EXPECT_EQ(window.Text(kIdStatus), Text(IDS_READY));

    // Leaving the box again without typing is no new edit.
    dialog->OnPathCommitted();
    EXPECT_EQ(window.messageBoxes.size(), 1u);

    // A path that names no file is shown but cannot be updated; no reminder for it.
    const std::string missing = (directory / "missing.mot").string();
    dialog->OnPathEdited(missing);
    dialog->OnPathCommitted();
    EXPECT_EQ(dialog->pathText, missing);
    EXPECT_EQ(window.messageBoxes.size(), 1u);
    EXPECT_FALSE(window.Enabled(kIdUpdate));
    EXPECT_EQ(window.Text(kIdStatus), "The file " + missing + " does not exist.");
    // A folder is no firmware file either.
    dialog->OnPathEdited(directory.string());
    dialog->OnPathCommitted();
    EXPECT_FALSE(window.Enabled(kIdUpdate));
}

// A typed path is UTF-8 text: a name outside the ANSI code page is found on Windows too.
TEST_F(DialogTest, TypedNonAsciiPathIsFound) {
    const fs::path file = directory / fs::path(u8"fw-\u00e9t\u00e9 \u65e5\u672c.mot");
    std::ofstream(file, std::ios::binary) << "S9030000FC\r\n";
    const std::u8string utf8 = file.u8string();
    const std::string path(utf8.begin(), utf8.end());
    auto dialog = MakeDialog(false);
    dialog->OnInitDialog();
    window.ClearRecords();

    dialog->OnPathEdited(path);
    dialog->OnPathCommitted();

    EXPECT_EQ(dialog->pathText, path);
    EXPECT_TRUE(window.Enabled(kIdUpdate));
    EXPECT_EQ(dialog->statusText, Text(IDS_READY));
}

TEST_F(DialogTest, BuiltInModeIgnoresTypedPaths) {
    auto dialog = MakeDialog(true, {Port("COM4")});
    dialog->OnInitDialog();
    const std::string header = dialog->pathText;
    window.ClearRecords();
    dialog->OnPathEdited(WriteFile("typed.mot", "S9030000FC\r\n"));
    dialog->OnPathCommitted();
    EXPECT_EQ(dialog->pathText, header);
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(DialogTest, FillPortListShowsSearchingThenEmptyAndSelectsAuto) {
    auto dialog = MakeDialog(true, {Port("A (COM1)"), Port("B (COM2)")});
    dialog->statusText = "before";
    dialog->FillPortList();
    EXPECT_EQ(window.textHistory[kIdStatus], (std::vector<std::string>{Text(IDS_SEARCHING), ""}));
    EXPECT_EQ(window.combo, (std::vector<std::string>{"Auto", "A (COM1)", "B (COM2)"}));
    EXPECT_EQ(window.comboSelection, 0);
}

TEST_F(DialogTest, DiscoveryFailureIsShownAndKeepsThePortsFoundBefore) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"text", [] { throw std::string("Port discovery failed: no access"); },
         "Port discovery failed: no access"},
        {"std::exception", [] { throw std::runtime_error("sysfs went away"); }, "sysfs went away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = RecordingWindow();
        auto dialog = MakeDialog(true);
        dialog->discoverPorts = [&c](std::vector<SSerInfo>& list, bool skipBusy) {
            EXPECT_FALSE(skipBusy);
            list.push_back(Port("First (COM5)"));
            c.raise();
        };
        dialog->portText = "COM5";
        EXPECT_NO_THROW(dialog->OnInitDialog());
        EXPECT_EQ(window.combo, (std::vector<std::string>{"Auto", "First (COM5)"}));
        EXPECT_EQ(window.comboSelection, 1);
        EXPECT_EQ(window.messageBoxes,
                  (std::vector<std::string>{Text(IDS_CONNECT_REMINDER), c.message}));
        EXPECT_EQ(window.Text(kIdStatus), Text(IDS_READY));
        EXPECT_EQ(dialog->portText, "COM5");
    }
}

TEST_F(DialogTest, PortSelectionTakesTheEntryTextAsItStands) {
    auto dialog = MakeDialog(true, {Port("USB Serial Port (COM12)"), Port("/dev/ttyS0")});
    dialog->OnInitDialog();
    dialog->OnPortSelected(1);
    EXPECT_EQ(dialog->portText, "USB Serial Port (COM12)");
    // A list being cleared reports no entry; that is not a pick.
    dialog->OnPortSelected(-1);
    dialog->OnPortSelected(7);
    EXPECT_EQ(dialog->portText, "USB Serial Port (COM12)");
}

// The list shows the port that the next Update uses: a rediscovery (focus, drop-down)
// keeps the pick selected while it is listed and falls back to "Auto" once it is gone.
TEST_F(DialogTest, RediscoveryKeepsThePickWhileItIsListed) {
    std::vector<SSerInfo> listed = {Port("/dev/ttyS0"), Port("USB Serial Port (COM12)")};
    auto dialog = MakeDialog(true);
    dialog->discoverPorts = [&listed](std::vector<SSerInfo>& list, bool) {
        list.insert(list.end(), listed.begin(), listed.end());
    };
    dialog->OnInitDialog();
    dialog->OnPortSelected(2);

    // Plugged in meanwhile: the pick moves down the list and stays selected.
    listed.insert(listed.begin(), Port("New adapter (COM3)"));
    dialog->FillPortList();
    EXPECT_EQ(window.comboSelection, 3);
    EXPECT_EQ(dialog->portText, "USB Serial Port (COM12)");

    // After a connection the port is held by its plain name; the entry still matches.
    dialog->portText = "COM12";
    dialog->FillPortList();
    EXPECT_EQ(window.comboSelection, 3);
    EXPECT_EQ(dialog->portText, "COM12");
    // A name that merely came out of an earlier entry does not match another one.
    listed = {Port("No port name here")};
    dialog->FillPortList();
    EXPECT_EQ(window.comboSelection, 0);
    EXPECT_EQ(dialog->portText, "Auto");

    // Unplugged: both the display and the pick are "Auto".
    listed = {Port("/dev/ttyS0"), Port("USB Serial Port (COM12)")};
    dialog->OnPortSelected(1);
    listed = {Port("USB Serial Port (COM12)")};
    dialog->FillPortList();
    EXPECT_EQ(window.comboSelection, 0);
    EXPECT_EQ(dialog->portText, "Auto");
}

TEST_F(DialogTest, CancelWithoutDeviceEndsTheDialog) {
    auto dialog = MakeDialog(true);
    dialog->OnCancel();
    dialog->OnCancel();
    EXPECT_EQ(window.endResults, (std::vector<int>{2, 2}));
}

// The folders do not count: a MERO firmware kept in "tova-backup" stays MERO.
TEST_F(DialogTest, UnitTypeComesFromTheUpperCasedFileName) {
    struct Case {
        const char* path;
        int unit;
    };
    for (const Case& c :
         {Case{"/fw/selk/tova.mot", 2}, Case{"/fw/SeLk_2.mot", 1}, Case{"/fw/palvo.mot", 1},
          Case{"/TOVA/SELK.MOT", 1}, Case{"/fw/mero.mot", 0}, Case{"/fw/S-E-L-K.mot", 0},
          Case{"/fw/pAlVo-tOvA", 2}, Case{"/home/pilot/tova-backup/mero.mot", 0},
          Case{"C:\\Firmware\\TOVA\\mero.mot", 0}, Case{"selk-and-tova.mot", 2}}) {
        SCOPED_TRACE(c.path);
        window = RecordingWindow();
        auto dialog = MakeDialog(false);
        dialog->pathText = c.path;  // does not exist: the run ends at loading
        dialog->OnOK();
        EXPECT_EQ(Trace(),
                  std::vector<std::string>{"vandrelDlg: Unit = " + std::to_string(c.unit)});
    }
}

TEST_F(DialogTest, BuiltInHeaderDecidesTheUnitType) {
    struct Case {
        const char* header;
        int unit;
    };
    for (const Case& c : {Case{"Zevrin MERO V5.03b", 0}, Case{"Zevrin SELK V1.00", 1},
                          Case{"Morvanlek Palvo V2", 1}, Case{"Zevrin TOVA V3", 2}}) {
        SCOPED_TRACE(c.header);
        window = RecordingWindow();
        // An S1 record is not supported: the run ends right after the check.
        image = test_firmware::MakeEmbeddedImage(c.header, "S1030000FC\r\n");
        auto dialog = MakeDialog(true);
        dialog->OnInitDialog();
        dialog->OnOK();
        EXPECT_EQ(Trace(), (std::vector<std::string>{
                               "vandrelDlg: Unit = " + std::to_string(c.unit),
                               Text(IDS_INVALID_FIRMWARE) +
                                   std::string("\nLine 1: unsupported record type")}));
    }
}

TEST_F(DialogTest, LoaderFailureEndsTheRunWithItsMessageAndTheControlsBack) {
    auto dialog = MakeDialog(false, {Port("COM4")});
    dialog->OnInitDialog();
    window.fileAnswers.push_back((directory / "missing.mot").string());
    dialog->OnBrowse();
    window.ClearRecords();

    dialog->OnOK();
    ASSERT_EQ(window.messageBoxes.size(), 1u);
    EXPECT_EQ(
        window.messageBoxes[0].rfind(
            "Failed to open file <" + (directory / "missing.mot").string() + ">:\nError: ", 0),
        0u);
    EXPECT_EQ(dialog->statusText, Text(IDS_READY));
    EXPECT_EQ(dialog->firmwareText, nullptr);
    EXPECT_EQ(dialog->image, nullptr);
    EXPECT_EQ(dialog->device, nullptr);
    for (int id : {kIdUpdate, kIdBrowse, kIdPortList, kIdPath}) {
        EXPECT_TRUE(window.Enabled(id)) << id;
    }
    // Neither checked nor connected: the status never changed.
    EXPECT_EQ(Trace(), std::vector<std::string>{"vandrelDlg: Unit = 0"});
    EXPECT_EQ(window.textHistory[kIdStatus], std::vector<std::string>{Text(IDS_READY)});
}

// The loader's boxes speak the dialog's language; the system's own cause stays as it is.
TEST_F(DialogTest, LoaderMessagesSpeakTheUsersLanguage) {
    const std::string missing = (directory / "missing.mot").string();
    const std::string folder = (directory / "folder.mot").string();
    fs::create_directories(folder);
    const std::string garbled = WriteFile("garbled.moc", "S0\x01\r\n");
    // Not UTF-8: Windows cannot convert the name, which then names no file at all.
    const std::string notUtf8 = directory.string() + "/J\xFCrgen.mot";
    const struct {
        const char* name;
        Language language;
        std::string path;
        std::string message;  // the whole box, or its start when `prefixOnly`
        bool prefixOnly;
    } cases[] = {
        {"missing English", Language::English, missing,
         "Failed to open file <" + missing + ">:\nError: ", true},
        {"missing German", Language::German, missing,
         "Die Datei <" + missing + "> kann nicht geöffnet werden:\nFehler: ", true},
        {"folder German", Language::German, folder,
         "Die Datei <" + folder +
             "> kann nicht geöffnet werden:\nFehler: Das ist keine "
             "gewöhnliche Datei",
         false},
        {"not UTF-8 German", Language::German, notUtf8,
         "Die Datei <" + notUtf8 + "> kann nicht geöffnet werden:\nFehler: ", true},
        {"cipher English", Language::English, garbled,
         "Failed to decipher file <" + garbled + ">:\nError: ", true},
        {"cipher German", Language::German, garbled,
         "Entschlüsseln fehlgeschlagen (Datei <" + garbled + ">):\nFehler: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = MakeDialog(false, {Port("COM4")}, 'F', c.language);
        dialog->OnInitDialog();
        window.fileAnswers.push_back(c.path);
        dialog->OnBrowse();
        window.ClearRecords();

        dialog->OnOK();

        ASSERT_EQ(window.messageBoxes.size(), 1u);
        if (c.prefixOnly) {
            EXPECT_EQ(window.messageBoxes[0].rfind(c.message, 0), 0u) << window.messageBoxes[0];
        } else {
            EXPECT_EQ(window.messageBoxes[0], c.message);
        }
        EXPECT_EQ(dialog->runEnd, CVandrelDlg::RunEnd::LoadFailed);
    }
}

TEST_F(DialogTest, InvalidTextStopsTheDialogUntilCancel) {
    auto dialog = MakeDialog(false, {Port("COM4")});
    dialog->OnInitDialog();
    const std::string text = test_firmware::MakeFirmware({{0xFFF000, 64}}).Text() + "\r\n";
    window.fileAnswers.push_back(WriteFile("fw.mot", text));
    dialog->OnBrowse();
    window.ClearRecords();

    dialog->OnOK();
    // The empty line after the last one is at fault.
    const std::string status = Text(IDS_INVALID_FIRMWARE) + std::string("\nLine ") +
                               std::to_string(std::count(text.begin(), text.end(), '\n')) +
                               ": not an S-record";
    EXPECT_EQ(dialog->statusText, status);
    EXPECT_EQ(window.Text(kIdStatus), status);
    EXPECT_TRUE(window.messageBoxes.empty());
    EXPECT_EQ(window.progressPosition, 0);
    for (int id : {kIdUpdate, kIdBrowse, kIdPortList, kIdPath}) {
        EXPECT_FALSE(window.Enabled(id)) << id;
    }
    EXPECT_TRUE(window.Enabled(kIdCancel));
    EXPECT_EQ(dialog->firmwareText, nullptr);
    EXPECT_EQ(dialog->image, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"vandrelDlg: Unit = 0", status}));
    dialog->OnCancel();
    EXPECT_EQ(window.endResults, std::vector<int>{2});
}

// A text without data records passes the S-record check but holds nothing to write: the
// instrument must not be erased for it, in either family.
TEST_F(DialogTest, FirmwareWithoutDataIsInvalid) {
    struct Case {
        const char* file;
        const char* text;
        const char* unitLine;
    };
    const Case cases[] = {
        {"empty.mot", "", "vandrelDlg: Unit = 0"},
        {"header-and-end.mot", "S00600004844521B\r\nS804000000FB\r\n", "vandrelDlg: Unit = 0"},
        {"tova-header-and-end.mot", "S00600004844521B\r\nS9030000FC\r\n", "vandrelDlg: Unit = 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        window.ClearRecords();
        auto dialog = MakeDialog(false);
        dialog->pathText = WriteFile(c.file, c.text);
        dialog->portText = "COM250";
        dialog->OnOK();
        EXPECT_EQ(dialog->statusText, Text(IDS_INVALID_FIRMWARE));
        EXPECT_TRUE(window.messageBoxes.empty());
        EXPECT_EQ(Trace(), (std::vector<std::string>{c.unitLine, Text(IDS_INVALID_FIRMWARE)}));
    }
}

// Whether the file is deciphered follows its extension; the wrong choice shows as an
// invalid text, the right one goes on to the (missing) port.
TEST_F(DialogTest, ExtensionMocInAnyCaseDeciphers) {
    const std::string plain = test_firmware::MakeFirmware({{0xFFF000, 64}}).Text();
    const std::string enciphered = test_firmware::Encipher(plain);
    struct Case {
        const char* name;
        bool enciphered;
        bool valid;
    };
    for (const Case& c :
         {Case{"fw.moc", true, true}, Case{"FW.MoC", true, true}, Case{"fw.mot", false, true},
          Case{"fw.mot", true, false}, Case{"fw", false, true}, Case{"fw", true, false},
          Case{"fw.moc.txt", true, false}, Case{"fw.moc", false, false}}) {
        SCOPED_TRACE(std::string(c.name) + (c.enciphered ? " enciphered" : " plain"));
        window = RecordingWindow();
        auto dialog = MakeDialog(false);
        dialog->pathText = WriteFile(c.name, c.enciphered ? enciphered : plain);
        dialog->portText = "COM250";
        dialog->OnOK();
        if (c.valid) {
            EXPECT_EQ(dialog->statusText.rfind("No connection on <", 0), 0u) << dialog->statusText;
        } else {
            // Plain text deciphered, or enciphered text taken as it is, is no S-record.
            EXPECT_NE(dialog->statusText.rfind("No connection on <", 0), 0u) << dialog->statusText;
        }
    }
}

TEST_F(DialogTest, ChosenPortThatDoesNotExistEndsWithNoConnection) {
    auto dialog = MakeDialog(true);
    dialog->OnInitDialog();
    // A port name that no machine has, on every platform.
    const std::string missing = "COM251";
    dialog->portText = "Gone (" + missing + ")";
    window.ClearRecords();

    dialog->OnOK();
    const std::string error = "<Gone (" + missing +
                              ")> communication error:\nError: Open COM port failed; " + missing +
                              " does not exist (2)";
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{error});
    const std::string status = "No connection on <Gone (" + missing + ")>,(" + missing + ")";
    EXPECT_EQ(dialog->statusText, status);
    EXPECT_EQ(window.Text(kIdStatus), status);
    EXPECT_EQ(dialog->portText, "Gone (" + missing + ")");
    for (int id : {kIdUpdate, kIdBrowse, kIdPortList}) {
        EXPECT_TRUE(window.Enabled(id)) << id;
    }
    // In built-in mode the path box shows the image's name and is never editable.
    EXPECT_FALSE(window.Enabled(kIdPath));
    EXPECT_EQ(dialog->firmwareText, nullptr);
    EXPECT_EQ(dialog->image, nullptr);
    EXPECT_EQ(dialog->device, nullptr);
    // The failure inside the connection is shown, not traced by the dialog.
    EXPECT_EQ(DialogRecords(Trace(), {"No connection on <"}),
              (std::vector<std::string>{"vandrelDlg: Unit = 1",
                                        "vandrelDlg: Open final port '" + missing + "'", status}));
}

// Ports that fail during the search go into the status and the trace; one box at the
// end names every port tried and why.
TEST_F(DialogTest, AutoTriesEveryListedPortAndShowsOneBoxWhenNoneAnswers) {
    const std::string missing = "COM252";
    auto dialog =
        MakeDialog(true, {Port("Adapter (" + missing + ")"), Port("USB Serial Port (COM253)")});
    dialog->OnInitDialog();
    window.ClearRecords();

    dialog->OnOK();
    const auto failed = [](const std::string& entry, const std::string& name) {
        return "<" + entry + "> cannot be used: Open COM port failed; " + name +
               " does not exist (2)";
    };
    const std::string first = failed("Adapter (" + missing + ")", missing);
    const std::string second = failed("USB Serial Port (COM253)", "COM253");
    EXPECT_EQ(window.messageBoxes,
              std::vector<std::string>{"No flight instrument answered.\n" + first + "\n" + second});
    const std::string status = "No connection on <USB Serial Port (COM253)>,(COM253)";
    EXPECT_EQ(dialog->statusText, status);
    EXPECT_EQ(DialogRecords(Trace(), {"No connection on <", "<"}),
              (std::vector<std::string>{
                  "vandrelDlg: Unit = 1", "vandrelDlg: Port AUTO selected, trying different Ports",
                  "vandrelDlg: Trying COM ports", "vandrelDlg: Trying '" + missing + "'", first,
                  "vandrelDlg: Trying 'COM253'", second, "vandrelDlg: Open final port 'COM253'",
                  second, status}));
    // The search showed each port it tried and how it failed; the list stays on "Auto".
    const std::vector<std::string>& statuses = window.textHistory[kIdStatus];
    for (const std::string& expected :
         {"Trying Adapter (" + missing + ") to connect", first,
          std::string("Trying USB Serial Port (COM253) to connect"), second}) {
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), expected), statuses.end())
            << expected;
    }
    EXPECT_EQ(window.comboSelection, 0);
    // The next Update searches every port again, as the list says.
    EXPECT_EQ(dialog->portText, "Auto");
    for (int id : {kIdUpdate, kIdBrowse, kIdPortList}) {
        EXPECT_TRUE(window.Enabled(id)) << id;
    }
    // In built-in mode the path box shows the image's name and is never editable.
    EXPECT_FALSE(window.Enabled(kIdPath));
}

TEST_F(DialogTest, AutoWithoutPortsProbesNothingAndSaysSo) {
    auto dialog = MakeDialog(true);
    dialog->OnInitDialog();
    window.ClearRecords();
    // "Auto" read as a bare port name.
#ifdef _WIN32
    const std::string name = "Auto";
#else
    const std::string name = "/dev/Auto";
#endif
    dialog->OnOK();
    EXPECT_EQ(DialogRecords(Trace(), {"No connection on <"}),
              (std::vector<std::string>{
                  "vandrelDlg: Unit = 1", "vandrelDlg: Port AUTO selected, trying different Ports",
                  "vandrelDlg: Trying COM ports", "vandrelDlg: Open final port '" + name + "'",
                  "No connection on <Auto>,(" + name + ")"}));
    EXPECT_EQ(dialog->portText, "Auto");
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{"No serial port was found."});
}

TEST_F(DialogTest, GermanTextsComeFromTheGermanTable) {
    CVandrelDlg dialog(window, Language::German, "");
    dialog.useEmbeddedImage = true;
    dialog.embeddedImage = image.data();
    dialog.discoverPorts = [](std::vector<SSerInfo>&, bool) {};
    dialog.OnInitDialog();
    EXPECT_EQ(window.Text(kIdStatus), LoadString(IDS_READY, Language::German));
    EXPECT_EQ(window.messageBoxes,
              std::vector<std::string>{LoadString(IDS_CONNECT_REMINDER, Language::German)});
    EXPECT_EQ(window.combo, std::vector<std::string>{"Auto"});
}

// What Enter presses, by the control with the focus and the dialog's state.
class KeyboardTest : public DialogTest {
protected:
    // A dialog ready for Update whose runs end at once: no port is listed. `duringRun`
    // runs inside the run's port search.
    std::unique_ptr<CVandrelDlg> ReadyDialog() {
        auto dialog = MakeDialog(true);
        CVandrelDlg* logic = dialog.get();
        dialog->discoverPorts = [this, logic](std::vector<SSerInfo>&, bool) {
            if (logic->IsRunning() && duringRun) {
                duringRun();
            }
        };
        dialog->OnInitDialog();
        window.ClearRecords();
        return dialog;
    }
    std::function<void()> duringRun;
    int Runs() {
        const std::vector<std::string> records = Trace();
        return static_cast<int>(std::count_if(records.begin(), records.end(), [](const auto& r) {
            return r.find("vandrelDlg: Unit = ") != std::string::npos;
        }));
    }
    bool CancelRequested() {
        const std::vector<std::string> records = Trace();
        return std::any_of(records.begin(), records.end(), [](const std::string& r) {
            return r.find("Cancel requested") != std::string::npos;
        });
    }
};

TEST_F(KeyboardTest, EnterOutsideARunPressesTheFocusedButtonElseUpdate) {
    const struct {
        const char* name;
        int focused;
        bool repeated;
        bool updateEnabled;
        int runs;
        bool browses;
        bool ends;
    } cases[] = {
        {"path box", kIdPath, false, true, 1, false, false},
        {"port list", kIdPortList, false, true, 1, false, false},
        {"Update", kIdUpdate, false, true, 1, false, false},
        {"no control", 0, false, true, 1, false, false},
        {"Browse", kIdBrowse, false, true, 0, true, false},
        {"Cancel", kIdCancel, false, true, 0, false, true},
        {"port list, Update disabled", kIdPortList, false, false, 0, false, false},
        {"Cancel, key held", kIdCancel, true, true, 0, false, false},
        {"port list, key held", kIdPortList, true, true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(tracePath);
        window = RecordingWindow();
        auto dialog = ReadyDialog();
        window.EnableControl(kIdUpdate, c.updateEnabled);
        window.focus = c.focused;
        dialog->OnEnterKey(c.focused, c.repeated);
        EXPECT_EQ(Runs(), c.runs);
        EXPECT_EQ(std::any_of(window.calls.begin(), window.calls.end(),
                              [](const std::string& call) {
                                  return call.rfind("FileOpenDialog", 0) == 0;
                              }),
                  c.browses);
        EXPECT_EQ(window.endResults, c.ends ? std::vector<int>{2} : std::vector<int>{});
    }
}

// After a run the focus is back where it was, so that Enter retries; a control that the
// run left disabled hands it to Update, else to Cancel.
TEST_F(KeyboardTest, FocusReturnsAfterTheRunAndEnterRetries) {
    auto dialog = ReadyDialog();
    window.focus = kIdPortList;
    dialog->OnEnterKey(kIdPortList, false);
    EXPECT_EQ(Runs(), 1);
    EXPECT_EQ(window.focus, kIdPortList);
    dialog->OnEnterKey(window.focus, false);
    EXPECT_EQ(Runs(), 2);

    // The path box stays disabled in built-in mode: Update takes the focus.
    window.focus = kIdPath;
    dialog->OnUpdatePressed();
    EXPECT_EQ(window.focus, kIdUpdate);

    // A run that leaves everything disabled (an invalid firmware) leaves Cancel.
    auto stopped = MakeDialog(false);
    stopped->OnInitDialog();
    stopped->OnPathEdited(WriteFile("bad.mot", "not a firmware\r\n"));
    stopped->OnPathCommitted();
    window.focus = kIdUpdate;
    stopped->OnEnterKey(kIdUpdate, false);
    EXPECT_FALSE(window.Enabled(kIdUpdate));
    EXPECT_EQ(window.focus, kIdCancel);
}

TEST_F(KeyboardTest, TypedPathIsTakenByEnterBeforeTheRunStarts) {
    auto dialog = MakeDialog(false);
    dialog->OnInitDialog();
    const std::string firmware =
        WriteFile("typed.mot", test_firmware::MakeFirmware({{0xFFF000, 64}}).Text());
    dialog->OnPathEdited((directory / "missing.mot").string());
    dialog->OnEnterKey(kIdPath, false);
    EXPECT_EQ(Runs(), 0) << "a path that names no file starts nothing";

    dialog->OnPathEdited(firmware);
    dialog->OnEnterKey(kIdPath, false);
    EXPECT_EQ(dialog->pathText, firmware);
    EXPECT_EQ(Runs(), 1);
    ASSERT_FALSE(window.messageBoxes.empty());
    EXPECT_EQ(window.messageBoxes.front(), Text(IDS_CONNECT_REMINDER));
}

TEST_F(KeyboardTest, DuringARunOnlyAFreshEnterOnCancelCancels) {
    auto dialog = ReadyDialog();
    duringRun = [&] {
        // The repeats of the key that started the run, and Enter where nothing is live.
        dialog->OnEnterKey(kIdCancel, true);
        dialog->OnEnterKey(kIdUpdate, false);
        dialog->OnEnterKey(kIdPortList, false);
        EXPECT_FALSE(CancelRequested());
        EXPECT_EQ(Runs(), 1) << "no second run inside the first";
        duringRun = nullptr;
        dialog->OnEnterKey(kIdCancel, false);
    };
    window.focus = kIdUpdate;
    dialog->OnEnterKey(kIdUpdate, false);
    EXPECT_TRUE(CancelRequested());
    EXPECT_EQ(window.endResults, std::vector<int>{2});
    // The dialog is ending: the focus is not moved, and Enter presses nothing more.
    dialog->OnEnterKey(kIdUpdate, false);
    EXPECT_EQ(Runs(), 1);
}

TEST_F(KeyboardTest, QuitWaitsForTheRunsEnd) {
    auto dialog = ReadyDialog();
    bool endedDuringRun = false;
    duringRun = [&] {
        dialog->OnQuitRequested();
        endedDuringRun = !window.endResults.empty();
    };
    dialog->OnUpdatePressed();
    EXPECT_FALSE(endedDuringRun);
    EXPECT_EQ(window.endResults, std::vector<int>{-1});
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_NO_PORT_LISTED)})
        << "the run ended as it would have";

    duringRun = nullptr;
    auto idle = ReadyDialog();
    window.endResults.clear();
    idle->OnQuitRequested();
    EXPECT_EQ(window.endResults, std::vector<int>{-1});
}

// The port list is searched again when the user comes to it, once the focus change is
// over, and once for a click that both focuses and opens it.
TEST_F(KeyboardTest, PortListIsSearchedWhenTheUserComesToIt) {
    int searches = 0;
    auto dialog = MakeDialog(true);
    dialog->discoverPorts = [&](std::vector<SSerInfo>&, bool) { ++searches; };
    dialog->OnInitDialog();
    searches = 0;

    dialog->OnPortListFocus(true);
    EXPECT_EQ(searches, 0) << "nothing inside the focus change";
    dialog->OnFocusSettled();
    EXPECT_EQ(searches, 1);
    dialog->OnPortListDropDown();
    EXPECT_EQ(searches, 1) << "the drop-down of the same click";
    dialog->OnPortListDropDown();
    EXPECT_EQ(searches, 2);
    dialog->OnPortListFocusLost();

    // A click: focus, then at once the drop-down, then the settled focus change.
    dialog->OnPortListFocus(true);
    dialog->OnPortListDropDown();
    dialog->OnFocusSettled();
    EXPECT_EQ(searches, 3);
    dialog->OnPortListFocusLost();

    // Focus that the user did not give: the toolkit says so, the window comes back after
    // a box or another program, or the program restores it after a run.
    dialog->OnPortListFocus(false);
    dialog->OnFocusSettled();
    dialog->OnPortListFocusLost();
    dialog->OnWindowActivated();
    dialog->OnPortListFocus(true);
    dialog->OnFocusSettled();
    dialog->OnPortListFocusLost();
    EXPECT_EQ(searches, 3);
    // Once the activation is through, a user's focus counts again.
    dialog->OnPortListFocus(true);
    dialog->OnFocusSettled();
    EXPECT_EQ(searches, 4);
}

// A path typed and left is taken once the focus change is over (its reminder is a box).
TEST_F(KeyboardTest, PathLeftIsTakenAfterTheFocusChange) {
    auto dialog = MakeDialog(false, {Port("COM4")});
    dialog->OnInitDialog();
    const std::string firmware = WriteFile("typed.mot", "S9030000FC\r\n");
    dialog->OnPathEdited(firmware);
    dialog->OnPathFocusLost();
    EXPECT_TRUE(window.messageBoxes.empty());
    EXPECT_EQ(dialog->pathText, "");
    dialog->OnFocusSettled();
    EXPECT_EQ(dialog->pathText, firmware);
    EXPECT_EQ(window.messageBoxes, std::vector<std::string>{Text(IDS_CONNECT_REMINDER)});
    EXPECT_EQ(window.boxKinds, std::vector<BoxKind>{BoxKind::Warning});

    // Typing, then opening the port list at once: the path is taken before the search
    // refreshes the box.
    const std::string other = WriteFile("other.mot", "S9030000FC\r\n");
    dialog->OnPathEdited(other);
    dialog->OnPathFocusLost();
    dialog->OnPortListFocus(true);
    dialog->OnPortListDropDown();
    dialog->OnFocusSettled();
    EXPECT_EQ(dialog->pathText, other);
    EXPECT_EQ(window.Text(kIdPath), other);
}

// The names that discovery makes up are the program's, in the user's language; a name
// that the system gives is shown as given.
TEST_F(DialogTest, PortNamesSpeakTheUsersLanguage) {
    std::vector<SSerInfo> ports(3);
    ports[0].devicePath = "/dev/ttyS0";
    ports[0].portName = "Serial port (/dev/ttyS0)";
    ports[0].kind = PortKind::Serial;
    ports[1].devicePath = "/dev/pts/3";
    ports[1].portName = "Extra port (/dev/pts/3)";
    ports[1].kind = PortKind::Extra;
    ports[2].devicePath = "/dev/ttyUSB0";
    ports[2].portName = "FT232R USB UART (/dev/ttyUSB0)";
    const struct {
        Language language;
        std::vector<std::string> entries;
    } cases[] = {
        {Language::English,
         {"Auto", "Serial port (/dev/ttyS0)", "Extra port (/dev/pts/3)",
          "FT232R USB UART (/dev/ttyUSB0)"}},
        {Language::German,
         {"Auto", "Serielle Schnittstelle (/dev/ttyS0)", "Zusätzliche Schnittstelle (/dev/pts/3)",
          "FT232R USB UART (/dev/ttyUSB0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.language));
        auto dialog = MakeDialog(true, ports, 'F', c.language);
        dialog->FillPortList();
        EXPECT_EQ(window.combo, c.entries);
        // The name taken from an entry is the port's path.
        EXPECT_EQ(std::string(ExtractComName(window.combo[2].c_str())), "/dev/pts/3");
    }
}

}  // namespace
