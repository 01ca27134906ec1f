#pragma once

#include <string>

// The brand letter: the first character of the executable's name (UTF-8), upper-cased
// when it is an ASCII a-z; 'F' and 'X' mean Zevrin, everything else Morvanlek. A letter
// outside ASCII gives its first byte, which is never 'F' or 'X'. NUL for an empty name.
char BrandLetter(const std::string& executableName);
