#include "safe_file.h"

#include "system_text.h"

#include <cerrno>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace toolfiles
{

namespace
{

// How many names a temporary may try before the folder is taken to be full of someone's files.
constexpr int kTemporaryTries = 64;

std::string TemporaryName(const std::string &target, int attempt)
{
    if (attempt == 0)
        return target + ".part";
    static std::random_device device;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", unsigned(device()));
    return target + ".part-" + suffix;
}

#ifndef _WIN32
std::string SystemText(int code)
{
    return std::strerror(code);
}
#endif

} // namespace

NewFile::~NewFile()
{
    Discard();
}

#ifdef _WIN32

namespace
{

std::string SystemText(DWORD code)
{
    return tooltext::WindowsErrorText(code);
}

// Names come from the command line in the system's code page, as the C runtime hands them over.
std::wstring Wide(const std::string &text)
{
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

} // namespace

bool NewFile::IsOpen() const
{
    return handle_ != nullptr;
}

bool NewFile::Create(const std::string &target, std::string &error)
{
    Discard();
    target_ = target;
    placed_ = false;
    // Found now rather than when the file is to be placed, hours later at the end of a run.
    const DWORD attributes = ::GetFileAttributesW(Wide(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = "it is a folder";
        return false;
    }
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
        const std::string name = TemporaryName(target, attempt);
        // Shared for deleting, so that the file can be renamed into place while it is open.
        HANDLE h = ::CreateFileW(Wide(name).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = h;
            temporary_ = name;
            return true;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            error = SystemText(code);
            return false;
        }
    }
    error = "every temporary name beside it is taken";
    return false;
}

bool NewFile::Write(std::string_view bytes, std::string &error)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(bytes.size() > 1u << 30 ? 1u << 30 : bytes.size());
        if (handle_ == nullptr || !::WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) {
            error = handle_ == nullptr ? std::string("the file is not open")
                                       : SystemText(::GetLastError());
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool NewFile::Place(std::string &error)
{
    if (placed_)
        return true;
    if (!::MoveFileExW(Wide(temporary_).c_str(), Wide(target_).c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
        error = SystemText(::GetLastError());
        return false;
    }
    placed_ = true;
    return true;
}

bool NewFile::Close(std::string &error)
{
    if (handle_ == nullptr)
        return true;
    const bool flushed = ::FlushFileBuffers(handle_) != 0;
    const DWORD code = flushed ? 0 : ::GetLastError();
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = nullptr;
    if (!flushed || !closed) {
        error = SystemText(flushed ? ::GetLastError() : code);
        return false;
    }
    return true;
}

void NewFile::Discard()
{
    if (handle_ != nullptr) {
        ::CloseHandle(handle_);
        handle_ = nullptr;
    }
    if (!placed_ && !temporary_.empty())
        ::DeleteFileW(Wide(temporary_).c_str());
    temporary_.clear();
}

std::FILE *OpenToAppend(const std::string &path, std::string &error)
{
    // The link itself is opened, never what it points to; it is then refused.
    HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
        error = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? "it is a folder"
                    : SystemText(code);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) || ::GetFileType(h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        ::CloseHandle(h);
        error = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    ? "it is a symbolic link; give the file's own name"
                    : "it is not a plain file";
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_TEXT);
    if (fd < 0) {
        ::CloseHandle(h);
        error = "the file can't be opened as a stream";
        return nullptr;
    }
    std::FILE *file = ::_fdopen(fd, "a");
    if (file == nullptr) {
        ::_close(fd);
        error = "the file can't be opened as a stream";
    }
    return file;
}

#else // POSIX

bool NewFile::IsOpen() const
{
    return fd_ >= 0;
}

bool NewFile::Create(const std::string &target, std::string &error)
{
    Discard();
    target_ = target;
    placed_ = false;
    // Found now rather than when the file is to be placed, hours later at the end of a run.
    struct stat st {
    };
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "it is a folder";
        return false;
    }
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
        const std::string name = TemporaryName(target, attempt);
        // O_EXCL with O_CREAT fails on any existing name, a dangling link included.
        const int fd = ::open(
            name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = name;
            return true;
        }
        if (errno != EEXIST) {
            error = SystemText(errno);
            return false;
        }
    }
    error = "every temporary name beside it is taken";
    return false;
}

bool NewFile::Write(std::string_view bytes, std::string &error)
{
    while (!bytes.empty()) {
        const ssize_t n = fd_ < 0 ? -1 : ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error =
                fd_ < 0 ? std::string("the file is not open") : SystemText(n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

bool NewFile::Place(std::string &error)
{
    if (placed_)
        return true;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = SystemText(errno);
        return false;
    }
    placed_ = true;
    return true;
}

bool NewFile::Close(std::string &error)
{
    if (fd_ < 0)
        return true;
    // A file system that can't sync (a pipe-like or special one) says EINVAL: nothing to wait for.
    const bool synced = ::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS;
    const int syncError = errno;
    const bool closed = ::close(fd_) == 0;
    const int closeError = errno;
    fd_ = -1;
    if (!synced || !closed) {
        error = SystemText(!synced ? syncError : closeError);
        return false;
    }
    return true;
}

void NewFile::Discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!placed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

namespace
{

// Why an existing name is not appended to; empty when it is a plain file.
std::string RefusedKind(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link; give the file's own name";
    if (S_ISDIR(st.st_mode))
        return "it is a folder";
    if (!S_ISREG(st.st_mode))
        return "it is not a plain file";
    return {};
}

// The existing file `path`, opened to append to without opening anything but a plain file.
// `vanished`: the name was gone when looked at again (removed meanwhile), worth another try.
int OpenExisting(const std::string &path, std::string &error, bool &vanished)
{
    vanished = false;
    constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    struct stat st {
    };
    int fd = -1;
#ifdef O_PATH
    // A handle on the name itself, opening nothing: what it is can be told before any open for
    // writing (an open can raise a serial line's DTR or wait on a pipe), and the reopen through
    // /proc reaches that same file even if the name is swapped meanwhile.
    const int handle = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        vanished = errno == ENOENT;
        error = SystemText(errno);
        return -1;
    }
    if (::fstat(handle, &st) != 0) {
        error = SystemText(errno);
        ::close(handle);
        return -1;
    }
    error = RefusedKind(st);
    if (!error.empty()) {
        ::close(handle);
        return -1;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(handle);
    fd = ::open(proc.c_str(), kAppend);
    const int openError = errno;
    ::close(handle);
    if (fd >= 0)
        return fd;
    if (openError != ENOENT) {
        error = SystemText(openError);
        return -1;
    }
    // No /proc here: the name is opened itself and checked below.
#endif
    fd = ::open(path.c_str(), kAppend | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        vanished = errno == ENOENT;
        error =
            errno == ELOOP ? "it is a symbolic link; give the file's own name" : SystemText(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !(error = RefusedKind(st)).empty()) {
        if (error.empty())
            error = SystemText(errno);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

std::FILE *OpenToAppend(const std::string &path, std::string &error)
{
    int fd = -1;
    // A name that comes and goes under us is tried a few times, then given up.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0666);
        if (fd >= 0)
            break;
        if (errno != EEXIST) {
            error = SystemText(errno);
            return nullptr;
        }
        bool vanished = false;
        fd = OpenExisting(path, error, vanished);
        if (fd < 0 && !vanished)
            return nullptr;
    }
    if (fd < 0)
        return nullptr;
    std::FILE *file = ::fdopen(fd, "a");
    if (file == nullptr) {
        error = SystemText(errno);
        ::close(fd);
    }
    return file;
}

#endif

bool WriteWhole(const std::string &target, std::string_view contents, std::string &error)
{
    NewFile file;
    if (!file.Create(target, error) || !file.Write(contents, error) || !file.Close(error) ||
        !file.Place(error)) {
        file.Discard();
        return false;
    }
    return true;
}

} // namespace toolfiles
