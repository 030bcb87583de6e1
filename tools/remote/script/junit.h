// run --junit: a run's verdicts as a JUnit XML file, for a CI server.
#pragma once

#include "runner.h"

#include <string>
#include <vector>

namespace remote
{

// The results as JUnit XML: one test suite per script, one test case per expectation line with
// the passes it failed in and the first failure's message.
bool WriteJUnit(const std::string &path, const std::vector<Script> &scripts,
                const std::vector<LineTally> &tallies, long long passes, std::string &error);

} // namespace remote
