// vandrel-flash's looks before the leap, in-process against the simulated instruments
// through the real serial code: --info, --read, --check, --backup, --unit and the
// built-in firmware's notices.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Clock.h"
#include "FirmwareLoader.h"
#include "FlashCommandLine.h"
#include "FlashProgram.h"
#include "ListedPorts.h"
#include "ScratchDir.h"
#include "SimM32C87.h"
#include "SimTova.h"
#include "TestFirmware.h"
#include "ZeroLatencyLine.h"

namespace fs = std::filesystem;
using test_firmware::Firmware;

namespace {

// Start of the user flash that reads cover; with kUserFlashSize it spans 0xF00000 to 0xFFFFFF, and
// 0x100000 / 256 gives the 4096 pages that a full read reports.
constexpr std::uint32_t kUserFlash = 0xF00000;
constexpr std::size_t kUserFlashSize = 0x100000;

// Real pauses until the instrument has passed the ID check (the connection's single reads
// need them), then short ones: a read of the whole flash takes minutes at 57600 baud.
class FastPageReadClock : public Clock {
public:
    // Installs itself as the current clock for its lifetime, keeping the clock it replaced so that
    // it can delegate to it and put it back on destruction; the simulator is only read.
    explicit FastPageReadClock(const SimM32C87& simIn) : sim(simIn), previous(InstallClock(this)) {}
    ~FastPageReadClock() override { InstallClock(previous); }
    FastPageReadClock(const FastPageReadClock&) = delete;
    FastPageReadClock& operator=(const FastPageReadClock&) = delete;

    std::int64_t NowSeconds() override { return previous->NowSeconds(); }
    void SleepMs(int milliseconds) override {
        // Once the simulated ID check has passed, each pause shrinks to a 250th, rounded up so
        // that no nonzero pause becomes zero: 1000 ms becomes 4 ms, 1 ms stays 1 ms and 0 stays 0.
        previous->SleepMs(sim.IdVerified() ? (milliseconds + 249) / 250 : milliseconds);
    }

private:
    const SimM32C87& sim;
    Clock* previous;
};

Firmware OldFirmware() {
    // Data at 0xF00000 (300 bytes, so pages 0xF00000 and 0xF00100), 0xFA0010 and 0xFFFF00 fills 4
    // pages of 256 bytes, the "4 pages with data" that a read of it reports.
    return test_firmware::MakeFirmware({{0xF00000, 300}, {0xFA0010, 64}, {0xFFFF00, 256}});
}

Firmware NewFirmware() {
    // 512 bytes from 0xFFF010 touch pages 0xFFF000 to 0xFFF200 and 64 bytes at 0xFFF800 one more:
    // 4 pages, 576 bytes, and in records of 32 bytes 16 + 2 = 18 data records, as --check reports.
    return test_firmware::MakeFirmware({{0xFFF010, 512}, {0xFFF800, 64}}, 32, 5);
}

// Every command byte that unlocks, erases, programs or locks the flash.
bool ChangesTheFlash(const std::vector<std::uint8_t>& command) {
    // The emptiness test comes first so that an empty command is never indexed.
    return !command.empty() &&
           (command[0] == 0x75 || command[0] == 0x7A || command[0] == 0xA7 || command[0] == 0x41);
}

class FlashReadTest : public ::testing::Test {
protected:
    // Every file a test makes goes into the scratch directory, so Names() sees exactly what the
    // program left behind.
    std::string PathOf(const std::string& name) const { return (directory / name).string(); }

    std::string WriteFile(const std::string& name, const std::string& content) {
        std::ofstream(PathOf(name), std::ios::binary) << content;
        return PathOf(name);
    }

    // Lists file names in the order the directory gives them, which is unspecified, so a test
    // comparing more than one name sorts them first.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    int Run(const std::vector<std::string>& arguments,
            const std::vector<std::string>& listed = {}) {
        // Clears both streams so that Printed and err only see this run's output.
        out.str("");
        err.str("");
        FlashEnvironment environment(out, err);
        // An empty image leaves the environment's embedded image as it is, so only a test that
        // sets image replaces the built-in one.
        if (!image.empty()) {
            environment.embeddedImage = image.data();
        }
        environment.builtInFirmware = builtIn;
        environment.builtInDemo = demo;
        // Discovery finds only the given paths and sets discovered when it runs, which lets a test
        // prove that no port was looked for.
        environment.discoverPorts = ListedPorts(listed, &discovered);
        environment.interruptRequested = interrupt;
        return RunFlashProgram(arguments, environment);
    }

