// trevalo-remote ports: the serial lines of this machine, one line each, as text or JSON Lines.
// The listing itself is serial/'s (port_list.h); this is how the command shows it.
#pragma once

#include "port_list.h"

#include <string>
#include <string_view>

namespace remote
{

// One port as `ports` prints it: text, or a JSON object with `json`. Every string from the
// system is outside text: in the text form control characters, invalid UTF-8 and the characters
// that turn text around are escaped (and texts quoted), in JSON they are escaped as JSON wants.
std::string PortLine(const sysport::PortInfo &port, bool json);

// Outside text made safe to print on a terminal: printable UTF-8 as it is; control characters,
// bytes that are no UTF-8 and invisible direction marks escaped (\n, \x1B, \u{202E}); backslash
// (and with `quoted`, the double quote) escaped too, so that the escapes can be read back.
std::string ShownText(std::string_view text, bool quoted);

// Prints every port on stdout, in the records' order; 0, or 1 when the output can't be written.
// No port found: nothing on stdout and a line on stderr that says where a pseudo-terminal's name
// comes from.
int ListPorts(bool json, const sysport::PortRecords &records = sysport::PortRecords());

} // namespace remote
