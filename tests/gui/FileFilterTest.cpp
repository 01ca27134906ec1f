#include "FileFilter.h"

#include <gtest/gtest.h>

namespace {

struct FilterCase {
    const char* filter;
    const char* expected;
};

class QtFileFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(QtFileFilterTest, Converts) {
    EXPECT_EQ(QtFileFilter(GetParam().filter), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, QtFileFilterTest,
    ::testing::Values(
        // The brands' filters as the string table holds them, English and German.
        FilterCase{"Zevrin Flash (*.moc)|*.moc|All Files (*.*)|*.*||",
                   "Zevrin Flash (*.moc);;All Files (*.*)"},
        FilterCase{"Morvanlek Flash (*.moc)|*.moc|Alle Dateien (*.*)|*.*||",
                   "Morvanlek Flash (*.moc);;Alle Dateien (*.*)"},
        // Qt reads the patterns from the description: a description without them gets
        // them appended, and ';' between patterns becomes a blank.
        FilterCase{"Firmware|*.mot||", "Firmware (*.mot)"},
        FilterCase{"Firmware|*.mot;*.moc||", "Firmware (*.mot *.moc)"},
        FilterCase{"Old (*.moc)|*.moc;*.mot||", "Old (*.moc) (*.moc *.mot)"},
        // Without the closing "||" or with a description left alone.
        FilterCase{"Firmware (*.mot)|*.mot", "Firmware (*.mot)"},
        FilterCase{"Firmware (*.mot)|*.mot|Rest", "Firmware (*.mot);;Rest"},
        // Nothing after the list's end is read.
        FilterCase{"A (*.a)|*.a||B (*.b)|*.b||", "A (*.a)"}, FilterCase{"", ""}));

TEST(DefaultSuffixTest, DropsWildcardAndDot) {
    const struct {
        const char* extension;
        const char* suffix;
    } cases[] = {{"*.mot", "mot"}, {".mot", "mot"}, {"mot", "mot"}, {"", ""}, {"*.", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(DefaultSuffix(c.extension), c.suffix) << c.extension;
    }
}

}  // namespace
