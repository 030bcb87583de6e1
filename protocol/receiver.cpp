#include "receiver.h"

namespace trevalo
{

namespace
{

// Room for a whole frame twice over, so that an ordinary frame never makes RxLine (or RxBytes, a
// third of it) grow.
constexpr std::size_t kLineReserve = 2 * kHexGroupLength * kFrameCapacity;
// An overlong frame can leave RxLine with a large buffer; keep at most this much (and a third of it
// for RxBytes) once listed.
constexpr std::size_t kLineKeepCapacity = 4096;

void ClearLine(FormState &state)
{
    state.RxLine.clear();
    state.RxBytes.clear();
}

// The frame ended by the terminator just read: list it, then decode it. Whatever happens, the
// receive state is idle afterwards, so a failing sink cannot leave RxIndex on a stale terminator
// for the next frame's bytes.
void FinishFrame(FormState &state, RxSink &sink)
{
    try {
        sink.InsertLine(reinterpret_cast<const std::uint8_t *>(state.RxBytes.data()),
                        state.RxBytes.size());
        ClearLine(state);
        if (state.RxLine.capacity() > kLineKeepCapacity)
            state.RxLine.shrink_to_fit();
        if (state.RxBytes.capacity() > kLineKeepCapacity / kHexGroupLength)
            state.RxBytes.shrink_to_fit();
        DecodeStatusFrame(state, sink);
    } catch (...) {
        ClearLine(state);
        state.RxIndex = 0;
        throw;
    }
    state.RxIndex = 0;
}

// Adds one byte to both forms of the line, or to neither: should either fail to grow, the line is
// as it was.
void AppendToLine(FormState &state, std::uint8_t byte)
{
    AppendHexGroup(state.RxLine, byte);
    try {
        state.RxBytes += static_cast<char>(byte);
    } catch (...) {
        state.RxLine.resize(state.RxLine.size() - kHexGroupLength);
        throw;
    }
}

} // namespace

void Comm1RxChar(FormState &state, ByteSource &source, RxSink &sink)
{
    if (state.RxLine.capacity() < kLineReserve)
        state.RxLine.reserve(kLineReserve);
    if (state.RxBytes.capacity() < kLineReserve / kHexGroupLength)
        state.RxBytes.reserve(kLineReserve / kHexGroupLength);

    for (;;) {
        state.FrameComplete = false;
        // A negative count would be a huge number of bytes in an unsigned comparison.
        const int waiting = source.InQueCount();
        if (waiting < 0)
            return;

        for (int taken = 0; taken < waiting; ++taken) {
            std::uint8_t byte = 0;
            // The count promised a byte; a read that brings none must not be taken for one.
            if (source.Read(&byte, 1) != 1)
                return;
            // The line first: should it fail to grow, the frame buffer is still untouched.
            AppendToLine(state, byte);
            const bool roomInFrame = state.RxIndex >= 0 && state.RxIndex < kFrameCapacity;
            if (roomInFrame)
                state.RxFrame[state.RxIndex] = byte;
            if (byte == kFrameTerminator) {
                state.FrameComplete = true;
                break; // at most one frame per pass; later bytes wait for the next pass
            }
            if (roomInFrame)
                ++state.RxIndex;
        }

        if (state.FrameComplete)
            FinishFrame(state, sink);

        if (source.InQueCount() <= 0)
            return;
    }
}

} // namespace trevalo
