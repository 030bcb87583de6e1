// The script language of "trevalo-remote run": one step a line.
//
//   press KEY...                         send the keys' bytes in order
//   keypad N                             send one keypad byte
//   wait T                               let T pass (frames are still taken in)
//   expect FIELD is "TEXT" within T      FIELD reads TEXT now, or a frame sets it so within T
//   expect FIELD becomes "TEXT" within T a frame that comes after the step starts sets FIELD to
//                                        TEXT within T (what FIELD read before does not count)
//   expect FIELD changes within T        a frame sets FIELD to another text within T
//   expect frame within T                any frame arrives within T
//   expect frame FIELD within T          a frame that sets FIELD arrives within T
//   expect frame "HEX" within T          a frame listed as HEX arrives within T
//
// '#' starts a comment outside double quotes; blank lines are skipped. Keys, keypad numbers,
// fields and times are spelled as in spelling.h. Plain C++, no Qt.
#pragma once

#include "receiver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remote
{

struct Step {
    enum class Kind { Press, Keypad, Wait, ExpectIs, ExpectBecomes, ExpectChanges, ExpectFrame };
    Kind kind = Kind::Wait;
    int line = 0;            // 1-based line number in its script
    std::string text;        // the step as written, comment and surrounding blanks removed
    std::vector<int> keys;   // Press: key numbers 1 to 51
    std::int32_t keypad = 0; // Keypad: the value sent, 1 to 200
    std::int64_t ms = 0;     // Wait: how long; Expect*: within
    const trevalo::StatusItemRow *field =
        nullptr;          // ExpectIs, ExpectBecomes, ExpectChanges, ExpectFrame with a field
    std::string expected; // ExpectIs, ExpectBecomes: the text; ExpectFrame: a hex line or empty

    bool IsExpectation() const
    {
        return kind == Kind::ExpectIs || kind == Kind::ExpectBecomes ||
               kind == Kind::ExpectChanges || kind == Kind::ExpectFrame;
    }
};

struct ScriptError {
    int line = 0; // 0: the script as a whole
    std::string reason;
};

// Reads a whole script. Returns false with `error` set at the first bad line; `steps` is then
// incomplete and must not be run.
bool ParseScript(std::string_view text, std::vector<Step> &steps, ScriptError &error);

// Reads one line (without its line end); `step` stays empty for a blank or comment line.
bool ParseStep(std::string_view line, int lineNumber, std::optional<Step> &step,
               std::string &reason);

} // namespace remote
