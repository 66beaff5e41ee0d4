#pragma once

// A playlist model holding a small document of items, the real dispatcher, the scripted playout
// stand-in behind the macro actions and a runner on an injected clock, for the macro suites.

#include "macros/macrorunner.h"
#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "support/scriptedplayout.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace macrorig {

// Wall clock and monotonic time move together unless a test says otherwise.
struct Clock {
    QDateTime wall = QDateTime(QDate(2030, 5, 1), QTime(10, 0), Qt::UTC);
    qint64 elapsed = 100000;

    void advance(qint64 ms)
    {
        wall = wall.addMSecs(ms);
        elapsed += ms;
    }
};

// The items of the document, by what makes each one special.
struct Items {
    quint64 video = 0;      // playable, standard playlist
    quint64 second = 0;     // another playable item
    quint64 bgm = 0;        // in the BGM playlist
    quint64 offline = 0;    // media marked offline
    quint64 camera = 0;     // a live camera source
    quint64 locked = 0;     // settings locked
    quint64 onAir = 0;      // ON AIR: its points are locked
    quint64 timed = 0;      // media duration known: 10 s
    quint64 unknownMedia = 0; // media type not yet known
    quint64 importing = 0;  // still being analysed
};

class Rig {
public:
    Rig()
        : model(std::make_unique<kelmar::PlaylistModel>()),
          playout(&operations, model.get()),
          runner(std::make_unique<kelmar::MacroRunner>(model.get(), &operations, dependencies()))
    {
        const int main = model->activePlaylistNumber();
        const int music = model->createPlaylist();
        model->setPlaylistMode(music, kelmar::PlaylistMode::Bgm);
        const auto file = [this](const char *name, int playlist,
                                 kelmar::PlaylistMediaType type = kelmar::PlaylistMediaType::Video) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            kelmar::PlaylistItemDraft draft;
            draft.filePath = path;
            draft.displayName = QString::fromLatin1(name);
            draft.mediaType = type;
            draft.playlistNumber = playlist;
            return model->addItems({draft}).value(0);
        };
        items.video = file("video.mp4", main);
        items.second = file("second.mp4", main);
        items.bgm = file("music.mp3", music, kelmar::PlaylistMediaType::Audio);
        items.offline = file("gone.mp4", main);
        model->markMediaOffline(items.offline);
        kelmar::PlaylistItemDraft camera;
        camera.filePath = QStringLiteral("/dev/video0");
        camera.displayName = QStringLiteral("Camera");
        camera.sourceType = kelmar::PlaylistSourceType::Uvc;
        camera.mediaType = kelmar::PlaylistMediaType::Video;
        camera.playlistNumber = main;
        items.camera = model->addItems({camera}).value(0);
        items.locked = file("locked.mp4", main);
        model->setItemSettingsLocked(items.locked, true);
        items.onAir = file("onair.mp4", main);
        model->setOnAirItem(items.onAir);
        items.timed = file("timed.mp4", main);
        model->setItemMediaDuration(items.timed, 10000);
        items.unknownMedia = file("unknown.bin", main, kelmar::PlaylistMediaType::Unknown);
        items.importing = model->addPendingFileItem(dir.filePath(QStringLiteral("video.mp4")), main,
                                                    kelmar::PlaylistSourceType::File);
        QObject::connect(&playout, &kelmar::test::ScriptedPlayout::macroRequestFinished, runner.get(),
                         &kelmar::MacroRunner::finishRequest);
    }

    kelmar::MacroStep step(kelmar::MacroStepType type, quint64 itemId = 0) const
    {
        kelmar::MacroStep s;
        s.type = type;
        s.itemId = itemId;
        s.documentId = model->documentId();
        return s;
    }
    kelmar::MacroStep waitUntil(const QDateTime &at) const
    {
        kelmar::MacroStep s = step(kelmar::MacroStepType::WaitUntil);
        s.scheduledAt = at;
        return s;
    }
    kelmar::MacroStep delay(qint64 ms) const
    {
        kelmar::MacroStep s = step(kelmar::MacroStepType::Delay);
        s.durationMs = ms;
        return s;
    }
    kelmar::MacroStep itemSettings(quint64 itemId, const QJsonObject &patch) const
    {
        kelmar::MacroStep s = step(kelmar::MacroStepType::ItemSettings, itemId);
        s.settingsPatch = patch;
        return s;
    }
    static kelmar::MacroDefinition macro(const QList<kelmar::MacroStep> &steps)
    {
        kelmar::MacroDefinition m;
        m.name = QStringLiteral("Show");
        m.steps = steps;
        return m;
    }

    // One poll after the clock moved on; a poll of the real 25 ms timer does the same.
    void tick(qint64 ms = 25)
    {
        clock.advance(ms);
        runner->poll();
    }
    // Ticks of 25 ms while the runner waits, at most for the given time.
    void tickWhileWaiting(qint64 atMostMs)
    {
        for (qint64 spent = 0; spent < atMostMs && runner->state() == kelmar::MacroRunner::Waiting; spent += 25)
            tick(25);
    }

    QTemporaryDir dir;
    Clock clock;
    std::unique_ptr<kelmar::PlaylistModel> model;
    kelmar::ControllerOperations operations;
    kelmar::test::ScriptedPlayout playout;
    Items items;
    std::unique_ptr<kelmar::MacroRunner> runner;

private:
    kelmar::MacroRunner::Dependencies dependencies()
    {
        return {[this] { return clock.wall; }, [this] { return clock.elapsed; }};
    }
};

} // namespace macrorig
