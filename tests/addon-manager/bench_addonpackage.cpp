// Times readAddonPackage on a package just below the 300 MiB limit against the stock tools on the same
// file in the same run: `unzip -t` (reads and checks every entry) plus `sha256sum` (the digest). Each
// side is a process of its own, started in turn five times (reader, unzip, sha256sum, ...); the
// figures are the medians of wall time and of each process's peak resident memory.
// `bench_addonpackage --read <package>` is the reader's side alone; `--write <package>` makes the
// package (in a process of its own, so that the measured processes start from a small parent).
#include "addon-manager/lib/addonpackage.h"

#include "support/zipwriter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kRounds = 5;

struct Run {
    double ms = -1;
    double peakMiB = 0;
};

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Wall time from the start to the reaping, and the peak memory the system counted for the process.
Run runProcess(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double start = nowMs();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        return {};
    }
    return {nowMs() - start, double(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// 280 MiB that does not compress (media-like) and 100 MiB that does (tables, text).
int writePackage(const QString& path)
{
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
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0) {
        kelmar::addons::AddonPackage package;
        QString error;
        if (!kelmar::addons::readAddonPackage(QString::fromLocal8Bit(argv[2]), &package, &error)) {
            std::fprintf(stderr, "read failed: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
        return writePackage(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.kelmaraddon"));
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string file = path.toStdString();
    if (runProcess({self, "--write", file}).ms < 0)
        return 1;
    std::printf("package: %.1f MiB\n", double(QFileInfo(path).size()) / (1024 * 1024));

    std::vector<double> readerMs, readerPeak, unzipMs, unzipPeak, shaMs, shaPeak, ratios;
    for (int round = 0; round < kRounds; ++round) {
        const Run reader = runProcess({self, "--read", file});
        const Run unzip = runProcess({"unzip", "-tqq", file});
        const Run sha = runProcess({"sha256sum", file});
        if (reader.ms < 0 || unzip.ms < 0 || sha.ms < 0)
            return 1;
        readerMs.push_back(reader.ms);
        readerPeak.push_back(reader.peakMiB);
        unzipMs.push_back(unzip.ms);
        unzipPeak.push_back(unzip.peakMiB);
        shaMs.push_back(sha.ms);
        shaPeak.push_back(sha.peakMiB);
        ratios.push_back(reader.ms / (unzip.ms + sha.ms));
    }
    std::printf("readAddonPackage: %.0f ms, peak RSS %.1f MiB (medians of %d runs)\n", median(readerMs),
                median(readerPeak), kRounds);
    std::printf("baseline unzip -t: %.0f ms (peak %.1f MiB) + sha256sum: %.0f ms (peak %.1f MiB) = %.0f ms\n",
                median(unzipMs), median(unzipPeak), median(shaMs), median(shaPeak), median(unzipMs) + median(shaMs));
    std::printf("ratio: %.2f (reader / baseline, median of the rounds' ratios; min %.2f, max %.2f)\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
