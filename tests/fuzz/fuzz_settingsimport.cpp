// libFuzzer entry: Import Settings on an arbitrary document neither crashes nor hangs, and whatever it
// imports exports again to a document that imports to the very same settings.
// KELMAR_FUZZ_WRITE_SEED=<file> writes the export of a fresh system there and ends: the corpus's seed.
#include "settingsdialog/settingssnapshot.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelmar;

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir* dir = new QTemporaryDir;
    return *dir;
}

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The shortcut table in the snapshot asks the platform for the standard key bindings.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
    qInstallMessageHandler(silence);
    if (const char* seed = std::getenv("KELMAR_FUZZ_WRITE_SEED")) {
        QSettings fresh(folder().filePath(QStringLiteral("fresh.ini")), QSettings::IniFormat);
        std::exit(exportSettingsFile(fresh, QString::fromLocal8Bit(seed)) ? 0 : 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Settings files of their own each time: Qt keeps what it read of a path.
    static quint64 run = 0;
    ++run;
    const QString document = folder().filePath(QStringLiteral("import.json"));
    const QString first = folder().filePath(QStringLiteral("first-%1.ini").arg(run));
    const QString second = folder().filePath(QStringLiteral("second-%1.ini").arg(run));
    const QString exported = folder().filePath(QStringLiteral("export.json"));
    QFile file(document);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        __builtin_trap();
    file.close();
    QSettings settings(first, QSettings::IniFormat);
    const bool accepted = importSettingsFile(settings, document);
    QFile::remove(first);
    if (!accepted)
        return 0;
    const QJsonObject imported = captureSettingsSnapshot(settings);
    if (!validateSettingsSnapshot(imported) || !exportSettingsFile(settings, exported))
        __builtin_trap();
    QSettings again(second, QSettings::IniFormat);
    const bool same = importSettingsFile(again, exported) && captureSettingsSnapshot(again) == imported;
    QFile::remove(second);
    if (!same)
        __builtin_trap();
    return 0;
}
