// Every word the controller shows can be read: the composed controller window, the settings
// dialog's pages and the windows and dialogs the controller opens, in each skin, at the two UI scales
// of the screenshot sheets, at each text size and in both languages. A sheet of each is saved under
// the build folder (screenshots/textfit/).
#include "composedwindow.h"
#include "controllerlook.h"

#include "addon-manager/lib/addonrules.h"
#include "audio/vstservice.h"
#include "documents/documentaddmethoddialog.h"
#include "edit/vstwindow.h"
#include "panelkit/equalizereditor.h"
#include "panelkit/vstbutton.h"
#include "playlistpanel/imageadddialog.h"
#include "macros/macroeditorwindow.h"
#include "programpanel/programpanel.h"
#include "runtime/controllerskins.h"
#include "runtime/logger.h"
#include "runtime/uiscale.h"
#include "services/aboutwindow.h"
#include "services/updatewindow.h"
#include "settingsdialog/addonmanagementpage.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "support/textfit.h"
#include "support/textfitdialogs.h"
#include "support/zipwriter.h"
#include "videooutput/ui/operatortimersettingsdialog.h"
#include "widgets/logviewer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <functional>

namespace {

struct Look {
    double scale;
    QSize window; // the screenshot sheets' window at this scale
};
const Look kLooks[] = {{1.0, QSize(1500, 860)}, {0.8, QSize(1200, 688)}};
const char* const kTextSizes[] = {"small", "medium", "large"};

// The current row's settings file, language, text size, scale and skin, applied as the program
// applies them at start-up.
struct RowLook {
    kelmar::test::ScopedSettingsFile settings;
    kelmar::UiLanguageManager languages{qApp};
    int textSize = 0;

    bool apply(const QFont& baseFont)
    {
        QFETCH(QString, skin);
        QFETCH(double, scale);
        QFETCH(int, language);
        textSize = *static_cast<int*>(QTest::qData("textSize", qMetaTypeId<int>()));
        return kelmar::test::applyControllerLook(languages, baseFont, skin, scale, textSize,
                                                 kelmar::UiLanguage(language));
    }
};

QString sheetName(const QString& what, const QString& tag)
{
    QString name = tag;
    name.replace(QLatin1Char(' '), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('-'));
    return kelmar::test::screenshotFolder(QStringLiteral("textfit")) + QLatin1Char('/') + what + QLatin1Char('-')
        + name + QStringLiteral(".png");
}

void addRows()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("textSize");
    QTest::addColumn<int>("language");
    // One skin per process when the suite is split; all of them otherwise.
    const QString only = qEnvironmentVariable("KELMAR_TEXTFIT_SKIN");
    for (const kelmar::ControllerSkin& skin : kelmar::controllerSkins()) {
        if (!only.isEmpty() && skin.key != only)
            continue;
        for (const Look& look : kLooks)
            for (int textSize = 0; textSize < 3; ++textSize)
                for (kelmar::UiLanguage language : {kelmar::UiLanguage::English, kelmar::UiLanguage::Japanese})
                    QTest::addRow("%s %.1f %s %s", qPrintable(skin.key), look.scale, kTextSizes[textSize],
                                  language == kelmar::UiLanguage::English ? "en" : "ja")
                        << skin.key << look.scale << look.window << textSize << int(language);
    }
}

// Each fault on a line of its own (a failure message is cut short), then the count.
bool noProblems(const QStringList& problems)
{
    for (const QString& problem : problems)
        qWarning().noquote() << "TEXTFIT" << problem;
    return problems.isEmpty();
}

// Shows a window at the size it gives itself, saves its sheet for the current row and walks it.
QStringList walkWindow(QWidget* window, const QString& what)
{
    if (!window->isVisible())
        window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return {what + QStringLiteral(": never shown")};
    QCoreApplication::processEvents();
    window->grab().save(sheetName(what, QString::fromLatin1(QTest::currentDataTag())));
    QStringList problems;
    for (const QString& problem : kelmar::test::windowTextProblems(window))
        problems << what + QStringLiteral(": ") + problem;
    return problems;
}

// Runs `action` on the next modal dialog named `name` once it is up (the add-on page's are modal).
void onNextModal(QObject* context, const QString& name, std::function<void(QDialog*)> action)
{
    QTimer::singleShot(5, context, [context, name, action] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible() && (name.isEmpty() || dialog->objectName() == name))
            action(dialog);
        else
            onNextModal(context, name, action);
    });
}

