// trevalo-remote report's page: a read recording as one self-contained HTML file, its style and
// script carried inside (page/report.css, page/report.js). Plain C++.
#pragma once

#include "recording_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace remote
{

// A read recording and the name it was read from.
struct ReportSource {
    std::string name;
    RunRecord record;
};

// The page of `record`, read from the recording named `source`, listing the silences of at least
// `silenceMs`. Text from the recording is escaped wherever it stands.
std::string Page(const RunRecord &record, const std::string &source, std::int64_t silenceMs);

// One page over several recordings (the parts of a night, the nights of several players): a
// summary over all of them by port, then each recording as the page of one shows it, in the order
// given. One recording gives the page of one.
std::string Page(const std::vector<ReportSource> &sources, std::int64_t silenceMs);

} // namespace remote
