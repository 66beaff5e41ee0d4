// Every word the controller shows can be read and every control shows its state: the composed
// controller window (also with an item loaded in EDIT, and after a text size or skin change while it
// runs), the settings dialog's pages and the windows and dialogs the controller opens, each inside
// the screen, in each skin, on a 1366x768 and a 1920x1080 screen at the UI scale the program starts
// with there (and on the larger one at four fifths of it, a window the operator made smaller), at
// each text size and in both languages. A sheet of each is saved under the build folder (screenshots/textfit/).
#include "composedwindow.h"
#include "controllerlook.h"

#include "addon-manager/lib/addonrules.h"
#include "audio/vstservice.h"
#include "documents/ui/documentaddmethoddialog.h"
#include "edit/ui/editpanel.h"
#include "edit/ui/vstwindow.h"
#include "panelkit/equalizereditor.h"
#include "panelkit/vstbutton.h"
#include "playlistpanel/imageadddialog.h"
#include "macros/ui/macroeditorwindow.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "programpanel/programpanel.h"
#include "runtime/logger.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/startup.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/ui/controllerwindowscaling.h"
#include "runtime/ui/startupui.h"
#include "runtime/ui/windowplacement.h"
#include "runtime/uiscale.h"
#include "services/ui/aboutwindow.h"
#include "services/ui/updatewindow.h"
#include "settingsdialog/addonmanagementpage.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "support/textfit.h"
#include "support/textfitdialogs.h"
#include "support/textfitscreen.h"
#include "support/textfitstates.h"
#include "support/zipwriter.h"
#include "videooutput/ui/operatortimersettingsdialog.h"
#include "widgets/logviewer.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <cstdio>
#include <functional>

using namespace kelmar;

