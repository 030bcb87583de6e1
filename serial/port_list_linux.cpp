// The serial lines of a Linux machine, from sysfs, /dev/serial, the lock folder and /proc/locks.
// Nothing here opens a device node: only sysfs attributes, the lock files and /proc are read.
#include "port_list.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace sysport
{

namespace
{

// Records are small; /proc/locks, the largest, is a line per lock held on the machine.
constexpr std::size_t kRecordLimit = 1024 * 1024;

// The text of a regular file, read without following a link at its name and without waiting:
// the lock folder is writable by everyone, and a link or a FIFO planted there must not make this
// read a device or hang. Nothing when it can't be read.
std::optional<std::string> ReadRecord(const std::string &path)
{
    struct stat named {
    };
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat opened {
    };
    std::string text;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || text.size() + std::size_t(n) > kRecordLimit)
                break;
            text.append(buffer, std::size_t(n));
        }
    } else {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return text;
}

// A sysfs attribute's value: its text without the line end the kernel puts after it.
std::string Attribute(const std::string &path)
{
    std::string text = ReadRecord(path).value_or(std::string());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string LinkTarget(const std::string &path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    return std::string(target, std::size_t(n));
}

std::string LastPart(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<std::string> RealPath(const std::string &path)
{
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr)
        return std::nullopt;
    return std::string(real);
}

std::vector<std::string> Entries(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string &path)
{
    struct stat st {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

// Names compared with their numbers as numbers: ttyS2 before ttyS10.
bool NaturalLess(const std::string &a, const std::string &b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9';
        const bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9')
                ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9')
                ++ej;
            std::string na = a.substr(i, ei - i);
            std::string nb = b.substr(j, ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// What udev's link names are made of; a name with anything else is shown, but not offered as the
// name to type.
bool PlainName(const std::string &name)
{
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("#+-.:=@_/,", c) != nullptr;
    });
}

// ---- The device behind a tty -------------------------------------------------------------

// The driver bound to the device at `dir`, by its module's name where it has one. The serial core's
// own port and controller devices (the serial-base bus of newer kernels) sit between a UART's tty
// and its real device; their drivers are the core's, not the UART's.
std::optional<std::string> DriverAt(const std::string &dir)
{
    const std::string link = dir + "/driver";
    const std::string target = LinkTarget(link);
    if (target.empty() || target.find("/serial-base/") != std::string::npos)
        return std::nullopt;
    const std::string module = LastPart(LinkTarget(link + "/module"));
    std::string name = module.empty() ? LastPart(target) : module;
    // The 8250 driver built into the kernel has no module: its platform, PNP and PCI drivers go
    // by these names.
    if (name == "serial8250" || name == "serial")
        name = "8250";
    return name;
}

struct DeviceFacts {
    std::string driver;
    std::optional<UsbIdentity> usb;
};

std::uint16_t HexId(const std::string &text)
{
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    return end != text.c_str() && value <= 0xffff ? std::uint16_t(value) : 0;
}

// The driver and, for a USB adapter, its identity: the nearest driver going up from the tty's
// device, and the nearest USB device (the one with a vendor id) above it.
DeviceFacts FactsOf(const std::string &deviceDir, const std::string &devicesRoot)
{
    DeviceFacts facts;
    std::string dir = deviceDir;
    for (int depth = 0; depth < 32; ++depth) {
        if (dir.size() <= devicesRoot.size() ||
            dir.compare(0, devicesRoot.size(), devicesRoot) != 0)
            break;
        if (facts.driver.empty())
            facts.driver = DriverAt(dir).value_or(std::string());
        if (!facts.usb && Exists(dir + "/idVendor")) {
            UsbIdentity usb;
            usb.vendorId = HexId(Attribute(dir + "/idVendor"));
            usb.productId = HexId(Attribute(dir + "/idProduct"));
            usb.serialNumber = Attribute(dir + "/serial");
            usb.manufacturer = Attribute(dir + "/manufacturer");
            usb.product = Attribute(dir + "/product");
            facts.usb = usb;
        }
        if (!facts.driver.empty() && facts.usb)
            break;
        dir = Parent(dir);
    }
    return facts;
}

// ---- Links and holders -------------------------------------------------------------------

// The links of a folder of stable names (/dev/serial/by-id), each with the node it leads to, in
// the order of their names.
using Links = std::vector<std::pair<std::string, std::string>>; // node, link

Links LinksIn(const std::string &folder)
{
    Links links;
    for (const std::string &entry : Entries(folder)) {
        const std::string link = folder + "/" + entry;
        if (const std::optional<std::string> real = RealPath(link))
            links.emplace_back(*real, link);
    }
    return links;
}

// The first of the links that leads to `node`.
std::string LinkTo(const Links &links, const std::string &node)
{
    for (const auto &[real, link] : links) {
        if (real == node)
            return link;
    }
    return {};
}

// What the listing reads once for every line.
struct Shared {
    std::string locks; // /proc/locks
    std::string devicesRoot;
    Links byId;
    Links byPath;
};

std::string ProgramOf(const PortRecords &records, long pid)
{
    if (pid <= 0)
        return {};
    return Attribute(records.proc + "/" + std::to_string(pid) + "/comm");
}

// The process a LCK.. file names, in either of the forms serial programs write: ten digits padded
// with blanks, or digits on a line of their own. 0 when it names none.
long LockFilePid(const std::string &text)
{
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos || text[i] < '0' || text[i] > '9')
        return 0;
    long pid = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (pid > (LONG_MAX - 9) / 10)
            return 0;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

// The lock file's name, as serial programs make it from the node a name leads to: "LCK..ttyUSB0",
// "LCK..pts_3" for /dev/pts/3.
std::string LockName(const PortRecords &records, const std::string &realNode,
                     const std::string &tty)
{
    std::string name = realNode;
    const std::string devRoot = RealPath(records.dev).value_or(records.dev) + "/";
    if (name.rfind(devRoot, 0) == 0)
        name.erase(0, devRoot.size());
    else if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    else
        name = tty;
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

// The lock file's holder, when its process is alive (a stale lock holds nothing: the port takes
// it over). One that names no pid still keeps other serial programs out.
std::optional<PortHolder> LockFileHolder(const PortRecords &records, const std::string &lockName)
{
    const std::optional<std::string> text = ReadRecord(records.lock + "/" + lockName);
    if (!text)
        return std::nullopt;
    PortHolder holder;
    holder.how = PortHolder::How::LockFile;
    holder.pid = LockFilePid(*text);
    if (holder.pid > 0 && !Exists(records.proc + "/" + std::to_string(holder.pid)))
        return std::nullopt;
    holder.program = ProgramOf(records, holder.pid);
    return holder;
}

// The locks in /proc/locks on the node with this file system device and inode:
//   "1: FLOCK  ADVISORY  WRITE 3077 00:05:1053 0 EOF"; "->" marks a lock still waited for.
std::vector<PortHolder> NodeLocks(const PortRecords &records, const std::string &locks,
                                  dev_t fileSystem, ino_t inode)
{
    std::vector<PortHolder> holders;
    std::size_t start = 0;
    while (start < locks.size()) {
        std::size_t end = locks.find('\n', start);
        if (end == std::string::npos)
            end = locks.size();
        const std::string line = locks.substr(start, end - start);
        start = end + 1;
        char kind[16] = {};
        char mode[16] = {};
        char access[16] = {};
        long pid = 0;
        unsigned ma = 0;
        unsigned mi = 0;
        unsigned long long ino = 0;
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access,
                        &pid, &ma, &mi, &ino) != 7)
            continue; // waiters ("->") and forms this program does not know
        if (ma != major(fileSystem) || mi != minor(fileSystem) || ino != inode)
            continue;
        PortHolder holder;
        if (std::strcmp(kind, "FLOCK") == 0)
            holder.how = PortHolder::How::Flock;
        else if (std::strcmp(kind, "POSIX") == 0)
            holder.how = PortHolder::How::Posix;
        else if (std::strcmp(kind, "OFDLCK") == 0)
            holder.how = PortHolder::How::OpenFile;
        else
            continue; // a lease is no hold on a line
        holder.pid = pid > 0 ? pid : 0;
        holder.program = ProgramOf(records, holder.pid);
        holders.push_back(holder);
    }
    return holders;
}

// One tty of /sys/class/tty, or nothing when it is no serial line to list.
std::optional<PortInfo> PortOf(const PortRecords &records, const std::string &tty,
                               const Shared &shared)
{
    const std::string classDir = records.sys + "/class/tty/" + tty;
    // Pseudo-terminals are not in sysfs at all; virtual consoles, /dev/tty and /dev/ptmx have no
    // device behind them.
    const std::optional<std::string> deviceDir = RealPath(classDir + "/device");
    if (!deviceDir || !PlainName(tty))
        return std::nullopt;
    // A UART placeholder: the driver keeps a minor for a port where it found no UART.
    const std::string type = Attribute(classDir + "/type");
    if (!type.empty() && std::strtol(type.c_str(), nullptr, 10) == 0)
        return std::nullopt;

    PortInfo port;
    port.device = records.dev + "/" + tty;
    DeviceFacts facts = FactsOf(*deviceDir, shared.devicesRoot);
    port.driver = std::move(facts.driver);
    port.usb = std::move(facts.usb);
    port.holdersKnown = true;

    struct stat node {
    };
    port.nodeFound = ::stat(port.device.c_str(), &node) == 0;
    const std::optional<std::string> realNode = RealPath(port.device);
    if (realNode) {
        port.byId = LinkTo(shared.byId, *realNode);
        port.byPath = LinkTo(shared.byPath, *realNode);
    }
    port.name = !port.byId.empty() && PlainName(port.byId) ? port.byId : port.device;

    const std::string lockName = LockName(records, realNode.value_or(port.device), tty);
    if (std::optional<PortHolder> holder = LockFileHolder(records, lockName))
        port.holders.push_back(*holder);
    if (port.nodeFound) {
        for (const PortHolder &holder : NodeLocks(records, shared.locks, node.st_dev, node.st_ino))
            port.holders.push_back(holder);
    }
    return port;
}

} // namespace

std::vector<PortInfo> ListPorts(const PortRecords &records)
{
    std::vector<std::string> ttys = Entries(records.sys + "/class/tty");
    std::sort(ttys.begin(), ttys.end(), NaturalLess);
    Shared shared;
    shared.locks = ReadRecord(records.proc + "/locks").value_or(std::string());
    shared.devicesRoot = RealPath(records.sys + "/devices").value_or(records.sys);
    shared.byId = LinksIn(records.dev + "/serial/by-id");
    shared.byPath = LinksIn(records.dev + "/serial/by-path");
    std::vector<PortInfo> ports;
    for (const std::string &tty : ttys) {
        if (std::optional<PortInfo> port = PortOf(records, tty, shared))
            ports.push_back(std::move(*port));
    }
    return ports;
}

} // namespace sysport
