/*
 * Builds what panel tests run on: drafts that describe playlist items, empty files in a temporary
 * folder for them to point at, and a panel joined to its own model and dispatcher. A test adds
 * drafts to the fixture's model, then looks at the list, tabs and rows of the panel over it. Child
 * widgets are found by type and object name, so these lookups depend on the names the panel gives
 * its children.
 */
#pragma once

// A real playlist model filled with every kind of item the panel shows, and the panel over it,
// shared by the panel tests.
#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistitemroles.h"
#include "playlistpanel/playlistlistwidget.h"
#include "playlistpanel/playlistpanel.h"
#include "playlistpanel/playlisttabbar.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QFile>
#include <QListWidgetItem>
#include <QTemporaryDir>

#include <memory>

namespace fixtures {

// Empty files standing for media; the panel never opens them.
struct MediaFolder {
    QTemporaryDir dir;
    // Opening for writing is what creates the file; the local QFile closes it on return. A
    // repeated name gives the same path again, and the path is good only while this folder object
    // lives.
    QString file(const QString& name) const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        return path;
    }
};

inline kelmar::PlaylistItemDraft fileDraft(const QString& path, int playlist = 1)
{
    kelmar::PlaylistItemDraft draft;
    draft.filePath = path;
    draft.mediaType = kelmar::PlaylistMediaType::Video;
    draft.playlistNumber = playlist;
    return draft;
}

// The source type is Uvc whatever media is passed, so live audio and live video drafts differ only
// in media type, path and name.
inline kelmar::PlaylistItemDraft liveDraft(const QString& path, const QString& name,
                                   kelmar::PlaylistMediaType media = kelmar::PlaylistMediaType::Video, int playlist = 1)
{
    kelmar::PlaylistItemDraft draft;
    draft.filePath = path;
    draft.displayName = name;
    draft.sourceType = kelmar::PlaylistSourceType::Uvc;
    draft.mediaType = media;
    draft.playlistNumber = playlist;
    return draft;
}

inline QString liveAudioUri(const QString& deviceId)
{
    // The URL-safe alphabet without padding keeps "/", "+" and "=" out of the encoded id: an id of
    // "a" becomes "YQ", not "YQ==".
    return QStringLiteral("live-audio://")
        + QString::fromLatin1(deviceId.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                         | QByteArray::OmitTrailingEquals));
}

inline kelmar::PlaylistItemDraft documentDraft(const QString& path, kelmar::PlaylistSourceType source, int playlist = 1)
{
    kelmar::PlaylistItemDraft draft;
    draft.filePath = path;
    draft.sourceType = source;
    // Every source other than Pdf is given the Presentation media type.
    draft.mediaType = source == kelmar::PlaylistSourceType::Pdf ? kelmar::PlaylistMediaType::Pdf : kelmar::PlaylistMediaType::Presentation;
    draft.playlistNumber = playlist;
    return draft;
}

// English texts from the catalogue, for the life of the test program.
struct EnglishTexts {
    // Declared before the manager, so it is in place when the manager is built and sets the
    // language, and it outlives the manager.
    kelmar::test::ScopedSettingsFile settings;
    kelmar::UiLanguageManager language{QCoreApplication::instance()};
    EnglishTexts() { language.setLanguage(kelmar::UiLanguage::English); }
};

// A panel without clock (and without thumbnailer unless asked) over a model, with its own dispatcher.
struct PanelFixture {
    MediaFolder media;
    kelmar::PlaylistModel model;
    kelmar::ControllerOperations operations;
    // Declared last so that it is destroyed first: the panel is given pointers to the model and
    // the operations above.
    std::unique_ptr<kelmar::PlaylistPanel> panel;

    explicit PanelFixture(kelmar::UserInfoCenter* center = nullptr, bool createThumbnailer = false)
    {
        panel = std::make_unique<kelmar::PlaylistPanel>(&model, nullptr, createThumbnailer, center, false,
                                                        &operations);
    }
    // File names carry the playlist and index, as in "clip1_0.mp4", so a second call with the same
    // playlist and prefix points its new items at the same files.
    QList<quint64> addFiles(int count, int playlist = 1, const QString& prefix = QStringLiteral("clip"))
    {
        QList<kelmar::PlaylistItemDraft> drafts;
        for (int i = 0; i < count; ++i)
            drafts << fileDraft(media.file(QStringLiteral("%1%2_%3.mp4").arg(prefix).arg(playlist).arg(i)), playlist);
        return model.addItems(drafts);
    }
    kelmar::PlaylistListWidget* list() const
    {
        return panel->findChild<kelmar::PlaylistListWidget*>(QStringLiteral("playlistList"));
    }
    kelmar::PlaylistTabBar* tabs() const
    {
        return panel->findChild<kelmar::PlaylistTabBar*>(QStringLiteral("playlistTabs"));
    }
    QListWidgetItem* row(int index) const { return list()->item(index); }
    // Searches only the rows now in the list and gives nullptr when none carries the id. A row
    // without an id reads as 0.
    QListWidgetItem* rowOf(quint64 itemId) const
    {
        for (int i = 0; i < list()->count(); ++i) {
            if (list()->item(i)->data(kelmar::ItemIdRole).toULongLong() == itemId)
                return list()->item(i);
        }
        return nullptr;
    }
    template <typename W>
    W* widget(const char* name) const
    {
        return panel->findChild<W*>(QLatin1String(name));
    }
};

} // namespace fixtures
