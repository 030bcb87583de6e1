// Windows' own words for one of its error numbers, as the tools print them: in English whatever
// the system's language, as the rest of the tools' messages are, and with the number itself.
#pragma once

#ifdef _WIN32

#include <string>

namespace tooltext
{

// FormatMessage's text for `code` (a GetLastError() value), without its closing full stop and line
// break, then " (error N)"; "system error (error N)" when the system has no text for it.
std::string WindowsErrorText(unsigned long code);

} // namespace tooltext

#endif
