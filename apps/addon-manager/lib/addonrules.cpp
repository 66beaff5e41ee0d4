/*
 * Holds the fixed table of add-ons and the checks and file operations that the other add-on code
 * builds on. Ids are resolved through findAddon, and an unknown one comes out as an empty string
 * or list rather than an error. Path checks work in two stages: isSafeAddonRelativePath judges the
 * text alone, then checkAddonDestination walks the real folders for links. Functions with an error
 * parameter fail through setErrorText, which accepts a null pointer.
 */
#include "addon-manager/lib/addonrules.h"

#include "runtime/installlayout.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

namespace kelmar::addons {
namespace {

struct KnownAddon {
    const char* id;
    const char* contract;
    const char* installPath;
};

// Add-on libraries are shared objects on this platform; the VST3 add-on is a program.
constexpr KnownAddon kKnownAddons[] = {
    {"kelmar-atem-addon", "switcher-addon-abi-v1", "switcher-addons/kelmar-atem-addon.so"},
    {"kelmar-network-video-addon", "network-video-abi-v2", "network-video-addons/kelmar-network-video-addon.so"},
    {"kelmar-vst3-addon", "vst-protocol-v2", "audio-addons/kelmar-vst3-addon"},
    {"kelmar-decklink-addon", "decklink-media-abi-v1", "decklink-addons/kelmar-decklink-addon.so"},
};

// The runtime the VST3 add-on is shipped with; files absent from an installation are skipped by
// the callers that look for them.
constexpr const char* kVst3RuntimeFiles[] = {
    "VST3-SDK-LICENSE.txt", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Network.dll", "Qt6Pdf.dll", "Qt6Svg.dll",
    "Qt6Widgets.dll", "d3dcompiler_47.dll", "dxcompiler.dll", "dxil.dll", "opengl32sw.dll", "vc_redist.x64.exe",
    "generic/qtuiotouchplugin.dll", "iconengines/qsvgicon.dll", "imageformats/qgif.dll", "imageformats/qico.dll",
    "imageformats/qjpeg.dll", "imageformats/qpdf.dll", "imageformats/qsvg.dll",
    "networkinformation/qnetworklistmanager.dll", "platforms/qwindows.dll", "styles/qmodernwindowsstyle.dll",
    "tls/qcertonlybackend.dll", "tls/qschannelbackend.dll",
};

// The match is exact and case-sensitive. A null result means an unknown id, which the callers turn
// into an empty string.
const KnownAddon* findAddon(const QString& id)
{
    for (const KnownAddon& addon : kKnownAddons) {
        if (id == QLatin1String(addon.id))
            return &addon;
    }
    return nullptr;
}

const QRegularExpression& sha256Pattern()
{
    // Lower case only, as toHex writes it, because digests are compared as plain text. The static
    // keeps the pattern compiled between calls.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern;
}

const QRegularExpression& versionPattern()
{
    // Leading zeros are refused, so "1.10.0" passes and "1.01.0" does not. compareAddonVersions
    // relies on this when it compares lengths.
    static const QRegularExpression pattern(
        QStringLiteral("^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"));
    return pattern;
}

const QRegularExpression& deviceNamePattern()
{
    // These are the reserved device names of Windows, which ignores their case.
    static const QRegularExpression pattern(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool isSafeSegment(const QString& segment)
{
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    // Windows drops trailing spaces and dots, so two different texts could name one file there.
    if (segment.endsWith(u' ') || segment.endsWith(u'.'))
        return false;
    for (const QChar c : segment) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // A device name stays reserved with an extension, so only the part before the first dot is
    // tested: "nul.tar.gz" gives "nul" and is refused, while "console.txt" gives "console" and
    // passes.
    const qsizetype dot = segment.indexOf(u'.');
    const QString stem = dot < 0 ? segment : segment.left(dot);
    return !deviceNamePattern().match(stem).hasMatch();
}

} // namespace

QStringList knownAddonIds()
{
    QStringList ids;
    for (const KnownAddon& addon : kKnownAddons)
        ids.append(QLatin1String(addon.id));
    return ids;
}

QString addonContractTag(const QString& id)
{
    const KnownAddon* addon = findAddon(id);
    return addon ? QLatin1String(addon->contract) : QString();
}

QString addonInstallPath(const QString& id)
{
    const KnownAddon* addon = findAddon(id);
    return addon ? QLatin1String(addon->installPath) : QString();
}

QString addonDirectory(const QString& id)
{
    const QString path = addonInstallPath(id);
    // In "audio-addons/kelmar-vst3-addon" the slash is at index 12, which leaves "audio-addons".
    // For an unknown id the index is -1, and left returns the whole, empty text.
    return path.left(path.indexOf(u'/'));
}

QStringList addonOwnedFiles(const QString& id)
{
    const QString installPath = addonInstallPath(id);
    if (installPath.isEmpty())
        return {};
    QStringList files{installPath};
    // Only this add-on brings further files. They lie under its own folder, for example
    // "audio-addons/platforms/qwindows.dll".
    if (id == QLatin1String("kelmar-vst3-addon")) {
        for (const char* file : kVst3RuntimeFiles)
            files.append(QStringLiteral("audio-addons/") + QLatin1String(file));
    }
    return files;
}

bool isSafeAddonRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    // A backslash would act as a second separator on Windows, and a colon could introduce a drive
    // or a stream.
    if (path.contains(u'\\') || path.contains(u':') || path.contains(QChar(0)))
        return false;
    // Keeping empty parts makes "a//b" and "a/" yield an empty segment, which isSafeSegment
    // refuses.
    const QStringList segments = path.split(u'/', Qt::KeepEmptyParts);
    for (const QString& segment : segments) {
        if (!isSafeSegment(segment))
            return false;
    }
    return true;
}

bool isSha256Hex(const QString& text) { return sha256Pattern().match(text).hasMatch(); }

bool isPlainVersion(const QString& text) { return versionPattern().match(text).hasMatch(); }

// Expects texts that passed isPlainVersion. The parts are never turned into numbers, so long ones
// cannot overflow.
int compareAddonVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(u'.', Qt::KeepEmptyParts);
    const QStringList right = b.split(u'.', Qt::KeepEmptyParts);
    if (left.size() != 3 || right.size() != 3)
        return 0;
    for (int i = 0; i < 3; ++i) {
        // Without leading zeros the longer number is the larger one: for 1.9.0 and 1.10.0 the
        // second parts have lengths 1 and 2, giving -1. At equal length the text order of digits
        // is their numeric order.
        if (left[i].size() != right[i].size())
            return left[i].size() < right[i].size() ? -1 : 1;
        const int order = left[i].compare(right[i], Qt::CaseSensitive);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString fileSha256Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reading in pieces of 1 MiB keeps memory use constant for files of any size.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        // A read error discards the partial hash. An empty file is no error and yields the digest
        // of zero bytes.
        if (read < 0)
            return QString();
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// An unreadable file gives empty text, which differs from any digest that isSha256Hex accepts.
bool fileMatchesSha256(const QString& path, const QString& digest) { return fileSha256Hex(path) == digest; }

QString canonicalPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    return QFileInfo(path).canonicalFilePath();
}

bool pathEntryExists(const QString& path)
{
    struct stat info;
    // lstat looks at the entry itself, where stat would follow a link and fail on a dangling one.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isSymbolicLink(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QString addonFilesFolder(const QString& root)
{
    const QString helpers = kelmar::helperFolderFor(root);
    // A missing helper folder fails this test as well and leads to the user folder. The choice is
    // made anew on each call, so a change of permissions changes the answer.
    if (::access(QFile::encodeName(helpers).constData(), W_OK) == 0)
        return helpers;
    const QString user = kelmar::userAddonFolder();
    QDir().mkpath(user);
    const QString canonical = canonicalPath(user);
    return canonical.isEmpty() ? user : canonical;
}

bool checkAddonDestination(const QString& root, const QString& relativePath, QString* error)
{
    if (!isSafeAddonRelativePath(relativePath))
        return setErrorText(error, QStringLiteral("Invalid destination path."));
    const QString canonicalRoot = canonicalPath(root);
    // The entry "kelmar" directly below the root is what marks a folder as an installation.
    if (canonicalRoot.isEmpty() || !QFileInfo::exists(canonicalRoot + QStringLiteral("/kelmar")))
        return setErrorText(error, QStringLiteral("The KELMAR installation was not found."));
    // The base is resolved first, so links above it are already gone and the loop has to judge
    // only the segments below.
    QString walked = canonicalPath(addonFilesFolder(canonicalRoot));
    if (walked.isEmpty())
        return setErrorText(error, QStringLiteral("The add-on folder could not be made."));
    for (const QString& segment : relativePath.split(u'/')) {
        // For "a/b.so" this tests the folder a and then the file b.so in it, so the last segment
        // may not be a link either.
        walked += u'/' + segment;
        // A segment that does not exist yet is passed over.
        if (isSymbolicLink(walked))
            return setErrorText(error, QStringLiteral("A destination uses a reparse point: %1").arg(walked));
    }
    return true;
}

bool isInAddonDirectory(const QString& id, const QString& relativePath)
{
    if (!isSafeAddonRelativePath(relativePath))
        return false;
    // The slash keeps a folder such as "audio-addons-old" from matching "audio-addons". For an
    // unknown id the prefix is just "/", which no safe relative path starts with.
    const QString prefix = addonDirectory(id) + u'/';
    return relativePath.startsWith(prefix, Qt::CaseInsensitive);
}

bool writeFileAtomically(const QString& path, const QByteArray& contents, QString* error)
{
    // QSaveFile puts its temporary file beside the target, so the folder must exist before open.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return setErrorText(error, QStringLiteral("Could not create the destination directory."));
    QSaveFile file(path);
    // The order counts: a short write skips commit, and the old file stays in place because only
    // commit replaces it.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()) {
        file.cancelWriting();
        return setErrorText(error, QStringLiteral("Could not write %1.").arg(path));
    }
    return true;
}

bool readJsonObjectFile(const QString& path, QJsonObject* out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Valid JSON with an array at the top is refused too. *out is written only on success and
    // keeps its former value otherwise.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    if (out)
        *out = document.object();
    return true;
}

bool setErrorText(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace kelmar::addons
