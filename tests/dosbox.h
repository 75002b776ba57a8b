// The DOSBox side of the test harness.
#ifndef VOCOUT_TEST_DOSBOX_H
#define VOCOUT_TEST_DOSBOX_H

#include <string>

#include "harness.h"

// Runs the DOS edition in `dir` under DOSBox as `opt` asks, where DOS can
// express it; CANNOT_RUN, with the reason, where it cannot.
RunResult run_dos(const std::string &dir, const RunOptions &opt);

#endif
