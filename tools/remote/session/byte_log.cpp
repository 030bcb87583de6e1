// The byte log's lines, written through a file that never follows a planted link.
#include "byte_log.h"

#include "hex.h"
#include "safe_file.h"
#include "visible_text.h"

#include <cerrno>
#include <cstring>

namespace remote
{

namespace
{

// Each group brings its own leading blank, so callers append the result straight after "tx" or
// "rx": byte CC gives " CC".
std::string HexGroups(const std::uint8_t *bytes, std::size_t count)
{
    return trevalo::HexLine(std::string_view(reinterpret_cast<const char *>(bytes), count));
}

std::string HexGroups(const std::vector<std::uint8_t> &bytes)
{
    return HexGroups(bytes.data(), bytes.size());
}

} // namespace

ByteLog::~ByteLog()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool ByteLog::Open(const std::string &path, std::string &error)
{
    std::string reason;
    // A null file is the failure signal; `file_` then stays null, so IsOpen() is false and Write
    // does nothing.
    file_ = toolfiles::OpenToAppend(path, reason);
    if (file_ == nullptr) {
        error = "can't write the log " + path + ": " + reason;
        return false;
    }
    path_ = path;
    return true;
}

void ByteLog::Write(const std::string &line)
{
    // Sent, Received and Note all end here, so they may be called with no log open, and after a
    // failed write they do nothing.
    if (file_ == nullptr || failed_)
        return;
    if (!tooltext::PrintLine(file_, line)) {
        // Set for good, which keeps the report below to one per log.
        failed_ = true;
        tooltext::PrintLine(stderr, "trevalo-remote: writing the log " + path_ +
                                        " failed: " + std::strerror(errno) + "; no more is logged");
    }
}

void ByteLog::Sent(WallClock::time_point time, std::uint8_t byte, const std::string &what)
{
    // With `what` "Play", byte CC ends the line as "tx CC  # Play"; an empty `what` leaves out the
    // "#" part.
    Write(FormatTime(time, 6) + " tx" + HexGroups({byte}) + (what.empty() ? "" : "  # " + what));
}

void ByteLog::Received(WallClock::time_point time, const std::vector<std::uint8_t> &bytes)
{
    // A delivery that took no bytes leaves no line.
    if (!bytes.empty())
        Write(FormatTime(time, 6) + " rx" + HexGroups(bytes));
}

void ByteLog::Note(const std::string &text)
{
    Write("# " + FormatTime(WallClock::now(), 6) + " " + text);
}

} // namespace remote
