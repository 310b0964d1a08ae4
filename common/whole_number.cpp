// The one reading of a whole number from the command line.
#include "common/whole_number.h"

bool readWholeNumber(const std::string& text, std::uint64_t low, std::uint64_t high,
                     std::uint64_t* value) {
    if (text.empty()) return false;
    std::uint64_t n = 0;
    bool past = false;  // past high, or past every 64-bit number: only needs to stay so
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (past) continue;
        if (n > (UINT64_MAX - digit) / 10) {
            past = true;
            continue;
        }
        n = n * 10 + digit;
        past = n > high;
    }
    if (past || n < low) return false;
    *value = n;
    return true;
}
