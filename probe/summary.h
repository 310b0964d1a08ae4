// The summary printed at the end of a run: a heading, the counts (and where foreign replies came
// from, when any came), then the figures, one line each.
#pragma once

#include "probe/figures.h"

#include <string>

std::string formatSummary(const ProbeFigures& figures);
