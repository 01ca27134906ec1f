#pragma once

// The value of one hexadecimal digit of an instrument's text, or -1. The simulated
// instruments read texts on their own, never through the updater's code.
inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}
