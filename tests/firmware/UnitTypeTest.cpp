/*
 * Checks that UnitTypeFromName finds SELK or PALVO and TOVA case-insensitively, only as unbroken
 * words, with TOVA winning and MERO as the fallback for empty or unmatched text.
 */
#include "UnitType.h"

#include <gtest/gtest.h>

namespace {

TEST(UnitTypeTest, FamilyFromName) {
    const struct {
        const char* name;
        UnitType expected;
    } cases[] = {
        {"Zevrin MERO V5.03b", MERO},
        {"", MERO},
        {"C:\\Fw\\update.moc", MERO},
        {"Morvanlek Selk V2.1", SELK},
        {"/home/pilot/fw/palvo_v3.mot", SELK},
        {"Zevrin Tova V1.4", TOVA},
        {"TOVA for SELK", TOVA},  // TOVA is looked for last and wins
        {"PALVO and tova", TOVA},
        {"SEL K PAL VO TO VA", MERO},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnitTypeFromName(c.name), c.expected) << c.name;
    }
}

}  // namespace
