// Saving settings as an operator meets it: every writer saves past a hand-edited line Qt cannot
// read, and a settings file that takes no writes (read-only, no room, refused at start) is told in
// the user info centre once per episode, and once more when saving works again.
#include "composedwindow.h"

#include "audio/audiooutputdevices.h"
#include "inputs/decklink/decklinkruntime.h"
#include "inputs/uvcaudiomappingstore.h"
#include "runtime/productprofile.h"
#include "runtime/savehealth.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/filemanagementsettingspage.h"
#include "support/noroomtowrite.h"
#include "support/testenv.h"
#include "videooutput/gpuadapters.h"
#include "videooutput/virtualcamerafeed.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <unistd.h>

using namespace kelmar;

namespace kelmar {
// The View menu's resolution writer, which has no header of its own.
bool saveProgramOutput4kSetting(QSettings& settings, bool use4k);
}

namespace K = kelmar::SettingsKey;
using kelmar::test::ComposedWindow;
using kelmar::test::NoRoomToWrite;

namespace {

const QByteArray kUnreadableLine = "garbage line without equals";

// The key's value as a fresh reader of the file sees it.
QString storedValue(const QString& path, const char* key)
{
    QTemporaryDir copyFolder;
    const QString copy = copyFolder.filePath(QStringLiteral("copy.ini"));
    if (!QFile::copy(path, copy))
        return QStringLiteral("<no file>");
    return QSettings(copy, QSettings::IniFormat).value(QLatin1String(key)).toString();
}

// Each writer, what it stores and how it says that the write landed.
struct Writer {
    const char* name;
    const char* key;
    QString expected;
    std::function<bool()> write;
};

QList<Writer> writers()
{
    return {
        {"PROGRAM audio device", K::ProgramOutputDeviceId, QStringLiteral("alsa_output.studio"),
         [] { return kelmar::setProgramOutputDeviceId(QStringLiteral("alsa_output.studio")); }},
        {"GPU choice", K::GpuAdapterId, QStringLiteral("render-node-1"),
         [] {
             QSettings settings(settingsFilePath(), QSettings::IniFormat);
             return writeGpuPreferences(settings, GpuPreferences{QStringLiteral("render-node-1"), true});
         }},
        {"4K PROGRAM output", K::ProgramOutput4k, QStringLiteral("true"),
         [] {
             QSettings settings(settingsFilePath(), QSettings::IniFormat);
             return kelmar::saveProgramOutput4kSetting(settings, true);
         }},
        {"virtual camera", K::VirtualCameraEnabled, QStringLiteral("true"),
         [] { return setVirtualCameraEnabled(true) && isVirtualCameraEnabled(); }},
        {"still capture folder", K::StillCaptureDirectory, QStringLiteral("/srv/stills"),
         [] {
             FileManagementSettingsPage page;
             page.load();
             const QList<QLineEdit*> edits = page.findChildren<QLineEdit*>();
             if (edits.isEmpty())
                 return false;
             edits.constFirst()->setText(QStringLiteral("/srv/stills"));
             page.save(0);
             for (const QLabel* label : page.findChildren<QLabel*>()) {
                 if (label->text() == kelmar::trId("settings.files.saved"))
                     return true;
             }
             return false;
         }},
        {"UVC audio mapping", nullptr, QStringLiteral("alsa_input.camera"),
         [] {
             UvcAudioMappingStore store;
             return store.setAudioDeviceId(QStringLiteral("/dev/video7"), QStringLiteral("alsa_input.camera"));
         }},
        {"DeckLink settings", K::DeckLinkOutputChannel, QStringLiteral("decklink://3/1"),
         [] {
             DeckLinkSettings wanted = readDeckLinkSettings();
             wanted.outputChannel = QStringLiteral("decklink://3/1");
             writeDeckLinkSettings(wanted);
             DeckLinkRuntimeState& state = deckLinkRuntimeState();
             std::lock_guard lock(state.mutex);
             return state.settings == wanted;
         }},
    };
}

int countMessages(const ComposedWindow& window, const QString& text)
{
    int count = 0;
    for (const QString& message : window.messages())
        count += message.startsWith(text + QLatin1Char('|')) ? 1 : 0;
    return count;
}

} // namespace

class SettingsSavingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { kelmar::test::prepareMainControllerSuite(); }

    // A hand-edited file with a line Qt cannot read keeps its format error for good: each writer
    // still saves, says so, and the value is on disk.
    void everyWriterSavesPastAnUnreadableLine_data()
    {
        QTest::addColumn<int>("index");
        const QList<Writer> all = writers();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(all.at(i).name) << i;
    }
    void everyWriterSavesPastAnUnreadableLine()
    {
        QFETCH(int, index);
        const Writer writer = writers().at(index);
        kelmar::test::ScopedSettingsFile settings;
        QVERIFY(kelmar::test::writeFile(settings.path(), "[ui]\nlanguage=ja\n" + kUnreadableLine + "\n"));
        QVERIFY(writer.write());
        if (writer.key)
            QCOMPARE(storedValue(settings.path(), writer.key), writer.expected);
        else
            QCOMPARE(UvcAudioMappingStore().audioDeviceId(QStringLiteral("/dev/video7")), writer.expected);
        QCOMPARE(storedValue(settings.path(), K::UiLanguage), QStringLiteral("ja"));
        QVERIFY(!kelmar::SaveHealth::instance().settingsFailing());
    }

    // The key table's writer tells a write that did not land, though the format error Qt keeps
    // hides it from the status, and leaves the old value in force for every reader.
    void aWriteThatDoesNotLandIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("clean file") << QByteArray("[time]\nfontFamily=Mono\n");
        QTest::newRow("unreadable line") << "[time]\nfontFamily=Mono\n" + kUnreadableLine + "\n";
    }
    void aWriteThatDoesNotLandIsRefused()
    {
        QFETCH(QByteArray, content);
        kelmar::test::ScopedSettingsFile settings;
        QVERIFY(kelmar::test::writeFile(settings.path(), content));
        QSettings reader(settings.path(), QSettings::IniFormat);
        QCOMPARE(reader.value(K::TimeFontFamily).toString(), QStringLiteral("Mono"));
        bool stored = true;
        {
            const NoRoomToWrite full;
            stored = kelmar::storeSettingsValue(K::TimeFontFamily, QStringLiteral("Sans"));
        }
        QVERIFY(!stored);
        QVERIFY(kelmar::SaveHealth::instance().settingsFailing());
        QCOMPARE(reader.value(K::TimeFontFamily).toString(), QStringLiteral("Mono"));
        QCOMPARE(storedValue(settings.path(), K::TimeFontFamily), QStringLiteral("Mono"));
        QVERIFY(kelmar::storeSettingsValue(K::TimeFontFamily, QStringLiteral("Sans")));
        QVERIFY(!kelmar::SaveHealth::instance().settingsFailing());
        QCOMPARE(storedValue(settings.path(), K::TimeFontFamily), QStringLiteral("Sans"));
    }

    // A file that takes no writes is told at the first failed write, not again at the next, and
    // the first write that lands again says so once.
    void aSettingsFileThatTakesNoWritesIsToldOncePerEpisode_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("no room to write") << false;
        QTest::newRow("read-only file") << true;
    }
    void aSettingsFileThatTakesNoWritesIsToldOncePerEpisode()
    {
        QFETCH(bool, readOnly);
        if (readOnly && ::geteuid() == 0)
            QSKIP("the file permissions do not hold back the superuser");
        kelmar::test::ScopedSettingsFile settings;
        QVERIFY(kelmar::test::writeFile(settings.path(), "[ui]\nlanguage=en\n" + kUnreadableLine + "\n"));
        ComposedWindow window;
        const QString failed = kelmar::trId("settings.save_failed").arg(settings.path());
        const QString restored = kelmar::trId("settings.save_restored").arg(settings.path());
        QCOMPARE(countMessages(window, failed), 0);
        {
            std::optional<NoRoomToWrite> full;
            if (readOnly)
                QVERIFY(QFile::setPermissions(settings.path(), QFile::ReadOwner));
            else
                full.emplace();
            QVERIFY(!kelmar::setProgramOutputDeviceId(QStringLiteral("alsa_output.first")));
            QVERIFY(!kelmar::storeSettingsValue(K::TimeFontFamily, QStringLiteral("Sans")));
        }
        QTRY_COMPARE(countMessages(window, failed), 1);
        QVERIFY(QFile::setPermissions(settings.path(), QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(kelmar::setProgramOutputDeviceId(QStringLiteral("alsa_output.second")));
        QVERIFY(kelmar::storeSettingsValue(K::TimeFontFamily, QStringLiteral("Mono")));
        QTRY_COMPARE(countMessages(window, restored), 1);
        QCOMPARE(countMessages(window, failed), 1);
        QCOMPARE(storedValue(settings.path(), K::ProgramOutputDeviceId), QStringLiteral("alsa_output.second"));
    }

    // The folder of the last added media is remembered through the same writer: a file that takes
    // no writes is told in the user info centre, and the folder on disk stays the one before.
    void aLastMediaFolderThatIsNotSavedIsTold()
    {
        kelmar::test::ScopedSettingsFile settings;
        QVERIFY(kelmar::test::writeFile(settings.path(), "[fileDialog]\nlastMediaDirectory=/srv/before\n"));
        QTemporaryDir media;
        const QString file = media.filePath(QStringLiteral("notes.unknown"));
        QVERIFY(kelmar::test::writeFile(file, "x"));
        ComposedWindow window;
        const QString failed = kelmar::trId("settings.save_failed").arg(settings.path());
        {
            const NoRoomToWrite full;
            window.impl().addMedia.addMediaFiles({file}, true, 0);
        }
        QTRY_COMPARE(countMessages(window, failed), 1);
        QCOMPARE(storedValue(settings.path(), K::LastMediaDirectory), QStringLiteral("/srv/before"));
        window.impl().addMedia.addMediaFiles({file}, true, 0);
        QCOMPARE(storedValue(settings.path(), K::LastMediaDirectory), media.path());
        QVERIFY(!kelmar::SaveHealth::instance().settingsFailing());
    }

    // A settings file refused at start (too large, a folder) leaves the run on an empty file of
    // its own: the operator hears that nothing changed now is kept.
    void aRefusedSettingsFileIsToldAtStart()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("user.ini"));
        QVERIFY(QDir().mkpath(folder));
        const QString refusal = kelmar::settingsFileRefusal(folder);
        QVERIFY(!refusal.isEmpty());
        const QString text = QStringLiteral("The settings file %1 is not used (%2).").arg(folder, refusal);
        kelmar::test::ScopedSettingsFile substitute;
        qApp->setProperty(kelmar::kSettingsFileRefusedProperty, text);
        ComposedWindow window;
        qApp->setProperty(kelmar::kSettingsFileRefusedProperty, QVariant());
        QVERIFY2(window.messages().contains(kelmar::trId("settings.file_not_used") + QLatin1Char('|') + text),
                 qPrintable(window.messages().join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(SettingsSavingTest)
#include "tst_settingssaving.moc"
