#include "stable_name.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace playersim
{

namespace
{

// What a link at `path` leads to; empty when `path` is no link (or not there: see errno).
std::optional<std::string> LinkTarget(const std::string &path)
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || std::size_t(n) >= buffer.size())
        return std::nullopt;
    buffer.resize(std::size_t(n));
    return buffer;
}

// A link a simulator left when it was killed: to a pseudo-terminal that has gone with it.
bool IsStale(const std::string &target)
{
    struct stat st {};
    return target.rfind("/dev/pts/", 0) == 0 && ::stat(target.c_str(), &st) != 0 &&
           errno == ENOENT;
}

// The link made beside `path` and renamed over it: whoever looks finds the old link or the new,
// never nothing; rename replaces a link itself, never what it leads to.
bool PlaceLink(const std::string &path, const std::string &target, std::string &error)
{
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str()); // ours from an earlier run of this pid, if any
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        error = "can't make the link " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "can't make the link " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

StableName::~StableName()
{
    Release();
}

bool StableName::Take(const std::string &path, const std::string &target, std::string &error)
{
    Release();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = "can't use the link " + path + ": " + std::strerror(errno);
            return false;
        }
        // Nothing there: symlink() itself refuses if something comes in the meantime.
        if (::symlink(target.c_str(), path.c_str()) != 0) {
            error = "can't make the link " + path + ": " + std::strerror(errno);
            return false;
        }
    } else {
        const std::optional<std::string> old = S_ISLNK(st.st_mode) ? LinkTarget(path) : std::nullopt;
        if (!old) {
            error = path + " is there and is no link: nothing replaced";
            return false;
        }
        if (*old != target && !IsStale(*old)) {
            error = path + " is a link to " + *old +
                    ", which is still there (another player?): nothing replaced";
            return false;
        }
        if (*old != target && !PlaceLink(path, target, error))
            return false;
    }
    path_ = path;
    target_ = target;
    return true;
}

void StableName::Release()
{
    if (path_.empty())
        return;
    const std::optional<std::string> now = LinkTarget(path_);
    if (now && *now == target_)
        ::unlink(path_.c_str());
    path_.clear();
    target_.clear();
}

} // namespace playersim
