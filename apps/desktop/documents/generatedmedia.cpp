/*
 * Chooses where converted documents are stored, builds names for their files and removes their
 * folders again. Titles and page labels are cleaned in steps until they fit Windows naming rules,
 * then joined with page numbers, or with a time and a random tag. Removal first asks a guard
 * whether the folder is a real one directly under the media root, then retries for a short while.
 * The document kind selects both the default root and the guard's rules.
 */
#include "documents/generatedmedia.h"

#include "runtime/productprofile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

namespace kelmar {

namespace {

// With 40 attempts and 50 ms between them, the pauses of a removal add up to about 2 s.
constexpr int kRemovalAttempts = 40;
constexpr int kRemovalPauseMs = 50;

QString cleanAbsolute(const QString& path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString cleanCanonical(const QString& path)
{
    // The canonical path is empty when nothing exists at the path, so the guard reads an empty
    // result as missing.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QString() : QDir::cleanPath(canonical);
}

QString parentOf(const QString& cleanPath)
{
    return QDir::cleanPath(QFileInfo(cleanPath).absolutePath());
}

// Paths are compared exactly: on a case-sensitive file system a name that differs only in case is
// another folder.
bool guardAllows(GeneratedMediaKind kind, const QString& path, const QString& root)
{
    const QFileInfo info(path);
    // Tested first because the canonical paths below resolve links and would show only the target.
    if (info.isSymLink())
        return false;
    if (kind == GeneratedMediaKind::Pdf) {
        const QString absRoot = cleanAbsolute(root);
        const QString absPath = cleanAbsolute(path);
        const QString canonRoot = cleanCanonical(root);
        if (absRoot.isEmpty() || absPath.isEmpty() || canonRoot.isEmpty())
            return false;
        // Only a direct child passes: with the root /g/PDF, the path /g/PDF/a is accepted, while
        // /g/PDF, /g/PDF/a/b and /g/PDF/../x are refused.
        if (absPath == absRoot || parentOf(absPath) != absRoot)
            return false;
        // A PDF folder that is already gone is allowed, so its removal reports success. For
        // PowerPoint a missing path has no canonical form and is refused below.
        if (!info.exists())
            return true;
        if (!info.isDir())
            return false;
        // Compared again with links resolved on both sides, so a root that is itself reached
        // through a link still matches.
        const QString canonPath = cleanCanonical(path);
        return !canonPath.isEmpty() && parentOf(canonPath) == canonRoot;
    }
    const QString canonRoot = cleanCanonical(root);
    const QString canonPath = cleanCanonical(path);
    if (canonRoot.isEmpty() || canonPath.isEmpty() || canonPath == canonRoot)
        return false;
    return info.isDir() && parentOf(canonPath) == canonRoot;
}

bool addOwnerWrite(const QString& path)
{
    const QFile::Permissions permissions = QFile::permissions(path);
    if (permissions & QFile::WriteOwner)
        return true;
    // Adds one bit and keeps the others. On Unix-like systems, entries cannot be deleted from a
    // folder that lacks write permission.
    return QFile::setPermissions(path, permissions | QFile::WriteOwner);
}

bool isEmptyDirectory(const QString& path)
{
    // A folder that cannot be read lists as empty too, and hidden entries are not counted. The
    // caller therefore goes on to rmdir(), which refuses a folder that still has contents.
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

QString defaultDocumentConversionDirectory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return {};
    // Only forms the path; no folder is created here.
    return QDir(documents).filePath(productProfileName(executableFolder()) + QStringLiteral("/Generated"));
}

QString defaultGeneratedMediaRoot(GeneratedMediaKind kind)
{
    const QString generated = defaultDocumentConversionDirectory();
    if (generated.isEmpty())
        return {};
    return generated + (kind == GeneratedMediaKind::Pdf ? QStringLiteral("/PDF") : QStringLiteral("/PowerPoint"));
}

QString safeGeneratedFileName(const QString& text, const QString& fallback, int maxLength)
{
    static const QRegularExpression forbidden(QStringLiteral("[<>:\"/\\\\|?*\\x{0000}-\\x{001F}]+"));
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    static const QRegularExpression trailing(QStringLiteral("[. ]+$"));
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"));

    QString name = text.trimmed();
    // A run of forbidden characters becomes a single underscore, then each run of white space
    // does: "a: b?." turns into "a_ b_.", then "a__b_.", and loses its final dot.
    name.replace(forbidden, QStringLiteral("_"));
    name.replace(whiteSpace, QStringLiteral("_"));
    name.remove(trailing);
    if (name.isEmpty())
        name = fallback;
    name.truncate(std::max(0, maxLength));
    // Cutting can leave a dot at the new end, so the end is trimmed again: "ab.cd" cut to 3 is
    // "ab." and becomes "ab".
    name.remove(trailing);
    if (name.isEmpty())
        name = fallback;
    // Windows reserves device names even with an extension, so only the part before the first dot
    // is compared: "con.txt" becomes "_con.txt". The underscore comes after the cut, so the name
    // can be one longer than maxLength.
    const QString device = name.section(QLatin1Char('.'), 0, 0).toUpper();
    if (reserved.match(device).hasMatch())
        name.prepend(QLatin1Char('_'));
    return name;
}

QString pdfDocumentStem(const QString& pdfPath)
{
    return safeGeneratedFileName(QFileInfo(pdfPath).completeBaseName(), QStringLiteral("pdf"), 72);
}

// Unlike the PDF stem, this one keeps inner spaces: "Q1: plan.pptx" gives "Q1_ plan".
QString powerPointDocumentStem(const QString& presentationPath)
{
    static const QRegularExpression forbidden(QStringLiteral("[<>:\"/\\\\|?*]+"));
    static const QRegularExpression trailing(QStringLiteral("\\s+$"));
    QString stem = QFileInfo(presentationPath).completeBaseName().trimmed();
    stem.replace(forbidden, QStringLiteral("_"));
    stem.remove(trailing);
    if (stem.isEmpty())
        stem = QStringLiteral("powerpoint");
    stem.truncate(80);
    return stem;
}

QString pdfPageFileName(const QString& stem, const QString& pageLabel, int pageIndex, int pageCount)
{
    // At least three digits, more for long documents, so that names sort in page order: the fifth
    // page is 005 of 20 pages and 0005 of 1200.
    const int width = std::max(3, int(QString::number(std::max(0, pageCount)).size()));
    const QString number = QStringLiteral("%1").arg(pageIndex + 1, width, 10, QLatin1Char('0'));
    const QString label = safeGeneratedFileName(pageLabel, QString::number(pageIndex + 1), 56);
    // All three parts are filled in by one call, so a "%1" inside the stem or label is not taken
    // for a placeholder.
    return QStringLiteral("%1-page-%2-%3.png").arg(stem, number, label);
}

QString generatedConversionBaseName(const QString& stem)
{
    // UTC does not repeat an hour when local clocks are set back. The eight random hex digits
    // separate conversions that start in the same millisecond.
    const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
    return QStringLiteral("%1-%2-%3").arg(stem, time, tag);
}

bool removeGeneratedDirectory(GeneratedMediaKind kind, const QString& path, const QString& root,
                              const std::function<bool(const QString&)>& remover)
{
    const QString mediaRoot = root.isEmpty() ? defaultGeneratedMediaRoot(kind) : root;
    if (!guardAllows(kind, path, mediaRoot))
        return false;
    for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return true;
        // Checked again right before removing: a link swapped in would empty its target.
        if (info.isSymLink() || !info.isDir())
            return false;
        addOwnerWrite(path);
        if (remover ? remover(path) : QDir(path).removeRecursively())
            return true;
        // Covers a removal that emptied the folder but could not delete the folder itself.
        if (isEmptyDirectory(path) && QDir().rmdir(path))
            return true;
        // A file still held open elsewhere can make a removal fail; the pause gives its holder
        // time to let go.
        QThread::msleep(kRemovalPauseMs);
    }
    // The answer comes from the disk, since the folder may have gone after the last attempt.
    return !QFileInfo::exists(path);
}

} // namespace kelmar
