// The version of run --record's format, which a reader checks before anything else.
#pragma once

namespace remote
{

// Raised whenever a line's meaning changes, so that an older report refuses a newer recording.
constexpr int kRecordingFormat = 1;

} // namespace remote
