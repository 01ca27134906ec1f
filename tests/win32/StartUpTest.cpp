/*
 * Checks three text helpers: cutting the arguments off a raw command line, taking a program's bare
 * name from its path, and converting between UTF-8 and wide strings. Each test walks a table of
 * cases, and a failure prints the input as UTF-8 through the helper under test.
 */
#include <gtest/gtest.h>

#include <string>

#include "StartUp.h"

namespace {

// An unquoted program name ends at the first blank or tab, and a quoted one at its closing quote.
// Blanks and tabs before the rest are dropped, and an unclosed quote leaves an empty tail.
TEST(CommandLineTail, IsEverythingAfterTheProgramsName) {
    const struct {
        const wchar_t* commandLine;
        const wchar_t* tail;
    } cases[] = {
        {L"vandrel.exe", L""},
        {L"vandrel.exe   ", L""},
        {L"vandrel.exe trace.txt", L"trace.txt"},
        // The whole rest names the file, blanks and quotes included.
        {L"vandrel.exe \t my trace.txt", L"my trace.txt"},
        {L"vandrel.exe \"C:\\a b\\t.txt\"", L"\"C:\\a b\\t.txt\""},
        {L"\"C:\\Program Files\\Vandrel\\fwupdate.exe\" trace.txt", L"trace.txt"},
        // A quoted name ends at its closing quote even when text follows at once.
        {L"\"C:\\x y\\vandrel.exe\"trace.txt", L""},
        {L"\"C:\\x y\\vandrel.exe\" trace.txt", L"trace.txt"},
        {L"\"unclosed quote trace.txt", L""},
        {L"", L""},
        {L"vandrel.exe Spur-\u00e4\u00f6\u00fc.txt", L"Spur-\u00e4\u00f6\u00fc.txt"},
    };
    for (const auto& c : cases) {
        // The input is printed through Utf8FromWide, so the non-ASCII case stays readable in the
        // failure output.
        EXPECT_EQ(CommandLineTail(c.commandLine), c.tail)
            << "command line: " << Utf8FromWide(c.commandLine);
    }
}

// Backslash, slash and a drive colon all end the folder part. Only the last dot's extension goes,
// so "vandrel.test.exe" keeps "vandrel.test", a dot in a folder name is ignored, and a name that
// is only ".exe" stays whole.
TEST(ExecutableName, DropsFolderAndExtension) {
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\Program Files\\Vandrel\\fwupdate.exe", L"fwupdate"},
        {L"Z:/tmp/bupdate.EXE", L"bupdate"},
        {L"C:\\v1.6\\xupdate", L"xupdate"},
        {L"C:\\a\\vandrel.test.exe", L"vandrel.test"},
        {L"C:fwupdate.exe", L"fwupdate"},
        {L"C:\\a\\.exe", L".exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExecutableName(c.path), c.name) << Utf8FromWide(c.path);
    }
}

TEST(Utf8, RoundTripsTheDialogsTexts) {
    const std::string german =
        "Bereit. Dr\xC3\xBC"
        "cken Sie 'Update'";
    EXPECT_EQ(WideFromUtf8(german), L"Bereit. Dr\u00fccken Sie 'Update'");
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(german)), german);
    // A character beyond 16 bits becomes a surrogate pair on the wide side and comes back as one
    // four-byte UTF-8 sequence.
    EXPECT_EQ(Utf8FromWide(L"\U0001F680"), "\xF0\x9F\x9A\x80");
    EXPECT_EQ(WideFromUtf8(""), L"");
}

}  // namespace
