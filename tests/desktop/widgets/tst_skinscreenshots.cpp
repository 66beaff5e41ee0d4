// Renders a controller window in every skin at UI scale 1.0 and 0.8 and saves the pictures under
// the build folder (screenshots/), to be looked at; only basic facts are checked here.
#include "runtime/ui/controllerskins.h"
#include "runtime/ui/controllerwindowscaling.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "runtime/userinfo.h"
#include "support/testenv.h"
#include "widgets/audiofaderwidget.h"
#include "widgets/audiometerwidget.h"
#include "widgets/rangemarkerslider.h"
#include "widgets/userinfobar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QVBoxLayout>
#include <QtTest>

using namespace kelmar;

namespace {

// The optional property is a dynamic one set to true, which style sheets can select on to draw a
// lit or active button. It is set before the first show, so no repolish is needed.
QPushButton* button(QWidget* parent, const char* name, const QString& text, const char* property = nullptr)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    if (property)
        b->setProperty(property, true);
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

// A plain QWidget does not paint a style sheet background unless WA_StyledBackground is set;
// without it the skins' panel colours would be missing.
QWidget* panel(QWidget* parent, const char* name)
{
    auto* p = new QWidget(parent);
    p->setObjectName(QLatin1String(name));
    p->setAttribute(Qt::WA_StyledBackground);
    return p;
}

// Puts a fader and its meter side by side. Both get the same compact flag, and the meter is told
// to align with the fader, so that their scales line up. The levels are fixed to keep the pictures
// comparable from run to run.
QWidget* audioStrip(QWidget* parent, const char* name, AudioFaderWidget::Role role, bool compact, int value)
{
    QWidget* strip = panel(parent, name);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(kelmar::scaledPixels(4), kelmar::scaledPixels(4), kelmar::scaledPixels(4),
                               kelmar::scaledPixels(4));
    auto* fader = new AudioFaderWidget(role, strip);
    fader->setCompactHeader(compact);
    fader->setValue(value);
    auto* meter = new AudioMeterWidget(strip);
    meter->setFaderAligned(true);
    meter->setCompactHeader(compact);
    meter->setLevels(-4, -9, true);
    layout->addWidget(fader);
    layout->addWidget(meter);
    return strip;
}

// The controller window's regions with the object names and properties the skins select.
QWidget* buildControllerWindow(UserInfoCenter* center)
{
    // Created without a parent, so the caller owns it and deleting it removes all the widgets
    // below. Sizes go through scaledPixels and scaledSize while building, so the UI scale must be
    // set before this call.
    auto* window = new QWidget;
    window->setObjectName("controllerWindow");
    window->setAttribute(Qt::WA_StyledBackground);
    auto* root = new QVBoxLayout(window);
    // No side margins here: the menu bar and the trim run the full width, and the rows below add
    // their own.
    root->setContentsMargins(0, 0, 0, kelmar::scaledPixels(6));
    root->setSpacing(kelmar::scaledPixels(6));

    auto* menuBar = new QMenuBar(window);
    menuBar->setObjectName("applicationMenuBar");
    menuBar->addMenu("File")->setObjectName("fileMenu");
    menuBar->addMenu("Edit");
    menuBar->addMenu("View");
    menuBar->addMenu("Help");
    root->setMenuBar(menuBar);
    QWidget* trim = panel(window, "controllerWoodTrim");
    trim->setFixedHeight(kelmar::scaledPixels(12));
    root->addWidget(trim);

    auto* body = new QHBoxLayout;
    // The 8 pixel side margins leave a strip of bare window at the edge, which the background
    // check in screenshots() reads.
    body->setContentsMargins(kelmar::scaledPixels(8), 0, kelmar::scaledPixels(8), 0);
    body->setSpacing(kelmar::scaledPixels(8));
    // The stretch of 1 gives the spare height to the body; the trim and the bottom row keep their
    // own.
    root->addLayout(body, 1);

    // EDIT.
    QWidget* edit = panel(window, "editControlPanel");
    auto* editLayout = new QVBoxLayout(edit);
    editLayout->addWidget(label(edit, "editSectionTitle", "EDIT"));
    auto* editRow = new QHBoxLayout;
    auto* editLeft = new QVBoxLayout;
    QWidget* editMonitor = panel(edit, "editMonitor");
    editMonitor->setMinimumSize(kelmar::scaledSize(320, 180));
    editLeft->addWidget(editMonitor);
    editLeft->addWidget(label(edit, "editFileLabel", "interview_take3.mov"));
    auto* editSeek = new RangeMarkerSlider(edit);
    editSeek->setObjectName("editSeekBar");
    // Variant 1 is the EDIT look of the bar, while the ON AIR bar further down uses 0.
    editSeek->setSeekBarStyle(true, 1);
    editSeek->setDuration(90000);
    editSeek->setPosition(36000);
    // Both markers are set, so the bar is inactive on both sides: before 12000 and after 70000 of
    // 90000. The position of 36000 lies in the active part between them.
    editSeek->setMarkers(12000, qint64(70000));
    editLeft->addWidget(editSeek);
    auto* transport = new QHBoxLayout;
    // The first entry names std::pair, which gives the list its element type; the remaining braces
    // are converted to it.
    for (auto [name, text] : {std::pair{"editJumpToStartButton", "|<"}, {"editRewindButton", "<<"},
                              {"editPauseButton", "||"}, {"editPlayButton", ">"}, {"editForwardButton", ">>"},
                              {"editSetInButton", "IN"}, {"editSetOutButton", "OUT"}})
        transport->addWidget(button(edit, name, QString::fromLatin1(text)));
    // Items count from 0, so 3 is editPlayButton. This index has to follow any change in the order
    // of the list above.
    transport->itemAt(3)->widget()->setProperty("active", true);
    editLeft->addLayout(transport);
    auto* options = new QHBoxLayout;
    auto* fadeIn = new QCheckBox("Fade in", edit);
    fadeIn->setObjectName("editFadeInCheckBox");
    fadeIn->setChecked(true);
    options->addWidget(fadeIn);
    auto* fadeDuration = new QSpinBox(edit);
    fadeDuration->setObjectName("editFadeInDurationSpinBox");
    // The range comes first because a new spin box ends at 99 and would cut the 1000 down to that.
    fadeDuration->setRange(100, 60000);
    fadeDuration->setValue(1000);
    options->addWidget(fadeDuration);
    auto* repeatEnd = new QComboBox(edit);
    repeatEnd->setObjectName("editRepeatEndModeComboBox");
    repeatEnd->addItems({"PAUSE", "STOP", "NEXT"});
    options->addWidget(repeatEnd);
    options->addWidget(button(edit, "editPflButton", "PFL", "pflActive"));
    editLeft->addLayout(options);
    editRow->addLayout(editLeft, 1);
    // The full header variant; both strips on the ON AIR side are compact, so one picture holds
    // both.
    editRow->addWidget(audioStrip(edit, "editNominalVolumeStrip", AudioFaderWidget::Nominal, false, -30));
    editLayout->addLayout(editRow, 1);
    // The stretch factors 3, 3 and 2 share the width among EDIT, ON AIR and the playlist. The
    // meter added last has none and stays narrow.
    body->addWidget(edit, 3);

    // ON AIR.
    QWidget* program = panel(window, "programControlPanel");
    auto* programLayout = new QVBoxLayout(program);
    programLayout->addWidget(label(program, "programSectionTitle", "ON AIR"));
    auto* programRow = new QHBoxLayout;
    auto* programLeft = new QVBoxLayout;
    QWidget* onAir = panel(program, "onAirMonitor");
    onAir->setMinimumSize(kelmar::scaledSize(320, 180));
    programLeft->addWidget(onAir);
    programLeft->addWidget(label(program, "onAirFileLabel", "opening_titles.mp4"));
    auto* programSeek = new RangeMarkerSlider(program);
    programSeek->setObjectName("programSeekBar");
    programSeek->setSeekBarStyle(true, 0);
    programSeek->setDuration(60000);
    // 42000 of 60000 leaves 18000 ms, which matches the 00:00:18.0 in the remaining time label
    // below.
    programSeek->setPosition(42000);
    // With no Out marker, only the part before In is inactive, unlike on the EDIT bar.
    programSeek->setMarkers(5000, std::nullopt);
    programLeft->addWidget(programSeek);
    auto* remaining = label(program, "programRemainingTime", "00:00:18.0");
    // Set by hand to bring out the skin's warning look, since no playback is running to trigger
    // it.
    remaining->setProperty("endingSoon", true);
    programLeft->addWidget(remaining);
    QWidget* actions = panel(program, "programTransportActionPanel");
    auto* actionsLayout = new QHBoxLayout(actions);
    // PLAY and FTB are marked active and their neighbours are not, so both button states can be
    // compared in one row.
    actionsLayout->addWidget(button(actions, "programPlayButton", "PLAY", "active"));
    actionsLayout->addWidget(button(actions, "programPauseButton", "PAUSE"));
    actionsLayout->addWidget(button(actions, "offAirButton", "OFF AIR"));
    actionsLayout->addWidget(button(actions, "ftbButton", "FTB", "active"));
    actionsLayout->addWidget(button(actions, "dskOnButton", "DSK"));
    programLeft->addWidget(actions);
    programRow->addLayout(programLeft, 1);
    programRow->addWidget(audioStrip(program, "programMasterAudioStrip", AudioFaderWidget::Master, true, 0));
    // Shares its object name with the EDIT strip, so rules for that name style both. A search by
    // this name from the window would find two widgets.
    auto* bgm = audioStrip(program, "editNominalVolumeStrip", AudioFaderWidget::Item, true, -60);
    // The strip holds exactly one fader, so searching by type is enough. The property must be set
    // before the first show for style sheet rules on it to apply without a repolish.
    bgm->findChild<AudioFaderWidget*>()->setProperty("blueFaderCap", true);
    programRow->addWidget(bgm);
    programLayout->addLayout(programRow, 1);
    body->addWidget(program, 3);

    // Playlist.
    QWidget* playlist = panel(window, "playlistPanel");
    auto* playlistLayout = new QVBoxLayout(playlist);
    playlistLayout->addWidget(label(playlist, "playlistTitle", "PLAYLIST"));
    auto* tabs = new QTabBar(playlist);
    tabs->setObjectName("playlistTabs");
    tabs->setDocumentMode(true);
    tabs->setDrawBase(false);
    tabs->addTab("1");
    tabs->addTab("2");
    tabs->addTab("+");
    playlistLayout->addWidget(tabs);
    auto* list = new QListWidget(playlist);
    list->setObjectName("playlistList");
    list->addItems({"1  opening_titles.mp4", "2  interview_take3.mov", "3  studio_cam (UVC)", "4  slides.pdf",
                    "5  closing_music.wav"});
    // A selected row makes the skin's highlight visible next to the normal rows.
    list->setCurrentRow(1);
    playlistLayout->addWidget(list, 1);
    auto* name = new QLineEdit("Morning show", playlist);
    name->setObjectName("playlistNameEdit");
    playlistLayout->addWidget(name);
    QWidget* playlistActions = panel(playlist, "playlistActionPanel");
    auto* playlistActionsLayout = new QHBoxLayout(playlistActions);
    playlistActionsLayout->addWidget(button(playlistActions, "playlistAddButton", "Add"));
    playlistActionsLayout->addWidget(button(playlistActions, "playlistDeleteButton", "Delete"));
    playlistActionsLayout->addWidget(button(playlistActions, "playlistOnAirButton", "ON AIR", "onAirActive"));
    playlistLayout->addWidget(playlistActions);
    auto* crossfade = new QCheckBox("Crossfade", playlist);
    crossfade->setObjectName("playlistCrossfadeCheckBox");
    playlistLayout->addWidget(crossfade);
    body->addWidget(playlist, 2);

    auto* meter = new AudioMeterWidget(window);
    // This meter passes false as its third argument where the strips pass true, and it gets
    // neither fader alignment nor a compact header.
    meter->setLevels(-12, -3, false);
    body->addWidget(meter);

    auto* barRow = new QHBoxLayout;
    // The same side margins as the body, so the bar's edges line up with the panels above.
    barRow->setContentsMargins(kelmar::scaledPixels(8), 0, kelmar::scaledPixels(8), 0);
    barRow->addWidget(new UserInfoBar(center, window));
    root->addLayout(barRow);
    return window;
}

} // namespace

