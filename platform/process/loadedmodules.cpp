/*
 * Reads the process's own state from the dynamic loader and from /proc links. Both public
 * functions report through an error number, and readLink serves the program's own path as well as
 * open descriptors.
 */
#include "process/loadedmodules.h"

#include <QFileInfo>

#include <cerrno>
#include <climits>

#include <link.h>
#include <unistd.h>

namespace kelmar::platform {
namespace {

// readlink adds no terminating zero, so the length is passed on explicitly. A result that fills
// PATH_MAX may have been cut off and is refused; `target` is written only on success.
bool readLink(const QByteArray& link, QString* target, int* errorCode)
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.constData(), buffer, PATH_MAX);
    if (length <= 0) {
        *errorCode = length == 0 ? ENOENT : errno;
        return false;
    }
    if (length >= PATH_MAX) {
        *errorCode = ENAMETOOLONG;
        return false;
    }
    *target = QString::fromLocal8Bit(buffer, length);
    return true;
}

// Called by the loader once per object. Returning 0 keeps the iteration going, so an entry that is
// skipped does not end the list.
int collectModule(dl_phdr_info* info, size_t, void* data)
{
    auto* modules = static_cast<QList<LoadedModule>*>(data);
    QString path = QString::fromLocal8Bit(info->dlpi_name ? info->dlpi_name : "");
    if (path.isEmpty()) {
        // The loader names the program itself with an empty string.
        if (!modules->isEmpty())
            return 0;
        int error = 0;
        if (!readLink(QByteArrayLiteral("/proc/self/exe"), &path, &error))
            return 0;
    }
    modules->append({QFileInfo(path).fileName(), path});
    return 0;
}

} // namespace

bool listLoadedModules(QList<LoadedModule>* modules, int* errorCode)
{
    // Needed for more than tidiness: collectModule takes an unnamed object for the program only
    // while the list is empty.
    modules->clear();
    dl_iterate_phdr(collectModule, modules);
    if (modules->isEmpty()) {
        *errorCode = ENOENT;
        return false;
    }
    *errorCode = 0;
    return true;
}

bool openFilePath(int fileDescriptor, QString* path, int* errorCode)
{
    *errorCode = 0;
    // Descriptor 7 is looked up as /proc/self/fd/7. For a pipe or socket the link holds a label
    // such as "pipe:[...]", not a file path.
    return readLink(QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fileDescriptor), path, errorCode);
}

} // namespace kelmar::platform
