// Text from outside the program (port names, file names, script lines, fields of a recording)
// as the tools print it on a terminal or into a log: control characters become visible escapes,
// so that a name can't move the cursor, clear the screen, retitle the window or forge a line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tooltext
{

// `text` with every Invisible character (tab and line ends included) and byte that is not part
// of valid UTF-8 written as an escape: a byte or an ASCII control as "\x1b", the rest as
// "\u009b", "\u202e". Valid UTF-8 otherwise, the backslash included, is left as it is.
std::string Visible(std::string_view text);

// Characters a terminal acts on or that change how the text around them reads, so that text from
// outside must not carry them as they are: the controls (C0, DEL, C1), the direction marks,
// embeddings, overrides and isolates, and the line and paragraph separators.
bool Invisible(char32_t code);

// The length of the valid UTF-8 sequence of two to four bytes at the start of `text`, with its
// code point in `code`; 0 when the bytes there are no such sequence (ASCII, a stray continuation
// byte, an overlong form, a surrogate, a sequence cut short, beyond U+10FFFF).
std::size_t Utf8Sequence(std::string_view text, char32_t &code);

// A line kept on the terminal below the printed ones and rewritten in place (trevalo-remote run's
// status line), which each printed line must first take away and then put back.
class LiveLine
{
public:
    virtual ~LiveLine() = default;
    // Takes it off the terminal, if it is shown there.
    virtual void Clear() = 0;
    // Puts it back; nothing when it is not to be shown.
    virtual void Draw() = 0;
};

// `line` makes way for every line PrintLine writes to stdout or stderr from now on; null: none.
// Not owned: the caller clears it before `line` goes. Set, cleared and printed around on one
// thread, as the tools print from their event loop only.
void SetLiveLine(LiveLine *line);

// Writes Visible(line) and a line end to `file` and flushes it, with the live line (if any) taken
// away before and put back after when `file` is stdout or stderr, so that every line stands whole
// whichever part of a tool prints it. False when the write failed.
bool PrintLine(std::FILE *file, std::string_view line);

} // namespace tooltext
