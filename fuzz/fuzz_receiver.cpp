// libFuzzer target for the status receiver: arbitrary byte streams, cut into arbitrary port events
// and salted with port and window failures, go through Comm1RxChar and the decoder while a
// reference model checks every line, every decoding and the receive state.
//
// Input: a sequence of records, each
//   head byte: bits 0-5 payload length (0 to 63), bit 6 "split", bit 7 "fault";
//   if split: one byte, how many payload bytes have arrived when the event is raised (the rest
//             arrive while the handler runs, at its next count);
//   if fault: one byte, bits 0-1 the kind (closed-port count, short read, throwing read, failing
//             list insert), bits 2-7 at which call of that kind it strikes;
//   then the payload. A truncated record uses what is there.
// After the records, the remaining queue is drained without faults and the final state checked.
#include "fuzz_check.h"
#include "receiver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace trevalo;

namespace
{

struct InjectedFailure : std::runtime_error {
    InjectedFailure() : std::runtime_error("injected") {}
};

enum FaultKind { ClosedCount, ShortRead, ThrowingRead, FailingInsert };

std::int32_t RefDigit(std::int32_t c)
{
    return (c >= '0' && c <= '9') ? c - 0x30 : c - 0x37;
}
std::int32_t RefPair(std::int32_t a, std::int32_t b)
{
    return 16 * RefDigit(a) + RefDigit(b);
}

// What the receiver should have done, built from the bytes it actually took.
struct Model {
    std::int32_t frame[kFrameCapacity] = {}; // never cleared, like RxFrame
    std::string current;                     // bytes of the frame being assembled
    std::size_t terminatorsRead = 0;
    std::size_t linesListed = 0;
    std::size_t linesRefused = 0; // failing inserts
    bool decodePending = false;   // a line was listed, its decoding may follow

    void took(std::uint8_t b)
    {
        CHECK(!decodePending || current.empty());
        decodePending = false;
        if (current.size() < static_cast<std::size_t>(kFrameCapacity))
            frame[current.size()] = b;
        current.push_back(static_cast<char>(b));
        if (b == kFrameTerminator)
            ++terminatorsRead;
    }
};

class Source : public ByteSource
{
public:
    explicit Source(Model &model) : model_(model) {}

    void arrive(std::string_view now, std::string_view later)
    {
        // Bytes promised to an earlier handler that ended early came before these.
        queue_ += later_;
        queue_.append(now.data(), now.size());
        later_.assign(later.data(), later.size());
    }
    void arm(FaultKind kind, int after)
    {
        faultKind_ = kind;
        faultAfter_ = after;
        armed_ = true;
    }
    void disarm() { armed_ = false; }
    bool empty() const { return head_ == queue_.size() && later_.empty(); }

    int InQueCount() override
    {
        ++counts_;
        CHECK(counts_ < 1'000'000); // a handler that never ends
        // Bytes that arrive while the handler runs show up at its next look at the queue.
        if (!later_.empty() && counts_ > 1) {
            queue_ += later_;
            later_.clear();
        }
        if (strikes(ClosedCount))
            return -1;
        return static_cast<int>(queue_.size() - head_);
    }

    int Read(void *buffer, int count) override
    {
        CHECK(count == 1);
        CHECK(head_ < queue_.size()); // never more reads than the count reported
        if (strikes(ShortRead))
            return 0;
        if (strikes(ThrowingRead))
            throw InjectedFailure();
        const auto b = static_cast<std::uint8_t>(queue_[head_++]);
        *static_cast<std::uint8_t *>(buffer) = b;
        model_.took(b);
        return 1;
    }

    bool strikes(FaultKind kind)
    {
        if (!armed_ || faultKind_ != kind)
            return false;
        if (faultAfter_-- > 0)
            return false;
        armed_ = false;
        return true;
    }

    void newEvent() { counts_ = 0; }

    FaultKind faultKind_ = ClosedCount;
    int faultAfter_ = 0;
    bool armed_ = false;

private:
    Model &model_;
    std::string queue_;
    std::size_t head_ = 0;
    std::string later_;
    int counts_ = 0;
};

class Sink : public RxSink
{
public:
    Sink(const FormState &state, Model &model, Source &source)
        : state_(state), model_(model), source_(source)
    {
    }

    void InsertLine(const std::uint8_t *bytes, std::size_t count) override
    {
        CHECK(!model_.current.empty());
        CHECK(static_cast<std::uint8_t>(model_.current.back()) == kFrameTerminator);
        CHECK(std::string_view(reinterpret_cast<const char *>(bytes), count) == model_.current);
        CHECK(state_.RxLine == HexLine(model_.current));
        CHECK(state_.FrameComplete);
        for (int i = 0; i < kFrameCapacity; ++i)
            CHECK(state_.RxFrame[i] == model_.frame[i]);
        if (source_.strikes(FailingInsert)) {
            model_.current.clear();
            ++model_.linesRefused;
            throw InjectedFailure();
        }
        model_.current.clear();
        ++model_.linesListed;
        model_.decodePending = true;
    }

