// The summary printed at the end of a run: a heading, the counts, then the figures, one line
// each.
#pragma once

#include "probe/figures.h"

#include <string>

std::string formatSummary(const ProbeFigures& figures);
