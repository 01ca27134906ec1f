#include "Brand.h"

#include <gtest/gtest.h>

namespace {

TEST(BrandLetterTest, UpperCasesOnlyAsciiLetters) {
    const struct {
        const char* name;
        char letter;
    } cases[] = {
        {"fwupdate", 'F'}, {"Fwupdate", 'F'}, {"xupdate", 'X'},           {"bupdate", 'B'},
        {"vandrel", 'V'},  {"zed", 'Z'},      {"7update", '7'},           {"7zip", '7'},
        {"_update", '_'},  {"_f", '_'},       {"\xC3\xA4update", '\xC3'},  // a UTF-8 letter stays
                                                                           // as its first byte
        {"", '\0'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrandLetter(c.name), c.letter) << c.name;
    }
    // A letter outside ASCII never counts as F or X.
    const char umlaut = BrandLetter(
        "\xC3\xBC"
        "bung");
    EXPECT_NE(umlaut, 'F');
    EXPECT_NE(umlaut, 'X');
    EXPECT_NE(umlaut, '\0');
}

}  // namespace
