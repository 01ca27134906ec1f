/*
 * Pins hex_pair::Read of two characters to what strtol in base 16 gives for them as a terminated
 * string, cut to its low 8 bits. Leading white space, a sign, and stopping at the first non-hex
 * character carry over.
 */
#include "HexPair.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct PairCase {
    const char* field;
    int expected;
};

TEST(HexPairTest, ReadsFieldsLikeStrtolOnATwoCharacterCopy) {
    const PairCase cases[] = {
        {"00", 0x00}, {"7f", 0x7F}, {"7F", 0x7F}, {"aB", 0xAB},  {"FF", 0xFF},
        {"1G", 0x01},  // reading stops at the first non-hex character
        {"G1", 0x00}, {"GG", 0x00}, {" F", 0x0F}, {"\tA", 0x0A}, {"\rA", 0x0A},
        {"+F", 0x0F}, {"-1", 0xFF},  // negative: its low 8 bits
        {"-F", 0xF1}, {"F ", 0x0F}, {"F-", 0x0F}, {"  ", 0x00},  {"--", 0x00},
        {"+-", 0x00}, {"- ", 0x00}, {"0x", 0x00}, {"x0", 0x00},  {"9\r", 0x09},
    };
    for (const PairCase& c : cases) {
        EXPECT_EQ(hex_pair::Read(c.field[0], c.field[1]), c.expected) << '"' << c.field << '"';
    }
}

TEST(HexPairTest, MissingCharactersReadAsTheEndOfTheField) {
    EXPECT_EQ(hex_pair::Read('A', '\0'), 0x0A);
    EXPECT_EQ(hex_pair::Read('-', '\0'), 0x00);
    EXPECT_EQ(hex_pair::Read('\0', '\0'), 0x00);
    // A NUL first character ends the field, so the '5' after it is never read.
    EXPECT_EQ(hex_pair::Read('\0', '5'), 0x00);
}

// Checks all 65536 byte pairs.
TEST(HexPairTest, AgreesWithStrtolForEveryPairOfBytes) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const char field[3] = {static_cast<char>(first), static_cast<char>(second), '\0'};
            // The cast keeps the low 8 bits of strtol's result: "-F" is -15, which gives 0xF1.
            const auto expected = static_cast<std::uint8_t>(std::strtol(field, nullptr, 16));
            ASSERT_EQ(hex_pair::Read(field[0], field[1]), expected)
                << "bytes " << first << ", " << second;
        }
    }
}

}  // namespace
