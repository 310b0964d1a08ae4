// The verdict of a benchmark's target, in the same words in every program, so that scripts/bench
// can list the targets missed: "met", "MISSED", or for a miss that is known and accepted
// "MISSED (accepted ...)".
#pragma once

#include <cstdio>

// Ends a line that has printed a figure: " (target: <target>) " and the verdict. accepted, when
// given, says why a miss is accepted; it is printed only when met is false.
inline void printTarget(const char* target, bool met, const char* accepted = nullptr) {
    if (met)
        std::printf(" (target: %s) met\n", target);
    else if (accepted != nullptr)
        std::printf(" (target: %s) MISSED (accepted %s)\n", target, accepted);
    else
        std::printf(" (target: %s) MISSED\n", target);
}
