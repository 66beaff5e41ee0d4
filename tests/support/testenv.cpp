/*
 * Sets up the surroundings tests run in: a private settings path, files, fake displays, output
 * folders and the id of a dead process. ScopedSettingsFile hands its path over through a property
 * of the application object, so it takes effect only when that object exists first. The free
 * functions keep no state here, though useOffscreenScreens() changes the environment of the
 * process.
 */
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVariant>

namespace kelmar::test {

namespace {
constexpr char kSettingsFileProperty[] = "kelmar.settingsFile";
}

// m_path is built from m_dir, which therefore has to stay declared before it.
ScopedSettingsFile::ScopedSettingsFile()
    : m_path(m_dir.filePath(QStringLiteral("user.ini")))
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // If the property was unset this holds an invalid QVariant, and setting that back removes
        // the property again.
        m_previous = new QVariant(app->property(kSettingsFileProperty));
        app->setProperty(kSettingsFileProperty, m_path);
    }
}

ScopedSettingsFile::~ScopedSettingsFile()
{
    if (QCoreApplication* app = QCoreApplication::instance(); app && m_previous)
        app->setProperty(kSettingsFileProperty, *m_previous);
    delete m_previous;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString programFolder()
{
    return qEnvironmentVariable("KELMAR_BINARY_DIR", QStringLiteral(KELMAR_TEST_BINARY_DIR)) + QStringLiteral("/bin");
}

bool useOffscreenScreens(const QStringList& names, int width, int height, const QTemporaryDir& folder)
{
    QByteArray config = "{\"screens\":[";
    // Screens stand left to right: three of width 1920 start at x 0, 1920 and 3840. Names go into
    // the JSON unescaped, so they must hold no quote or backslash.
    for (int i = 0; i < names.size(); ++i)
        config += QByteArray(i ? "," : "") + "{\"name\":\"" + names.at(i).toUtf8() + "\",\"x\":"
            + QByteArray::number(i * width) + ",\"y\":0,\"width\":" + QByteArray::number(width) + ",\"height\":"
            + QByteArray::number(height) + ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}";
    config += "]}";
    const QString path = folder.filePath(QStringLiteral("screens.json"));
    if (!writeFile(path, config))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
    return true;
}

QString screenshotFolder(const QString& subfolder)
{
    const QString base = qEnvironmentVariable("KELMAR_BINARY_DIR", QStringLiteral(KELMAR_TEST_BINARY_DIR));
    const QString folder =
        base + QStringLiteral("/screenshots") + (subfolder.isEmpty() ? QString() : QLatin1Char('/') + subfolder);
    // Made here, so a screenshot test passes alone on a fresh build as well as after the others.
    QDir().mkpath(folder);
    return folder;
}

qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    // Read while the process object still has it: processId() is 0 once the end has been noticed.
    const qint64 pid = process.waitForStarted(10000) ? process.processId() : 0;
    process.waitForFinished(10000);
    return pid;
}

} // namespace kelmar::test