// Runs once per skin. The language, the scale and the skin are global to the application, so each
// run sets all three itself before building a window.
class SkinScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    // The background column is the window colour expected for that skin, written in lower case
    // because QColor::name() returns it that way.
    void screenshots_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QString>("background");
        QTest::newRow("hardware") << "hardware" << "#3d4143";
        QTest::newRow("material-dark") << "material-dark" << "#111318";
        QTest::newRow("kelmar-clasic") << "kelmar-clasic" << "#292828";
    }
    void screenshots()
    {
        QFETCH(QString, skin);
        QFETCH(QString, background);
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
        // Comes before the window is built, since its pixel sizes are computed during
        // construction. An earlier run that stopped halfway may also have left 0.8 behind.
        kelmar::setUiScale(1.0);
        QVERIFY(kelmar::applyControllerSkin(*qApp, skin));
        // mkpath also succeeds when the folder already exists, so repeated runs do not fail here.
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder()));

        // Declared before the window, so it is destroyed after it: the UserInfoBar inside was
        // given a pointer to this object.
        UserInfoCenter center;
        center.setDisplayDurationMs(0);
        center.showError(QStringLiteral("SYSTEM"), TranslatableText("startup.gstreamer_runtime_missing"),
                         QStringLiteral("detail"));
        std::unique_ptr<QWidget> window(buildControllerWindow(&center));
        window->resize(1500, 860);
        window->show();
        // Lets the events from showing the window run, so that layout and styling are settled
        // before the picture is taken.
        QTest::qWait(50);
        const QImage full = window->grab().toImage();
        QVERIFY(full.save(kelmar::test::screenshotFolder() + QStringLiteral("/controller-%1-1.0.png").arg(skin)));
        // A point of bare window between the panels shows the skin's window colour.
        QCOMPARE(full.pixelColor(full.width() - 3, full.height() / 2).name(), background);

        // Attached only after the first picture, so that one is taken at scale 1.0 without any
        // automatic scaling.
        new kelmar::ControllerWindowScaling(window.get());
        // Both sides shrink by the same factor: 1200 / 1500 and 688 / 860 are each 0.8, the scale
        // awaited next.
        window->resize(1200, 688);
        // The scale follows the resize with a delay, so the check polls for up to 3 seconds
        // instead of comparing at once.
        QTRY_COMPARE_WITH_TIMEOUT(kelmar::uiScale(), 0.8, 3000);
        QTest::qWait(50);
        const QImage small = window->grab().toImage();
        QVERIFY(small.save(kelmar::test::screenshotFolder() + QStringLiteral("/controller-%1-0.8.png").arg(skin)));
        // A layout does not let its window become smaller than its minimum size, so this also
        // proves that the contents shrank enough to fit.
        QCOMPARE(small.size(), QSize(1200, 688));

        // The window goes first, so that putting the scale back to 1.0 does not rescale a window
        // that is no longer needed.
        window.reset();
        kelmar::setUiScale(1.0);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
    }
};

QTEST_MAIN(SkinScreenshotsTest)
#include "tst_skinscreenshots.moc"
