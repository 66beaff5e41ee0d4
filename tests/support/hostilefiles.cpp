#include "support/hostilefiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace kelmar::test {

bool makeHostileFile(const QString& path, HostileFile kind, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    int result = 0;
    switch (kind) {
    case HostileFile::Fifo:
        result = ::mkfifo(native.constData(), 0600);
        break;
    case HostileFile::LinkToDevZero:
        result = ::symlink("/dev/zero", native.constData());
        break;
    case HostileFile::LinkToDevUrandom:
        result = ::symlink("/dev/urandom", native.constData());
        break;
    case HostileFile::DanglingLink:
        result = ::symlink("/nonexistent/kelmar-hostile-target", native.constData());
        break;
    case HostileFile::Folder:
        result = QDir().mkdir(path) ? 0 : -1;
        break;
    case HostileFile::SparseGiB: {
        QFile file(path);
        // A hole of 1 GiB costs no disk space.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(1) << 30)) {
            *error = file.errorString();
            return false;
        }
        return true;
    }
    }
    if (result != 0)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return result == 0;
}

} // namespace kelmar::test