// Picks `path` in the next file dialog.
void chooseFile(QObject* context, const QString& path)
{
    QTimer::singleShot(5, context, [context, path] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            chooseFile(context, path);
        }
    });
}

// The controller window as the dialogs' owner: it carries no style sheet of its own, so a plain
// window stands for it.
struct Owner {
    QWidget window;
    Owner()
    {
        window.setObjectName(QStringLiteral("controllerWindow"));
        window.resize(400, 300);
        window.show();
    }
};

} // namespace

class TextFitTest : public QObject {
    Q_OBJECT

    QFont m_baseFont;
    QTemporaryDir m_home;
    QTemporaryDir m_scratch;
    bool m_logging = false;

private slots:
    void initTestCase()
    {
        // Per-user add-ons (the plug-in host below) and logs live in a home of the suite's own.
        QVERIFY(m_home.isValid() && m_scratch.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        kelmar::test::prepareMainControllerSuite();
        m_baseFont = QApplication::font();
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder(QStringLiteral("textfit"))));
        // The scripted stand-in plug-in host as the user's add-on, scanning an empty plug-in folder.
        const QString hostFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/kelmar/addons/audio-addons");
        QVERIFY(QDir().mkpath(hostFolder));
        QVERIFY(QFile::link(QStringLiteral(FAKE_VST_HOST), hostFolder + QStringLiteral("/kelmar-vst3-addon")));
        QVERIFY(QDir(m_scratch.path()).mkpath(QStringLiteral("lv2")));
        qputenv("LV2_PATH", m_scratch.filePath(QStringLiteral("lv2")).toUtf8());
    }

    void cleanupTestCase()
    {
        kelmar::VstService::instance()->shutdown();
        if (m_logging)
            shutdownLogging();
    }

    void cleanup()
    {
        kelmar::test::resetControllerLook(m_baseFont);
    }

    void controllerWindow_data() { addRows(); }
    void controllerWindow()
    {
        QFETCH(QSize, size);
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        kelmar::test::ComposedWindow composed(&look.languages);
        composed.controllerWindow->resize(size);
        QVERIFY(QTest::qWaitForWindowExposed(composed.controllerWindow));
        QCoreApplication::processEvents();
        composed.controllerWindow->grab().save(sheetName(QStringLiteral("controller"), QTest::currentDataTag()));
        const QStringList problems = kelmar::test::textFitProblems(composed.controllerWindow);
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    void settingsPages_data() { addRows(); }
    void settingsPages()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        ControllerSettingsDialog dialog(nullptr, nullptr, nullptr, nullptr, &look.languages);
        dialog.applyScaledStyleSheet(look.textSize);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("settingsNavigationList"));
        QVERIFY(list && list->count() > 0);
        QStringList problems;
        for (int row = 0; row < list->count(); ++row) {
            list->setCurrentRow(row);
            QCoreApplication::processEvents();
            const QString page = list->item(row)->data(Qt::UserRole).toString();
            if (row == 0 || page == QLatin1String("video_output"))
                dialog.grab().save(sheetName(QStringLiteral("settings-") + page, QTest::currentDataTag()));
            for (const QString& problem : kelmar::test::textFitProblems(&dialog))
                problems << page + QStringLiteral(": ") + problem;
        }
        problems.removeDuplicates();
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    // The add-on page's dialogs as the settings dialog opens them: the agreement, the uninstall and
    // restart questions; and its error line, which must come into view where the operator looks.
    void addonWindows_data() { addRows(); }
    void addonWindows()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        ControllerSettingsDialog dialog(nullptr, nullptr, nullptr, nullptr, &look.languages);
        dialog.applyScaledStyleSheet(look.textSize);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QStringList problems;

        // A page of the suite's own inside the dialog, over an installation folder with ATEM's files
        // copied by hand: its dialogs take the dialog's look as the real page's do.
        QTemporaryDir root;
        QVERIFY(kelmar::test::writeFile(root.filePath(kelmar::addons::addonInstallPath(QStringLiteral("kelmar-atem-addon"))),
                                        "copied by hand"));
        const kelmar::AddonEndpoints nowhere{QUrl(QStringLiteral("https://127.0.0.1:9/catalog.json")),
                                             QUrl(QStringLiteral("https://127.0.0.1:9/"))};
        auto* page = new kelmar::AddonManagementPage(&dialog, nowhere, root.path());
        page->setObjectName(QStringLiteral("textfitAddonPage"));
        page->hide();

        bool asked = false;
        onNextModal(this, QStringLiteral("addonUninstallDialog"), [&](QDialog* box) {
            problems << walkWindow(box, QStringLiteral("addon-uninstall"));
            asked = true;
            static_cast<QMessageBox*>(box)->button(QMessageBox::Cancel)->click();
        });
        page->findChild<QPushButton*>(QStringLiteral("addonUninstall0"))->click();
        QVERIFY(asked);

        asked = false;
        onNextModal(this, QStringLiteral("addonRestartDialog"), [&](QDialog* box) {
            problems << walkWindow(box, QStringLiteral("addon-restart"));
            asked = true;
            static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
        });
        page->promptRestart();
        QVERIFY(asked);

        const QString package = m_scratch.filePath(QStringLiteral("atem.kelmaraddon"));
        QVERIFY(kelmar::test::AddonPackageLayout(QStringLiteral("kelmar-atem-addon"), QStringLiteral("9.0.0")).write(package));
        asked = false;
        chooseFile(this, package);
        onNextModal(this, QStringLiteral("addonAgreementDialog"), [&](QDialog* agreement) {
            problems << walkWindow(agreement, QStringLiteral("addon-agreement"));
            asked = true;
            agreement->reject();
        });
        page->findChild<QPushButton*>(QStringLiteral("addonInstallLocal"))->click();
        QVERIFY(asked);

        // The dialog's own page: a file that is no package fails, and the failure is in view.
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("settingsNavigationList"));
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(Qt::UserRole).toString() == QLatin1String("addons"))
                list->setCurrentRow(row);
        auto* shown = dialog.findChild<kelmar::AddonManagementPage*>(QStringLiteral("addonManagementPage"));
        QVERIFY(shown && shown->isVisible());
        const QString broken = m_scratch.filePath(QStringLiteral("broken.kelmaraddon"));
        QVERIFY(kelmar::test::writeFile(broken, "no package"));
        chooseFile(this, broken);
        shown->findChild<QPushButton*>(QStringLiteral("addonInstallLocal"))->click();
        auto* error = shown->findChild<QLabel*>(QStringLiteral("addonOperationStatus"));
        QTRY_VERIFY(error->property("error").toBool());
        if (!QTest::qWaitFor([error] { return kelmar::test::outOfViewProblem(error).isEmpty(); }, 2000))
            problems << QStringLiteral("addon-error: ") + kelmar::test::outOfViewProblem(error);
        dialog.grab().save(sheetName(QStringLiteral("settings-addons-error"), QString::fromLatin1(QTest::currentDataTag())));
        for (const QString& problem : kelmar::test::windowTextProblems(&dialog))
            if (problem.contains(QLatin1String("addonOperationStatus")))
                problems << QStringLiteral("addon-error: ") + problem;
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    // What Add Files asks for still images and documents.
    void addDialogs_data() { addRows(); }
    void addDialogs()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        Owner owner;
        QStringList problems;
        {
            kelmar::ImageAddDialog dialog(nullptr);
            dialog.adjustSize();
            problems << walkWindow(&dialog, QStringLiteral("add-image"));
        }
        {
            kelmar::DocumentAddMethodDialog dialog(QStringLiteral("pdf.add"), QStringLiteral("pdf"), QStringLiteral("page"),
                                                   &owner.window);
            // The timing controls count only while a conversion is chosen.
            dialog.findChild<QRadioButton*>(QStringLiteral("pdfVideoMethod"))->setChecked(true);
            problems << walkWindow(&dialog, QStringLiteral("add-pdf"));
        }
        {
            kelmar::DocumentAddMethodDialog dialog(QStringLiteral("powerpoint.add"), QStringLiteral("powerpoint"),
                                                   QStringLiteral("slide"), &owner.window);
            problems << walkWindow(&dialog, QStringLiteral("add-presentation"));
        }
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    // The window in which the operator picks a channel's plug-in, once plug-ins are in use.
    void pluginWindow_data() { addRows(); }
    void pluginWindow()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        kelmar::VstService* service = kelmar::VstService::instance();
        QVERIFY(service->setPluginsEnabled(true));
        kelmar::connectVstButtonsToService();
        Owner owner;
        auto* button = new QPushButton(QStringLiteral("EQ"), &owner.window);
        bindVstButton(button, 2);
        QVERIFY(openVstWindow(button, 2));
        auto* window = owner.window.findChild<QDialog*>(QStringLiteral("vstMASTERWindow"));
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(service->scanStarted() && !service->isScanning(), 30000);
        QCoreApplication::processEvents();
        const QStringList problems = walkWindow(window, QStringLiteral("plugin"));
        QVERIFY(service->setPluginsEnabled(false));
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    // The outcome of an update check in each of its three forms.
    void updateWindows_data() { addRows(); }
    void updateWindows()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        Owner owner;
        const bool japanese = look.languages.language() == kelmar::UiLanguage::Japanese;
        kelmar::UpdateWindow window(QStringLiteral("3.0.0"), [japanese] { return japanese; }, &owner.window);
        const kelmar::UpdateRelease release{QStringLiteral("3.1.0"), QStringLiteral("2026-12-01"),
                                            {QStringLiteral("再生の修正"), QStringLiteral("新しいスキン")},
                                            {QStringLiteral("Playback fixes"), QStringLiteral("A new skin")}};
        QStringList problems;
        window.setStatus(kelmar::UpdateCheckStatus::UpdateAvailable, release);
        problems << walkWindow(&window, QStringLiteral("update-available"));
        window.setStatus(kelmar::UpdateCheckStatus::UpToDate, std::nullopt);
        problems << walkWindow(&window, QStringLiteral("update-uptodate"));
        window.setStatus(kelmar::UpdateCheckStatus::Failed, std::nullopt);
        problems << walkWindow(&window, QStringLiteral("update-failed"));
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    // The other windows the menus and panels open: About, the operator timer, the master and item EQ.
    void otherWindows_data() { addRows(); }
    void otherWindows()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        Owner owner;
        QStringList problems;
        {
            kelmar::AboutWindow about(&owner.window);
            problems << walkWindow(&about, QStringLiteral("about"));
        }
        {
            OperatorTimerSettingsDialog timer(&owner.window);
            timer.loadFromSettings();
            problems << walkWindow(&timer, QStringLiteral("operator-timer"));
        }
        {
            kelmar::EqualizerEditor eq(&owner.window, QStringLiteral("programItemEq"), "item.eq.title", [](auto) {});
            eq.showEditor();
            problems << walkWindow(&eq, QStringLiteral("item-eq"));
        }
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    // The windows the controller itself opens from its menus and panels: the macro editor and the
    // master EQ, as the composed window builds them.
    void controllerOpenedWindows_data() { addRows(); }
    void controllerOpenedWindows()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        kelmar::test::ComposedWindow composed(&look.languages);
        QVERIFY(QTest::qWaitForWindowExposed(composed.controllerWindow));
        QStringList problems;
        composed.impl().showMacroEditor();
        QVERIFY(composed.impl().macroEditor);
        problems << walkWindow(composed.impl().macroEditor.data(), QStringLiteral("macro-editor"));
        composed.impl().macroEditor->close();
        QVERIFY(composed.impl().programPanel);
        composed.impl().programPanel->showMasterEqWindow();
        auto* eq = composed.impl().programPanel->findChild<QWidget*>(QStringLiteral("programMasterEqWindow"));
        QVERIFY(eq);
        problems << walkWindow(eq, QStringLiteral("master-eq"));
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    // The log viewer from the help menu, with records of the program's own in it.
    void logViewer_data() { addRows(); }
    void logViewer()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        Owner owner;
        // The viewer reads the log's records; once it runs, the toolkit's messages go to the log too,
        // so this suite's own lines go straight to the error stream.
        if (!m_logging) {
            initializeLogging(m_scratch.filePath(QStringLiteral("logs")));
            m_logging = true;
        }
        logRecord(QStringLiteral("WARN"), QStringLiteral("SYSTEM"), QStringLiteral("A warning the operator reads"));
        QMenu menu;
        kelmar::installLogViewer(&menu, &owner.window, &look.languages, nullptr);
        auto* show = menu.findChild<QAction*>(QStringLiteral("showLogAction"));
        QVERIFY(show);
        show->trigger();
        auto* window = owner.window.findChild<QWidget*>(QStringLiteral("logViewer"));
        QVERIFY(window);
        auto* text = window->findChild<QPlainTextEdit*>(QStringLiteral("logText"));
        QTRY_VERIFY(!text->toPlainText().isEmpty());
        const QStringList problems = walkWindow(window, QStringLiteral("log"));
        delete window;
        for (const QString& problem : problems)
            std::fprintf(stderr, "TEXTFIT %s\n", qPrintable(problem));
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }
};

QTEST_MAIN(TextFitTest)
#include "tst_textfit.moc"

