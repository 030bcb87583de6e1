// trevalo-player-sim: a simulated DVD player on a pseudo-terminal or a serial device, for trying
// the console without the hardware. See README.md and --help.

#include "options.h"
#include "safe_file.h"
#include "sim_log.h"
#include "simulator.h"
#include "visible_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    using namespace playersim;
    SinceStart(); // the log's times count from here
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        tooltext::PrintLine(stderr, "trevalo-player-sim: " + error);
        return 2;
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    std::FILE *logFile = stderr;
    if (!options.logPath.empty()) {
        logFile = toolfiles::OpenToAppend(options.logPath, error);
        if (logFile == nullptr) {
            tooltext::PrintLine(stderr, "trevalo-player-sim: can't open the log " +
                                            options.logPath + ": " + error);
            return 2;
        }
    }
    Log log(logFile);
    int status = 2;
    {
        Simulator simulator(options, log);
        if (options.scriptPath.empty() || simulator.LoadScript(options.scriptPath, error))
            status = simulator.Run();
        else
            tooltext::PrintLine(stderr, "trevalo-player-sim: " + error);
    }
    if (logFile != stderr)
        std::fclose(logFile);
    return status;
}
