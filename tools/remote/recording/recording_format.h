// The recording's format, for the recorder that writes it and the reader that reads it: its
// version, the name of every field, and the one way a line is put together. Plain C++. A recording
// is JSON Lines, one flat object a line, written as the run goes:
//
//   {"recording":"trevalo-remote","format":1,"version":"0.9.0","t":0,"w":"2026-...","port":"..."}
//   {"t":0,"line":"night.txt:3","text":"expect Play_Mode is \"Play\" within 3 s"}
//   {"t":12,"w":"...","pass":1}
//   {"t":12,"w":"...","step":"night.txt:2","text":"press Play"}
//   {"t":13,"w":"...","tx":"F7","what":"key:47 Play"}
//   {"t":95,"f":"3033203039FF"}
//   {"t":96,"w":"...","result":"PASS","line":"night.txt:3","pass":1,"detail":"after 0.083 s"}
//   {"t":1000,"w":"..."}
//   {"t":1500,"w":"...","lost":"the port /dev/ttyUSB0 failed: ..."}
//   {"t":2730,"w":"...","back":1230}
//   {"t":3600012,"w":"...","end":"done","status":0,"passes":1200}
//
// "t" is the time since the start in milliseconds on a monotonic clock, "w" the wall-clock time.
// A frame is its bytes only, the line's heaviest traffic; whoever reads it decodes it again with
// the console's decoder. A line with only "t" and "w" ties the two clocks once a second. The
// header names the format and its version; a reader refuses one it does not know. "lost" and
// "back" are an outage of a run that reconnects (--reconnect): the port went, with the system's
// words, and came back after so many ms; a "lost" with no "back" after it was not back by the
// end. They came with format 1 unchanged: a reader from before them passes over a line kind it
// does not know, and a recording without them reads as before. The end line is
// missing when the run was cut short (a crash, a pulled plug).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace remote
{

// Raised whenever a line's meaning changes, so that an older report refuses a newer recording.
constexpr int kRecordingFormat = 1;

namespace rec
{

// The header's "recording": what made the file.
inline constexpr std::string_view kProgram = "trevalo-remote";

// The fields, by the names the lines give them.
inline constexpr std::string_view kRecording = "recording"; // header: kProgram
inline constexpr std::string_view kFormat = "format";       // header: kRecordingFormat
inline constexpr std::string_view kVersion = "version";     // header: the recording program's
inline constexpr std::string_view kPort = "port";           // header
inline constexpr std::string_view kScripts = "scripts";     // header: a list of paths
inline constexpr std::string_view kTime = "t";              // every line: ms since the start
inline constexpr std::string_view kWall = "w";              // the wall-clock time, where given
inline constexpr std::string_view kLine = "line";     // a script's expectation line, its "file:7"
inline constexpr std::string_view kText = "text";     // the line's or the step's text
inline constexpr std::string_view kPass = "pass";     // a pass begins; a result's pass
inline constexpr std::string_view kStep = "step";     // a step begins, its "file:7"
inline constexpr std::string_view kSent = "tx";       // a byte sent, two hex digits
inline constexpr std::string_view kWhat = "what";     // what the byte was
inline constexpr std::string_view kFrame = "f";       // a frame received, its bytes in hex
inline constexpr std::string_view kResult = "result"; // kPassed or kFailed
inline constexpr std::string_view kDetail = "detail"; // how long it took, or what was seen
inline constexpr std::string_view kLost = "lost";     // the port went: the system's words
inline constexpr std::string_view kBack = "back";     // and came back after so many ms
inline constexpr std::string_view kNote = "note";     // a byte not sent, the port lost, a cut
inline constexpr std::string_view kEnd = "end"; // the run ended: kEndDone, kEndInterrupted, kEndLost
inline constexpr std::string_view kStatus = "status"; // the run's exit status
inline constexpr std::string_view kPasses = "passes"; // passes begun

// A frame's line, the recording's heaviest traffic, as RecordLine makes it from kTime and kFrame:
// {"t":95,"f":"3033203039FF"}. The reader takes a line of this form without its general parser.
inline constexpr std::string_view kFrameLineHead = "{\"t\":";
inline constexpr std::string_view kFrameLineMiddle = ",\"f\":\"";
inline constexpr std::string_view kFrameLineTail = "\"}";

inline constexpr std::string_view kPassed = "PASS";
inline constexpr std::string_view kFailed = "FAIL";
inline constexpr std::string_view kEndDone = "done";
inline constexpr std::string_view kEndInterrupted = "interrupted";
inline constexpr std::string_view kEndLost = "lost"; // the port went and did not come back

} // namespace rec

// The text of a JSON string, quotes included: control characters (C0, DEL, C1) and bytes that are
// no UTF-8 as \u00XX, so that a line holds nothing a terminal would act on.
std::string JsonString(std::string_view text);

// One line being put together: the fields in the order given, each name once.
class RecordLine
{
public:
    RecordLine &Number(std::string_view name, long long value);
    RecordLine &Text(std::string_view name, std::string_view value);
    RecordLine &Texts(std::string_view name, const std::vector<std::string> &values);
    // The whole line, without its line end.
    std::string Done() const { return text_ + "}"; }

private:
    void Name(std::string_view name);

    std::string text_ = "{";
};

} // namespace remote
