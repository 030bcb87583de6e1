// The files a command reads and writes, checked against one another before anything is sent: a
// night's recording given again as its page, or the JUnit file named as the recording, would
// otherwise be overwritten by the run that needs it.
#pragma once

#include <string>
#include <vector>

namespace remote
{

struct FileRole {
    std::string path;
    std::string what; // "the script", "the JUnit report", ...
    bool written = false;
};

// True when `a` and `b` are one file: the same file where both are there (through a link, another
// spelling, a hard link), else the same place once the folders are resolved.
bool SameFile(const std::string &a, const std::string &b);

// The first clash among `files` (empty paths are left out): an output that is also an input or
// another output. Empty when there is none, else a one-line message.
std::string FileClash(const std::vector<FileRole> &files);

} // namespace remote
