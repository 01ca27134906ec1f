/*
 * Checks two command-line helpers against tables of inputs and expected strings: ExecutableName,
 * which reduces a path to a bare name, and CommandLineTail, which rebuilds the arguments after the
 * program name into one string.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ExecutableNameTest, DropsDirectoryAndExtension) {
    const struct {
        const char* argv0;
        const char* name;
    } cases[] = {
        {"/usr/local/bin/fwupdate", "fwupdate"},
        {"./bupdate", "bupdate"},
        {"vandrel", "vandrel"},
        {"C:\\Program Files\\Vandrel\\fwupdate.exe", "fwupdate"},
        {"/opt/fw.update.exe", "fw.update"},
        {"/home/u/.hidden", ".hidden"},
        {"/dir.with.dots/xupdate", "xupdate"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExecutableName(c.argv0), c.name) << c.argv0;
    }
}

TEST(CommandLineTailTest, JoinsArgumentsWithSingleBlanks) {
    const struct {
        std::vector<const char*> argv;
        const char* tail;
    } cases[] = {
        {{"vandrel"}, ""},
        {{"vandrel", "trace.txt"}, "trace.txt"},
        {{"vandrel", "my", "trace.txt"}, "my trace.txt"},
        // Quotes and option-like words belong to the file name; nothing is parsed.
        {{"vandrel", "\"trace.txt\""}, "\"trace.txt\""},
        {{"vandrel", "-platform", "offscreen"}, "-platform offscreen"},
        {{"vandrel", "a b"}, "a b"},
    };
    for (const auto& c : cases) {
        // argv[0] is skipped, so a lone program name gives an empty tail, while an argument
        // holding a blank is joined unchanged.
        EXPECT_EQ(CommandLineTail(static_cast<int>(c.argv.size()), c.argv.data()), c.tail);
    }
    // A zero count with a null array is a case of its own and must also give an empty tail.
    EXPECT_EQ(CommandLineTail(0, nullptr), "");
}

}  // namespace
