// ASCII letters in lower case, the rest as it is: names and tags compared
// as the systems and Anki compare them, whatever the locale.
#ifndef VOCOUT_ASCII_H
#define VOCOUT_ASCII_H

#include <algorithm>
#include <string>

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return ascii_lower(c); });
    return s;
}

#endif
