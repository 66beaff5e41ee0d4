// The file management page: folders cleaned and stored, refusals that store nothing, the default
// folders as placeholders, the folder dialog, and the page inside the dialog.
#include "desktop/settingsdialog/settingsdialogfixture.h"
#include "runtime/productprofile.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/filemanagementsettingspage.h"
#include "settingsdialog/settingspagekit.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

using namespace kelmar;

using kelmar::trId;

namespace {
// Indexed by the folder kind used throughout: 0 is the still capture folder, 1 the document
// conversion folder. The order has to agree with settingsDirectoryKey(kind), because the cases
// type through one and read the file through the other.
constexpr const char* kEdits[] = {"stillCaptureDirectory", "documentConversionDirectory"};

// Makes the default folders for one case and removes again what it had to make.
struct DefaultFoldersMade {
    // Climbs from the default folder until the parent exists, so `missing` ends as the topmost
    // folder that mkpath will have to create. With only /home/u present and a default of
    // /home/u/Documents/P/Generated/StillCapture, it ends as /home/u/Documents.
    DefaultFoldersMade()
    {
        QString missing = kelmar::defaultStillCaptureDirectory();
        while (!QFileInfo::exists(QFileInfo(missing).absolutePath()))
            missing = QFileInfo(missing).absolutePath();
        // If the whole path was already there, firstMade stays empty and the destructor leaves the
        // user's folders alone.
        if (!QFileInfo::exists(missing))
            firstMade = missing;
        // mkpath also returns true for a folder that already exists, so `made` means "is there
        // now", not "was created here".
        made = QDir().mkpath(kelmar::defaultStillCaptureDirectory());
    }
    ~DefaultFoldersMade()
    {
        // The check is essential: QDir of an empty path is the working directory, and
        // removeRecursively would delete that. As a destructor, this also runs when a failed check
        // returns early from the case.
        if (!firstMade.isEmpty())
            QDir(firstMade).removeRecursively();
    }
    QString firstMade;
    bool made = false;
};
} // namespace

class FileManagementSettingsPageTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row too. The settings file is in place before the page is built, and
    // cleanup takes them down the other way round, so the page never outlives its file.
    void init()
    {
        settingsFile = std::make_unique<kelmar::test::ScopedSettingsFile>();
        page = std::make_unique<FileManagementSettingsPage>();
    }
    void cleanup()
    {
        page.reset();
        settingsFile.reset();
    }

    void typedFolderIsCleanedAndStored_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("trailing blanks and separator") << 0 << "  /srv/captures/  " << "/srv/captures";
        QTest::newRow("doubled separators") << 1 << "/srv//media///converted" << "/srv/media/converted";
        // The "." drops out and "a/.." cancels itself, which leaves /srv/b.
        QTest::newRow("dot and dot-dot segments") << 0 << "/srv/./a/../b" << "/srv/b";
        // The root is the one path whose only separator must survive the trimming of trailing
        // separators.
        QTest::newRow("root") << 1 << "/" << "/";
        QTest::newRow("cleared field stores the default") << 0 << "   " << "";
    }
    void typedFolderIsCleanedAndStored()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        // An old value is stored first, so each row has to overwrite something; the blank row
        // would otherwise look right even if nothing were written.
        kelmar::test::storeSettings(settingsFile->path(), {{kelmar::settingsDirectoryKey(kind), "/old"}});
        page->load();
        type(kind, typed);
        QCOMPARE(kelmar::test::storedSetting(settingsFile->path(), kelmar::settingsDirectoryKey(kind)), stored);
        // Asks for the key itself: clearing the field has to store an empty value, not remove the
        // entry.
        QVERIFY(QSettings(settingsFile->path(), QSettings::IniFormat).contains(kelmar::settingsDirectoryKey(kind)));
        // The field is rewritten with the cleaned path, in the platform's separators.
        QCOMPARE(edit(kind)->text(), QDir::toNativeSeparators(stored));
        QCOMPARE(status()->text(), trId("settings.files.saved"));
        QVERIFY(!status()->property("error").toBool());
        // The other folder is left alone.
        QVERIFY(!QSettings(settingsFile->path(), QSettings::IniFormat).contains(kelmar::settingsDirectoryKey(1 - kind)));
    }

    void relativeOrNulPathIsRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("relative") << "captures/today";
        QTest::newRow("dot relative") << "./captures";
        // The tilde is not expanded, so this counts as a relative path.
        QTest::newRow("home shorthand") << "~/captures";
        // The path is absolute, so only the NUL can be the reason for the refusal.
        QTest::newRow("NUL inside") << QStringLiteral("/srv/a") + QChar(0) + QStringLiteral("b");
    }
    void relativeOrNulPathIsRefused()
    {
        QFETCH(QString, typed);
        kelmar::test::storeSettings(settingsFile->path(), {{"files/stillCaptureDirectory", "/kept"}});
        page->load();
        // Raw bytes are compared, so even a rewrite of the file with the same values in another
        // form would be noticed.
        const QByteArray before = kelmar::test::fileBytes(settingsFile->path());
        type(0, typed);
        QCOMPARE(status()->text(), trId("settings.files.absolute_path"));
        QVERIFY(status()->property("error").toBool());
        // The refused text stays in the field for correction; only the load() below brings the
        // stored folder back.
        QCOMPARE(edit(0)->text(), typed);
        QCOMPARE(kelmar::test::fileBytes(settingsFile->path()), before);
        page->load();
        QCOMPARE(edit(0)->text(), QStringLiteral("/kept"));
    }

    void placeholdersShowTheDefaultFolders()
    {
        // The expected path is built independently of the page: the conversion folder is
        // "Generated" itself, the still capture folder its "StillCapture" subfolder.
        const QString generated = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                      .filePath(productProfileName(kelmar::executableFolder()) + "/Generated");
        QCOMPARE(edit(1)->placeholderText(), QDir::toNativeSeparators(generated));
        QCOMPARE(edit(0)->placeholderText(), QDir::toNativeSeparators(generated + "/StillCapture"));
        QCOMPARE(kelmar::defaultStillCaptureDirectory(), generated + "/StillCapture");
        // The default is shown only as a placeholder; the field itself stays empty.
        QCOMPARE(edit(0)->text(), QString());
    }

    void returnSavesAgainWithoutAChange()
    {
        type(1, "/srv/docs");
        // Blanks the message left by the first save, so the "saved" text below can only come from
        // the Return key. The stored value is the same before and after and could not prove a
        // second save.
        setStatusText(QString());
        edit(1)->setFocus();
        QTest::keyClick(edit(1), Qt::Key_Return);
        QCOMPARE(status()->text(), trId("settings.files.saved"));
        QCOMPARE(kelmar::test::storedSetting(settingsFile->path(), "files/documentConversionDirectory"), "/srv/docs");
    }

    void unwritableFileKeepsTheOldValue()
    {
        {
            // The file is unwritable only while this object lives; the inner block ends that
            // before the file is read again below.
            const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
            type(0, "/srv/new");
            QCOMPARE(status()->text(), trId("settings.files.save_failed"));
            QVERIFY(status()->property("error").toBool());
            QCOMPARE(edit(0)->text(), QStringLiteral("/srv/new"));
            QVERIFY(!kelmar::openSettingsFile()->contains("files/stillCaptureDirectory"));
        }
        // Read again once writing works, so a refused value that was merely pending and got
        // written late would show up here.
        QVERIFY(!QSettings(settingsFile->path(), QSettings::IniFormat).contains("files/stillCaptureDirectory"));
    }

    void browseStoresTheChosenFolderAndCancelChangesNothing()
    {
        // The chooser can start only in a folder that exists; a new home has none of the defaults.
        const DefaultFoldersMade defaults;
        QVERIFY(defaults.made);
        QTemporaryDir chosen;
        // Queued before the click, because the checks follow the click directly and expect the
        // dialog to be answered by then.
        answerFolderDialog(chosen.path());
        button(1)->click();
        QCOMPARE(kelmar::test::storedSetting(settingsFile->path(), "files/documentConversionDirectory"),
                 QDir::cleanPath(chosen.path()));
        QCOMPARE(edit(1)->text(), QDir::toNativeSeparators(QDir::cleanPath(chosen.path())));
        QCOMPARE(dialogCaption, trId("settings.files.documents"));
        // An empty field starts the chooser in the default folder.
        QCOMPARE(QDir::cleanPath(dialogStart), QDir::cleanPath(edit(1)->placeholderText()));

        // This snapshot already holds the folder chosen above, so cancelling must keep that as
        // well as add nothing.
        const QByteArray before = kelmar::test::fileBytes(settingsFile->path());
        answerFolderDialog(QString());
        button(0)->click();
        QCOMPARE(kelmar::test::fileBytes(settingsFile->path()), before);
        QCOMPARE(edit(0)->text(), QString());
        QCOMPARE(QDir::cleanPath(dialogStart), QDir::cleanPath(kelmar::defaultStillCaptureDirectory()));

        // A filled field starts the chooser there.
        answerFolderDialog(QString());
        button(1)->click();
        QCOMPARE(QDir::cleanPath(dialogStart), QDir::cleanPath(chosen.path()));
    }

    void textsAndLanguageChange()
    {
        QCOMPARE(page->objectName(), QStringLiteral("fileManagementSettingsPage"));
        QCOMPARE(edit(0)->accessibleName(), trId("settings.files.still"));
        QCOMPARE(button(1)->accessibleName(),
                 trId("settings.files.documents") + QStringLiteral(" \u2014 ") + trId("settings.files.browse"));
        type(0, "/srv/a");
        QVERIFY(!status()->text().isEmpty());
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers at once, so no waiting is needed. The old message is dropped rather
        // than translated.
        QCoreApplication::sendEvent(page.get(), &change);
        QCOMPARE(status()->text(), QString());
    }

    void dialogShowsThePageAndReloadsIt()
    {
        ControllerSettingsDialog dialog(nullptr, nullptr, nullptr, nullptr, nullptr);
        auto* list = dialog.findChild<QListWidget*>("settingsNavigationList");
        QVERIFY(list);
        // The row is looked up by its translated title, so adding or moving pages does not break
        // the case.
        int row = -1;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text() == trId("settings.files.title"))
                row = i;
        }
        QVERIFY(row >= 0);
        list->setCurrentRow(row);
        auto* stack = dialog.findChild<QStackedWidget*>();
        QVERIFY(stack->currentWidget()->findChild<FileManagementSettingsPage*>("fileManagementSettingsPage"));

        auto* field = dialog.findChild<QLineEdit*>("stillCaptureDirectory");
        // Changes the file behind the open dialog; the field can only learn of it through
        // reloadFromSettings.
        kelmar::test::storeSettings(settingsFile->path(), {{"files/stillCaptureDirectory", "/srv/imported"}});
        // Attached after the page was selected, so only signals from the reload count. Refilling a
        // field must not be reported as a change by the user.
        kelmar::test::SignalSpies spies(&dialog);
        dialog.reloadFromSettings();
        QCOMPARE(field->text(), QStringLiteral("/srv/imported"));
        QCOMPARE(spies.emitted(), QStringList());
    }

