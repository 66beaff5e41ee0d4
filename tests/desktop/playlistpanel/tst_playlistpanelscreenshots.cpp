// The playlist panel over a show playlist on a real X window, in list and tile view in every skin;
// the pictures are saved under the build folder (screenshots/) to be looked at.
#include "playlistpanelfixtures.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uiscale.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QtTest>

using namespace kelmar;

namespace {
// The KELMAR_BINARY_DIR environment variable wins over the directory compiled in, which serves
// only when the variable is unset.
QString screenshotFolder()
{
    return qEnvironmentVariable("KELMAR_BINARY_DIR", QStringLiteral(KELMAR_TEST_BINARY_DIR))
        + QStringLiteral("/screenshots");
}

// Draws a thumbnail in memory, so the show needs no decodable media; the two colours tell the
// items apart in the saved pictures.
QImage picture(const QColor& top, const QColor& bottom)
{
    QImage image(240, 136, QImage::Format_RGBA8888);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 240, 136);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    // A new QImage has undefined pixels, so this fill has to cover the whole image before the
    // translucent circle is blended over it.
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(255, 255, 255, 160));
    painter.drawEllipse(QPoint(170, 60), 34, 34);
    return image;
}

// A show: the item ON AIR fading out under the next one, a standby, DSK, EDIT and BGM items, an
// offline clip, a document being converted, an operator colour and a separator.
void buildShow(fixtures::PanelFixture& f, bool standbyFails)
{
    // The position in this list is the index used for the drafts, ids and colours below, so
    // inserting a name shifts every role: index 3 is the still image put on DSK, index 4 the audio
    // file used as BGM.
    const QStringList names{"opening_titles.mp4", "interview_take3.mov", "studio_cam",   "lower_third.png",
                            "closing_music.wav",  "archive_clip.mp4",   "slides.pptx",  "weather.mp4"};
    QList<PlaylistItemDraft> drafts;
    for (const QString& name : names) {
        PlaylistItemDraft draft = name == "studio_cam"
            ? fixtures::liveDraft("/dev/video0", "Studio camera")
            : fixtures::fileDraft(f.media.file(name));
        if (name.endsWith(".wav"))
            draft.mediaType = PlaylistMediaType::Audio;
        if (name.endsWith(".png"))
            draft.mediaType = PlaylistMediaType::StillImage;
        draft.settings.outPointMs = 45000;
        draft.settings.startMode = PlaylistStartMode::Play;
        draft.settings.endMode = PlaylistEndMode::Next;
        draft.settings.endCrossfade.enabled = true;
        drafts << draft;
    }
    drafts[0].settings.fadeIn.enabled = true;
    // Resetting the camera's settings drops the out point, end mode and crossfade given by the
    // loop; the start mode then has to be set again.
    drafts[2].settings = {};
    drafts[2].settings.startMode = PlaylistStartMode::Play;
    drafts[4].color = PlaylistItemColor::Yellow;
    drafts[3].separatorBelow = true;
    drafts[5].color = PlaylistItemColor::Blue;
    // The .pptx name matches neither suffix test in the loop, so its types are set outright. The
    // document shown converting is a separate pending item added further down.
    drafts[6].sourceType = PlaylistSourceType::File;
    drafts[6].mediaType = PlaylistMediaType::Video;
    const QList<quint64> ids = f.model.addItems(drafts);
    // One top and bottom colour per name, in the same order. The loop below indexes this array by
    // id position, so a ninth name needs a ninth pair.
    const QColor colours[][2] = {{"#16324f", "#e0a040"}, {"#3b1f2b", "#d46a6a"}, {"#123d2a", "#5fd38d"},
                                 {"#2a2a40", "#a0a0ff"}, {"#402a10", "#ffd080"}, {"#202020", "#808080"},
                                 {"#301040", "#c080ff"}, {"#10303f", "#60c0ff"}};
    for (int i = 0; i < ids.size(); ++i)
        f.panel->storeThumbnail(ids.at(i), picture(colours[i][0], colours[i][1]), QString());
    f.model.setOnAirItem(ids.at(0));
    // The two levels, 0.45 and 0.55, add up to 1 and picture the middle of a crossfade from the
    // first item to the second.
    f.panel->setItemOnAirLevel(ids.at(0), 0.45);
    f.panel->setItemOnAirLevel(ids.at(1), 0.55);
    f.model.setCueItem(ids.at(1), standbyFails ? PlaylistCueState::Failed : PlaylistCueState::Ready,
                       standbyFails ? QStringLiteral("Could not open.") : QString());
    f.model.setDskItem(ids.at(3));
    f.model.setEditItem(ids.at(2));
    f.model.setBgmItem(ids.at(4));
    f.model.markMediaOffline(ids.at(5));
    // The pending item is added first because its id is what the conversion state is set on. A
    // failing QVERIFY here returns from buildShow alone; the calling test records the failure but
    // runs on.
    QVERIFY(f.model.setItemConversionState(
        f.model.addPendingFileItem(f.media.file("keynote.pptx"), 1, PlaylistSourceType::File), 4, 620));
    QVERIFY(f.model.renamePlaylist(1, QStringLiteral("Evening show")));
    QCOMPARE(f.model.createPlaylist(), 2);
    f.list()->setCurrentRow(2);
}
} // namespace

class PlaylistPanelScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    // Three skins in two views give six rows, named like "hardware tiles", and so six pictures.
    void panel_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<bool>("tiles");
        for (const char* skin : {"material-dark", "kelmar-clasic", "hardware"}) {
            QTest::addRow("%s list", skin) << QString::fromLatin1(skin) << false;
            QTest::addRow("%s tiles", skin) << QString::fromLatin1(skin) << true;
        }
    }
    void panel()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, skin);
        QFETCH(bool, tiles);
        fixtures::EnglishTexts texts;
        setUiScale(1.0);
        // Scale and skin are set before the fixture builds the panel, so the panel is created
        // under both.
        QVERIFY(applyControllerSkin(*qApp, skin));
        fixtures::PanelFixture f;
        // The view flag also picks the standby's state: list pictures show it ready, tile pictures
        // show it failed.
        buildShow(f, tiles);
        f.panel->setTileView(tiles);
        // The grab below goes by window id, so the panel gets a native window of its own, without
        // a frame and at the screen's origin.
        f.panel->setAttribute(Qt::WA_NativeWindow);
        f.panel->setWindowFlag(Qt::FramelessWindowHint);
        f.panel->resize(f.panel->width(), 900);
        f.panel->move(0, 0);
        f.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));

        // The ON AIR item's red strip shows once the window is painted.
        const QRect onAirRow = f.list()->visualItemRect(f.row(0));
        // The probe lies 3 pixels inside the row's left edge, in tile view a further
        // scaledPixels(3). It is mapped from the viewport to the panel because the grabbed image
        // starts at the panel's corner.
        const QPoint strip = f.list()->viewport()->mapTo(
            f.panel.get(), QPoint(onAirRow.left() + (tiles ? scaledPixels(3) : 0) + 3, onAirRow.center().y()));
        // Red has to lead green and blue by more than 20 each: (200, 40, 40) passes, a grey (90,
        // 90, 90) does not. The size check also rejects a grab that is not the whole panel.
        auto painted = [&](const QImage& image) {
            const QRgb p = image.pixel(strip);
            return image.size() == f.panel->size() && qRed(p) > qGreen(p) + 20 && qRed(p) > qBlue(p) + 20;
        };
        QImage shot;
        QElapsedTimer elapsed;
        elapsed.start();
        // Exposure does not prove that the content is on screen, so the window is grabbed about
        // every 20 ms until the strip is red or 10 seconds are over. The wait runs the event loop,
        // which lets the panel paint.
        do {
            QTest::qWait(20);
            shot = f.panel->screen()->grabWindow(f.panel->winId()).toImage();
        } while (!painted(shot) && elapsed.elapsed() < 10000);
        // Saved before the strip is checked, so a failing run leaves its picture to look at too.
        QVERIFY(QDir().mkpath(screenshotFolder()));
        QVERIFY(shot.save(
            screenshotFolder()
            + QStringLiteral("/playlist-panel-%1-%2.png").arg(skin, tiles ? QStringLiteral("tiles") : QStringLiteral("list"))));
        QVERIFY2(painted(shot), qPrintable(QColor(shot.pixel(strip)).name()));
        // Creating playlist 2 must not move the ON AIR mark away from playlist 1, which holds the
        // item.
        QCOMPARE(f.tabs()->onAirPlaylistNumber(), 1);
    }
};

KELMAR_XVFB_TEST_MAIN(PlaylistPanelScreenshotsTest)
#include "tst_playlistpanelscreenshots.moc"
