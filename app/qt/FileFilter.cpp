/*
 * Converts a bar-separated file filter into Qt's notation and strips leading stars and dots from a
 * default extension. SplitAtBars cuts the filter into fields, and QtFileFilter reads them in
 * pairs: a description, then its patterns, which it wraps in parentheses and joins with ";;".
 */
#include "FileFilter.h"

#include <algorithm>
#include <vector>

namespace {

// Splitting stops at the first empty field, and a trailing single bar adds none: "A|*.a|" and
// "A|*.a||x" both give {"A", "*.a"}.
std::vector<std::string> SplitAtBars(const std::string& filter) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start < filter.size()) {
        const std::string::size_type bar = filter.find('|', start);
        if (bar == std::string::npos) {
            parts.push_back(filter.substr(start));
            break;
        }
        // An empty field ends the list ("||").
        if (bar == start) {
            break;
        }
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    return parts;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string QtFileFilter(const std::string& filter) {
    const std::vector<std::string> parts = SplitAtBars(filter);
    std::string result;
    // With an odd field count, the last description has no patterns and is copied unchanged.
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        std::string entry = parts[i];
        if (i + 1 < parts.size()) {
            std::string patterns = parts[i + 1];
            std::replace(patterns.begin(), patterns.end(), ';', ' ');
            const std::string group = "(" + patterns + ")";
            // "Text (*.mot)" paired with "*.mot" already ends with "(*.mot)", so nothing is
            // appended.
            if (!EndsWith(entry, group)) {
                entry += " " + group;
            }
        }
        if (!result.empty()) {
            result += ";;";
        }
        result += entry;
    }
    return result;
}

std::string DefaultSuffix(const std::string& defaultExtension) {
    std::string::size_type start = 0;
    // "**.mot" gives "mot"; a text of only stars and dots gives an empty suffix.
    while (start < defaultExtension.size() &&
           (defaultExtension[start] == '*' || defaultExtension[start] == '.')) {
        ++start;
    }
    return defaultExtension.substr(start);
}