namespace {

// The UI scale the program starts with on the screen, and four fifths of it: the window the
// operator made smaller, which the window scaling shrinks with it. A screen smaller than the design
// one starts below that already (0.71 on 1366x768): four fifths of it draws words five pixels high.
QList<double> scaleFactors()
{
    return computeControllerUiScale(QGuiApplication::primaryScreen()) < 0.99 ? QList<double>{1.0}
                                                                             : QList<double>{1.0, 0.8};
}
const char* const kTextSizes[] = {"small", "medium", "large"};

QString screenName()
{
    const QSize size = QGuiApplication::primaryScreen()->size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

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
        const double startScale = computeControllerUiScale(QGuiApplication::primaryScreen());
        return kelmar::test::applyControllerLook(languages, baseFont, skin, startScale * scale, textSize,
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

void addRows(bool everyLanguage = true);

// The rows of one language: a change while the controller runs lays it out the same in either.
void addEnglishRows() { addRows(false); }

void addRows(bool everyLanguage)
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("textSize");
    QTest::addColumn<int>("language");
    // One skin per process when the suite is split; all of them otherwise.
    const QString only = qEnvironmentVariable("KELMAR_TEXTFIT_SKIN");
    const QString screen = screenName();
    for (const kelmar::ControllerSkin& skin : kelmar::controllerSkins()) {
        if (!only.isEmpty() && skin.key != only)
            continue;
        for (const double scale : scaleFactors())
            for (int textSize = 0; textSize < 3; ++textSize)
                for (kelmar::UiLanguage language : {kelmar::UiLanguage::English, kelmar::UiLanguage::Japanese})
                    if (everyLanguage || language == kelmar::UiLanguage::English)
                        QTest::addRow("%s %s %.1f %s %s", qPrintable(skin.key), qPrintable(screen), scale,
                                      kTextSizes[textSize], language == kelmar::UiLanguage::English ? "en" : "ja")
                            << skin.key << scale << textSize << int(language);
    }
}

// Each fault on a line of its own (a failure message is cut short), then the count; straight to the
// error stream, which the program's message handler (once a suite's window installed it) leaves alone.
bool noProblems(const QStringList& problems)
{
    for (const QString& problem : problems)
        std::fprintf(stderr, "TEXTFIT %s: %s\n", QTest::currentDataTag(), qPrintable(problem));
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
    for (const QString& problem : kelmar::test::windowTextProblems(window) + kelmar::test::controlStateProblems(window)
             + kelmar::test::windowPlacementProblems(window) + kelmar::test::smallTextProblems(window))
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
// window stands for it, on the whole screen as the program shows it.
struct Owner {
    QWidget window;
    Owner()
    {
        window.setObjectName(QStringLiteral("controllerWindow"));
        window.resize(400, 300);
        window.showMaximized();
    }
};

// Layout passes and repaints after a change of font or style sheet have run.
void settle(QWidget* window)
{
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    window->update();
    QCoreApplication::processEvents();
}

// Where the desktop does not maximize it, the fitted window shows what the work area has room for:
// the panels and the EDIT column scroll only in a direction where the window reaches its edge.
QStringList unmaximizedProblems(QWidget* window)
{
    window->showNormal();
    settle(window);
    QStringList problems;
    for (const QString& problem : kelmar::test::windowPlacementProblems(window))
        problems << QStringLiteral("not maximized: ") + problem;
    const QSize room = window->screen()->availableGeometry().size() - (window->frameGeometry().size() - window->size());
    constexpr int kSlack = 4;
    for (const char* name : {"controllerContentScroll", "editColumnScroll"}) {
        const auto* area = window->findChild<QAbstractScrollArea*>(QLatin1String(name));
        if (!area)
            continue;
        if (area->horizontalScrollBar()->maximum() > 0 && window->width() < room.width() - kSlack)
            problems << QStringLiteral("not maximized: %1 scrolls sideways in a window %2 px narrower than the screen")
                            .arg(QLatin1String(name))
                            .arg(room.width() - window->width());
        if (area->verticalScrollBar()->maximum() > 0 && window->height() < room.height() - kSlack)
            problems << QStringLiteral("not maximized: %1 scrolls up and down in a window %2 px shorter than the screen")
                            .arg(QLatin1String(name))
                            .arg(room.height() - window->height());
    }
    window->showMaximized();
    settle(window);
    return problems;
}

// As the program shows its window: least width, fitted to the screen and shown maximized; at a
// smaller scale the operator made it smaller by the same part. What the fitted window's layout asks
// of the screen, before the window scaling lets it go, is returned as faults.
QStringList showAsTheProgramDoes(QWidget* window, double scale)
{
    window->setMinimumWidth(kelmar::scaledPixels(664));
    fitControllerWindow(window);
    QStringList fitted;
    for (const QString& problem : kelmar::test::windowPlacementProblems(window))
        fitted << QStringLiteral("fitted: ") + problem;
    fitted << unmaximizedProblems(window);
    if (scale < 1.0) {
        window->showNormal();
        const QRect available = window->screen()->availableGeometry();
        QRect smaller(QPoint(), (available.size() - (window->frameGeometry().size() - window->size())) * scale);
        smaller.moveCenter(available.center());
        window->setGeometry(smaller);
    }
    // As the program's first turn of its event loop does: from here a smaller window shrinks the scale.
    new kelmar::ControllerWindowScaling(window);
    return fitted;
}

// An item in EDIT as the EDIT session shows one: editable, ending with repeats and then a GOTO, so
// the GOTO and repeat rows and the crossfade are in use.
void loadItemInEdit(kelmar::test::ComposedWindow& composed)
{
    static QTemporaryDir media;
    PlaylistModel* model = composed.impl().model;
    const quint64 first = kelmar::test::addVideoItem(model, media.filePath(QStringLiteral("Opening titles.mp4")));
    const quint64 second = kelmar::test::addVideoItem(model, media.filePath(QStringLiteral("Interview part 2.mp4")));
    PlaylistItemSettings settings;
    settings.endMode = PlaylistEndMode::Repeat;
    settings.repeatCount = 3;
    settings.repeatEndMode = PlaylistRepeatEndMode::Goto;
    settings.gotoTargetItemId = second;
    settings.fadeIn = {true, 1000};
    settings.fadeOut = {true, 1500};
    settings.endCrossfade = {true, 2000};
    model->setItemSettings(first, settings);
    EditPanel* panel = composed.impl().editPanel;
    panel->setCurrentFile(QStringLiteral("Opening titles.mp4"), media.filePath(QStringLiteral("Opening titles.mp4")));
    panel->setDuration(95000);
    panel->setPosition(12000);
    panel->setItemSettings(model->item(first)->settings, true, true, model->document().items, {}, false);
    panel->setTransportEnabled(true);
    settle(composed.controllerWindow);
}

// The controller window's faults of layout (words cut, widgets outside or on each other, the window
// outside the screen), each after the prefix.
QStringList layoutProblems(QWidget* window, const QString& prefix)
{
    QStringList problems;
    for (const QString& problem : kelmar::test::textFitProblems(window) + kelmar::test::windowPlacementProblems(window))
        problems << prefix + problem;
    return problems;
}

// The controller window's faults, each after the prefix.
QStringList controllerProblems(QWidget* window, const QString& prefix)
{
    QStringList problems;
    for (const QString& problem : kelmar::test::textFitProblems(window) + kelmar::test::controlStateProblems(window)
             + kelmar::test::windowPlacementProblems(window) + kelmar::test::smallTextProblems(window)
             + kelmar::test::contentScrollProblems(window->findChild<QScrollArea*>(QStringLiteral("controllerContentScroll"))))
        problems << prefix + problem;
    return problems;
}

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

    // The controller window as the program fits it to the screen, then with an item in EDIT whose
    // end mode shows every row of its END MODE group, then with the BGM player's controls, then with
    // the operator timer's as well.
    void controllerWindow_data() { addRows(); }
    void controllerWindow()
    {
        QFETCH(double, scale);
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        kelmar::test::ComposedWindow composed(&look.languages);
        QWidget* window = composed.controllerWindow;
        QStringList problems = showAsTheProgramDoes(window, scale);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        window->grab().save(sheetName(QStringLiteral("controller"), tag));
        problems << controllerProblems(window, QString());

        loadItemInEdit(composed);
        window->grab().save(sheetName(QStringLiteral("controller-item"), tag));
        problems << controllerProblems(window, QStringLiteral("with an item: "));

        // The BGM player's controls, which the operator may show on the ON AIR side.
        composed.impl().playout->setBgmControlsVisible(true);
        settle(window);
        window->grab().save(sheetName(QStringLiteral("controller-bgm"), tag));
        problems << controllerProblems(window, QStringLiteral("with the BGM controls: "));
        auto* bgmFader = window->findChild<QPushButton*>(QStringLiteral("programBgmFaderButton"));
        QVERIFY(bgmFader);
        bgmFader->click(); // the BGM's fader and fades in place of the item's
        settle(window);
        window->grab().save(sheetName(QStringLiteral("controller-bgm-fader"), tag));
        problems << controllerProblems(window, QStringLiteral("with the BGM fader: "));
        bgmFader->click();
        settle(window);

        // And the operator timer's controls, which the timer's settings turn on.
        auto* onAir = window->findChild<kelmar::ProgramPanel*>();
        QVERIFY(onAir);
        onAir->updateOperatorTimer(QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("text"), QStringLiteral("05:00")}});
        settle(window);
        window->grab().save(sheetName(QStringLiteral("controller-timer"), tag));
        problems << controllerProblems(window, QStringLiteral("with the operator timer: "));
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 faults").arg(problems.size())));
    }

