#include "visible_text.h"

namespace tooltext
{

std::size_t Utf8Sequence(std::string_view text, char32_t &code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty())
        return 0;
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool Invisible(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0x2028 || code == 0x2029 || code == 0x061C;
}

namespace
{

void AppendEscape(std::string &out, const char *prefix, unsigned value, int digits)
{
    static const char kHex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHex[(value >> unsigned(shift)) & 0xFu];
}

} // namespace

std::string Visible(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
            continue;
        }
        if (c < 0x80) { // C0 controls and DEL
            AppendEscape(out, "\\x", c, 2);
            ++i;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = Utf8Sequence(text.substr(i), code);
        if (length == 0) {
            AppendEscape(out, "\\x", c, 2);
            ++i;
        } else if (Invisible(code)) { // a terminal may take U+009B for CSI
            AppendEscape(out, "\\u", unsigned(code), 4);
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

namespace
{

LiveLine *liveLine = nullptr;

} // namespace

void SetLiveLine(LiveLine *line)
{
    liveLine = line;
}

bool PrintLine(std::FILE *file, std::string_view line)
{
    std::string text = Visible(line);
    text += '\n';
    // Both usually go to the same terminal, where the live line is.
    LiveLine *const around = file == stdout || file == stderr ? liveLine : nullptr;
    if (around != nullptr)
        around->Clear();
    const bool written =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    if (around != nullptr)
        around->Draw();
    return written;
}

} // namespace tooltext