private:
    QLineEdit* edit(int kind) { return page->findChild<QLineEdit*>(kEdits[kind]); }
    // Relies on findChildren returning the browse buttons in kind order, ahead of any other button
    // on the page. An index out of range gives null.
    QPushButton* button(int kind) { return page->findChildren<QPushButton*>().value(kind); }
    QLabel* status() { return page->findChild<QLabel*>("fileManagementStatus"); }
    void setStatusText(const QString& text) { status()->setText(text); }

    // setText never emits editingFinished, so the signal is sent by hand, as it would be when a
    // user leaves the field.
    void type(int kind, const QString& text)
    {
        edit(kind)->setText(text);
        emit edit(kind)->editingFinished();
    }

    // The next folder dialog picks `folder` (empty: cancels) and records its caption and start folder.
    void answerFolderDialog(const QString& folder)
    {
        // The zero timer fires once an event loop runs, normally the dialog's own. If no file
        // dialog is the active modal widget yet, it queues itself again until one is.
        QTimer::singleShot(0, this, [this, folder] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                answerFolderDialog(folder);
                return;
            }
            // Both are read before the answer changes the dialog's directory.
            dialogCaption = dialog->windowTitle();
            dialogStart = dialog->directory().absolutePath();
            if (folder.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(folder);
                dialog->selectFile(folder);
                // accept() is protected in QFileDialog but still a slot, so it can be invoked by
                // name.
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
    }

    std::unique_ptr<kelmar::test::ScopedSettingsFile> settingsFile;
    std::unique_ptr<FileManagementSettingsPage> page;
    // Overwritten by each answered dialog, so compare them before the next one opens.
    QString dialogCaption;
    QString dialogStart;
};

QTEST_MAIN(FileManagementSettingsPageTest)
#include "tst_filemanagementsettingspage.moc"
