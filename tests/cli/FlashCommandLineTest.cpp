// Arguments, language and exit statuses of vandrel-flash.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FlashCommandLine.h"
#include "UpdateEnd.h"

namespace {

// One row of the parameterised argument test; name becomes the test's name through PrintTo and the
// naming lambda at the end of the instantiation.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    bool valid;
    // Expected options when valid; the error's beginning otherwise.
    std::string port;
    std::string trace;
    bool listPorts;
    std::string firmware;
    std::string error;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ArgumentCase& c, std::ostream* out) {
    *out << c.name;
}

class FlashArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(FlashArgumentsTest, Parses) {
    const ArgumentCase& c = GetParam();
    const FlashArguments parsed = ParseFlashArguments(c.arguments);
    // Validity is judged by whether options were produced; the error is printed on a mismatch.
    ASSERT_EQ(parsed.options.has_value(), c.valid) << parsed.error;
    if (!c.valid) {
        // rfind from position 0 matches only at the start, so c.error need give only the message's
        // beginning.
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
        return;
    }
    EXPECT_EQ(parsed.options->port, c.port);
    EXPECT_EQ(parsed.options->traceFile, c.trace);
    EXPECT_EQ(parsed.options->listPorts, c.listPorts);
    EXPECT_EQ(parsed.options->firmware, c.firmware);
}

