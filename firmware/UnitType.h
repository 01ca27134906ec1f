#pragma once

#include <string>

// The instrument family a firmware is meant for. The numbers appear in the trace
// ("vandrelDlg: Unit = %d"), so they are fixed here once.
enum UnitType : int {
    MERO = 0,
    SELK = 1,
    TOVA = 2,
};

// Family named anywhere in a firmware's path or header text, upper-cased first:
// "SELK" or "PALVO" give SELK, "TOVA" wins over both, anything else is MERO.
UnitType UnitTypeFromName(const std::string& name);
