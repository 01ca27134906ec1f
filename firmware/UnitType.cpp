/*
 * Chooses an instrument family by searching the upper-cased name for fixed family words.
 */
#include "UnitType.h"

#include <algorithm>
#include <cctype>

UnitType UnitTypeFromName(const std::string& name) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    UnitType unit = MERO;
    if (upper.find("SELK") != std::string::npos) {
        unit = SELK;
    }
    if (upper.find("PALVO") != std::string::npos) {
        unit = SELK;
    }
    // This check comes last, so "TOVA" overrides the earlier matches.
    if (upper.find("TOVA") != std::string::npos) {
        unit = TOVA;
    }
    return unit;
}
