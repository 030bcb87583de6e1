#include "stable_name.h"

#include <cerrno>
#include <dirent.h>
#include <fstream>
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

// Whether a running simulator holds `device` open: each keeps a handle on its own line. Read from
// /proc, as far as this user may see it.
bool ServedByASimulator(const std::string &device)
{
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return true; // can't tell: taken as served
    bool served = false;
    while (const dirent *entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(::getpid()))
            continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        // The kernel keeps 15 characters of the name.
        if (!std::getline(comm, name) || name.rfind("trevalo-player", 0) != 0)
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR *dir = ::opendir(fds.c_str());
        if (dir == nullptr)
            continue;
        while (const dirent *fd = ::readdir(dir)) {
            if (fd->d_name[0] == '.')
                continue;
            const std::optional<std::string> target = LinkTarget(fds + "/" + fd->d_name);
            if (target && *target == device)
                served = true;
        }
        ::closedir(dir);
        if (served)
            break;
    }
    ::closedir(proc);
    return served;
}

// A link a simulator left when it was killed: to a pseudo-terminal that has gone with it, or whose
// number another program has got since (a busy machine hands numbers out again quickly), but that
// no running simulator serves.
bool IsStale(const std::string &target)
{
    if (target.rfind("/dev/pts/", 0) != 0)
        return false;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return errno == ENOENT;
    return !ServedByASimulator(target);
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
                    ", which is no stale link of a player: nothing replaced";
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