    // A text size or skin changed while the controller runs lays the window out at once, and going
    // back brings back the window as it was.
    void controllerWindowRelayout_data() { addEnglishRows(); }
    void controllerWindowRelayout()
    {
        QFETCH(double, scale);
        QFETCH(QString, skin);
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        kelmar::test::ComposedWindow composed(&look.languages);
        QWidget* window = composed.controllerWindow;
        QStringList problems = showAsTheProgramDoes(window, scale);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        loadItemInEdit(composed);
        QCoreApplication::processEvents();
        const QRect before = window->frameGeometry();
        const QString tag = QString::fromLatin1(QTest::currentDataTag());

        // The accessibility page's way: the text size with the skin's style sheet again.
        ControllerSettingsDialog dialog(nullptr, nullptr, nullptr, nullptr, &look.languages);
        const int other = look.textSize == 2 ? 0 : 2;
        dialog.applyScaledStyleSheet(other);
        settle(window);
        window->grab().save(sheetName(QStringLiteral("controller-text-") + QLatin1String(kTextSizes[other]), tag));
        // On the way the layout (the whole check once back, and each look's own run, cover the rest).
        problems << layoutProblems(window, QStringLiteral("text size %1: ").arg(QLatin1String(kTextSizes[other])));
        // The appearance page's way: another skin, applied and taken back.
        const QString otherSkin = skin == QLatin1String("hardware") ? QStringLiteral("material-dark") : QStringLiteral("hardware");
        QVERIFY(kelmar::applyControllerSkin(*qApp, otherSkin));
        settle(window);
        problems << layoutProblems(window, QStringLiteral("skin %1: ").arg(otherSkin));
        QVERIFY(kelmar::applyControllerSkin(*qApp, skin));
        dialog.applyScaledStyleSheet(look.textSize);
        settle(window);
        window->grab().save(sheetName(QStringLiteral("controller-back"), tag));
        problems << controllerProblems(window, QStringLiteral("back: "));
        if (window->frameGeometry() != before)
            problems << QStringLiteral("back: the window is at %1,%2 %3x%4, was at %5,%6 %7x%8")
                            .arg(window->x())
                            .arg(window->y())
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())
                            .arg(before.x())
                            .arg(before.y())
                            .arg(before.width())
                            .arg(before.height());
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 faults").arg(problems.size())));
    }

    // Every page of the settings dialog, and the folder chooser of its file page.
    void settingsPages_data() { addRows(); }
    void settingsPages()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        Owner owner;
        ControllerSettingsDialog dialog(nullptr, nullptr, nullptr, nullptr, &look.languages, &owner.window);
        dialog.applyScaledStyleSheet(look.textSize);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("settingsNavigationList"));
        QVERIFY(list && list->count() > 0);
        QStringList problems = kelmar::test::windowPlacementProblems(&dialog);
        for (int row = 0; row < list->count(); ++row) {
            list->setCurrentRow(row);
            QCoreApplication::processEvents();
            const QString page = list->item(row)->data(Qt::UserRole).toString();
            // Every page at the largest text; the first, video and audio pages at the others.
            if (look.textSize == 2 || row == 0 || page == QLatin1String("video_output")
                || page == QLatin1String("audio_output"))
                dialog.grab().save(sheetName(QStringLiteral("settings-") + page, QTest::currentDataTag()));
            for (const QString& problem : kelmar::test::textFitProblems(&dialog) + kelmar::test::controlStateProblems(&dialog)
                     + kelmar::test::smallTextProblems(&dialog))
                problems << page + QStringLiteral(": ") + problem;
        }
        // The folder chooser the file page opens: a child of the dialog, under its sheet, in a folder
        // whose path is short on every machine.
        auto* files = dialog.findChild<QWidget*>(QStringLiteral("fileManagementSettingsPage"));
        QVERIFY(files);
        files->findChildren<QLineEdit*>().first()->setText(QDir::rootPath());
        bool walked = false;
        onNextModal(this, QString(), [&](QDialog* chooser) {
            problems << walkWindow(chooser, QStringLiteral("settings-folder"));
            walked = true;
            chooser->reject();
        });
        files->findChildren<QPushButton*>().first()->click();
        QVERIFY(walked);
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
            dialog.setDocument(QStringLiteral("/shows/Quarterly results 2026.pdf"));
            // The timing controls count only while a conversion is chosen.
            dialog.findChild<QRadioButton*>(QStringLiteral("pdfVideoMethod"))->setChecked(true);
            problems << walkWindow(&dialog, QStringLiteral("add-pdf"));
        }
        {
            kelmar::DocumentAddMethodDialog dialog(QStringLiteral("powerpoint.add"), QStringLiteral("powerpoint"),
                                                   QStringLiteral("slide"), &owner.window);
            dialog.setDocument(QStringLiteral("/shows/Keynote.pptx"));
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

    // The windows the controller itself opens from its menus and panels: the macro editor, the
    // master EQ and the Add Files dialog, as the composed window builds them; and the playlist tabs
    // once there are more of them than fit.
    void controllerOpenedWindows_data() { addRows(); }
    void controllerOpenedWindows()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        kelmar::test::ComposedWindow composed(&look.languages);
        QVERIFY(QTest::qWaitForWindowExposed(composed.controllerWindow));
        QStringList problems;
        composed.impl().macroControls.showMacroEditor();
        QVERIFY(composed.impl().macroControls.macroEditor);
        problems << walkWindow(composed.impl().macroControls.macroEditor.data(), QStringLiteral("macro-editor"));
        composed.impl().macroControls.macroEditor->close();
        QVERIFY(composed.impl().programPanel);
        composed.impl().programPanel->showMasterEqWindow();
        auto* eq = composed.impl().programPanel->findChild<QWidget*>(QStringLiteral("programMasterEqWindow"));
        QVERIFY(eq);
        problems << walkWindow(eq, QStringLiteral("master-eq"));
        eq->close();
        // A folder whose path is short on every machine: the dialog shows it whole.
        QSettings(kelmar::settingsFilePath(), QSettings::IniFormat)
            .setValue(kelmar::SettingsKey::LastMediaDirectory, QDir::rootPath());
        bool walked = false;
        onNextModal(this, QString(), [&](QDialog* dialog) {
            problems << walkWindow(dialog, QStringLiteral("add-files"));
            walked = true;
            dialog->reject();
        });
        QCOMPARE(composed.invoke(ControllerOperations::AddFilesDialog, {}), ControllerOperations::Invoked);
        QVERIFY(walked);
        for (int playlist = 0; playlist < 15; ++playlist)
            QVERIFY(composed.impl().model->createPlaylist() > 0);
        settle(composed.controllerWindow);
        auto* tabs = composed.controllerWindow->findChild<QTabBar*>(QStringLiteral("playlistTabs"));
        QVERIFY(tabs);
        QVERIFY(tabs->findChild<QToolButton*>(QStringLiteral("ScrollRightButton"))->isVisible());
        for (const QString& problem : kelmar::test::pictureRoomProblems(tabs))
            problems << QStringLiteral("playlist tabs: ") + problem;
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
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }
};

int main(int argc, char** argv)
{
    // The screen is the platform's: it must be named before the application starts it.
    kelmar::test::useTextFitScreen();
    QApplication application(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TextFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_textfit.moc"

