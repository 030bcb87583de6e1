#include "file_roles.h"

#include <QDir>
#include <QFileInfo>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace remote
{

namespace
{

// Where a path leads: the file's own place when it is there, else its folder's resolved place and
// its name.
QString Place(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QDir::cleanPath((folder.isEmpty() ? info.absolutePath() : folder) + "/" +
                           info.fileName());
}

} // namespace

bool SameFile(const std::string &a, const std::string &b)
{
    const QString pa = QString::fromLocal8Bit(a.c_str());
    const QString pb = QString::fromLocal8Bit(b.c_str());
#ifndef _WIN32
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return Place(pa) == Place(pb);
#else
    return Place(pa).compare(Place(pb), Qt::CaseInsensitive) == 0;
#endif
}

std::string FileClash(const std::vector<FileRole> &files)
{
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].written || files[i].path.empty())
            continue;
        for (std::size_t j = 0; j < files.size(); ++j) {
            if (j == i || files[j].path.empty() || (files[j].written && j < i))
                continue;
            if (!SameFile(files[i].path, files[j].path))
                continue;
            return files[i].what + " " + files[i].path + " is " + files[j].what +
                   (files[j].path == files[i].path ? "" : " " + files[j].path) +
                   (files[j].written ? " as well" : ": it would be overwritten") +
                   "; give it another name";
        }
    }
    return {};
}

} // namespace remote
