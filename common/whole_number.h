// The one reading of a whole number from the command line, for both programs: decimal digits
// only (no sign, no blanks, no hexadecimal; leading zeros are decimal too, never octal), as many
// as are given.
#pragma once

#include <cstdint>
#include <string>

// Reads text as a whole number from low to high into *value; false, *value untouched, when text
// is empty, holds anything but digits, or names a number outside the range.
bool readWholeNumber(const std::string& text, std::uint64_t low, std::uint64_t high,
                     std::uint64_t* value);
