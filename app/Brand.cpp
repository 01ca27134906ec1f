/*
 * Upper-cases a leading ASCII a-z of the executable name to give the brand letter.
 */
#include "Brand.h"

char BrandLetter(const std::string& executableName) {
    if (executableName.empty()) {
        return '\0';
    }
    const char first = executableName.front();
    return first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
}
