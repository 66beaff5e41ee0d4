// TAKE in the composed window with 2 and with 10,000 items in the playlist: the main-thread time
// of the TAKE request (dispatcher, controller, model and every reaction of the window to the new
// ON AIR item) and the time until the model shows the item ON AIR. Each TAKE follows a selection
// whose standby is ready; and the resident memory after the restore and with an item ON AIR.
// Prints medians, p95 and the ratios of 10,000 items to 2
// (bench_ontake [rounds] [items]).
#include "composedwindow.h"

#include "support/generatedmedia.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace kelmar;

using kelmar::test::ComposedWindow;

namespace {

// Drops Qt's log messages, so that writing them does not add to the measured times. The fprintf
// error reports do not pass through it.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

PlaylistItemDraft clipDraft(const QString& path)
{
    PlaylistItemDraft draft;
    draft.filePath = path;
    draft.mediaType = PlaylistMediaType::Video;
    draft.settings.startMode = PlaylistStartMode::Play;
    draft.settings.endMode = PlaylistEndMode::Pause;
    return draft;
}

// A restored show: the whole list arrives in one document, as a session or playlist file gives it.
QList<quint64> restore(PlaylistModel* model, const QString (&clips)[2], int itemCount)
{
    // Returns the ids of the first two items as the target model knows them after the import, or
    // an empty list on failure. The clips alternate, so those two items play different files.
    PlaylistModel source;
    QList<PlaylistItemDraft> drafts;
    drafts.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i)
        drafts << clipDraft(clips[i % 2]);
    QString error;
    // If addItems takes fewer drafts than given, the import is not tried and the printed error
    // text is empty.
    if (source.addItems(drafts).size() != itemCount || !model->importDocument(source.document(), &error)) {
        std::fprintf(stderr, "restore of %d items failed: %s\n", itemCount, qPrintable(error));
        return {};
    }
    return {model->activePlaylistItemIdAt(0), model->activePlaylistItemIdAt(1)};
}

// The process's resident memory in MiB.
double residentMiB()
{
    // Reads the VmRSS line of Linux's /proc: "VmRSS: 204800 kB" gives 204800 / 1024 = 200. Without
    // the file or the line the result is 0, which the parent's ratios have to allow for.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0.0;
}

// Both times of a round start at the same moment, so the ON AIR time includes the request time.
struct TakeTimes {
    std::vector<double> requestMs, onAirMs;
};

// Alternates TAKEs between the first two items of the playlist.
bool measure(ComposedWindow& composed, const QList<quint64>& items, int rounds, TakeTimes* times)
{
    PlaylistModel* model = composed.impl().model;
    for (int round = 0; round < rounds; ++round) {
        // Taking turns makes the requested item differ from the one taken in the round before.
        const quint64 item = items.at(round % 2);
        // Selecting and waiting for the ready standby happen before the timer starts, so preparing
        // the clip is not counted as part of the TAKE.
        if (composed.invoke(ControllerOperations::SelectItem, {qulonglong(item)}) != ControllerOperations::Invoked
            || !kelmar::test::waitFor(
                [&] { return model->cueItemId() == item && model->cueState() == PlaylistCueState::Ready; }, 20000)) {
            std::fprintf(stderr, "round %d: the standby did not prepare\n", round);
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        if (composed.invoke(ControllerOperations::TakeSelectedOnAir, {}) != ControllerOperations::Invoked) {
            std::fprintf(stderr, "round %d: TAKE refused\n", round);
            return false;
        }
        // Taken as soon as invoke returns: the share of the TAKE that holds up the calling thread.
        // What follows is waiting for the model.
        times->requestMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!kelmar::test::waitFor([&] { return model->onAirItemId() == item; }, 20000)) {
            std::fprintf(stderr, "round %d: the item did not go ON AIR\n", round);
            return false;
        }
        times->onAirMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return true;
}

// One window per process (its program output keeps the X server's GL state): the parent runs one
// child per item count and compares what they print.
int runOne(int argc, char** argv, int rounds, int itemCount)
{
    // The X server has to be up before QApplication, which connects to the display when
    // constructed.
    kelmar::test::startXvfbForQt();
    QApplication app(argc, argv);
    if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning()) {
        std::printf("skipped: %s\n", qPrintable(kelmar::test::xvfbSkipReason()));
        // The parent finds the word "skipped" on standard output and prints that line instead of
        // reporting a failed run.
        return 2;
    }
    kelmar::test::prepareMainControllerSuite();
    kelmar::test::GeneratedMediaFolder media;
    kelmar::test::GeneratedClip clip;
    clip.durationMs = 20000;
    clip.rgb = 0x0000ff;
    QString error;
    QString clips[2];
    clips[0] = media.make(QStringLiteral("blue.mp4"), clip, &error);
    clip.rgb = 0x00ff00;
    // The second clip is made only if the first succeeded, so the check of clips[1] covers both
    // and the error text of the first failure is kept.
    clips[1] = clips[0].isEmpty() ? QString() : media.make(QStringLiteral("green.mp4"), clip, &error);
    if (clips[1].isEmpty()) {
        std::fprintf(stderr, "media: %s\n", qPrintable(error));
        return 1;
    }
    kelmar::test::ScopedSettingsFile settings;
    qInstallMessageHandler(quiet);
    TakeTimes times;
    double restoredMiB = 0, onAirMiB = 0;
    {
        // The block ends the window's life while messages are still silenced, before the result
        // line is printed.
        ComposedWindow composed;
        composed.programWindow->setGeometry(0, 0, 320, 180);
        const QList<quint64> items = restore(composed.impl().model, clips, itemCount);
        // Lets the window handle events queued by the restore, so that this work is in the memory
        // figure and not in the first round.
        QCoreApplication::processEvents();
        restoredMiB = residentMiB();
        if (items.size() != 2 || !measure(composed, items, rounds, &times))
            return 1;
        onAirMiB = residentMiB();
    }
    qInstallMessageHandler(nullptr);
    // runChild parses this line with sscanf: the word "result", the count, four times and two
    // memory figures. Order and number of fields must change in both places together.
    std::printf("result %zu %.3f %.3f %.3f %.3f %.1f %.1f\n", times.requestMs.size(),
                percentile(times.requestMs, 0.5), percentile(times.requestMs, 0.95), percentile(times.onAirMs, 0.5),
                percentile(times.onAirMs, 0.95), restoredMiB, onAirMiB);
    return 0;
}