    bool Printed(const std::string& text) const {
        return out.str().find(text) != std::string::npos;
    }

    static std::string ReadAll(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // The user flash that a file describes, read by the simulator's own S-record reader.
    static std::vector<std::uint8_t> FlashOfFile(const std::string& path) {
        SimM32C87 holder;
        std::string error;
        // A fresh simulator is used so that the result holds only what the file puts into the
        // flash.
        EXPECT_TRUE(holder.LoadSRecords(ReadAll(path), error)) << error;
        return holder.ReadFlash(kUserFlash, kUserFlashSize);
    }

    static void Load(SimM32C87& sim, const Firmware& firmware) {
        std::string error;
        ASSERT_TRUE(sim.LoadSRecords(firmware.Text(), error)) << error;
    }

    ZeroLatencyLine line;
    ScratchDir directory{"vandrel-cli-read"};
    std::ostringstream out;
    std::ostringstream err;
    std::string image;
    bool builtIn = true;
    bool demo = false;
    bool discovered = false;
    std::function<bool()> interrupt;
};

// The read file is enciphered (.moc): it checks and writes back as a maker's file would.
TEST_F(FlashReadTest, ReadGivesTheLoadedFlashAndWritingItBackRestoresIt) {
    const std::string loadedFile = WriteFile("loaded.mot", OldFirmware().Text());
    SimM32C87 loaded;
    {
        std::string error;
        ASSERT_TRUE(loaded.LoadSRecords(ReadAll(loadedFile), error)) << error;
    }
    const std::vector<std::uint8_t> original = loaded.ReadFlash(kUserFlash, kUserFlashSize);
    loaded.Start();
    const std::string saved = PathOf("saved.moc");
    {
        // The clock is scoped to the read, so later runs pause at full length again.
        FastPageReadClock clock(loaded);
        ASSERT_EQ(Run({"--read", saved, "--port", loaded.SlavePath()}), 0)
            << out.str() << err.str();
    }
    EXPECT_TRUE(Printed("boot loader version VER.1.48, line speed 57600 baud")) << out.str();
    EXPECT_TRUE(Printed("(page 4096/4096)")) << out.str();
    EXPECT_TRUE(Printed("4 pages with data saved in " + saved)) << out.str();
    // 0x100000 bytes in pages of 256 is 4096 reads, the whole user flash, though only 4 pages hold
    // data.
    EXPECT_EQ(loaded.PageReads(), 4096);
    EXPECT_EQ(loaded.Erases(), 0);
    // Reading must never unlock, erase, program or lock; command[0] is printed so that a failure
    // names the byte.
    for (const auto& command : loaded.Commands()) {
        EXPECT_FALSE(ChangesTheFlash(command)) << int(command[0]);
    }
    // Waits for the line to go quiet before checking that the program left the instrument at 9600
    // baud.
    ASSERT_TRUE(loaded.WaitForQuiet(50, 2000));
    EXPECT_EQ(loaded.Speed(), 9600);
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    // Only the input and the one output file remain, so the read leaves no temporary files beside
    // its result.
    EXPECT_EQ(names, (std::vector<std::string>{"loaded.mot", "saved.moc"}));

    ASSERT_EQ(Run({"--check", saved}), 0) << out.str() << err.str();
    const std::string plain = PathOf("plain.mot");
    {
        FirmwareLoader loader;
        // Deciphers the saved .moc back to S-record text, which must open with a header record.
        char* text = loader.LoadFile(saved.c_str(), true, false);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text, 2), "S0");
        std::ofstream(plain, std::ios::binary)
            << std::string(text, static_cast<std::size_t>(loader.size));
        loader.FreeText(text);
    }
    EXPECT_EQ(FlashOfFile(plain), original);
    // The external check runs only when the build found srec_cat.
    const std::string srecCat = SREC_CAT_PROGRAM;
    if (!srecCat.empty()) {
        // Fills gaps with 0xFF, keeps only 0xF00000 to 0xFFFFFF and shifts it to offset 0, so each
        // binary is exactly kUserFlashSize bytes and byte i stands for address 0xF00000 + i.
        const std::string range =
            " -fill 0xFF 0xF00000 0x1000000 -crop 0xF00000 0x1000000 -offset -0xF00000 -o ";
        const std::string a = PathOf("a.bin");
        const std::string b = PathOf("b.bin");
        ASSERT_EQ(std::system((srecCat + " " + loadedFile + range + a + " -binary").c_str()), 0);
        ASSERT_EQ(std::system((srecCat + " " + plain + range + b + " -binary").c_str()), 0);
        const std::string first = ReadAll(a);
        EXPECT_EQ(first.size(), kUserFlashSize);
        EXPECT_TRUE(first == ReadAll(b)) << "srec_cat sees different files";
    }

    // The file's own name gives the unit type, so the update takes it as it is.
    SimM32C87 blank;
    blank.Start();
    // A fresh simulator is the target, so equal flash afterwards proves that the read file
    // restores the whole user flash.
    ASSERT_EQ(Run({"--port", blank.SlavePath(), saved}), 0) << out.str();
    EXPECT_EQ(blank.ReadFlash(kUserFlash, kUserFlashSize), original);
}

