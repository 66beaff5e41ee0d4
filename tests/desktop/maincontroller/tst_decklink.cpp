// The DeckLink runtime in the composed controller, over the tests' stand-in add-on: it runs from
// start-up, its input channels are offered for adding, the settings page lists its output channels
// and applies what the operator saves, and the capture sessions get its checks.
#include "composedwindow.h"

#include "inputs/decklink/decklinkruntime.h"
#include "inputs/inputdevices.h"
#include "inputs/liveinputkinds.h"
#include "settingsdialog/decklinksettingspage.h"

#include <QtTest>

using namespace kelmar;

using kelmar::test::ComposedWindow;
using kelmar::test::waitFor;

class DeckLinkInControllerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kelmar::test::prepareMainControllerSuite();
        kelmar::test::useTestInputDevices({});
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        qputenv("KELMAR_DECKLINK_ADDON_FILE", KELMAR_FAKE_DECKLINK_ADDON);
        qputenv("KELMAR_DECKLINK_ALLOW_TEST_ADDON", "1");
    }

    void runtimeReachesTheOperator()
    {
        kelmar::test::ScopedSettingsFile settings;
        auto window = std::make_unique<ComposedWindow>(m_languages.get());
        MainController::Impl& impl = window->impl();
        QVERIFY(impl.deckLink);
        QVERIFY(waitFor([] { return deckLinkRuntimeStatus().stateCode == 4; }, 10000));

        bool offered = false;
        for (const UvcDevice& input : impl.liveInputs.availableInputs())
            offered |= input.devicePath == QStringLiteral("decklink://1/0/1/0")
                       && input.displayName == QStringLiteral("DeckLink \u00B7 Card A \u00B7 CH 1 \u00B7 SDI");
        QVERIFY(offered);
        QVERIFY(liveInputKindServices().isDeckLinkInputAvailable(QStringLiteral("decklink://1/0/1/0"), nullptr));
        QCOMPARE(liveInputKindServices().deckLinkHardwareKey(QStringLiteral("decklink://1/0/2/7")), QStringLiteral("1/0"));

        const kelmar::DeckLinkPageRuntime page = kelmar::settingsFileDeckLinkRuntime();
        const kelmar::DeckLinkPageStatus status = page.status();
        QCOMPARE(status.state, 4);
        QStringList outputs;
        for (const kelmar::DeckLinkPageChannel& channel : status.channels)
            if (!channel.isInput)
                outputs << channel.id;
        QCOMPARE(outputs, (QStringList{"decklink://1/1/1/0", "decklink://1/2/1/0", "decklink://1/3/1/0"}));

        // What the page saves runs at once: the composite output starts on the chosen channel.
        kelmar::DeckLinkPageSettings chosen = page.read();
        chosen.outputEnabled = true;
        chosen.outputChannel = QStringLiteral("decklink://1/1/1/0");
        chosen.outputMode = 10;
        QVERIFY(page.write(chosen));
        QVERIFY(waitFor([&] { return page.status().outputs[0].running; }, 10000));
        QVERIFY(deckLinkOutputToken() != 0);

        // Shutting down waits for the runtime, which then stops.
        impl.deckLink->stop();
        QVERIFY(waitFor([&] { return impl.deckLink->isStopped(); }, 10000));
        QVERIFY(!deckLinkRuntimeStatus().outputActive);
        window.reset();
    }

private:
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
};

QTEST_MAIN(DeckLinkInControllerTest)
#include "tst_decklink.moc"
