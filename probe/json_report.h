// The result of a run as one JSON object, with fixed keys for other programs to read.
#pragma once

#include "probe/figures.h"

#include <string>

// The object, on one line. Figures without a value (no round trips; a bandwidth of a single
// datagram) are null; round trips and their figures in milliseconds with three decimals, the
// clock's resolution.
// In a run of several targets each target's object also names the target as the user wrote it
// ("name", after "target").
std::string formatJson(const ProbeFigures& figures);

// The object of a run of several targets, on one line: {"targets": [the object of each target,
// in the order given], "date": ..., "duration_s": ..., "foreign": ..., "foreign_sources": [...],
// "foreign_other_sources": ...}; the foreign keys count only what came from no target.
std::string formatRunJson(const RunFigures& run);