// Without --port the port is 'auto'; options may come before or after the file, with a space or
// '='; '--' ends the options so '-odd.mot' is the file; an empty '--port=' is refused like a
// missing value, and '--portx' is not read as '--port'.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashArgumentsTest,
    ::testing::Values(
        ArgumentCase{"Nothing", {}, true, "auto", "", false, "", ""},
        ArgumentCase{"FileAndPort",
                     {"--port", "/dev/pts/3", "fw.mot"},
                     true,
                     "/dev/pts/3",
                     "",
                     false,
                     "fw.mot",
                     ""},
        ArgumentCase{"EqualsForms",
                     {"--port=COM3", "--trace=t.log", "x.moc"},
                     true,
                     "COM3",
                     "t.log",
                     false,
                     "x.moc",
                     ""},
        ArgumentCase{"FileFirst",
                     {"fw.moc", "--trace", "t.log"},
                     true,
                     "auto",
                     "t.log",
                     false,
                     "fw.moc",
                     ""},
        ArgumentCase{"ListPorts", {"--list-ports"}, true, "auto", "", true, "", ""},
        ArgumentCase{
            "DashFileAfterDoubleDash", {"--", "-odd.mot"}, true, "auto", "", false, "-odd.mot", ""},
        ArgumentCase{
            "PortWithoutValue", {"--port"}, false, "", "", false, "", "--port needs a value"},
        ArgumentCase{"EmptyPort", {"--port="}, false, "", "", false, "", "--port needs"},
        ArgumentCase{"TraceWithoutValue",
                     {"fw.mot", "--trace"},
                     false,
                     "",
                     "",
                     false,
                     "",
                     "--trace needs a value"},
        ArgumentCase{
            "TwoFiles", {"a.mot", "b.mot"}, false, "", "", false, "", "only one firmware file"},
        ArgumentCase{
            "UnknownOption", {"--erase"}, false, "", "", false, "", "unknown option '--erase'"},
        ArgumentCase{"PrefixIsNoOption",
                     {"--portx", "COM1"},
                     false,
                     "",
                     "",
                     false,
                     "",
                     "unknown option '--portx'"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FlashCommandLineTest, AutoPortInAnyLetterCase) {
    // Exact match of 'auto' in any letter case; a longer word or the empty string is not
    // automatic.
    EXPECT_TRUE(IsAutoPort("auto"));
    EXPECT_TRUE(IsAutoPort("Auto"));
    EXPECT_TRUE(IsAutoPort("AUTO"));
    EXPECT_FALSE(IsAutoPort("autox"));
    EXPECT_FALSE(IsAutoPort("COM3"));
    EXPECT_FALSE(IsAutoPort(""));
}

TEST(FlashCommandLineTest, HelpOptionIsTaken) {
    // -h yields options with help set rather than an error.
    const FlashArguments parsed = ParseFlashArguments({"-h"});
    ASSERT_TRUE(parsed.options.has_value());
    EXPECT_TRUE(parsed.options->help);
}

TEST(FlashCommandLineTest, VerifyOnlyWhenAsked) {
    EXPECT_FALSE(ParseFlashArguments({"fw.mot"}).options->verify);
    const FlashArguments parsed = ParseFlashArguments({"fw.mot", "--verify"});
    ASSERT_TRUE(parsed.options);
    EXPECT_TRUE(parsed.options->verify);
    EXPECT_EQ(parsed.options->firmware, "fw.mot");
    // --verify is a bare flag: a value after '=' makes the arguments invalid.
    EXPECT_FALSE(ParseFlashArguments({"--verify=yes"}).options);
}

struct LocaleCase {
    // Each field is one variable's value, nullptr when the variable is unset.
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
};

TEST(FlashCommandLineTest, LanguageFollowsTheFirstSetLocaleVariable) {
    // The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides: a German locale
    // gives German, any other value, 'C' or French included, English. So LC_ALL 'en_GB.UTF-8' wins
    // over two German ones, and 'C' stops the search before the German LANG.
    const LocaleCase cases[] = {
        {nullptr, nullptr, nullptr, Language::English},
        {nullptr, nullptr, "de_DE.UTF-8", Language::German},
        {nullptr, "de_AT.UTF-8", "en_US.UTF-8", Language::German},
        {"en_GB.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", Language::English},
        {"", "", "de_CH.UTF-8", Language::German},  // empty means unset
        {"C", nullptr, "de_DE.UTF-8", Language::English},
        {nullptr, nullptr, "fr_FR.UTF-8", Language::English},
    };
    for (const LocaleCase& c : cases) {
        EXPECT_EQ(LanguageFromEnvironment(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST(FlashCommandLineTest, EveryEndHasItsOwnExitStatusListedInTheUsage) {
    const UpdateEnd ends[] = {
        UpdateEnd::Completed,      UpdateEnd::LoadFailed,         UpdateEnd::InvalidFirmware,
        UpdateEnd::NoConnection,   UpdateEnd::SpeedChangeFailed,  UpdateEnd::EraseFailed,
        UpdateEnd::TransferFailed, UpdateEnd::CommunicationError, UpdateEnd::Unknown};
    // Every end's status must differ from the others and from the usage and interrupt statuses
    // that start the set; staying below 126 keeps clear of the values shells use for commands that
    // cannot run and for deaths by signal.
    std::set<int> codes{kExitUsage, kExitInterrupted};
    const std::string usage = FlashUsage();
    for (UpdateEnd end : ends) {
        const int code = ExitCode(end);
        EXPECT_TRUE(codes.insert(code).second) << "exit status " << code << " used twice";
        EXPECT_LT(code, 126);
        // Each status must appear in the usage as a row beginning a line with two spaces, as the 2
        // and 130 rows checked below do.
        const std::string row = "  " + std::to_string(code);
        EXPECT_NE(usage.find("\n" + row), std::string::npos) << code;
    }
    EXPECT_EQ(ExitCode(UpdateEnd::Completed), 0);
    EXPECT_NE(usage.find("\n  2    bad usage\n"), std::string::npos);
    EXPECT_NE(usage.find("\n  130  interrupted"), std::string::npos);
}

// The modes besides the update: which combinations are refused, and why.
struct ModeCase {
    const char* name;
    std::vector<std::string> arguments;
    // Empty: valid; otherwise the beginning of the error.
    std::string error;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << c.name;
}

class FlashModesTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FlashModesTest, AcceptsOrRefuses) {
    const ModeCase& c = GetParam();
    const FlashArguments parsed = ParseFlashArguments(c.arguments);
    if (c.error.empty()) {
        EXPECT_TRUE(parsed.options.has_value()) << parsed.error;
    } else {
        EXPECT_FALSE(parsed.options.has_value());
        // Only the error's beginning is compared, as in the argument test above.
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
    }
}

// Reading a SELK flash needs SELK or PALVO in the file's own name, and a file so named is refused
// without --unit SELK, MERO being the default; TOVA flashes cannot be read. Two modes together are
// refused, --verify and --backup are refused with --read and --info, --force alone with an update
// is refused, and --version is accepted whatever else is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashModesTest,
    ::testing::Values(
        ModeCase{"Info", {"--info", "--port", "COM3"}, ""},
        ModeCase{"InfoTova", {"--info", "--unit", "tova"}, ""},
        ModeCase{"ReadMero", {"--read", "saved.mot"}, ""},
        ModeCase{"ReadSelkNamed", {"--read=old-SELK.moc", "--unit", "SELK", "--force"}, ""},
        ModeCase{"ReadPalvoNameGivesSelk", {"--read", "x/palvo.mot", "--unit", "selk"}, ""},
        // Folders do not count, only the file's own name.
        ModeCase{"ReadInATovaFolder", {"--read", "TOVA/saved.mot"}, ""},
        ModeCase{"ReadTova", {"--read", "saved-TOVA.mot", "--unit", "TOVA"}, "TOVA instruments"},
        ModeCase{"ReadSelkUnnamed", {"--read", "saved.mot", "--unit", "SELK"}, "--read saved.mot"},
        ModeCase{"ReadMeroSelkNamed", {"--read", "saved-selk.mot"}, "--read saved-selk.mot"},
        ModeCase{"ReadWithoutFile", {"--read"}, "--read needs a value"},
        ModeCase{"ReadEmptyFile", {"--read="}, "--read needs a file name"},
        ModeCase{"Check", {"--check", "fw.mot"}, ""},
        ModeCase{"CheckWithUnit", {"--check", "fw.mot", "--unit", "TOVA"}, ""},
        ModeCase{"Backup", {"--backup", "old.mot", "--force", "new.mot"}, ""},
        ModeCase{"UpdateWithUnit", {"--unit", "SELK", "fw.mot"}, ""},
        ModeCase{"UnknownUnit", {"--unit", "MEROX", "fw.mot"}, "--unit takes MERO, SELK or TOVA"},
        ModeCase{"TwoModes", {"--info", "--read", "a.mot"}, "--info, --read, --check"},
        ModeCase{"CheckAndList", {"--check", "a.mot", "--list-ports"}, "--info, --read, --check"},
        ModeCase{"InfoWithFirmware", {"--info", "fw.mot"}, "a firmware file ('fw.mot')"},
        ModeCase{"ReadWithVerify", {"--read", "a.mot", "--verify"}, "--verify and --backup"},
        ModeCase{"InfoWithBackup", {"--info", "--backup", "a.mot"}, "--verify and --backup"},
        ModeCase{"ForceAlone", {"--force", "fw.mot"}, "--force goes with"},
        ModeCase{"ListWithUnit", {"--list-ports", "--unit", "MERO"}, "--unit does not go"},
        ModeCase{"VersionWins", {"--version", "--info", "--read", "a.mot"}, ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FlashCommandLineTest, RefusedReadNameTellsTheFix) {
    // The SELK error offers the name with the unit put before the extension and the folder
    // dropped: 'dir/saved.mot' becomes 'saved-SELK.mot'.
    const FlashArguments selk = ParseFlashArguments({"--read", "dir/saved.mot", "--unit", "SELK"});
    EXPECT_NE(selk.error.find("'saved-SELK.mot'"), std::string::npos) << selk.error;
    // A MERO read whose name holds a unit word, here TOVA in another letter case, is told to drop
    // it.
    const FlashArguments mero = ParseFlashArguments({"--read", "Tova-backup.moc"});
    EXPECT_NE(mero.error.find("without SELK, PALVO or TOVA"), std::string::npos) << mero.error;
}

TEST(FlashCommandLineTest, UnitTypeOfAFileComesFromItsNameOnly) {
    struct Case {
        const char* path;
        UnitType unit;
        bool named;
    };
    // Folders before a '/' or '\\' do not count and letter case does not matter; 'palvo' gives
    // SELK, and with both SELK and TOVA in the name TOVA wins.
    const Case cases[] = {
        {"fw.mot", MERO, false},
        {"Zevrin-MERO-5.03.moc", MERO, true},
        {"SELK/fw.mot", MERO, false},
        {"C:\\Palvo\\fw.mot", MERO, false},
        {"dir/palvo-2.mot", SELK, true},
        {"selk.moc", SELK, true},
        {"SELK-tova.mot", TOVA, true},
    };
    for (const Case& c : cases) {
        // named starts at the opposite of the expected value, so the check proves UnitTypeOfFile
        // writes it either way.
        bool named = !c.named;
        EXPECT_EQ(UnitTypeOfFile(c.path, &named), c.unit) << c.path;
        EXPECT_EQ(named, c.named) << c.path;
    }
}

TEST(FlashCommandLineTest, UsageWritesTheUnitRuleAndTheReadFailure) {
    const std::string usage = FlashUsage();
    EXPECT_NE(usage.find("\"SELK\" or \"PALVO\" in the name gives SELK, \"TOVA\" gives\nTOVA, any other name MERO"),
              std::string::npos);
    EXPECT_NE(usage.find("\n  12   the flash could not be read or saved"), std::string::npos);
    // Each option, with its placeholder, must start its own usage line after two spaces.
    for (const char* option : {"--info", "--read FILE", "--check FIRMWARE", "--backup FILE",
                               "--force", "--unit UNIT", "--version"}) {
        EXPECT_NE(usage.find("\n  " + std::string(option)), std::string::npos) << option;
    }
}

}  // namespace
