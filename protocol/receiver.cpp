#include "receiver.h"

namespace trevalo
{

namespace
{

// Room for a whole frame twice over, so that an ordinary frame never makes RxLine grow.
constexpr std::size_t kLineReserve = 2 * kHexGroupLength * kFrameCapacity;
// An overlong frame can leave RxLine with a large buffer; keep at most this much once listed.
constexpr std::size_t kLineKeepCapacity = 4096;

// The frame ended by the terminator just read: list it, then decode it. Whatever happens, the
// receive state is idle afterwards, so a failing sink cannot leave RxIndex on a stale terminator
// for the next frame's bytes.
void FinishFrame(FormState &state, RxSink &sink)
{
    try {
        sink.InsertLine(state.RxLine);
        state.RxLine.clear();
        if (state.RxLine.capacity() > kLineKeepCapacity)
            state.RxLine.shrink_to_fit();
        DecodeStatusFrame(state, sink);
    } catch (...) {
        state.RxLine.clear();
        state.RxIndex = 0;
        throw;
    }
    state.RxIndex = 0;
}

} // namespace

void Comm1RxChar(FormState &state, ByteSource &source, RxSink &sink)
{
    if (state.RxLine.capacity() < kLineReserve)
        state.RxLine.reserve(kLineReserve);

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
            AppendHexGroup(state.RxLine, byte);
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
