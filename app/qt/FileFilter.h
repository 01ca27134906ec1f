#pragma once

#include <string>

// Turns a filter in the "description|pattern|...||" notation into Qt's
// "description (patterns);;..." notation. Qt reads the patterns from the last
// parenthesised group of each entry, so the pattern is appended unless the description
// already ends with it; ';'-separated patterns become blank-separated.
std::string QtFileFilter(const std::string& filter);

// The suffix QFileDialog appends to a typed name without extension: "*.mot" and ".mot"
// both give "mot".
std::string DefaultSuffix(const std::string& defaultExtension);
