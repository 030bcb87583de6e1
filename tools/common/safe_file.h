// Files the tools write under a name given to them (a page, a JUnit report, a recording, a log),
// in folders other users may write to as well. Nothing is ever written through a link someone
// planted, and nothing is opened that is not a plain file: a whole file is made new under a
// temporary name beside its target and renamed over it; a file that grows as a run goes is made
// new the same way, or appended to only when it is a plain file of its own name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace toolfiles
{

// A new file beside `target`, renamed over it when placed. Renaming replaces whatever had the
// target's name, a symbolic link included: the link goes, the file it pointed to is untouched.
class NewFile
{
public:
    NewFile() = default;
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile(); // Discard()

    // Creates the temporary: "TARGET.part", or, when that name is taken (left by a crash, or
    // planted), "TARGET.part-" and eight random hex digits. Created new (O_CREAT|O_EXCL|
    // O_NOFOLLOW, CREATE_NEW on Windows): never an existing file, never through a link. False
    // with `error` (the system's reason) when no temporary could be made.
    bool Create(const std::string &target, std::string &error);
    // Writes all of `bytes`. False with `error` when the file did not take them.
    bool Write(std::string_view bytes, std::string &error);
    // Renames the temporary over the target. The file stays open for more writes until Close().
    bool Place(std::string &error);
    // Flushes the file to the disk and closes it.
    bool Close(std::string &error);
    // Closes the file and, unless placed, removes the temporary. Safe to call at any time.
    void Discard();

    bool IsOpen() const;
    const std::string &TemporaryPath() const { return temporary_; }

private:
    std::string target_;
    std::string temporary_;
    bool placed_ = false;
#ifdef _WIN32
    void *handle_ = nullptr; // HANDLE; INVALID_HANDLE_VALUE never kept
#else
    int fd_ = -1;
#endif
};

// The whole of `contents` as the file `target`: made new, flushed, and renamed into place, so
// that no half file is ever there. False with `error` (the system's reason); the temporary is
// gone then and whatever had the target's name is untouched.
bool WriteWhole(const std::string &target, std::string_view contents, std::string &error);

// `path` opened to append to: made new when it is not there, else appended to only when it is a
// plain file under its own name (not a symbolic link, a device, a pipe or a folder, which are
// refused without being opened for writing). Returns a stream the caller closes; nullptr with
// `error` (the reason) when refused.
std::FILE *OpenToAppend(const std::string &path, std::string &error);

} // namespace toolfiles
