// Camera-to-audio mappings in the settings file: keys, writes only on change, removal, failure.
#include "inputs/uvcaudiomappingstore.h"

#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace kelmar;

// Runs the mapping store against a scoped settings file: derives keys from device paths, then
// follows one mapping as it is added, repeated and removed, and last makes the save fail. Results
// are read from three sides: the store's return value and error text, its mappingChanged signal,
// and the file itself. The scoped file is set up before the store, which is given no path of its
// own.
class UvcAudioMappingStoreTest : public QObject {
    Q_OBJECT

private slots:
    void keys();
    void readWriteAndRemove();
    void unsavedMapping();
};

void UvcAudioMappingStoreTest::keys()
{
    const QString path = "/dev/v4l/by-id/usb-Cam-video-index0";
    const QString expected =
        "audio/uvcMappings/" + QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    QCOMPARE(UvcAudioMappingStore::settingsKey(path), expected);
    // The prefix "audio/uvcMappings/" has 18 characters and a SHA-256 digest is 32 bytes, so 64 in
    // hex: 82 in all, however long the path.
    QCOMPARE(UvcAudioMappingStore::settingsKey(path).size(), 18 + 64);
    // Case is kept when the path is hashed, since Linux device names that differ in case are
    // different devices.
    QVERIFY(UvcAudioMappingStore::settingsKey("/dev/Video0") != UvcAudioMappingStore::settingsKey("/dev/video0"));
}

void UvcAudioMappingStoreTest::readWriteAndRemove()
{
    kelmar::test::ScopedSettingsFile settings;
    UvcAudioMappingStore store;
    QSignalSpy changed(&store, &UvcAudioMappingStore::mappingChanged);
    QCOMPARE(store.audioDeviceId(QString()), QString());
    QVERIFY(!QFile::exists(settings.path()));   // an empty path never touches the file
    QString error = "stale";
    QVERIFY(!store.setAudioDeviceId(QString(), "mic", &error));
    QCOMPARE(error, QString("The UVC device path is empty."));

    // The error text still holds the message of the refused call above, so a successful call has
    // to clear it.
    QVERIFY(store.setAudioDeviceId("/dev/video0", QString(), &error));   // nothing to remove: no write
    QVERIFY(error.isEmpty());
    QVERIFY(!QFile::exists(settings.path()));
    QCOMPARE(changed.size(), 0);

    QVERIFY(store.setAudioDeviceId("/dev/video0", "alsa_input.usb-mic"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0), (QVariantList{"/dev/video0", "alsa_input.usb-mic"}));
    QCOMPARE(store.audioDeviceId("/dev/video0"), QString("alsa_input.usb-mic"));
    QCOMPARE(QSettings(settings.path(), QSettings::IniFormat).value(UvcAudioMappingStore::settingsKey("/dev/video0")),
             QVariant("alsa_input.usb-mic"));
    // The device path must reach the file only as its hash.
    QVERIFY(!QFile(settings.path()).readAll().contains("/dev/video0"));

    const QDateTime written = QFileInfo(settings.path()).lastModified();
    QVERIFY(store.setAudioDeviceId("/dev/video0", "alsa_input.usb-mic"));   // the same id: nothing happens
    QCOMPARE(changed.size(), 1);
    // The silent signal alone would not rule out a rewrite with the same value; the file time
    // does.
    QCOMPARE(QFileInfo(settings.path()).lastModified(), written);

    QVERIFY(store.setAudioDeviceId("/dev/video0", QString()));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(1), (QVariantList{"/dev/video0", QString()}));
    QVERIFY(!QSettings(settings.path(), QSettings::IniFormat).contains(UvcAudioMappingStore::settingsKey("/dev/video0")));
    QCOMPARE(store.audioDeviceId("/dev/video0"), QString());
}

void UvcAudioMappingStoreTest::unsavedMapping()
{
    // A settings path that is a folder cannot be written, by anyone.
    kelmar::test::ScopedSettingsFile settings;
    QVERIFY(QDir().mkpath(settings.path()));
    UvcAudioMappingStore store;
    QSignalSpy changed(&store, &UvcAudioMappingStore::mappingChanged);
    QString error;
    QVERIFY(!store.setAudioDeviceId("/dev/video0", "mic", &error));
    QCOMPARE(error, QString("The UVC audio mapping could not be saved."));
    // A failed save announces nothing, and the lookup below must not return the id that was never
    // saved.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(store.audioDeviceId("/dev/video0"), QString());
}

QTEST_MAIN(UvcAudioMappingStoreTest)
#include "tst_uvcaudiomappingstore.moc"
