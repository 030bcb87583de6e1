// trevalo-remote report's page: a read recording as one self-contained HTML file, its style and
// script carried inside (page/report.css, page/report.js). Plain C++.
#pragma once

#include "recording_reader.h"

#include <cstdint>
#include <string>

namespace remote
{

// The page of `record`, read from the recording named `source`, listing the silences of at least
// `silenceMs`. Text from the recording is escaped wherever it stands.
std::string Page(const RunRecord &record, const std::string &source, std::int64_t silenceMs);

} // namespace remote
