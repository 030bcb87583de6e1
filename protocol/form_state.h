// The window's private state: plain fixed-size arrays and counters, in the order the window holds
// them. Zero-initialised like the window's storage, so every run starts from the same state.
#pragma once

#include <cstdint>
#include <string>

namespace trevalo
{

constexpr int kComboCapacity = 10; // keys in the combination buffer and in each command slot
constexpr int kSlotCount = 5;      // command slots, numbered 1 to 5
constexpr int kFrameCapacity = 10; // bytes of a status frame, terminator included

struct FormState {
    std::int32_t ComboCodes[kComboCapacity] = {};
    std::int32_t ComboCount = 0;
    std::int32_t SlotCodes[kSlotCount][kComboCapacity] = {};
    std::int32_t SlotCounts[kSlotCount] = {};
    std::int32_t StatusItem = 0;
    std::int32_t StatusValue = 0;
    std::int32_t RxFrame[kFrameCapacity] = {}; // each element holds one received byte, 0 to 255
    std::int32_t RxIndex = 0;                  // write position in RxFrame
    bool FrameComplete = false;                // a terminator was read in the current pass
    std::string RxLine;                        // hex text of the frame being assembled
    std::string RxBytes; // the same frame's bytes, one char each: what the list is handed
};

} // namespace trevalo