struct Result {
    int takes = 0;
    double request50 = 0, request95 = 0, onAir50 = 0, onAir95 = 0, restoredMiB = 0, onAirMiB = 0;
};

std::optional<Result> runChild(const QString& program, int rounds, int itemCount)
{
    QProcess child;
    // The child's error messages go straight to the terminal, while its standard output is kept
    // back to be searched for the result line.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--one"), QString::number(rounds), QString::number(itemCount)});
    // Waits up to ten minutes. A skipped run also ends here, since its exit code is 2.
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        const QByteArray out = child.readAllStandardOutput();
        std::printf("%d items: %s\n", itemCount, out.contains("skipped") ? out.constData() : "the run failed");
        return std::nullopt;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        Result r;
        // Other output lines do not match the pattern and are passed over; a line counts only when
        // the seven values were read.
        if (std::sscanf(line.constData(), "result %d %lf %lf %lf %lf %lf %lf", &r.takes, &r.request50,
                        &r.request95, &r.onAir50, &r.onAir95, &r.restoredMiB, &r.onAirMiB) == 7)
            return r;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // The program starts itself with --one for a single measurement. Passing 1 as argc keeps these
    // private arguments away from QApplication.
    if (argc > 3 && QByteArray(argv[1]) == "--one")
        return runOne(1, argv, std::max(2, QByteArray(argv[2]).toInt()), std::max(2, QByteArray(argv[3]).toInt()));
    // At least 2 rounds, so that both items are taken once. Text that is not a number converts to
    // 0 and is raised to the minimum as well.
    const int rounds = argc > 1 ? std::max(2, QByteArray(argv[1]).toInt()) : 20;
    const int manyItems = argc > 2 ? std::max(3, QByteArray(argv[2]).toInt()) : 10000;
    const QString program = QString::fromLocal8Bit(argv[0]);
    const std::optional<Result> few = runChild(program, rounds, 2);
    // The long run starts only if the short one gave a result, since there would be nothing to
    // compare it with.
    const std::optional<Result> many = few ? runChild(program, rounds, manyItems) : std::nullopt;
    if (!few || !many)
        return 1;
    const auto line = [](int count, const Result& r) {
        std::printf("%d items over %d TAKEs: TAKE request on the main thread p50=%.2f ms p95=%.2f ms; TAKE to the "
                    "item ON AIR p50=%.2f ms p95=%.2f ms; RSS after the restore %.0f MiB, ON AIR %.0f MiB\n",
                    count, r.takes, r.request50, r.request95, r.onAir50, r.onAir95, r.restoredMiB, r.onAirMiB);
    };
    line(2, *few);
    line(manyItems, *many);
    // The checks against 0 avoid a division by zero and print 0.00 instead.
    std::printf("ratio %d items to 2, p50: TAKE request %.2f, TAKE to ON AIR %.2f\n", manyItems,
                few->request50 > 0 ? many->request50 / few->request50 : 0.0,
                few->onAir50 > 0 ? many->onAir50 / few->onAir50 : 0.0);
    // A memory figure of 0 means that /proc could not be read, so 0.00 here stands for "not
    // measured".
    std::printf("ratio %d items to 2, RSS: after the restore %.2f, ON AIR %.2f\n", manyItems,
                few->restoredMiB > 0 ? many->restoredMiB / few->restoredMiB : 0.0,
                few->onAirMiB > 0 ? many->onAirMiB / few->onAirMiB : 0.0);
    return 0;
}
