/*
 * Opens a path once, inspects the descriptor that open returned, and hands it to the caller's
 * QFile only after the checks pass.
 */
#include "runtime/regularfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmar {

RegularFileRefusal openRegularFileForReading(QFile& file, const QString& path, qint64 maxBytes, QString* reason)
{
    const auto refuse = [reason](RegularFileRefusal refusal, const QString& text) {
        if (reason)
            *reason = text;
        return refusal;
    };
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat could
    // refuse it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(RegularFileRefusal::OpenFailed, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return refuse(RegularFileRefusal::NotRegular, QStringLiteral("not a regular file"));
    }
    if (maxBytes >= 0 && status.st_size > maxBytes) {
        ::close(fd);
        return refuse(RegularFileRefusal::TooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // AutoCloseHandle passes the descriptor to file, which closes it from then on; the refusals
    // above still own it and close it themselves.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(RegularFileRefusal::OpenFailed, file.errorString());
    }
    return RegularFileRefusal::None;
}

} // namespace kelmar