TEST_F(FlashReadTest, InterruptedReadLeavesNoFileAndTheLineAt9600) {
    SimM32C87 sim;
    Load(sim, OldFirmware());
    sim.Start();
    // Requests the interrupt once 40 pages are read, well before the 4096 of a full read.
    interrupt = [&sim] { return sim.PageReads() >= 40; };
    {
        FastPageReadClock clock(sim);
        // 130 is the exit status of an interrupted run.
        EXPECT_EQ(Run({"--read", PathOf("saved.mot"), "--port", sim.SlavePath()}), 130)
            << out.str();
    }
    EXPECT_TRUE(Printed("no file was written")) << out.str();
    EXPECT_LT(sim.PageReads(), 4096);
    // The directory was empty before, so an interrupted read leaves not even a partial file.
    EXPECT_TRUE(Names().empty());
    ASSERT_TRUE(sim.WaitForQuiet(50, 2000));
    EXPECT_EQ(sim.Speed(), 9600);
}

TEST_F(FlashReadTest, ExistingFileIsNotReplacedWithoutForceAndNothingIsSent) {
    SimM32C87 sim;
    sim.Start();
    const std::string saved = WriteFile("saved.mot", "keep me");
    // Exit status 12 with nothing sent: the refusal comes before any session starts, and the
    // existing file keeps its content.
    EXPECT_EQ(Run({"--read", saved, "--port", sim.SlavePath()}), 12);
    EXPECT_NE(err.str().find("--force"), std::string::npos) << err.str();
    EXPECT_EQ(ReadAll(saved), "keep me");
    EXPECT_EQ(sim.SessionsSeen(), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"saved.mot"});
}

TEST_F(FlashReadTest, PagesThatDoNotComeFailTheReadWithoutAFile) {
    // The boot loader holds another ID code: the check fails and page reads go unanswered.
    SimM32C87Config config;
    // Flipping every bit of the first byte makes the configured ID code differ from the one the
    // program sends.
    config.idCode[0] ^= 0xFF;
    SimM32C87 sim(config);
    sim.Start();
    EXPECT_EQ(Run({"--read", PathOf("saved.mot"), "--port", sim.SlavePath()}), 12) << out.str();
    // The first page fails with none of its bytes, so the read stops there and writes no file.
    EXPECT_TRUE(Printed("the page at 0xF00000 was not read (0 of 256 bytes came)")) << out.str();
    EXPECT_TRUE(Names().empty());
    ASSERT_TRUE(sim.WaitForQuiet(50, 2000));
    EXPECT_EQ(sim.Speed(), 9600);
}

