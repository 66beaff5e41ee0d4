// The update and about windows offscreen: their texts in both languages, sizes, the notes, what
// their links open, and screenshots under build/screenshots/services.
#include "runtime/startup.h"
#include "runtime/uilanguage.h"
#include "services/ui/aboutwindow.h"
#include "services/ui/updatewindow.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

using kelmar::AboutWindow;
using kelmar::UpdateCheckStatus;
using kelmar::UpdateRelease;
using kelmar::UpdateWindow;

namespace {
// The notes are given in Japanese first and then in English, three lines per language. The
// expected texts in statuses_data() repeat these strings, so a change here has to be made there
// too.
UpdateRelease threeLineRelease()
{
    return UpdateRelease{QStringLiteral("3.1.0"), QStringLiteral("2026-12-01"),
                         {QStringLiteral("再生の修正"), QStringLiteral("新しいスキン"), QStringLiteral("高速化")},
                         {QStringLiteral("Playback fixes"), QStringLiteral("A new skin"), QStringLiteral("Faster")}};
}

// Finds a descendant by type and object name. A missing child ends the whole run through qFatal(),
// which lets callers use the result without a null check.
template <typename T>
T* child(QWidget* root, const char* name)
{
    T* found = root->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// The detail line is recognised by having no object name: the first unnamed QLabel among the
// descendants is taken. Another unnamed label placed before it in the window would be returned
// instead.
QLabel* detailLabel(QWidget* window)
{
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->objectName().isEmpty())
            return label;
    }
    return nullptr;
}

// Works like detailLabel(): the close button is the first push button without an object name, so
// the other buttons must keep theirs.
QPushButton* closeButton(QWidget* window)
{
    const QList<QPushButton*> buttons = window->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->objectName().isEmpty())
            return button;
    }
    return nullptr;
}

// Shows the window and writes a PNG of it, leaving the window visible. A failing QVERIFY here
// marks the test as failed but returns from this helper alone, so the calling test carries on.
void save(QWidget* window, const QString& name)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QString folder = kelmar::test::screenshotFolder(QStringLiteral("services"));
    QDir().mkpath(folder);
    QVERIFY(window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Records what the desktop services were asked to open.
class OpenRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Qt calls this slot by its name, given as the string "open" to setUrlHandler(). Renaming it
    // or changing its QUrl parameter would break that lookup at run time, not at compile time.
    void open(const QUrl& url) { opened.append(url); }
};
} // namespace

