#include "commands.h"

#include <cstdio>

namespace remote
{

int Report(const Invocation &invocation)
{
    std::fprintf(stderr, "trevalo-remote: can't read %s\n", invocation.recording.c_str());
    return 2;
}

} // namespace remote