TEST_F(FlashReadTest, InfoNamesTheBootLoaderAndChangesNothing) {
    struct Case {
        const char* name;
        bool autoPort;
        const char* unit;
        std::uint8_t speedCommand;
        const char* speed;
    };
    // Each case pairs a unit with the speed-change command that the run must send and the baud
    // rate it must print.
    const Case cases[] = {
        {"given port", false, "MERO", 0xB3, "line speed 57600 baud"},
        {"auto", true, "MERO", 0xB3, "line speed 57600 baud"},
        {"SELK", false, "selk", 0xB1, "line speed 19200 baud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87 sim;
        sim.Start();
        const std::string port = c.autoPort ? "auto" : sim.SlavePath();
        // The first listed port does not exist, so the auto case must pass over it and find the
        // simulator, whose path is then printed.
        ASSERT_EQ(Run({"--info", "--port", port, "--unit", c.unit},
                      {PathOf("no-such-port"), sim.SlavePath()}),
                  0)
            << out.str();
        EXPECT_TRUE(Printed("boot loader version VER.1.48\n")) << out.str();
        EXPECT_TRUE(Printed(c.speed)) << out.str();
        EXPECT_TRUE(Printed("port " + sim.SlavePath() + "\n")) << out.str();
        bool changedSpeed = false;
        for (const auto& command : sim.Commands()) {
            EXPECT_FALSE(ChangesTheFlash(command)) << int(command[0]);
            EXPECT_NE(command[0], 0xF5);  // no ID check
            EXPECT_NE(command[0], 0xFF);  // no page read
            // Info still changes the line speed: at least one command must be the unit's speed
            // command.
            changedSpeed = changedSpeed || command[0] == c.speedCommand;
        }
        EXPECT_TRUE(changedSpeed);
        EXPECT_EQ(sim.Erases(), 0);
        ASSERT_TRUE(sim.WaitForQuiet(50, 2000));
        EXPECT_EQ(sim.Speed(), 9600);
    }
}

TEST_F(FlashReadTest, InfoOnATovaHandshakesOnly) {
    SimTova sim(SimTovaConfig{});
    sim.Start();
    EXPECT_EQ(Run({"--info", "--unit", "TOVA", "--port", sim.SlavePath()}), 0) << out.str();
    EXPECT_TRUE(Printed("family TOVA")) << out.str();
    // Exactly one handshake and no records: info on this family neither erases nor transfers data.
    EXPECT_EQ(sim.Handshakes(), 1);
    EXPECT_EQ(sim.Erases(), 0);
    EXPECT_TRUE(sim.Records().empty());
}

TEST_F(FlashReadTest, InfoWithoutAnAnswerExitsWithNoConnection) {
    SimM32C87Config config;
    config.faults.silent = true;
    SimM32C87 sim(config);
    sim.Start();
    EXPECT_EQ(Run({"--info", "--port", sim.SlavePath()}), 5) << out.str();
    // With no port given and none listed, the run fails with the same status 5 and says why.
    EXPECT_EQ(Run({"--info"}, {}), 5) << out.str();
    EXPECT_TRUE(Printed("no serial port is listed")) << out.str();
}

TEST_F(FlashReadTest, InfoInterruptedBeforeTheAnswerLeavesTheInstrumentUnchanged) {
    SimM32C87 sim;
    sim.Start();
    // Trips the interrupt after only a few received bytes, before the instrument has answered.
    interrupt = [&sim] { return sim.ReceivedCount() > 3; };
    EXPECT_EQ(Run({"--info", "--port", sim.SlavePath()}), 130) << out.str();
    EXPECT_TRUE(Printed("the instrument was not changed")) << out.str();
    // The line was never switched, so it is still at 9600 baud.
    EXPECT_EQ(sim.Speed(), 9600);
}

TEST_F(FlashReadTest, CheckReportsTheFirmwareWithoutAPort) {
    const Firmware firmware = NewFirmware();
    const std::string good = WriteFile("new.mot", firmware.Text());
    ASSERT_EQ(Run({"--check", good}), 0) << out.str() << err.str();
    // A file name without a family makes the check assume MERO and say so; the other lines follow
    // from NewFirmware's layout.
    for (const char* expected :
         {"  unit type       MERO (assumed: the file name gives none)\n", "  data records    18\n",
          "  data bytes      576\n", "  addresses       0xFFF010-0xFFF83F\n",
          "  pages to write  4 of 256 bytes\n", "  ID code         not present at 0xFFFFDF\n",
          "the firmware is valid (exit status 0)"}) {
        EXPECT_TRUE(Printed(expected)) << expected << "\n" << out.str();
    }

    // The ID code at its place, and --unit instead of the name.
    const unsigned char code[] = {0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4};
    std::string text;
    // The header record has a 2-byte address and the data records have 3-byte addresses.
    text += test_firmware::Record('0', 0, 2, {}) + "\r\n";
    std::vector<std::uint8_t> low(32, 0x11);
    std::vector<std::uint8_t> high(32, 0x22);
    // Byte 0x1F of the record at 0xFFFFC0 is address 0xFFFFDF, where the check looks for the ID
    // code; the other six bytes start at 0xFFFFE0.
    low[0x1F] = code[0];
    std::copy(std::begin(code) + 1, std::end(code), high.begin());
    text += test_firmware::Record('2', 0xFFFFC0, 3, low) + "\r\n";
    text += test_firmware::Record('2', 0xFFFFE0, 3, high) + "\r\n";
    text += test_firmware::Record('8', 0, 3, {}) + "\r\n";
    const std::string idFile = WriteFile("id.mot", text);
    ASSERT_EQ(Run({"--check", idFile, "--unit", "SELK"}), 0) << out.str() << err.str();
    EXPECT_TRUE(Printed("ID code         present at 0xFFFFDF")) << out.str();
    EXPECT_TRUE(Printed("unit type       SELK (--unit)")) << out.str();
    // SELK's line speed is 19200 baud.
    EXPECT_TRUE(Printed("at 19200 baud")) << out.str();

    struct Refusal {
        const char* name;
        std::string content;
        int status;
    };
    std::string damaged = firmware.Text();
    // Index 12 past the newline is the second hex digit of the first S2 record's first data byte;
    // flipping its low bit leaves a record whose checksum no longer agrees.
    damaged[damaged.find("\nS2") + 12] ^= 0x01;
    const Refusal refusals[] = {
        {"truncated.mot", firmware.Text().substr(0, firmware.Text().size() / 2), 4},
        {"damaged.mot", damaged, 4},
        {"empty.mot", "", 4},
        {"nodata.mot", "S0030000FC\r\nS804000000FB\r\n", 4},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(Run({"--check", WriteFile(r.name, r.content)}), r.status) << r.name << out.str();
        EXPECT_TRUE(Printed("invalid or unsupported firmware (exit status 4)")) << r.name;
    }
    // A missing file gives exit status 3 and a message on err, not the invalid-firmware one.
    EXPECT_EQ(Run({"--check", PathOf("missing.mot")}), 3);
    EXPECT_FALSE(err.str().empty());
    // --check never looks for a port.
    EXPECT_FALSE(discovered);
}

TEST_F(FlashReadTest, BackupComesBeforeTheErase) {
    SimM32C87 sim;
    Load(sim, OldFirmware());
    const std::vector<std::uint8_t> old = sim.ReadFlash(kUserFlash, kUserFlashSize);
    sim.Start();
    const Firmware firmware = NewFirmware();
    const std::string file = WriteFile("new.mot", firmware.Text());
    const std::string backup = PathOf("old.mot");
    {
        FastPageReadClock clock(sim);
        ASSERT_EQ(Run({"--backup", backup, "--port", sim.SlavePath(), file}), 0) << out.str();
    }
    // The backup file, read back, holds the flash as it was before the update.
    EXPECT_EQ(FlashOfFile(backup), old);
    EXPECT_TRUE(Printed("  100 %  (page 4096/4096)\n")) << out.str();
    // The transfer's progress counts its own pages from the start.
    EXPECT_TRUE(Printed("  100 %  (page 4/4)\n")) << out.str();
    EXPECT_FALSE(Printed("  100 %  (page 1/4)")) << out.str();
    EXPECT_EQ(sim.Erases(), 1);
    EXPECT_EQ(sim.ReadFlash(0xFFF010, 1)[0], firmware.memory.at(0xFFF010));
    // Every page read came before the erase.
    bool erased = false;
    for (const auto& command : sim.Commands()) {
        erased = erased || command[0] == 0xA7;
        EXPECT_FALSE(erased && command[0] == 0xFF);
    }
}

TEST_F(FlashReadTest, BackupThatFailsOrIsInterruptedPreventsTheErase) {
    struct Case {
        const char* name;
        bool wrongIdCode;
        bool interruptRead;
        int status;
    };
    const Case cases[] = {
        {"unanswered pages", true, false, 12},
        {"Ctrl-C", false, true, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimM32C87Config config;
        if (c.wrongIdCode) {
            // A one-bit change in the fourth ID byte fails the ID check, so pages go unanswered.
            config.idCode[3] ^= 0x01;
        }
        SimM32C87 sim(config);
        Load(sim, OldFirmware());
        const std::vector<std::uint8_t> old = sim.ReadFlash(kUserFlash, kUserFlashSize);
        sim.Start();
        // The case is captured by reference and stays alive for the whole run, so the interrupt
        // fires only for the Ctrl-C case, after 20 page reads.
        interrupt = [&sim, &c] { return c.interruptRead && sim.PageReads() >= 20; };
        const std::string file = WriteFile("new.mot", NewFirmware().Text());
        {
            FastPageReadClock clock(sim);
            EXPECT_EQ(Run({"--backup", PathOf("old.mot"), "--port", sim.SlavePath(), file}),
                      c.status)
                << out.str();
        }
        EXPECT_TRUE(Printed("no backup, so nothing is erased")) << out.str();
        EXPECT_EQ(sim.Erases(), 0);
        EXPECT_TRUE(sim.ProgrammedPages().empty());
        EXPECT_EQ(sim.ReadFlash(kUserFlash, kUserFlashSize), old);
        // Neither failure leaves a backup file, not even a partial one.
        EXPECT_EQ(Names(), std::vector<std::string>{"new.mot"});
        ASSERT_TRUE(sim.WaitForQuiet(50, 2000));
        EXPECT_EQ(sim.Speed(), 9600);
    }
}

TEST_F(FlashReadTest, BackupRefusalsComeBeforeThePortIsOpened) {
    SimM32C87 sim;
    sim.Start();
    const std::string mero = WriteFile("new.mot", NewFirmware().Text());
    const std::string tova = WriteFile("new-TOVA.mot", NewFirmware().Text());
    WriteFile("old.mot", "keep");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--backup", PathOf("backup.mot"), tova}, 2, "TOVA instruments cannot be read"},
        {{"--backup", PathOf("backup.mot"), "--unit", "SELK", mero}, 2, "such as 'backup-SELK.mot'"},
        {{"--backup", PathOf("old.mot"), mero}, 12, "--force overwrites it"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // The port goes first so that each refusal can only come from the backup arguments.
        arguments.insert(arguments.begin(), {"--port", sim.SlavePath()});
        EXPECT_EQ(Run(arguments), c.status) << out.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
    // No session reached the simulator in any case, and the existing old.mot was not overwritten.
    EXPECT_EQ(sim.SessionsSeen(), 0);
    EXPECT_EQ(ReadAll(PathOf("old.mot")), "keep");
}

TEST_F(FlashReadTest, UnitOverridesTheFileNameAndAnUnnamedFileSaysWhatWasAssumed) {
    const Firmware firmware = NewFirmware();
    const std::string file = WriteFile("new.mot", firmware.Text());
    struct Case {
        std::vector<std::string> unit;
        std::uint8_t speedCommand;
        const char* line;
    };
    const Case cases[] = {
        {{}, 0xB3, "the file name names no family (SELK, PALVO, TOVA): MERO assumed"},
        {{"--unit", "SELK"}, 0xB1, "unit type SELK (--unit)"},
    };
    for (const Case& c : cases) {
        SimM32C87 sim;
        sim.Start();
        std::vector<std::string> arguments = c.unit;
        // The unit option, when given, goes before the port and the file.
        arguments.insert(arguments.end(), {"--port", sim.SlavePath(), file});
        ASSERT_EQ(Run(arguments), 0) << out.str();
        EXPECT_TRUE(Printed(c.line)) << out.str();
        bool found = false;
        for (const auto& command : sim.Commands()) {
            // The speed command shows which unit the update used: 0xB3 for the assumed MERO, 0xB1
            // for SELK.
            found = found || command[0] == c.speedCommand;
        }
        EXPECT_TRUE(found) << c.line;
    }
    // A name that gives the family says nothing of an assumption.
    SimM32C87 sim;
    sim.Start();
    ASSERT_EQ(Run({"--port", sim.SlavePath(), WriteFile("new-MERO.mot", firmware.Text())}), 0);
    EXPECT_FALSE(Printed("assumed")) << out.str();
}

TEST_F(FlashReadTest, BuiltInFirmwareAbsentOrDemo) {
    // Without built-in firmware and without a file, the run is refused with exit status 2 before
    // anything is printed or any port is looked for.
    builtIn = false;
    EXPECT_EQ(Run({"--port", PathOf("no-such-port")}), 2);
    EXPECT_NE(err.str().find("no built-in firmware"), std::string::npos) << err.str();
    EXPECT_TRUE(out.str().empty());
    EXPECT_FALSE(discovered);
    // The port path was not created, so nothing was written to it.
    EXPECT_FALSE(fs::exists(PathOf("no-such-port")));

    // The build's own image; the port does not exist, so nothing is written anywhere.
    builtIn = true;
    for (bool isDemo : {true, false}) {
        demo = isDemo;
        // A port that does not exist makes every run end with exit status 5, with or without the
        // demo notice.
        EXPECT_EQ(Run({"--port", PathOf("no-such-port")}), 5) << out.str();
        EXPECT_EQ(Printed("the built-in firmware is a demo for the simulator"), isDemo)
            << out.str();
    }
}

TEST_F(FlashReadTest, VersionIsTheProjectsVersion) {
    EXPECT_EQ(Run({"--version"}), 0);
    // The version line is the only output, and no port is looked for.
    EXPECT_EQ(out.str(), std::string("vandrel-flash ") + VANDREL_VERSION + "\n");
    EXPECT_FALSE(discovered);
}

// A backup that fails with the ID check passed (an instrument that would take the erase)
// keeps the erase off the line: the first page read comes back empty.
TEST_F(FlashReadTest, BackupWithAnUnansweredPageKeepsTheEraseOffTheLine) {
    SimM32C87Config config;
    // Answers before the first page read: the echo of the first 9600 command, the two of
    // the change to 57600 and the version.
    config.faults.replaceAnswer = 5;
    config.faults.replacement = "";
    SimM32C87 sim(config);
    Load(sim, OldFirmware());
    const std::vector<std::uint8_t> old = sim.ReadFlash(kUserFlash, kUserFlashSize);
    sim.Start();
    const std::string file = WriteFile("new.mot", NewFirmware().Text());
    {
        FastPageReadClock clock(sim);
        EXPECT_EQ(Run({"--backup", PathOf("old.mot"), "--port", sim.SlavePath(), file}), 12)
            << out.str();
    }
    // The ID check passed, yet the empty answer to the first page read fails the backup with exit
    // status 12, and no erase is sent.
    EXPECT_TRUE(Printed("the page at 0xF00000 was not read (0 of 256 bytes came)")) << out.str();
    EXPECT_TRUE(Printed("no backup, so nothing is erased")) << out.str();
    EXPECT_TRUE(sim.IdVerified());
    EXPECT_EQ(sim.Erases(), 0);
    EXPECT_TRUE(sim.ProgrammedPages().empty());
    EXPECT_EQ(sim.ReadFlash(kUserFlash, kUserFlashSize), old);
    ASSERT_TRUE(sim.WaitForQuiet(50, 2000));
    EXPECT_EQ(sim.Speed(), 9600);
}

}  // namespace
