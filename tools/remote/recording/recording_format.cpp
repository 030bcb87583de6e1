// A recording's line put together, and JSON's string escaping as the recording uses it.
#include "recording_format.h"

#include "visible_text.h"

#include <cstdio>

namespace remote
{

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    auto escape = [&out](unsigned code) {
        char six[8];
        std::snprintf(six, sizeof six, "\\u%04x", code);
        out += six;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
            ++i;
        } else if (u < 0x20 || u == 0x7F) {
            escape(u);
            ++i;
        } else if (u < 0x80) {
            out += char(u);
            ++i;
        } else {
            // Valid UTF-8 stays as it is, but for the C1 controls; a byte that is no UTF-8 is
            // kept as the character of its number (so a Latin-1 file name still reads right):
            // the line is valid JSON and holds no control character, on a terminal or in a file.
            char32_t code = 0;
            const std::size_t length = tooltext::Utf8Sequence(text.substr(i), code);
            if (length == 0 || code <= 0x9F) {
                escape(length == 0 ? u : unsigned(code));
                i += length == 0 ? 1 : length;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    return out + "\"";
}

void RecordLine::Name(std::string_view name)
{
    if (text_.size() > 1)
        text_ += ',';
    text_ += '"';
    text_ += name;
    text_ += "\":";
}

RecordLine &RecordLine::Number(std::string_view name, long long value)
{
    Name(name);
    text_ += std::to_string(value);
    return *this;
}

RecordLine &RecordLine::Text(std::string_view name, std::string_view value)
{
    Name(name);
    text_ += JsonString(value);
    return *this;
}

RecordLine &RecordLine::Texts(std::string_view name, const std::vector<std::string> &values)
{
    Name(name);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text_ += ',';
        text_ += JsonString(values[i]);
    }
    text_ += ']';
    return *this;
}

} // namespace remote
