// libFuzzer target for trevalo-remote's script parser: any text goes through ParseScript. A script
// it takes must hold only steps that read back as themselves from their own text, at their own
// line; one it refuses must say why on one line and name a line of the text.
#include "fuzz_check.h"
#include "script.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<remote::Step> steps;
    remote::ScriptError error;
    if (!remote::ParseScript(text, steps, error)) {
        CHECK(!error.reason.empty());
        CHECK(error.reason.find('\n') == std::string::npos);
        CHECK(error.line >= 0);
        return 0;
    }
    int lastLine = 0;
    for (const remote::Step &step : steps) {
        CHECK(step.line > lastLine);
        lastLine = step.line;
        CHECK(!step.text.empty());
        CHECK(step.ms >= 0 && step.ms <= kDayMs);
        if (step.kind == remote::Step::Kind::Press) {
            CHECK(!step.keys.empty());
            for (int key : step.keys)
                CHECK(key >= 1 && key <= 51);
        }
        if (step.kind == remote::Step::Kind::Keypad)
            CHECK(step.keypad >= 1 && step.keypad <= 200);
        if (step.kind == remote::Step::Kind::ExpectIs ||
            step.kind == remote::Step::Kind::ExpectBecomes ||
            step.kind == remote::Step::Kind::ExpectChanges)
            CHECK(step.field != nullptr);
        // The step as written reads back as the same step.
        std::optional<remote::Step> again;
        std::string reason;
        CHECK(remote::ParseStep(step.text, step.line, again, reason));
        CHECK(again.has_value());
        CHECK(again->kind == step.kind && again->keys == step.keys && again->ms == step.ms &&
              again->keypad == step.keypad && again->field == step.field &&
              again->expected == step.expected && again->text == step.text);
    }
    return 0;
}
