// Doubles as their bit patterns, for the programs where the bits matter.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

inline uint64_t to_bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

inline double from_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

inline std::string hex(uint64_t b) {
    char s[19];
    static const char digits[] = "0123456789ABCDEF";
    s[0] = '0';
    s[1] = 'x';
    for (int i = 0; i < 16; ++i) s[2 + i] = digits[(b >> (60 - 4 * i)) & 15];
    s[18] = 0;
    return s;
}
