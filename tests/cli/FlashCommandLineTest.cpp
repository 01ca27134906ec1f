// Arguments, language and exit statuses of vandrel-flash.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FlashCommandLine.h"
#include "UpdateEnd.h"

namespace {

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
    ASSERT_EQ(parsed.options.has_value(), c.valid) << parsed.error;
    if (!c.valid) {
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
        return;
    }
    EXPECT_EQ(parsed.options->port, c.port);
    EXPECT_EQ(parsed.options->traceFile, c.trace);
    EXPECT_EQ(parsed.options->listPorts, c.listPorts);
    EXPECT_EQ(parsed.options->firmware, c.firmware);
}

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
            "UnknownOption", {"--force"}, false, "", "", false, "", "unknown option '--force'"},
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
    EXPECT_TRUE(IsAutoPort("auto"));
    EXPECT_TRUE(IsAutoPort("Auto"));
    EXPECT_TRUE(IsAutoPort("AUTO"));
    EXPECT_FALSE(IsAutoPort("autox"));
    EXPECT_FALSE(IsAutoPort("COM3"));
    EXPECT_FALSE(IsAutoPort(""));
}

TEST(FlashCommandLineTest, HelpOptionIsTaken) {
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
    EXPECT_FALSE(ParseFlashArguments({"--verify=yes"}).options);
}

struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
};

TEST(FlashCommandLineTest, LanguageFollowsTheFirstSetLocaleVariable) {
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
    std::set<int> codes{kExitUsage, kExitInterrupted};
    const std::string usage = FlashUsage();
    for (UpdateEnd end : ends) {
        const int code = ExitCode(end);
        EXPECT_TRUE(codes.insert(code).second) << "exit status " << code << " used twice";
        EXPECT_LT(code, 126);
        const std::string row = "  " + std::to_string(code);
        EXPECT_NE(usage.find("\n" + row), std::string::npos) << code;
    }
    EXPECT_EQ(ExitCode(UpdateEnd::Completed), 0);
    EXPECT_NE(usage.find("\n  2    bad usage\n"), std::string::npos);
    EXPECT_NE(usage.find("\n  130  interrupted"), std::string::npos);
}

}  // namespace
