// How trevalo-remote ports shows the lines serial/ lists.
#include "ports_command.h"

#include "visible_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace remote
{

namespace
{

// The next character of UTF-8 text at `i`: its code point and length, or -1 with length 1 for a
// byte that starts no valid character (overlong forms and surrogates included).
std::pair<long, std::size_t> NextCharacter(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return {lead, 1};
    char32_t code = 0;
    const std::size_t length = tooltext::Utf8Sequence(text.substr(i), code);
    if (length == 0)
        return {-1, 1};
    return {long(code), length};
}

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A string of JSON, quotes included. Bytes that are no UTF-8 become U+FFFD: JSON has no bytes.
std::string Json(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = NextCharacter(text, i);
        if (code < 0)
            out += "\\ufffd";
        else if (code == '"' || code == '\\')
            out += std::string("\\") + char(code);
        else if (tooltext::Invisible(char32_t(code)))
            out += "\\u" + Hex(unsigned(code), 4);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out + "\"";
}

std::string JsonOrNull(const std::string &text)
{
    return text.empty() ? "null" : Json(text);
}

// A path bare when it is a plain one (printable ASCII without blanks or quotes: Windows' own
// names hold backslashes), so that it can be copied as it stands; else quoted and escaped.
std::string ShownPath(const std::string &path)
{
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return c > ' ' && c < 0x7F && c != '"' && c != '\'';
    });
    return plain ? path : "\"" + ShownText(path, true) + "\"";
}

const char *HowText(sysport::PortHolder::How how, bool json)
{
    switch (how) {
    case sysport::PortHolder::How::LockFile:
        return json ? "lock_file" : "lock file";
    case sysport::PortHolder::How::Flock:
        return "flock";
    case sysport::PortHolder::How::Posix:
        return json ? "posix_lock" : "POSIX lock";
    case sysport::PortHolder::How::OpenFile:
        return json ? "ofd_lock" : "open file lock";
    }
    return "";
}

// "free", "in use by 4242 (minicom; lock file)", "in use (lock file without a pid)".
std::string HoldersText(const std::vector<sysport::PortHolder> &holders)
{
    if (holders.empty())
        return "free";
    std::string text = "in use";
    bool first = true;
    for (const sysport::PortHolder &holder : holders) {
        text += first ? " " : ", ";
        first = false;
        if (holder.pid <= 0) {
            text += std::string("(") + HowText(holder.how, false) + " without a pid)";
            continue;
        }
        text += "by " + std::to_string(holder.pid) + " (";
        if (!holder.program.empty())
            text += ShownText(holder.program, false) + "; ";
        text += std::string(HowText(holder.how, false)) + ")";
    }
    return text;
}

std::string TextLine(const sysport::PortInfo &port)
{
    std::string line = ShownPath(port.name);
    line += "  device " + ShownPath(port.device);
    if (!port.driver.empty())
        line += "  driver " + ShownText(port.driver, false);
    if (!port.description.empty())
        line += "  \"" + ShownText(port.description, true) + "\"";
    if (port.usb) {
        line += "  usb " + Hex(port.usb->vendorId, 4) + ":" + Hex(port.usb->productId, 4);
        for (const auto &[label, text] : {std::pair{"serial", &port.usb->serialNumber},
                                          std::pair{"maker", &port.usb->manufacturer},
                                          std::pair{"product", &port.usb->product}}) {
            if (!text->empty())
                line += std::string("  ") + label + " \"" + ShownText(*text, true) + "\"";
        }
    }
    if (!port.byId.empty() && port.byId != port.name)
        line += "  by-id " + ShownPath(port.byId);
    if (!port.byPath.empty())
        line += (port.holdersKnown ? "  by-path " : "  instance ") + ShownPath(port.byPath);
    if (!port.nodeFound)
        line += "  no device node";
    if (port.holdersKnown)
        line += "  " + HoldersText(port.holders);
    return line;
}

std::string JsonLine(const sysport::PortInfo &port)
{
    std::string line = "{\"name\":" + Json(port.name) + ",\"device\":" + JsonOrNull(port.device) +
                       ",\"driver\":" + JsonOrNull(port.driver) +
                       ",\"description\":" + JsonOrNull(port.description);
    if (port.usb) {
        line += ",\"vendor_id\":\"" + Hex(port.usb->vendorId, 4) + "\",\"product_id\":\"" +
                Hex(port.usb->productId, 4) +
                "\",\"serial_number\":" + JsonOrNull(port.usb->serialNumber) +
                ",\"manufacturer\":" + JsonOrNull(port.usb->manufacturer) +
                ",\"product\":" + JsonOrNull(port.usb->product);
    } else {
        line += ",\"vendor_id\":null,\"product_id\":null,\"serial_number\":null,"
                "\"manufacturer\":null,\"product\":null";
    }
    line += std::string(",\"by_id\":") + JsonOrNull(port.byId) +
            (port.holdersKnown ? ",\"by_path\":" : ",\"instance\":") + JsonOrNull(port.byPath) +
            ",\"node\":" + (port.nodeFound ? "true" : "false") + ",\"held_by\":";
    if (!port.holdersKnown)
        return line + "null}";
    line += "[";
    for (std::size_t i = 0; i < port.holders.size(); ++i) {
        const sysport::PortHolder &holder = port.holders[i];
        line += std::string(i > 0 ? "," : "") +
                "{\"pid\":" + (holder.pid > 0 ? std::to_string(holder.pid) : std::string("null")) +
                ",\"program\":" + JsonOrNull(holder.program) + ",\"how\":\"" +
                HowText(holder.how, true) + "\"}";
    }
    return line + "]}";
}

} // namespace

std::string ShownText(std::string_view text, bool quoted)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = NextCharacter(text, i);
        if (code < 0) {
            out += "\\x" + Hex(static_cast<unsigned char>(text[i]), 2);
        } else if (code == '\\' || (quoted && code == '"')) {
            out += std::string("\\") + char(code);
        } else if (code == '\n' || code == '\r' || code == '\t') {
            out += code == '\n' ? "\\n" : code == '\r' ? "\\r" : "\\t";
        } else if (code < 0x80 && tooltext::Invisible(char32_t(code))) {
            out += "\\x" + Hex(unsigned(code), 2);
        } else if (tooltext::Invisible(char32_t(code))) {
            out += "\\u{" + Hex(unsigned(code), 4) + "}";
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string PortLine(const sysport::PortInfo &port, bool json)
{
    return json ? JsonLine(port) : TextLine(port);
}

int ListPorts(bool json, const sysport::PortRecords &records)
{
    const std::vector<sysport::PortInfo> ports = sysport::ListPorts(records);
    if (ports.empty()) {
        std::fprintf(stderr, "trevalo-remote: no serial line found (a pseudo-terminal is not "
                             "listed: the program that made it names it)\n");
        return 0;
    }
    bool ok = true;
    for (const sysport::PortInfo &port : ports) {
        const std::string line = PortLine(port, json) + "\n";
        ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && ok;
    }
    return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

} // namespace remote
