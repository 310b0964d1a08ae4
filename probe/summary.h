// The summary printed at the end of a run: a heading, the counts (and where foreign replies came
// from, when any came), then the figures, one line each; with several targets, one such block or
// one line per target, then the totals.
#pragma once

#include "probe/figures.h"

#include <string>
#include <vector>

std::string formatSummary(const ProbeFigures& figures);

// The summary of a run of one or more targets, in the order given; "" for none.
//
// One target: formatSummary's block, quiet or not (-q keeps the summary of a single target).
//
// Several, not quiet: each target's block, a blank line after each, then the totals block:
//   --- totals of 3 targets ---
//   30 sent, 27 answered, 2 lost, 1 wrong, 6.67% loss, time 1800 ms
//   1 late, 3 duplicated, 4 reordered, 5 foreign
//   rtt min/avg/max = 0.050/0.063/0.125 ms          ("rtt: no round trips" when none answered)
//   2 of 3 targets answered every datagram correctly
// The counts are the targets' summed; rtt min is the least of the targets' minimums, max the
// greatest of their maximums, avg their averages weighted by how many each answered; the loss
// the summed lost of the summed sent; the time the longest target's. A target answered every
// datagram correctly when it lost none and none was wrong (its exit status is 0).
//
// Several, quiet: one line per target, the targets' texts padded to one column, then the
// totals' line under the same column ("totals" cannot be a target: a target has a port):
//   127.0.0.1:8001  : xmt/rcv/%loss = 10/10/0%, min/avg/max = 0.041/0.052/0.071
//   127.0.0.2:8001  : xmt/rcv/%loss = 10/0/100%
//   127.0.0.3:8001  : xmt/rcv/%loss = 10/8/10%, min/avg/max = 0.040/0.050/0.060, wrong = 1
//   totals          : xmt/rcv/%loss = 30/18/36.7%, min/avg/max = 0.040/0.051/0.071, wrong = 1;
//                     1 of 3 targets answered every datagram correctly      (one line)
// rcv counts the datagrams answered correctly in time; the round trips are in milliseconds and
// left out when nothing was answered; "wrong = N" only when some reply was wrong; the loss
// percentage printed as in the block, to three significant digits.
// The totals count the run's own foreign replies (those from no target) beside the targets', and
// the block says where they came from.
std::string formatSummaries(const RunFigures& run, bool quiet);
// The same of targets alone, with no foreign replies of the run's own.
std::string formatSummaries(const std::vector<ProbeFigures>& targets, bool quiet);
