// The commands of trevalo-remote. Each returns the program's exit status: 0 done (for run: every
// expectation held), 1 failed (an expectation, a byte the port did not take, the port lost, an
// interruption), 2 bad input with nothing sent.
#pragma once

#include "cli.h"

#include <string>

namespace remote
{

int ListKeys();
int Press(const Invocation &invocation, const std::string &version);
int SendKeypad(const Invocation &invocation, const std::string &version);
int Watch(const Invocation &invocation, const std::string &version);
int Run(const Invocation &invocation, const std::string &version);
// Reads a recording made by run --record and writes its page; 2 with one line on stderr, and no
// page, for a recording it can't read.
int Report(const Invocation &invocation);

// One line of watch's output for a frame: text, or a JSON object with --json.
struct Frame;
std::string WatchLine(const Frame &frame, bool json);

} // namespace remote
