// The playlist bulk operations while BGM really plays from the active playlist: reordering is
// carried out, everything that would change what BGM plays is refused from "BGM", undo waits for
// BGM to stop, and once it has stopped the playlist's mode can change again. An import or a restore
// of the previous session is refused before it lets go of anything. The player needs the ON AIR
// compositor's window, so the window runs on a private X server; one window per process.
#include "composedwindow.h"

#include "edit/control/editsessioncontroller.h"
#include "playlist/playlistfiles.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/productprofile.h"
#include "runtime/uilanguage.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

using kelmar::test::ComposedWindow;
using A = ControllerOperations;

class BulkBgmTest : public QObject {
    Q_OBJECT
private slots:
    void bulkOperationsWhileBgmPlaysFromThePlaylist()
    {
        KELMAR_REQUIRE_XVFB();
        kelmar::test::prepareMainControllerSuite();
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        kelmar::test::GeneratedMediaFolder media;
        kelmar::test::GeneratedAudio tone;
        tone.format = kelmar::test::AudioFormat::Flac;
        tone.durationMs = 30000;
        const QString path = media.path(QStringLiteral("tone.flac"));
        QString error;
        QVERIFY2(kelmar::test::writeAudio(path, tone, &error), qPrintable(error));

        kelmar::test::ScopedSettingsFile settings;
        QSettings(settingsFilePath(), QSettings::IniFormat).setValue(QStringLiteral("audio/showBgmPlayerControls"), true);
        QStringList posted; // "SOURCE: text" of the notices shown, outlives the window
        ComposedWindow composed(&languages);
        composed.programWindow->setGeometry(0, 0, 320, 180);
        MainController::Impl& impl = composed.impl();
        impl.userInfo->setDisplayDurationMs(1);
        connect(impl.userInfo, &UserInfoCenter::messageChanged, this,
                [&posted](UserInfoSeverity severity, const QString& source, const QString& text, const QString&) {
                    // The test machine's missing audio devices are told at times of their own.
                    if (severity != UserInfoSeverity::None && source != QLatin1String("SYSTEM"))
                        posted << source + QStringLiteral(": ") + text;
                });
        PlaylistModel* model = impl.model;
        const int bgm = model->createPlaylist();
        QVERIFY(bgm > 0);
        QVERIFY(model->setPlaylistMode(bgm, PlaylistMode::Bgm));
        QList<PlaylistItemDraft> drafts;
        for (int i = 0; i < 3; ++i) {
            PlaylistItemDraft draft;
            draft.filePath = path;
            draft.displayName = QStringLiteral("tone %1").arg(i);
            draft.mediaType = PlaylistMediaType::Audio;
            draft.playlistNumber = bgm;
            draft.settings.startMode = PlaylistStartMode::Play;
            draft.settings.endMode = PlaylistEndMode::Next;
            drafts << draft;
        }
        QCOMPARE(model->addItems(drafts).size(), 3);
        QVERIFY(model->setActivePlaylist(bgm));
        QCOMPARE(composed.invoke(A::BgmPlay, {}), A::Invoked);
        QVERIFY2(kelmar::test::waitFor([&] { return impl.playout->isBgmActive(); }, 20000), qPrintable(posted.join('\n')));
        QCOMPARE(impl.playout->bgmPlaylistNumber(), bgm);
        const quint64 playing = model->bgmItemId();
        // Every notice shown and gone, so that the same notice again is not a duplicate of one on show.
        const auto settle = [&] {
            return kelmar::test::waitFor(
                [&] { return impl.userInfo->text().isEmpty() && impl.userInfo->queuedMessages().isEmpty(); }, 5000);
        };
        QVERIFY(settle());
        posted.clear();

        const QString stopBgm = QStringLiteral("BGM: Stop BGM before changing or clearing its playlist mode.");
        const struct {
            PlaylistBulkOperation operation;
            A::Status expected;
            QString notice;
        } cases[] = {
            {PlaylistBulkOperation::Shuffle, A::Invoked, QString()},
            {PlaylistBulkOperation::RepeatAll, A::Invoked, QString()},
            {PlaylistBulkOperation::ClearPlaylist, A::Rejected, stopBgm},
            {PlaylistBulkOperation::SetBgmMode, A::Rejected, stopBgm},
            {PlaylistBulkOperation::ClearBgmMode, A::Rejected, stopBgm},
            {PlaylistBulkOperation::DeletePlaylist, A::Rejected, stopBgm},
            {PlaylistBulkOperation::Undo, A::Rejected,
             QStringLiteral("PLAYLIST: Turn OFF AIR, turn DSK off, and stop BGM before undoing a playlist bulk operation.")},
        };
        for (const auto& row : cases) {
            const QString name = QString::number(int(row.operation));
            QCOMPARE(composed.invoke(A::PlaylistBulk, {QVariant::fromValue(row.operation)}), row.expected);
            QVERIFY2(settle(), qPrintable(name));
            QVERIFY2(posted.join(QLatin1Char('\n')) == row.notice, qPrintable(name + ": " + posted.join('\n')));
            posted.clear();
            QCOMPARE(model->itemCount(bgm), 3);
            QCOMPARE(model->playlistMode(bgm), PlaylistMode::Bgm);
            QCOMPARE(model->bgmItemId(), playing);
        }
        QVERIFY(model->hasBulkUndo());

        // An item of another playlist cued and loaded in EDIT: an import or a restore refuses while
        // BGM plays and keeps both, as it keeps the document.
        QTemporaryDir files;
        const QString show = files.filePath(QStringLiteral("show.json"));
        QVERIFY2(writePlaylistFile(show, model->document(), &error), qPrintable(error));
        const int standard = model->createPlaylist();
        PlaylistItemDraft clip = drafts.first();
        clip.playlistNumber = standard;
        const quint64 held = model->addItems({clip}).value(0);
        QVERIFY(held != 0);
        QVERIFY(model->setActivePlaylist(standard));
        QCOMPARE(composed.invoke(A::SelectItem, {qulonglong(held)}), A::Invoked);
        QVERIFY(kelmar::test::waitFor([&] { return model->cueItemId() == held; }, 20000));
        QCOMPARE(composed.invoke(A::EditLoadSelected, {}), A::Invoked);
        QVERIFY(kelmar::test::waitFor([&] { return impl.editSession->loadedItemId() == held; }, 20000));
        QVERIFY(settle());
        posted.clear();
        const int playlists = int(model->playlists().size());
        for (const auto& [source, notice] :
             {std::pair{PlaylistRestoreSource::ImportFile,
                        QStringLiteral("PLAYLIST: Turn OFF AIR, turn DSK off, and stop BGM before importing a playlist.")},
              std::pair{PlaylistRestoreSource::PreviousSession,
                        QStringLiteral("PLAYLIST: Turn OFF AIR, turn DSK off, and stop BGM before restoring the "
                                       "previous session.")}}) {
            QVERIFY(impl.playlistFiles.restorePlaylistFile(show, source));
            QVERIFY(kelmar::test::waitFor([&] { return !posted.isEmpty(); }, 10000));
            QVERIFY(settle());
            QCOMPARE(posted.join(QLatin1Char('\n')), notice);
            posted.clear();
            QCOMPARE(int(model->playlists().size()), playlists);
            QCOMPARE(model->cueItemId(), held);
            QCOMPARE(model->editItemId(), held);
            QCOMPARE(impl.editSession->loadedItemId(), held);
            QCOMPARE(model->bgmItemId(), playing);
        }
        QVERIFY(model->setActivePlaylist(bgm));

        // Stopped, BGM no longer holds its playlist.
        QCOMPARE(composed.invoke(A::BgmStop, {}), A::Invoked);
        QVERIFY(kelmar::test::waitFor([&] { return !impl.playout->isBgmActive(); }, 20000));
        QCOMPARE(composed.invoke(A::PlaylistBulk, {QVariant::fromValue(PlaylistBulkOperation::ClearBgmMode)}),
                 A::Invoked);
        QCOMPARE(model->playlistMode(bgm), PlaylistMode::Standard);
    }
};

KELMAR_XVFB_TEST_MAIN(BulkBgmTest)
#include "tst_bulkbgm.moc"
