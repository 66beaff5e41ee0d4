// The EDIT panel and its equaliser window in the three skins under a private X server; the
// pictures land in the build folder's screenshots/ to be looked at.
#include "edit/ui/editpanel.h"
#include "panelkit/equalizereditor.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "support/testenv.h"
#include "support/textfit.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QtTest>

using namespace kelmar;

namespace {

// Only the four identity fields are filled; everything else in the record keeps its default. The
// id is what a GOTO target refers to, while number and playlist number are separate fields, so a
// test that wants a valid target must match the id.
PlaylistItemRecord record(quint64 id, int number, const QString& name)
{
    PlaylistItemRecord r;
    r.id = id;
    r.playlistNumber = 1;
    r.number = number;
    r.displayName = name;
    return r;
}

// An item ending in repeat then GOTO, with every fade on: modes, fades, repeat and GOTO all enabled.
void showItem(EditPanel& panel)
{
    PlaylistItemSettings s;
    s.inPointMs = 12000;
    s.outPointMs = 84000;
    s.startMode = PlaylistStartMode::Play;
    s.endMode = PlaylistEndMode::Repeat;
    s.repeatCount = 3;
    s.repeatEndMode = PlaylistRepeatEndMode::Goto;
    // Target 4 must be the id of one of the records handed to setItemSettings below; here it is
    // "Closing titles", so the GOTO choice has an entry to show.
    s.gotoTargetItemId = 4;
    s.fadeIn = {true, 1500};
    s.fadeOut = {true, 2000};
    s.endCrossfade = {true, 800};
    s.nominalVolumeTenthsDb = -35;
    s.nominalAudioDelayFrames = 2;
    s.nominalEqHighTenthsDb = 20;
    // The times fit together: in point 12000 and out point 84000 lie inside the 90000 duration,
    // and the position set further down, 36000, lies between the two points. Keep that order when
    // changing one of them.
    panel.setDuration(90000);
    panel.setItemSettings(s, true, true, {record(3, 3, QStringLiteral("Studio camera")), record(4, 4, QStringLiteral("Closing titles"))},
                          {3}, false);
    panel.setCurrentFile(QStringLiteral("interview_take3.mov"), QStringLiteral("/media/interview_take3.mov"));
    panel.setTransportEnabled(true);
    panel.setPosition(36000);
    panel.setPlaying(true);
    panel.setPflActive(true, true, QStringLiteral("PFL on"));
    panel.setMeterLevels(-8.0, -4.5, false);
    panel.setInputSignal(true, false);
}

} // namespace

class EditPanelScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void screenshots_data()
    {
        // The string does three jobs: it is the skin id given to applyControllerSkin, a part of
        // each picture's file name, and the value the last check compares with "hardware".
        QTest::addColumn<QString>("skin");
        QTest::newRow("hardware") << "hardware";
        QTest::newRow("material-dark") << "material-dark";
        QTest::newRow("kelmar-clasic") << "kelmar-clasic";
    }
    void screenshots()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, skin);
        // Locals are destroyed in reverse order, so the panel goes first, then the language
        // manager, and the scoped settings file outlives both.
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        // The scale is pinned because the width check below compares image pixels with a fixed
        // 558.
        kelmar::setUiScale(1.0);
        QVERIFY(kelmar::applyControllerSkin(*qApp, skin));
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder()));

        EditPanel panel(nullptr);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.resize(panel.sizeHint());
        // qWait runs the event loop for 50 ms, so the layout and paint events caused by the resize
        // are handled before the grab.
        QTest::qWait(50);
        const QImage empty = panel.grab().toImage();
        QVERIFY(empty.save(kelmar::test::screenshotFolder() + QStringLiteral("/edit-panel-%1-empty.png").arg(skin)));
        // The design width at the least; every word the empty panel shows fits and can be read.
        QVERIFY(empty.width() >= 558);
        const QStringList problems = kelmar::test::textFitProblems(&panel);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

        showItem(panel);
        // The size hint is asked for again because the loaded item may change what the panel
        // needs; the earlier size belonged to the empty panel.
        panel.resize(panel.sizeHint());
        QTest::qWait(50);
        const QImage loaded = panel.grab().toImage();
        QVERIFY(loaded.save(kelmar::test::screenshotFolder() + QStringLiteral("/edit-panel-%1-item.png").arg(skin)));
        // QImage compares size and pixels, so this fails only if loading the item changed nothing
        // that can be seen.
        QVERIFY(loaded != empty);

        QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("editNominalEqButton")), Qt::LeftButton);
        // The equaliser window is looked up after the click and as a descendant of the panel, so
        // it has to be created with the panel as an ancestor and keep this object name.
        auto* editor = panel.findChild<kelmar::EqualizerEditor*>(QStringLiteral("editNominalEqWindow"));
        QVERIFY(editor);
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        const bool hardware = kelmar::currentSkinUsesHardwareEffects();
        const QImage eq = editor->grab().toImage();
        QVERIFY(eq.save(kelmar::test::screenshotFolder() +
                        QStringLiteral("/edit-eq-%1-%2.png").arg(skin, hardware ? QStringLiteral("effects-on")
                                                                                 : QStringLiteral("effects-off"))));
        // A failed QCOMPARE leaves the function at once. Standing last, it lets the equaliser
        // picture be written even when the skin and the effects flag disagree.
        QCOMPARE(hardware, skin == QLatin1String("hardware"));
    }
};

KELMAR_XVFB_TEST_MAIN(EditPanelScreenshotsTest)
#include "tst_editpanelscreenshots.moc"
