// run --junit: a run's verdicts as a JUnit XML file, for a CI server.
#pragma once

#include "runner.h"

#include <string>
#include <vector>

namespace remote
{

// What the file says of the run besides its lines' tallies.
struct JUnitRun {
    std::string port;    // names the suites, so that several players' files never collide
    long long passes = 0;
    std::vector<Outage> outages;
};

// The results as JUnit XML: one test suite per script, one test case per expectation line with
// the passes it failed in and the first failure's message; a line never checked (the run cut
// short, the port lost) is skipped with the reason, never failed. One more suite for the port
// has one test case, with one error per outage: the bench's faults apart from the player's.
// Written whole to a new file renamed over `path`, so the file is always a whole document.
bool WriteJUnit(const std::string &path, const std::vector<Script> &scripts,
                const std::vector<LineTally> &tallies, const JUnitRun &run, std::string &error);

} // namespace remote
