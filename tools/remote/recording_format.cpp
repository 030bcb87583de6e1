/*
 * Builds the JSON text of a recording by appending to one string, one named field at a time. Name
 * puts in the comma, the quoted name and the colon, the method that called it adds the value, and
 * each returns the line so that calls can be chained.
 */
#include "recording_format.h"

#include <cstdio>

namespace remote
{

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8, don't compare as negative and get
        // escaped as control characters; they pass through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void RecordLine::Name(std::string_view name)
{
    // Counts on text_ holding at most one character before its first field: Number("a",
    // 5).Number("b", 6) adds "a":5,"b":6. The name itself goes in unescaped.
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
