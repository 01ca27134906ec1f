/*
 * Checks kv_exception. The message buffer keeps text up to its room and cuts it beyond; IsError
 * holds for negative codes only; the system's error text is captured only when asked for; and a
 * copy keeps every field. Report writes its lines to stderr and the message to stdout.
 * SetLastSystemError sets a known pending error before each construction, and SystemErrorText
 * supplies the text to expect.
 */
#include "kv_exception.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "SerialPlatform.h"
#include "SystemErrorText.h"

namespace {

TEST(KvException, MessageIsCutOnlyBeyondItsRoom) {
    // sizeof does not evaluate its operand, so the temporary is never constructed. One byte of the
    // buffer is left for the terminating NUL.
    const std::size_t room = sizeof kv_exception(-1, "", false).message - 1;
    ASSERT_GE(room, 400U);  // a port name of 254 characters and the longest text around it
    const struct {
        std::size_t length;
        std::size_t kept;
    } cases[] = {{0, 0}, {127, 127}, {128, 128}, {room, room}, {room + 1, room}, {2000, room}};
    for (const auto& c : cases) {
        std::string text(c.length, 'x');
        // A repeating a-to-z pattern, so a cut at the wrong offset shows in the comparison.
        for (std::size_t i = 0; i < text.size(); ++i) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        const kv_exception error(-2004, text.c_str(), false);
        EXPECT_EQ(std::string(error.message), text.substr(0, c.kept)) << c.length;
    }
}

TEST(KvException, IsErrorForNegativeCodesOnly) {
    const struct {
        int code;
        bool isError;
    } cases[] = {{0, false}, {1, false}, {-1, true}, {-2004, true}, {-2013, true}, {-2030, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(kv_exception(c.code, "m", false).IsError(), c.isError) << c.code;
    }
}

TEST(KvException, SystemTextOnlyWhenAsked) {
    SetLastSystemError(ENOENT);
    const kv_exception withText(-2007, "Access to COM port failed", true);
    EXPECT_EQ(withText.systemMessage, SystemErrorText(ENOENT));
    EXPECT_EQ(withText.errorCode, -2007);
    EXPECT_TRUE(withText.isSystemError);

    SetLastSystemError(ENOENT);
    // With false no text is taken, even though an error is pending.
    EXPECT_EQ(kv_exception(-2008, "m", false).systemMessage, "");
}

TEST(KvException, CopyKeepsEverything) {
    SetLastSystemError(EACCES);
    const kv_exception original(-2007, "text", true);
    const kv_exception copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.errorCode, -2007);
    EXPECT_TRUE(copy.isSystemError);
    EXPECT_STREQ(copy.message, "text");
    EXPECT_EQ(copy.systemMessage, original.systemMessage);
}

struct ReportOutput {
    std::string err;
    std::string out;
};

// Both streams are captured around the single call and then read back, so each holds exactly what
// Report printed.
ReportOutput RunReport(kv_exception& error, const char* details) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    error.Report(details);
    ReportOutput output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
}

TEST(KvExceptionReport, Lines) {
    SetLastSystemError(ENOENT);
    const std::string systemText = SystemErrorText(ENOENT);
    struct Case {
        const char* name;
        int code;
        bool system;
        const char* details;
        std::string err;
    };
    // With system text the line carries the code, a colon, the system text and then the message.
    // Code -1 drops both the code and the text, and details add a Details line after the message.
    const Case cases[] = {
        {"application error with code", -2014, false, nullptr,
         "APPLICATION ERROR -2014; Reading failed\n"},
        {"system error with its text", -2007, true, nullptr,
         "SYSTEM ERROR: -2007; : " + systemText + " Reading failed\n"},
        {"code -1 shows neither code nor system text", -1, true, nullptr,
         "SYSTEM ERROR: Reading failed\n"},
        {"details follow the message", -2014, false, "in Erase",
         "APPLICATION ERROR -2014; Reading failed\nDetails \nin Erase:"},
    };
    for (const Case& c : cases) {
        // Set again before each construction, so every case starts from the same pending error.
        SetLastSystemError(ENOENT);
        kv_exception error(c.code, "Reading failed", c.system);
        const ReportOutput output = RunReport(error, c.details);
        EXPECT_EQ(output.err, c.err) << c.name;
        EXPECT_EQ(output.out, "Reading failed\n") << c.name;
        EXPECT_EQ(error.systemMessage, "") << c.name << ": released by Report";
    }
}

}  // namespace
