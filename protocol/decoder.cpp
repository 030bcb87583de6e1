#include "receiver.h"

#include <charconv>
#include <iterator>

namespace trevalo
{

namespace
{

// Positions in a frame that the decoder reads.
constexpr int kItemHigh = 0;
constexpr int kItemLow = 1;
constexpr int kValueHigh = 3;
constexpr int kValueLow = 4;

// Unsigned so that an argument outside a byte's range wraps instead of overflowing.
constexpr std::uint32_t DigitValue(std::int32_t c)
{
    const auto u = static_cast<std::uint32_t>(c);
    return (c >= 0x30 && c <= 0x39) ? u - 0x30u : u - 0x37u;
}

// What each item shows for each value code that fits a byte (StatusValueText), worked out from the
// status tables at compile time, so that decoding a frame is one lookup whatever the table's order.
struct ValueTexts {
    const char *text[kStatusItemCount][256];
};

constexpr ValueTexts BuildValueTexts()
{
    ValueTexts texts{};
    for (const StatusItemRow &item : kStatusItems) {
        for (const char *&text : texts.text[StatusIndex(item)])
            text = item.otherwise;
    }
    for (const StatusValueRow &row : kStatusValues)
        texts.text[StatusIndex(*FindStatusItem(row.item))][row.code] = row.text;
    return texts;
}

constexpr ValueTexts kValueTexts = BuildValueTexts();

// The text of a word item for a value code; the pair rule can give codes outside a byte, which
// have no row of their own.
const char *WordText(const StatusItemRow &item, std::int32_t value)
{
    if (value >= 0 && value < 256)
        return kValueTexts.text[StatusIndex(item)][value];
    return item.otherwise;
}

} // namespace

std::int32_t HexPairValue(std::int32_t first, std::int32_t second)
{
    return static_cast<std::int32_t>(16u * DigitValue(first) + DigitValue(second));
}

void DecodeStatusFrame(FormState &state, RxSink &sink)
{
    const std::int32_t *frame = state.RxFrame;
    state.StatusItem = HexPairValue(frame[kItemHigh], frame[kItemLow]);
    state.StatusValue = HexPairValue(frame[kValueHigh], frame[kValueLow]);

    const StatusItemRow *item = FindStatusItem(state.StatusItem);
    if (item == nullptr)
        return;
    if (!item->isNumber) {
        if (const char *text = WordText(*item, state.StatusValue))
            sink.SetStatusText(*item, text);
        return;
    }
    // The two bytes are taken as decimal digits without checking that they are digits; 64 bits
    // keep the arithmetic defined for any element value.
    const std::int64_t number =
        (std::int64_t{frame[kValueHigh]} - 0x30) * 10 + (std::int64_t{frame[kValueLow]} - 0x30);
    char text[24];
    const auto result = std::to_chars(std::begin(text), std::end(text), number);
    sink.SetStatusText(*item, std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

} // namespace trevalo