// Qt Test runs the private slots in the order they are declared, on one object. They share the
// application version, the window icon and the chosen language, so a test that switches to
// Japanese goes back to English at its end.
class ServiceWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The built-in addresses, not a loopback stand-in: nothing is opened for real here.
        qunsetenv("KELMAR_TEST_WEB_BASE_URL");
        // Comes before the language manager is created, so the scoped settings are already in
        // place when setLanguage() runs.
        settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        QIcon icon;
        for (int size : kelmar::kIconSizes)
            icon.addFile(QString::fromLatin1(kelmar::kIconResourcePattern).arg(size));
        QApplication::setWindowIcon(icon);
        languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        // English is the starting language that the about window tests rely on.
        QVERIFY(languages->setLanguage(kelmar::UiLanguage::English));
    }

    void aNewWindowShowsUpToDate()
    {
        // No language callback is passed, and the English texts are expected.
        UpdateWindow window(QStringLiteral("3.0.0-beta.2"), {});
        QCOMPARE(window.objectName(), QStringLiteral("updateWindow"));
        QVERIFY(window.isWindow());
        QCOMPARE(window.size(), QSize(620, 380));
        // The minimum must stay within the 500 x 180 used for the smaller statuses, because a
        // resize below the minimum would be raised to it.
        QCOMPARE(window.minimumSize(), QSize(480, 160));
        QCOMPARE(child<QLabel>(&window, "updateHeading")->text(), QStringLiteral("You are up to date"));
        QCOMPARE(detailLabel(&window)->text(), QStringLiteral("Current version: 3.0.0-beta.2"));
        // isHidden() is used because the window was never shown: isVisible() would be false for
        // every child, while isHidden() tells whether this one was hidden explicitly.
        QVERIFY(child<QPlainTextEdit>(&window, "updateReleaseNotes")->isHidden());
        QVERIFY(child<QPushButton>(&window, "updateDownloadButton")->isHidden());
        QCOMPARE(window.windowTitle(), QStringLiteral("KELMAR Updates"));
    }

    // Feeds statuses(), which runs once per row. The values in a row must follow the order and
    // types of the columns. The status is a plain number that statuses() casts to
    // UpdateCheckStatus: 0 is the failed check, 1 is up to date and 2 is an available update.
    void statuses_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withRelease");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<bool>("notesShown");
        QTest::addColumn<bool>("downloadShown");
        const QString en = QStringLiteral("\u2022 Playback fixes\n\u2022 A new skin\n\u2022 Faster");
        const QString ja = QStringLiteral("\u2022 再生の修正\n\u2022 新しいスキン\n\u2022 高速化");
        QTest::newRow("available, English") << false << 2 << true << QSize(620, 380) << "A new version is available"
                                            << "Current: 3.0.0   New: 3.1.0   Published: 2026-12-01" << en << true << true;
        QTest::newRow("available, Japanese") << true << 2 << true << QSize(620, 380) << "新しいバージョンを利用できます"
                                             << "現在: 3.0.0   新版: 3.1.0   公開日: 2026-12-01" << ja << true << true;
        // With no release to describe, the heading and detail fall back to the up to date texts.
        // The status still decides the layout, so the large size, the empty notes box and the
        // download button remain.
        QTest::newRow("available without a release") << false << 2 << false << QSize(620, 380) << "You are up to date"
                                                      << "Current version: 3.0.0" << "" << true << true;
        // After a failure the notes box carries the advice to the user, and the download button is
        // hidden.
        QTest::newRow("failed, English") << false << 0 << false << QSize(500, 180) << "Could not check for updates"
                                         << "Current version: 3.0.0"
                                         << "Check your network connection and try again later." << true << false;
        QTest::newRow("failed, Japanese") << true << 0 << false << QSize(500, 180) << "更新を確認できませんでした"
                                          << "現在のバージョン: 3.0.0"
                                          << "ネットワーク接続を確認して、後でもう一度お試しください。" << true << false;
        // The same heading as in a new window, but at 500 x 180: a new window keeps 620 x 380
        // until setStatus() is called.
        QTest::newRow("up to date, Japanese") << true << 1 << false << QSize(500, 180) << "最新のバージョンです"
                                              << "現在のバージョン: 3.0.0" << "" << false << false;
    }

    void statuses()
    {
        QFETCH(bool, japanese);
        QFETCH(int, status);
        QFETCH(bool, withRelease);
        QFETCH(QSize, size);
        QFETCH(QString, heading);
        QFETCH(QString, detail);
        QFETCH(QString, notes);
        QFETCH(bool, notesShown);
        QFETCH(bool, downloadShown);
        UpdateWindow window(QStringLiteral("3.0.0"), [japanese] { return japanese; });
        window.resize(900, 700); // the operator's own size gives way at every status
        // Filling the notes first proves that the later status empties and hides them; otherwise
        // the empty text could simply be the initial state.
        if (status == 1) // up to date after an earlier result with notes
            window.setStatus(UpdateCheckStatus::UpdateAvailable, threeLineRelease());
        // The two branches share the type std::optional<UpdateRelease>, so nullopt stands for a
        // result without a release.
        window.setStatus(UpdateCheckStatus(status), withRelease ? std::optional(threeLineRelease()) : std::nullopt);
        QCOMPARE(window.size(), size);
        QCOMPARE(child<QLabel>(&window, "updateHeading")->text(), heading);
        QCOMPARE(detailLabel(&window)->text(), detail);
        auto* notesEdit = child<QPlainTextEdit>(&window, "updateReleaseNotes");
        QCOMPARE(notesEdit->toPlainText(), notes);
        QCOMPARE(!notesEdit->isHidden(), notesShown);
        QCOMPARE(!child<QPushButton>(&window, "updateDownloadButton")->isHidden(), downloadShown);
        QCOMPARE(window.windowTitle(), japanese ? QStringLiteral("KELMAR の更新") : QStringLiteral("KELMAR Updates"));
        QCOMPARE(closeButton(&window)->text(), japanese ? QStringLiteral("閉じる") : QStringLiteral("Close"));
        // The row name becomes the file name: "available, English" gives
        // "update-available-English". The comma with its space is replaced first, since replacing
        // spaces first would leave "available,-English".
        save(&window, QStringLiteral("update-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(", ", "-").replace(' ', '-')));
    }

    void aPercentInTheVersionStaysLiteral()
    {
        // Both inserted values look like QString::arg() markers. With chained arg() calls, the
        // "%2" inside the version would be filled by the next value, turning "3.0.0-%2" into
        // "3.0.0-3.1.0". The values must therefore be put in together or by other means.
        UpdateWindow window(QStringLiteral("3.0.0-%2"), {});
        UpdateRelease release = threeLineRelease();
        release.publishedAt = QStringLiteral("%1");
        window.setStatus(UpdateCheckStatus::UpdateAvailable, release);
        QCOMPARE(detailLabel(&window)->text(), QStringLiteral("Current: 3.0.0-%2   New: 3.1.0   Published: %1"));
    }

    void aLanguageSwitchRendersAnew()
    {
        bool japanese = false;
        // The flag is captured by reference, so changing it below changes what the window is told.
        // It is declared before the window and so outlives it.
        UpdateWindow window(QStringLiteral("3.0.0"), [&japanese] { return japanese; });
        window.setStatus(UpdateCheckStatus::UpdateAvailable, threeLineRelease());
        japanese = true;
        // No status is passed again, so the window has to render from the status and release it
        // kept from setStatus().
        window.retranslate();
        QCOMPARE(child<QLabel>(&window, "updateHeading")->text(), QStringLiteral("新しいバージョンを利用できます"));
        QVERIFY(child<QPlainTextEdit>(&window, "updateReleaseNotes")->toPlainText().startsWith(QStringLiteral("\u2022 再生の修正")));
        QCOMPARE(child<QPushButton>(&window, "updateDownloadButton")->text(), QStringLiteral("ダウンロードページを開く"));
        QCOMPARE(window.size(), QSize(620, 380));
    }

    void theButtonsOpenTheDownloadPageAndHide()
    {
        OpenRecorder recorder;
        // Requests for https URLs go to the recorder instead of a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        // Runs even when a failing check returns early. Being declared after the recorder, it is
        // destroyed first, so the handler is removed while the recorder still exists.
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        UpdateWindow window(QStringLiteral("3.0.0"), {});
        window.setStatus(UpdateCheckStatus::UpdateAvailable, threeLineRelease());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(child<QPushButton>(&window, "updateDownloadButton"), Qt::LeftButton);
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened.at(0).scheme(), QStringLiteral("https"));
        QCOMPARE(recorder.opened.at(0).path(), QStringLiteral("/kelmar/download/windows/"));
        QTest::mouseClick(closeButton(&window), Qt::LeftButton);
        QVERIFY(window.isHidden());
    }

    void aboutWindowTexts()
    {
        // Set before the window is built, because the version label is expected to show the
        // application's version.
        QCoreApplication::setApplicationVersion(QStringLiteral("3.0.0-beta.2"));
        AboutWindow window;
        QCOMPARE(window.objectName(), QStringLiteral("aboutWindow"));
        QVERIFY(!window.isModal());
        QCOMPARE(window.size(), QSize(700, 360));
        QCOMPARE(window.windowTitle(), QStringLiteral("About KELMAR"));
        QCOMPARE(child<QLabel>(&window, "aboutVersion")->text(), QStringLiteral("Version 3.0.0-beta.2"));
        QCOMPARE(child<QLabel>(&window, "aboutProductName")->text(), QStringLiteral("KELMAR"));
        QCOMPARE(child<QPushButton>(&window, "aboutLicenseLink")->text(), QStringLiteral("License"));
        QCOMPARE(child<QPushButton>(&window, "aboutNoticesLink")->text(), QStringLiteral("Notices"));
        QCOMPARE(child<QPushButton>(&window, "aboutWebsiteLink")->text(), QStringLiteral("Official Website"));
        // A property that was never set reads as false, so this also catches a link button that
        // lacks the mark.
        for (const char* name : {"aboutLicenseLink", "aboutNoticesLink", "aboutWebsiteLink"})
            QCOMPARE(child<QPushButton>(&window, name)->property("aboutLink").toBool(), true);
        QVERIFY(child<QLabel>(&window, "aboutStatus")->isHidden());
        QCOMPARE(child<QLabel>(&window, "aboutIcon")->pixmap().size(), QSize(180, 180));
        save(&window, QStringLiteral("about-en"));

        // The text is kept from the English window and compared after the switch, which checks
        // that it does not depend on the language without spelling it out here.
        const QString copyright = child<QLabel>(&window, "aboutCopyright")->text();
        QVERIFY(languages->setLanguage(kelmar::UiLanguage::Japanese));
        window.retranslateUi();
        QCOMPARE(window.windowTitle(), QStringLiteral("KELMAR について"));
        QCOMPARE(child<QLabel>(&window, "aboutVersion")->text(), QStringLiteral("バージョン 3.0.0-beta.2"));
        QCOMPARE(child<QPushButton>(&window, "aboutLicenseLink")->text(), QStringLiteral("ライセンス"));
        QCOMPARE(child<QLabel>(&window, "aboutProductName")->text(), QStringLiteral("KELMAR"));
        QCOMPARE(child<QLabel>(&window, "aboutCopyright")->text(), copyright);
        save(&window, QStringLiteral("about-ja"));
        QVERIFY(languages->setLanguage(kelmar::UiLanguage::English));
    }

    void aMissingDocumentIsToldWithItsPath()
    {
        const QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/LICENSE"));
        // Removes the folder beside the test program so that the document is certainly missing.
        // removeRecursively() is not const, hence the copy of the const QDir.
        QVERIFY(!folder.exists() || QDir(folder).removeRecursively());
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/LICENSE/README.html");
        OpenRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        AboutWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* status = child<QLabel>(&window, "aboutStatus");

        QTest::mouseClick(child<QPushButton>(&window, "aboutLicenseLink"), Qt::LeftButton);
        QCOMPARE(status->text(), QStringLiteral("Could not open: ") + path);
        QVERIFY(status->isVisible());
        // The missing document must be noticed before the desktop services are asked, so no URL
        // arrives here.
        QVERIFY(recorder.opened.isEmpty());
        save(&window, QStringLiteral("about-open-failed"));

        // A language switch leaves the shown failure as it was.
        QVERIFY(languages->setLanguage(kelmar::UiLanguage::Japanese));
        window.retranslateUi();
        QCOMPARE(status->text(), QStringLiteral("Could not open: ") + path);
        QVERIFY(languages->setLanguage(kelmar::UiLanguage::English));
        window.retranslateUi();

        // The same window is used again, now with the document in place, to show that a successful
        // open clears the earlier failure message.
        QVERIFY(kelmar::test::writeFile(path, "<html></html>"));
        QTest::mouseClick(child<QPushButton>(&window, "aboutLicenseLink"), Qt::LeftButton);
        QVERIFY(status->isHidden());
        // Comparing the whole list also proves that the failed click and the language switches
        // opened nothing.
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
        // Leaves the program's folder without the test document.
        QVERIFY(QDir(folder).removeRecursively());
    }

    void theWebsiteLinkOpensTheProductPage()
    {
        OpenRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        AboutWindow window;
        // The window is not shown here; the click is sent straight to the button.
        QTest::mouseClick(child<QPushButton>(&window, "aboutWebsiteLink"), Qt::LeftButton);
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened.at(0).scheme(), QStringLiteral("https"));
        QVERIFY(child<QLabel>(&window, "aboutStatus")->isHidden());
    }

private:
    // Declared before the language manager, so it is destroyed after it and the scoped settings
    // last as long as the manager does.
    std::unique_ptr<kelmar::test::ScopedSettingsFile> settings;
    std::unique_ptr<kelmar::UiLanguageManager> languages;
};

// Creates the QApplication before the test object, which widgets need. The moc file is included
// below because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(ServiceWindowsTest)
#include "tst_servicewindows.moc"
