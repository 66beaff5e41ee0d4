/*
 * Seals short texts with libsodium's secretbox under a random key kept in a file of the user's
 * own, and opens them again. Both directions start the library, load the key into a guard that
 * wipes it, and then work on one buffer of nonce, authentication tag and encrypted text. Only
 * sealing may create a missing key. The key's path comes from secretKeyPath, where a path set for
 * tests, shared under a mutex, goes before the default.
 */
#include "secrets/secretprotection.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmar::secrets {
namespace {

constexpr int kKeyBytes = crypto_secretbox_KEYBYTES;
static_assert(kKeyBytes == 32);

using Key = std::array<unsigned char, kKeyBytes>;

QMutex& pathMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& testKeyPath()
{
    // Read and written only with pathMutex held; while it is empty the default path applies.
    static QString path;
    return path;
}

// Wipes the key from memory however the function that loaded it returns.
struct KeyGuard {
    Key key{};
    ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

QString systemError(const char* what)
{
    // Reads errno, so it must come right after the failed call, before another one can change it.
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool readKeyFile(int fd, const QByteArray& path, Key* key, QString* error)
{
    // The checks look at the open descriptor, not the path, so they apply to the very file that is
    // read even if the name is replaced meanwhile.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *error = systemError("Cannot inspect the key file");
        return false;
    }
    // The mask 077 covers the rights of group and others: mode 0600 leaves 0 and passes, while
    // 0640 leaves 040 and is refused.
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        *error = QStringLiteral("The key file %1 is not used: it must be the user's own file, readable by no one else.")
                     .arg(QString::fromLocal8Bit(path));
        return false;
    }
    if (info.st_size != kKeyBytes) {
        *error = QStringLiteral("The key file %1 is not used: it does not hold a key.").arg(QString::fromLocal8Bit(path));
        return false;
    }
    ssize_t total = 0;
    // A read may return fewer bytes than asked for, so the loop goes on behind what it has. A
    // result of 0 means the file ended early, and a partial key is never accepted.
    while (total < kKeyBytes) {
        const ssize_t n = ::read(fd, key->data() + total, static_cast<size_t>(kKeyBytes - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = systemError("Cannot read the key file");
            return false;
        }
        total += n;
    }
    return true;
}

// A new key is written to a private temporary file first and linked into place, so no reader
// ever sees a half-written key and two processes creating it at once agree on one.
bool createKeyFile(const QByteArray& path, QString* error)
{
    // The temporary file lies beside its target because a hard link cannot cross file systems.
    // mkostemp puts the real name into pattern, which link and unlink use later.
    QByteArray pattern = path + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("Cannot create the key file");
        return false;
    }
    KeyGuard fresh;
    randombytes_buf(fresh.key.data(), fresh.key.size());
    // A short write counts as a failure. fsync comes before the link, so the final name is not
    // given to a key that has not yet been flushed.
    bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0
        && ::write(fd, fresh.key.data(), fresh.key.size()) == static_cast<ssize_t>(fresh.key.size()) && fsync(fd) == 0;
    if (!written)
        *error = systemError("Cannot write the key file");
    ::close(fd);
    // Unlike a rename, link never replaces an existing file. EEXIST means another process stored
    // its key first; that counts as success, and loadKey then reads the winner's key instead of
    // this one.
    if (written && ::link(pattern.constData(), path.constData()) != 0 && errno != EEXIST) {
        *error = systemError("Cannot store the key file");
        written = false;
    }
    ::unlink(pattern.constData());
    return written;
}

bool loadKey(bool create, Key* key, QString* error)
{
    const QString path = secretKeyPath();
    if (path.isEmpty()) {
        *error = QStringLiteral("No folder for the key file.");
        return false;
    }
    const QByteArray encoded = QFile::encodeName(path);
    // The first round finds no file and creates it; the second opens whatever now lies there, be
    // it this process's key or another's. A file still missing then is an error, not a reason for
    // a third try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW makes the open fail when the key file's own name is a symbolic link.
        const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const bool ok = readKeyFile(fd, encoded, key, error);
            ::close(fd);
            // A file that exists but is refused ends the search. Replacing it with a new key would
            // leave the values sealed earlier impossible to open.
            return ok;
        }
        if (errno != ENOENT || !create || attempt > 0) {
            *error = errno == ENOENT ? QStringLiteral("There is no key file.") : systemError("Cannot open the key file");
            return false;
        }
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("Cannot create the folder %1.").arg(folder);
            return false;
        }
        if (!createKeyFile(encoded, error))
            return false;
    }
    return false;
}

bool sodiumReady(QString* error)
{
    // sodium_init gives 1 when the library is already initialised, so only negative results are
    // failures. The static runs it once, and a failure stays for the whole run.
    static const bool ready = sodium_init() >= 0;
    if (!ready && error)
        *error = QStringLiteral("The protection library could not start.");
    return ready;
}

} // namespace

QString secretKeyPath()
{
    {
        QMutexLocker lock(&pathMutex());
        if (!testKeyPath().isEmpty())
            return testKeyPath();
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("kelmar/secret.key"));
}

void setSecretKeyPathForTesting(const QString& path)
{
    QMutexLocker lock(&pathMutex());
    testKeyPath() = path;
}

bool isProtectedSecret(const QString& stored)
{
    return stored.startsWith(QLatin1String(kProtectedMarker));
}

bool protectSecret(const QString& plain, QString* stored, QString* error)
{
    QString reason;
    KeyGuard guard;
    if (!sodiumReady(&reason) || !loadKey(true, &guard.key, &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    const QByteArray message = plain.toUtf8();
    // The nonce takes 24 bytes and the tag 16, so a password of 8 bytes makes 48 bytes, or 64
    // Base64 characters behind the marker.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // Each sealing draws a new nonce, as secretbox loses its protection when one is reused under
    // the same key. The same text therefore gives a different stored value each time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce, guard.key.data());
    *stored = QLatin1String(kProtectedMarker) + QString::fromLatin1(sealed.toBase64());
    return true;
}

bool unprotectSecret(const QString& stored, QString* plain)
{
    // Cleared first, so each failing return below leaves an empty text.
    plain->clear();
    if (!isProtectedSecret(stored)) {
        *plain = stored;
        return true;
    }
    // Strict decoding rejects a damaged value at its first foreign character instead of skipping
    // it.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(int(std::strlen(kProtectedMarker))).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& sealed = decoded.decoded;
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Exactly 40 bytes is allowed: that is a sealed empty text.
    if (!decoded || sealed.size() < overhead)
        return false;
    QString reason;
    KeyGuard guard;
    // The key is not created here, since a new one could not open a value sealed earlier.
    if (!sodiumReady(&reason) || !loadKey(false, &guard.key, &reason))
        return false;
    QByteArray message(sealed.size() - overhead, Qt::Uninitialized);
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    // The tag is checked along with the decryption, so altered bytes or a different key give an
    // error rather than garbled text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   guard.key.data())
        != 0)
        return false;
    *plain = QString::fromUtf8(message);
    // The QString holds its own copy by now, so the decrypted bytes in the buffer can be wiped.
    sodium_memzero(message.data(), static_cast<size_t>(message.size()));
    return true;
}

} // namespace kelmar::secrets
