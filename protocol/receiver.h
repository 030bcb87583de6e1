// Assembly of the player's status frames from received bytes, their hex lines, and decoding.
#pragma once

#include "form_state.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace trevalo
{

// The byte that ends every status frame.
constexpr std::uint8_t kFrameTerminator = 0xFF;
// Characters of RxLine per received byte: a blank and two upper-case hex digits.
constexpr int kHexGroupLength = 3;

// The port's receive side as the receiver sees it.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Bytes waiting now; -1 when the port is not open.
    virtual int InQueCount() = 0;
    // Takes up to count waiting bytes without waiting; returns how many it took (0 if none) or -1.
    // May throw (a refused read).
    virtual int Read(void *buffer, int count) = 0;
};

// The eleven status labels, in the order of their item codes 1 to 11.
enum class StatusLabel : std::uint8_t {
    Tray_Status,
    Disc_Type,
    Play_Mode,
    PCB_Status,
    Power_Status,
    Repeat_Status,
    Title_Number,
    Chapter_Number,
    Hours_Number,
    Minutes_Number,
    Seconds_Number,
};
constexpr int kStatusLabelCount = 11;

// The label's name as the window calls it ("Tray_Status", "Play_Mode"); tools and logs use the same
// names.
const char *StatusLabelName(StatusLabel label);
// The text a status label shows until a frame first sets it.
inline constexpr const char *kStatusUnknownText = "Unknown";

// What the receiver needs of the window.
class RxSink
{
public:
    virtual ~RxSink() = default;
    // Puts a finished line at the top of the received-data list. The view is only valid during the
    // call.
    virtual void InsertLine(std::string_view hexLine) = 0;
    // Sets the caption of one status label. The view is only valid during the call.
    virtual void SetStatusText(StatusLabel label, std::string_view text) = 0;
};

// The receive handler: runs passes over the source until its queue is empty; each pass completes
// at most one frame, lists its line, then decodes it.
//
// Beyond the plain pass loop it guarantees:
// - RxFrame is never written past its tenth element. Bytes of an overlong frame beyond the tenth
//   are not stored (RxIndex stays at kFrameCapacity) but still go into RxLine, so the listed line
//   shows every byte that arrived; the frame is decoded from its first bytes at its terminator.
// - A negative count (port closed under us) ends the handler, and so does a Read that delivers no
//   byte although the count promised one; no byte is invented and the handler never spins.
// - An exception from Read ends the handler with RxFrame, RxIndex and RxLine as they were before
//   that byte and the list untouched. An exception from the sink once a terminator has been read
//   also ends it, but leaves the receive state idle (RxIndex 0, RxLine empty) so that the next
//   frame starts clean.
// No allocation happens per byte once RxLine has grown to its working size.
void Comm1RxChar(FormState &state, ByteSource &source, RxSink &sink);

// 16 x digit(first) + digit(second), where digit(c) is c - 0x30 for '0'..'9' and c - 0x37 for
// every other byte value. Meant for byte values 0 to 255 (result -935 to 3400); any other argument
// still gives a defined (wrapped) result.
std::int32_t HexPairValue(std::int32_t first, std::int32_t second);

// Decodes RxFrame positions 0, 1, 3 and 4 into StatusItem and StatusValue and sets at most one
// label.
void DecodeStatusFrame(FormState &state, RxSink &sink);

// Appends " XX" (upper-case hex) for one byte.
void AppendHexGroup(std::string &line, std::uint8_t byte);

} // namespace trevalo