    void SetStatusText(const StatusItemRow &label, std::string_view text) override
    {
        CHECK(model_.decodePending); // one decoding per frame, right after its line
        model_.decodePending = false;
        const std::int32_t item = RefPair(model_.frame[0], model_.frame[1]);
        const std::int32_t value = RefPair(model_.frame[3], model_.frame[4]);
        CHECK(state_.StatusItem == item);
        CHECK(state_.StatusValue == value);
        CHECK(item >= 1 && item <= kStatusItemCount);
        CHECK(label.code == item);
        CHECK(!text.empty());
        if (item >= 7) {
            const int number = (model_.frame[3] - 0x30) * 10 + (model_.frame[4] - 0x30);
            CHECK(text == std::to_string(number));
        }
    }

private:
    const FormState &state_;
    Model &model_;
    Source &source_;
};

void CheckState(const FormState &state, const Model &model)
{
    CHECK(state.RxIndex >= 0 && state.RxIndex <= kFrameCapacity);
    const auto expectedIndex =
        std::min<std::size_t>(model.current.size(), static_cast<std::size_t>(kFrameCapacity));
    CHECK(static_cast<std::size_t>(state.RxIndex) == expectedIndex);
    CHECK(state.RxLine.size() == kHexGroupLength * model.current.size());
    CHECK(state.RxLine == HexLine(model.current));
    CHECK(state.RxBytes == model.current);
    for (int i = 0; i < kFrameCapacity; ++i) {
        CHECK(state.RxFrame[i] == model.frame[i]);
        CHECK(state.RxFrame[i] >= 0 && state.RxFrame[i] <= 255);
    }
    // Every terminator made exactly one line (or one refused insert).
    CHECK(model.linesListed + model.linesRefused == model.terminatorsRead);
}

void RunEvent(FormState &state, Source &source, Sink &sink)
{
    source.newEvent();
    try {
        Comm1RxChar(state, source, sink);
    } catch (const InjectedFailure &) {
        // The handler lets failures through; only the injected kind may come out.
    }
}

// The decoder on its own, with element values no receiver would store: must stay defined.
void FuzzDecoderAlone(const std::uint8_t *data, std::size_t size)
{
    if (size < 8)
        return;
    auto word = [data](std::size_t at) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(data[at]) << 24 |
                                         static_cast<std::uint32_t>(data[at + 1]) << 16 |
                                         static_cast<std::uint32_t>(data[at + 2]) << 8 |
                                         data[at + 3]);
    };
    FormState state;
    state.RxFrame[0] = word(0);
    state.RxFrame[1] = word(size - 4);
    state.RxFrame[3] = word(size / 2 - 2);
    state.RxFrame[4] = word(4);
    struct Quiet : RxSink {
        void InsertLine(const std::uint8_t *, std::size_t) override {}
        void SetStatusText(const StatusItemRow &label, std::string_view text) override
        {
            CHECK(FindStatusItem(label.code) == &label);
            CHECK(!text.empty());
        }
    } quiet;
    DecodeStatusFrame(state, quiet);
    CHECK(state.StatusItem == static_cast<std::int32_t>(HexPairValue(word(0), word(size - 4))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FormState state;
    Model model;
    Source source(model);
    Sink sink(state, model, source);

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t head = data[at++];
        std::size_t length = head & 0x3F;
        std::size_t upFront = length;
        if ((head & 0x40) && at < size)
            upFront = data[at++];
        source.disarm();
        if ((head & 0x80) && at < size) {
            const std::uint8_t fault = data[at++];
            source.arm(static_cast<FaultKind>(fault & 0x03), fault >> 2);
        }
        length = std::min(length, size - at);
        upFront = std::min(upFront, length);
        const std::string_view payload(reinterpret_cast<const char *>(data + at), length);
        at += length;

        source.arrive(payload.substr(0, upFront), payload.substr(upFront));
        RunEvent(state, source, sink);
        CheckState(state, model);
    }

    // Whatever is still queued (after a closed-port count or a failed read) comes with the next
    // events; each event must make progress.
    source.disarm();
    for (int events = 0; !source.empty(); ++events) {
        CHECK(events < 1'000'000);
        RunEvent(state, source, sink);
        CheckState(state, model);
    }

    FuzzDecoderAlone(data, size);
    return 0;
}
