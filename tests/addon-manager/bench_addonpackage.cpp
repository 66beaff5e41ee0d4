// Times readAddonPackage on a package just below the 300 MiB limit against the stock tools on the same
// file in the same run: `unzip -t` (reads and checks every entry) plus `sha256sum` (the digest).
#include "addon-manager/lib/addonpackage.h"

#include "support/zipwriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double runTool(const QString& program, const QStringList& arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.kelmaraddon"));

    // 280 MiB that does not compress (media-like) and 100 MiB that does (tables, text).
    kelmar::test::AddonPackageLayout layout;
    QRandomGenerator random(48);
    for (int i = 0; i < 20; ++i) {
        QByteArray data(14 * 1024 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        layout.setPayload("switcher-addons/media/" + QByteArray::number(i) + ".bin", data);
    }
    QByteArray text;
    while (text.size() < 100 * 1024 * 1024)
        text += "row " + QByteArray::number(text.size()) + " of a generated table\n";
    layout.setPayload("switcher-addons/table.txt", text.left(100 * 1024 * 1024));
    if (!layout.write(path)) {
        std::fprintf(stderr, "could not write the package\n");
        return 1;
    }
    std::printf("package: %.1f MiB\n", double(QFileInfo(path).size()) / (1024 * 1024));

    QElapsedTimer timer;
    timer.start();
    kelmar::addons::AddonPackage package;
    QString error;
    if (!kelmar::addons::readAddonPackage(path, &package, &error)) {
        std::fprintf(stderr, "read failed: %s\n", qPrintable(error));
        return 1;
    }
    const double readMs = double(timer.nsecsElapsed()) / 1e6;
    const double unzipMs = runTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path});
    const double shaMs = runTool(QStringLiteral("sha256sum"), {path});
    if (unzipMs < 0 || shaMs < 0)
        return 1;
    std::printf("readAddonPackage: %.0f ms\nbaseline unzip -t: %.0f ms + sha256sum: %.0f ms = %.0f ms\n", readMs,
                unzipMs, shaMs, unzipMs + shaMs);
    std::printf("ratio: %.2f (reader / baseline)\n", readMs / (unzipMs + shaMs));
    return 0;
}
