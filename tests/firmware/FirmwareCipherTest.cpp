/*
 * Tests the alphabet-shift cipher that deciphers a firmware text in place. buildTable fills a
 * table, findRow picks the row for a key character, codeDecode maps one text character through
 * that row, and decodeText walks a buffer with the 14-character key. The helpers here work out
 * each expected result again by index arithmetic on the alphabet, so every case can be checked
 * without the table. Errors arrive as thrown const char* messages, which are compared byte for
 * byte with the Latin-1 texts below.
 */
#include "FirmwareCipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FirmwareEncipher.h"
#include "FirmwareGenerator.h"

namespace fc = firmware_cipher;

namespace {

// The order matters: a character's position here is the number the cipher adds or subtracts, so
// 'A' is 0, 'a' is 26 and '9' is 61.
const std::string kAlphabetText = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Key position j uses kKeyText[j % 14]; every one of its characters lies in the alphabet, which
// IndexOf needs.
const std::string kKeyText = "Tumbe58Kzo71rw";
// Written out byte by byte: the messages are Latin-1, not UTF-8.
const char kColumnMessage[] = {'v', 'e', 'g', '\xE8', 'n', 'e', 'r', 'e', ':', 'c', 'o',
                               'd', 'e', 'D', 'e',    'c', 'o', 'd', 'e', ':', ' ', 'c',
                               'o', 'u', 'l', 'd',    ' ', 'n', 'o', 't', ' ', 'f', 'i',
                               'n', 'd', ' ', 'c',    'o', 'l', 'u', 'm', 'n', '\0'};
const char kRowMessage[] = {'v', 'i', 'g', 'e', 'n', '\xE9', 'r', 'e', ' ', 'f', 'i', 'n',
                            'd', 'R', 'o', 'w', '(', ')',    ':', ' ', 'r', 'o', 'w', ' ',
                            'n', 'o', 't', ' ', 'f', 'o',    'u', 'n', 'd', '\0'};

// Only alphabet characters are passed in these tests, so find never returns npos here.
int IndexOf(char c) {
    return static_cast<int>(kAlphabetText.find(c));
}

// Enciphered character for plain p at key position j.
char Encipher(char p, int j) {
    // Adds the key's index to the plain index modulo 62, the inverse of codeDecode; plain 'A'
    // (index 0) therefore comes out as the key character itself, which the wrap test relies on.
    return kAlphabetText[(IndexOf(p) + IndexOf(kKeyText[j % 14])) % 62];
}

// The buffer keeps whatever decodeText converted before it threw; an empty result means nothing
// was thrown.
std::string Thrown(std::string& text) {
    try {
        fc::decodeText(text.data(), static_cast<std::int32_t>(text.size()));
    } catch (const char* message) {
        return message;
    }
    return "";
}

class FirmwareCipherTest : public ::testing::Test {
protected:
    // Each test starts from a freshly built table, since findRow, codeDecode and decodeText are
    // all called against it.
    void SetUp() override { fc::buildTable(); }
};

TEST_F(FirmwareCipherTest, FindRowSelectsTheRowThatBeginsWithTheKeyCharacter) {
    // The row is the key's alphabet index minus one, wrapping: 'B' (1) gives 0, 'A' (0) gives 61
    // and 'T' (19) gives 18.
    EXPECT_EQ(fc::findRow('A'), 61);
    EXPECT_EQ(fc::findRow('B'), 0);
    EXPECT_EQ(fc::findRow('C'), 1);
    EXPECT_EQ(fc::findRow('a'), 25);
    EXPECT_EQ(fc::findRow('9'), 60);
    EXPECT_EQ(fc::findRow('T'), 18);
}

TEST_F(FirmwareCipherTest, CodeDecodeWithKeyBTable) {
    const int row = fc::findRow('B');
    // Under key 'B' each character steps back one place: 'B' to 'A', 'A' wraps to '9', 'a' (26) to
    // 'Z' (25), '0' (52) to 'z' (51).
    EXPECT_EQ(fc::codeDecode(row, 'B'), 'A');
    EXPECT_EQ(fc::codeDecode(row, 'A'), '9');
    EXPECT_EQ(fc::codeDecode(row, 'a'), 'Z');
    EXPECT_EQ(fc::codeDecode(row, '0'), 'z');
}

TEST_F(FirmwareCipherTest, EveryKeyCharacterAndTextCharacterFollowsTheIndexRule) {
    for (char k : kAlphabetText) {
        const int row = fc::findRow(k);
        // The text character equal to the key gives 'A', the one before it '9'.
        EXPECT_EQ(fc::codeDecode(row, k), 'A');
        EXPECT_EQ(fc::codeDecode(row, kAlphabetText[(IndexOf(k) + 61) % 62]), '9');
        for (char x : kAlphabetText) {
            // Deciphering subtracts the key index modulo 62; adding 62 first keeps the left
            // operand of % from going negative.
            const char expected = kAlphabetText[(IndexOf(x) - IndexOf(k) + 62) % 62];
            ASSERT_EQ(fc::codeDecode(row, x), expected) << "key " << k << " text " << x;
        }
    }
}

TEST_F(FirmwareCipherTest, ErrorsCarryTheirLatin1Messages) {
    EXPECT_STREQ(fc::kColumnNotFound, kColumnMessage);
    EXPECT_STREQ(fc::kRowNotFound, kRowMessage);
    // Blank, dot, tab, NUL and a byte above 0x7F all lie outside the alphabet, so both lookups
    // must throw.
    for (char bad : {' ', '.', '\t', '\0', '\xE9'}) {
        try {
            fc::findRow(bad);
            ADD_FAILURE() << "findRow accepted byte " << int(bad);
        } catch (const char* message) {
            EXPECT_STREQ(message, kRowMessage);
        }
        try {
            fc::codeDecode(5, bad);
            ADD_FAILURE() << "codeDecode accepted byte " << int(bad);
        } catch (const char* message) {
            EXPECT_STREQ(message, kColumnMessage);
        }
    }
}

TEST_F(FirmwareCipherTest, KeyPositionRunsOnAcrossLineEndsAndWrapsAfter14) {
    // Only alphabet characters use up key positions: CR and LF pass through unchanged, so the
    // second 'S' is enciphered at position 2, not 4.
    std::string plain = "S0\r\nS2";
    std::string text = {Encipher('S', 0), Encipher('0', 1), '\r', '\n',
                        Encipher('S', 2), Encipher('2', 3)};
    fc::decodeText(text.data(), static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(text, plain);

    // 29 letters: the 15th and the 29th use key position 0 again.
    const std::string letters = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    std::string enciphered;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        enciphered += Encipher(letters[i], static_cast<int>(i));
    }
    // Positions 14 and 28 both wrap to key position 0, and because plain 'A' enciphers to the key
    // character, that character shows up in both places.
    EXPECT_EQ(enciphered[14], kKeyText[0]);
    EXPECT_EQ(enciphered[28], kKeyText[0]);
    fc::decodeText(enciphered.data(), static_cast<std::int32_t>(enciphered.size()));
    EXPECT_EQ(enciphered, letters);
}

TEST_F(FirmwareCipherTest, EachCallStartsAtKeyPositionZero) {
    std::string text = {Encipher('S', 0), Encipher('2', 1)};
    std::string first = text.substr(0, 1);
    std::string second = text.substr(1, 1);
    // The second character was enciphered at position 1 but is deciphered alone at position 0, so
    // it cannot come back as '2'.
    fc::decodeText(first.data(), 1);
    fc::decodeText(second.data(), 1);
    EXPECT_EQ(first, "S");
    EXPECT_NE(second, "2");
}

TEST_F(FirmwareCipherTest, LengthZeroOrNegativeLeavesTheBufferAlone) {
    std::string text = "Tu";
    fc::decodeText(text.data(), 0);
    EXPECT_EQ(text, "Tu");
    fc::decodeText(text.data(), -5);
    EXPECT_EQ(text, "Tu");
    // Length 1 converts only the first byte: 'T' at key position 0 becomes 'A', while 'u' is left
    // as it was.
    fc::decodeText(text.data(), 1);
    EXPECT_EQ(text, "Au");
}

TEST_F(FirmwareCipherTest, NulStopsTheRoutineAndLeavesTheRestEnciphered) {
    std::string text = {'T', 'u', '\0', 'm', 'b'};
    // Key positions 0 and 1 turn 'T' and 'u' into 'A'; the NUL then ends the walk although the
    // length given is 5.
    fc::decodeText(text.data(), static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(text, std::string({'A', 'A', '\0', 'm', 'b'}));
}

TEST_F(FirmwareCipherTest, ByteOutsideTheAlphabetThrowsAfterConvertingWhatCameBefore) {
    for (char bad : {' ', '\t', '.', '\x1A', '\x80', '\xFF'}) {
        // 'T' and 'u' are deciphered at positions 0 and 1 with the CR between them untouched; then
        // the bad byte throws, and it and the two bytes after it stay as they were.
        std::string text = {'T', '\r', 'u', bad, 'm', 'b'};
        EXPECT_STREQ(Thrown(text).c_str(), kColumnMessage) << "byte " << int(bad);
        EXPECT_EQ(text, std::string({'A', '\r', 'A', bad, 'm', 'b'}));
    }
}

// A 400-line SELK image must come back unchanged through EncipherText and decodeText, which holds
// only if both use the same alphabet order and key sequence.
TEST_F(FirmwareCipherTest, DecipheringUndoesTheToolsEncipheringOfAWholeFirmware) {
    firmware_tools::GeneratorOptions options;
    options.family = firmware_tools::Family::Selk;
    options.lines = 400;
    const std::string plain = firmware_tools::GenerateFirmware(options);
    std::string text = plain;
    std::string error;
    ASSERT_TRUE(firmware_tools::EncipherText(text, error)) << error;
    EXPECT_NE(text, plain);
    fc::decodeText(text.data(), static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(text, plain);
}

TEST_F(FirmwareCipherTest, BuildingTheTableAgainChangesNothing) {
    std::string once = {Encipher('S', 0), Encipher('9', 1)};
    std::string twice = once;
    fc::decodeText(once.data(), 2);
    // Rebuilding between two identical decodes must leave the table as it was.
    fc::buildTable();
    fc::decodeText(twice.data(), 2);
    EXPECT_EQ(once, "S9");
    EXPECT_EQ(twice, "S9");
}

}  // namespace
