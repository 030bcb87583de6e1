// --link: a symbolic link kept at a chosen name to the line the simulator serves, as udev's
// /dev/serial/by-id names stand for an adapter whichever node it got, so that a restarted
// simulator is found under the same name. POSIX.
#pragma once

#include <string>

namespace playersim
{

class StableName
{
public:
    StableName() = default;
    // Removes the link if it still leads to our line.
    ~StableName();
    StableName(const StableName &) = delete;
    StableName &operator=(const StableName &) = delete;

    // Makes `path` a link to `target`. Takes the place only when nothing is there, when a link
    // there leads to `target` already, or when it is a stale link of a simulator that is gone (a
    // link to a pseudo-terminal that no running simulator serves). Anything else there (a file, a
    // folder, a link to something else, the line of another simulator that runs) is left alone:
    // false with `error` set.
    bool Take(const std::string &path, const std::string &target, std::string &error);

    // Removes the link now, if it still leads to our line (nothing when another took the name).
    void Release();

private:
    std::string path_;
    std::string target_;
};

} // namespace playersim
