// Benchmark helper, not a test: writes a show of many items over a few generated clips as the
// previous session of a product profile, for measuring the built controller's memory and CPU after
// File > Restore Previous Session (see bench_largeshow.sh beside it).
// Usage: bench_largeshow <session file> <media folder> <items> [distinct clips] [clip...]
// (with clips given, the items play those files in turn and none is generated).
#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
#include "support/generatedmedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

using namespace kelmar;

using namespace kelmar::test;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: bench_largeshow <session file> <media folder> <items> [distinct clips] [clip...]\n");
        return 2;
    }
    const QString sessionPath = args.at(1);
    const QDir media(args.at(2));
    const int items = args.at(3).toInt();
    const int distinct = args.size() > 4 ? args.at(4).toInt() : 20;
    if (items < 1 || distinct < 1 || !QDir().mkpath(media.path())
        || !QDir().mkpath(QFileInfo(sessionPath).path())) {
        std::fprintf(stderr, "bad arguments or folders\n");
        return 2;
    }
    initTestGStreamer();
    QStringList clips;
    const bool given = args.size() > 5;
    for (const QString& clip : args.mid(5))
        clips << QFileInfo(clip).absoluteFilePath();
    for (int i = 0; !given && i < distinct; ++i) {
        GeneratedClip clip;
        clip.width = 320;
        clip.height = 180;
        clip.durationMs = 5000;
        clip.rgb = 0x102030u * quint32(i % 7 + 1);
        const QString path = media.filePath(QStringLiteral("clip-%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
        QString error;
        if (!QFileInfo::exists(path) && !writeClip(path, clip, &error)) {
            std::fprintf(stderr, "clip %s: %s\n", qPrintable(path), qPrintable(error));
            return 1;
        }
        clips << path;
    }
    QList<PlaylistItemDraft> drafts;
    drafts.reserve(items);
    for (int i = 0; i < items; ++i) {
        PlaylistItemDraft draft;
        draft.filePath = clips.at(i % clips.size());
        draft.mediaType = PlaylistMediaType::Video;
        drafts << draft;
    }
    PlaylistModel model;
    model.addItems(drafts);
    QString error;
    if (!writePlaylistFile(sessionPath, model.document(), &error)) {
        std::fprintf(stderr, "write %s: %s\n", qPrintable(sessionPath), qPrintable(error));
        return 1;
    }
    std::printf("%d items over %d clips in %s\n", int(model.document().items.size()), int(clips.size()),
                qPrintable(sessionPath));
    return 0;
}
