// The result of a run as one JSON object, with fixed keys for other programs to read.
#pragma once

#include "probe/figures.h"

#include <string>

// The object, on one line. Figures without a value (no round trips; a bandwidth the record
// could not compute) are null.
std::string formatJson(const ProbeFigures& figures);
