#pragma once

// The EDIT session on a real panel, model and player, for the EDIT suites: a stand-in playlist
// selection, a session whose clock the test drives, and frame numbers drawn into generated clips
// and read back from the preview. Header only: its users link the EDIT libraries.

#include "edit/ui/editpanel.h"
#include "edit/control/editsessioncontroller.h"
#include "edit/editplayer.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "playlist/edititemsource.h"
#include "playlist/liveaudiouri.h"
#include "playlist/playlistmodel.h"
#include "runtime/userinfo.h"
#include "support/audiotestkit.h"
#include "support/generatedmedia.h"
#include "widgets/rangemarkerslider.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kelmar::test {

// A preview sink that keeps its last frame, in place of the window sink.
inline constexpr char kEditFakeSink[] = "fakesink sync=true enable-last-sample=true";
inline constexpr int kFrameIndexBits = 10;

// The frame index drawn as ten columns, white for a one, most significant bit on the left.
inline void paintFrameIndex(qint64 index, QImage& frame)
{
    QPainter painter(&frame);
    const int width = frame.width() / kFrameIndexBits;
    for (int bit = 0; bit < kFrameIndexBits; ++bit)
        if (index & (1 << (kFrameIndexBits - 1 - bit)))
            painter.fillRect(bit * width, 0, width, frame.height(), Qt::white);
}

// The frame index read back from a captured frame; -1 when there is none.
inline int frameIndexOf(const QImage& frame)
{
    if (frame.isNull())
        return -1;
    int index = 0;
    for (int bit = 0; bit < kFrameIndexBits; ++bit) {
        const QRgb pixel = frame.pixel(int((bit + 0.5) * frame.width() / kFrameIndexBits), frame.height() / 2);
        index = index * 2 + (qRed(pixel) > 128 ? 1 : 0);
    }
    return index;
}

// Twelve seconds at 25 frames per second, each frame showing its number.
inline GeneratedClip numberedClip()
{
    GeneratedClip clip;
    clip.durationMs = 12000;
    clip.paintFrame = paintFrameIndex;
    return clip;
}

// The playlist side: one selected record, every item allowed.
class StandInSelection : public QObject, public EditItemSource {
public:
    std::optional<PlaylistItemRecord> record;
    std::optional<PlaylistItemRecord> selectedItem() const override { return record; }
    bool allowItemAction(quint64, PlaylistItemAction) override { return true; }
};

struct EditSession {
    UserInfoCenter info;
    EditPanel panel{&info};
    PlaylistModel model;
    StandInSelection selection;
    QTemporaryDir logFolder;
    qint64 clock = 0;
    std::unique_ptr<EditSessionController> controller;

    // An empty sink factory is the window sink of the platform.
    explicit EditSession(const QString& sink = QString::fromLatin1(kEditFakeSink), UvcSourceSessionManager* uvc = nullptr)
    {
        EditSessionOptions options;
        options.videoSinkFactory = sink;
        options.clockMs = [this] { return clock; };
        options.scanLogFolder = logFolder.path();
        controller = std::make_unique<EditSessionController>(&panel, &selection, &model, uvc, nullptr, nullptr, options);
    }
    ~EditSession()
    {
        controller->shutdown();
        waitUntil([&] { return controller->isReleased(); }, 10000);
    }

    quint64 add(const QString& path, PlaylistSourceType source = PlaylistSourceType::File)
    {
        PlaylistItemDraft draft;
        if (isLiveAudioUri(path))
            draft.mediaType = PlaylistMediaType::Audio;
        draft.filePath = path;
        draft.displayName = QFileInfo(path).fileName();
        draft.sourceType = source;
        draft.playlistNumber = 1;
        const QList<quint64> ids = model.addItems({draft});
        return ids.isEmpty() ? 0 : ids.first();
    }

    bool load(quint64 id)
    {
        selection.record = model.item(id);
        controller->loadSelectedItem();
        return waitUntil([&] { return controller->player().isReady() && controller->loadedItemId() == id; }, 15000);
    }

    EditPlayer& player() { return controller->player(); }
    bool waitForFrame(int index) { return waitUntil([&] { return frameShown() == index; }, 15000); }
    qint64 shownPosition() const { return panel.findChild<RangeMarkerSlider*>(QStringLiteral("editSeekBar"))->position(); }
    PlaylistItemSettings settings(quint64 id) const { return model.item(id)->settings; }
    int frameShown() { return frameIndexOf(player().captureFrame() ? player().captureFrame()() : QImage()); }
    QStringList scanLog() const
    {
        QFile file(logFolder.filePath(QStringLiteral("kelmar-edit-scan.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line).section(QLatin1Char(' '), 1); // without the time
        return lines;
    }
};

} // namespace kelmar::test
