// The result of a run as one JSON object, with fixed keys for other programs to read.
#pragma once

#include "probe/figures.h"

#include <string>

// The object, on one line. Figures without a value (no round trips; a bandwidth of a single
// datagram) are null; round trips and their figures in milliseconds with three decimals, the
// clock's resolution.
std::string formatJson(const ProbeFigures& figures);
