// A macro of cue, wait and take steps takes a generated clip ON AIR on its own in the composed
// window, while the operator's selection holds another clip on the standby deck: its requests go
// through the dispatcher to the ON AIR playout and come back as the playout's answers. The ON AIR
// compositor needs a real window, so the window runs on a private X server; one window per process.
#include "composedwindow.h"

#include "macros/macrorunner.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/uilanguage.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QtTest>

using namespace kelmar;

using kelmar::test::ComposedWindow;

namespace {

bool near(QRgb seen, QRgb expected)
{
    return qAbs(qRed(seen) - qRed(expected)) < 40 && qAbs(qGreen(seen) - qGreen(expected)) < 40
           && qAbs(qBlue(seen) - qBlue(expected)) < 40;
}

} // namespace

class MacroOnAirTest : public QObject {
    Q_OBJECT
private slots:
    void aCueWaitAndTakeMacroTakesTheClipOnAir()
    {
        KELMAR_REQUIRE_XVFB();
        kelmar::test::prepareMainControllerSuite();
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        kelmar::test::GeneratedMediaFolder media;
        kelmar::test::GeneratedClip clip;
        clip.durationMs = 20000;
        clip.rgb = 0x0000ff;
        QString error;
        const QString blue = media.make(QStringLiteral("blue.mp4"), clip, &error);
        QVERIFY2(!blue.isEmpty(), qPrintable(error));
        clip.rgb = 0x00ff00;
        const QString green = media.make(QStringLiteral("green.mp4"), clip, &error);
        QVERIFY2(!green.isEmpty(), qPrintable(error));

        kelmar::test::ScopedSettingsFile settings;
        QStringList requests; // outlives the window, whose shutdown still makes requests
        ComposedWindow composed(&languages);
        composed.programWindow->setGeometry(0, 0, 320, 180);
        MainController::Impl& impl = composed.impl();
        PlaylistModel* model = impl.model;
        const auto draft = [](const QString& path) {
            PlaylistItemDraft value;
            value.filePath = path;
            value.mediaType = PlaylistMediaType::Video;
            value.settings.startMode = PlaylistStartMode::Play;
            value.settings.endMode = PlaylistEndMode::Pause;
            return value;
        };
        const QList<quint64> ids = model->addItems({draft(blue), draft(green)});
        QCOMPARE(ids.size(), 2);
        const quint64 selected = ids.at(0);
        const quint64 target = ids.at(1);
        // The operator's selection is cued first.
        QCOMPARE(composed.invoke(ControllerOperations::SelectItem, {qulonglong(selected)}),
                 ControllerOperations::Invoked);
        QVERIFY(kelmar::test::waitFor([&] { return model->cueItemId() == selected && model->cueState() == PlaylistCueState::Ready; },
                                      20000));

        MacroStep cue;
        cue.type = MacroStepType::Cue;
        cue.itemId = target;
        cue.documentId = model->documentId();
        MacroStep wait;
        wait.type = MacroStepType::Delay;
        wait.durationMs = 500;
        MacroStep take;
        take.type = MacroStepType::Take;
        take.itemId = target;
        take.documentId = cue.documentId;
        MacroDefinition macro;
        macro.name = QStringLiteral("Open");
        macro.steps = {cue, wait, take};
        connect(impl.operations, &ControllerOperations::operationAboutToExecute, this,
                [&requests](ControllerOperations::Action action, const QVariantList&, const QString& source) {
                    if (source == QLatin1String(MacroRunner::kOperationSource))
                        requests << ControllerOperations::actionName(action);
                });
        QVERIFY2(impl.macroRunner->start(macro), qPrintable(impl.macroRunner->statusText()));
        QVERIFY2(kelmar::test::waitFor([&] { return !impl.macroRunner->isActive(); }, 40000),
                 qPrintable(impl.macroRunner->statusText()));
        QCOMPARE(impl.macroRunner->state(), MacroRunner::Completed);
        QCOMPARE(model->onAirItemId(), target);
        QCOMPARE(requests.join(QLatin1Char(' ')), QStringLiteral("MacroCue MacroTake CancelMacroRequests"));
        const QStringList log = impl.macroRunner->logLines();
        QVERIFY2(log.last().contains(QLatin1String("Macro completed")), qPrintable(log.join('\n')));

        // The clip is what the program shows (a capture holds the frame of its own moment).
        QRgb seen = 0;
        QVERIFY2(kelmar::test::waitFor([&] {
                     const auto capture = impl.playout->programFrameCapture();
                     const QImage frame = capture ? capture() : QImage();
                     if (frame.isNull())
                         return false;
                     seen = frame.pixel(frame.width() / 2, frame.height() / 2);
                     return near(seen, qRgb(0, 255, 0));
                 }, 20000),
                 qPrintable(QColor(seen).name()));
        QCOMPARE(composed.messages(), QStringList());
        QVERIFY(!composed.controllerWindow->findChild<QWidget*>(QStringLiteral("macroStatusBar"))->isVisible());
    }
};

KELMAR_XVFB_TEST_MAIN(MacroOnAirTest)
#include "tst_macroonair.moc"
