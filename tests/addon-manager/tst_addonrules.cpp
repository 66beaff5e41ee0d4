/*
 * Pins down the basic rules of the add-on library: the table of known add-ons, which relative
 * paths, digests and versions are accepted, how versions are ordered, where files may be
 * installed, and how files are hashed, read and written. The text rules are data-driven and touch
 * no disk, while the file tests each work in a temporary folder of their own. Several tests build
 * up their folder step by step, so the order of their checks matters. Error texts are compared
 * word for word, so a changed message in the library needs a change here.
 */
#include "addon-manager/lib/addonrules.h"

#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace kelmar::addons;

class AddonRulesTest : public QObject {
    Q_OBJECT
private slots:
    void knownAddonTable()
    {
        // The comparison includes the order, so a new add-on has to be entered here at its exact
        // position.
        QCOMPARE(knownAddonIds(), (QStringList{"kelmar-atem-addon", "kelmar-network-video-addon", "kelmar-vst3-addon",
                                               "kelmar-decklink-addon"}));
        QCOMPARE(addonContractTag("kelmar-network-video-addon"), QStringLiteral("network-video-abi-v2"));
        QCOMPARE(addonInstallPath("kelmar-atem-addon"), QStringLiteral("switcher-addons/kelmar-atem-addon.so"));
        QCOMPARE(addonInstallPath("kelmar-vst3-addon"), QStringLiteral("audio-addons/kelmar-vst3-addon"));
        // Ids are matched exactly: another case or a trailing space makes an unknown id, which
        // yields an empty string rather than an error.
        QCOMPARE(addonInstallPath("KELMAR-ATEM-ADDON"), QString());
        QCOMPARE(addonContractTag("kelmar-atem-addon "), QString());
        QCOMPARE(addonOwnedFiles("kelmar-atem-addon"), QStringList{"switcher-addons/kelmar-atem-addon.so"});
        const QStringList vst = addonOwnedFiles("kelmar-vst3-addon");
        // The program comes first, followed by the runtime files it brings along. Adding or
        // removing one changes this count.
        QCOMPARE(vst.size(), 25);
        QCOMPARE(vst.first(), QStringLiteral("audio-addons/kelmar-vst3-addon"));
        QCOMPARE(vst.last(), QStringLiteral("audio-addons/tls/qschannelbackend.dll"));
        QVERIFY(addonOwnedFiles("other").isEmpty());
    }

    void safeRelativePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "payload/a.dll" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/a" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("colon") << "c:a" << false;
        // Put together from pieces because a plain literal would end at the NUL and test only "a".
        QTest::newRow("nul char") << QString("a") + QChar(0) + "b" << false;
        QTest::newRow("double slash") << "a//b" << false;
        QTest::newRow("trailing slash") << "a/" << false;
        QTest::newRow("dot") << "./a" << false;
        QTest::newRow("dot dot") << "a/../b" << false;
        // The ending of every path component counts, not just that of the whole path. Windows
        // drops trailing spaces and dots, so "a " and "a" could name the same folder there.
        QTest::newRow("trailing space") << "a /b" << false;
        QTest::newRow("trailing dot") << "a/b." << false;
        QTest::newRow("device") << "nul" << false;
        // Reserved Windows device names are looked for in each component, without regard to case
        // and only up to the first dot: "Com1.dll" is judged as "Com1", and "aux.tar.gz" as "aux".
        QTest::newRow("device with suffix") << "x/Com1.dll" << false;
        QTest::newRow("device two suffixes") << "aux.tar.gz" << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("delete char") << QString("a") + QChar(0x7f) << false;
        // Near misses that must stay allowed: COM0 is not on the reserved list, "console" merely
        // begins with "con", and ".con" has nothing before its first dot.
        QTest::newRow("COM0") << "COM0/x" << true;
        QTest::newRow("console") << "console.txt" << true;
        QTest::newRow("dot con") << ".con" << true;
    }
    void safeRelativePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(isSafeAddonRelativePath(path), safe);
    }

    void digestsAndVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("digest");
        QTest::addColumn<bool>("version");
        QTest::newRow("64 hex") << QString(64, u'a') << true << false;
        QTest::newRow("63 hex") << QString(63, u'a') << false << false;
        QTest::newRow("65 hex") << QString(65, u'a') << false << false;
        // The length is right, 63 + 1 = 64, so only the upper-case letter can make this fail.
        QTest::newRow("upper hex") << QString(63, u'a') + "A" << false << false;
        QTest::newRow("0.0.0") << "0.0.0" << false << true;
        QTest::newRow("10.20.300") << "10.20.300" << false << true;
        QTest::newRow("leading zero") << "01.0.0" << false << false;
        QTest::newRow("two parts") << "1.0" << false << false;
        QTest::newRow("four parts") << "1.0.0.0" << false << false;
        QTest::newRow("v prefix") << "v1.0.0" << false << false;
        QTest::newRow("suffix") << "1.0.0-beta" << false << false;
        QTest::newRow("space") << " 1.0.0" << false << false;
    }
    void digestsAndVersions()
    {
        QFETCH(QString, text);
        QFETCH(bool, digest);
        QFETCH(bool, version);
        QCOMPARE(isSha256Hex(text), digest);
        QCOMPARE(isPlainVersion(text), version);
    }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // Parts compare as numbers: 10 is above 9, though as text "10" would sort before "9".
        QTest::newRow("longer number") << "1.10.0" << "1.9.9" << 1;
        QTest::newRow("equal") << "2.0.0" << "2.0.0" << 0;
        QTest::newRow("older") << "1.2.3" << "1.2.4" << -1;
        // Both last parts are too large for 64 bits, so converting them to integers would fail.
        // Comparing them as text would fail too, since "9" sorts after "1"; the number with more
        // digits has to win.
        QTest::newRow("long numbers") << "1.0.99999999999999999999" << "1.0.100000000000000000000" << -1;
        // Versions without three parts cannot be ordered and give 0, so 0 does not prove that two
        // versions are equal.
        QTest::newRow("wrong count") << "1.2" << "1.3" << 0;
    }
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(compareAddonVersions(a, b), order);
        // Swapping the arguments must flip the sign, which tests the opposite direction of each
        // row without a row of its own.
        QCOMPARE(compareAddonVersions(b, a), -order);
    }

    void fileDigests()
    {
        QTemporaryDir dir;
        const QString empty = dir.filePath("empty");
        QVERIFY(kelmar::test::writeFile(empty, QByteArray()));
        // An empty file has a real digest, whereas a missing one gives an empty string, so the two
        // can be told apart.
        QCOMPARE(fileSha256Hex(empty), sha256Hex(QByteArray()));
        QCOMPARE(fileSha256Hex(dir.filePath("missing")), QString());
        QVERIFY(!fileMatchesSha256(dir.filePath("missing"), QString(64, u'0')));
        // 3 MiB and 7 bytes, 3145735 in all: large enough to need several reads, with a short last
        // one, if the file is hashed in blocks.
        const QByteArray big(3 * 1024 * 1024 + 7, 'x');
        QVERIFY(kelmar::test::writeFile(dir.filePath("big"), big));
        QCOMPARE(fileSha256Hex(dir.filePath("big")),
                 QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
        QVERIFY(fileMatchesSha256(dir.filePath("big"), sha256Hex(big)));
    }

    void destinations()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("install");
        QString error;
        QVERIFY(QDir().mkpath(root));
        // The root has no controller in it yet, still the path error is reported: the path is
        // judged before the installation.
        QVERIFY(!checkAddonDestination(root, "../x", &error));
        QCOMPARE(error, QStringLiteral("Invalid destination path."));
        QVERIFY(!checkAddonDestination(root, "switcher-addons/a.so", &error));
        QCOMPARE(error, QStringLiteral("The KELMAR installation was not found."));
        // A file named kelmar is what makes the folder count as an installation. The same kind of
        // path passes afterwards, although its add-on folder does not exist yet.
        QVERIFY(kelmar::test::writeFile(root + "/kelmar", "x"));
        QVERIFY(checkAddonDestination(root, addonInstallPath("kelmar-atem-addon"), &error));

        // A linked add-on folder is refused by its absolute path, reached through a linked root or not.
        QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
        QVERIFY(QFile::link(dir.filePath("elsewhere"), root + "/switcher-addons"));
        QVERIFY(QFile::link(root, dir.filePath("root-link")));
        // The message names the resolved path, and the temporary folder may itself lie behind a
        // link, so the expected text has to be resolved as well.
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        for (const QString& spelling : {root, dir.filePath("root-link")}) {
            QVERIFY(!checkAddonDestination(spelling, addonInstallPath("kelmar-atem-addon"), &error));
            QCOMPARE(error, QStringLiteral("A destination uses a reparse point: %1").arg(canonicalRoot + "/switcher-addons"));
        }
        // The file itself is checked as well, a dangling link included.
        QVERIFY(QDir().mkpath(root + "/decklink-addons"));
        // QFileInfo::exists() follows links and reports a dangling one as absent, so a check built
        // on it alone would let this destination through.
        QVERIFY(QFile::link(dir.filePath("nowhere"), root + "/decklink-addons/kelmar-decklink-addon.so"));
        QVERIFY(!checkAddonDestination(root, addonInstallPath("kelmar-decklink-addon"), &error));
    }

    void addonDirectories_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("own folder") << "kelmar-atem-addon" << "switcher-addons/x.so" << true;
        // Folder names are compared without regard to case.
        QTest::newRow("other case") << "kelmar-atem-addon" << "Switcher-Addons/x.so" << true;
        // The folder itself is not inside itself; something has to follow the slash.
        QTest::newRow("bare folder") << "kelmar-atem-addon" << "switcher-addons" << false;
        QTest::newRow("other add-on") << "kelmar-atem-addon" << "audio-addons/x" << false;
        // Begins with the right folder but climbs out of it, so comparing the prefix is not
        // enough.
        QTest::newRow("unsafe") << "kelmar-atem-addon" << "switcher-addons/../kelmar" << false;
        QTest::newRow("unknown id") << "other" << "switcher-addons/x.so" << false;
    }
    void addonDirectories()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(isInAddonDirectory(id, path), inside);
    }

    void atomicWrites()
    {
        QTemporaryDir dir;
        // Neither folder exists yet; the write has to create both.
        const QString path = dir.filePath("new/folder/file.json");
        QString error;
        QVERIFY(writeFileAtomically(path, "one", &error));
        QCOMPARE(QFileInfo(path).size(), 3);
        // A folder that cannot take the temporary file leaves the old contents.
        QVERIFY(QFile::setPermissions(dir.filePath("new/folder"), QFile::ReadOwner | QFile::ExeOwner));
        // Root may write regardless of permission bits, so the refusal can only be seen as another
        // user.
        if (::geteuid() != 0) {
            QVERIFY(!writeFileAtomically(path, "two", &error));
            QCOMPARE(error, QStringLiteral("Could not write %1.").arg(path));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("one"));
        }
        // Gives the write permission back, without which the temporary folder could not be cleared
        // at the end.
        QVERIFY(QFile::setPermissions(dir.filePath("new/folder"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(kelmar::test::writeFile(dir.filePath("plain"), "x"));
        // The parent is a regular file, so the failure comes from creating the directory, before
        // anything is written.
        QVERIFY(!writeFileAtomically(dir.filePath("plain/below"), "y", &error));
        QCOMPARE(error, QStringLiteral("Could not create the destination directory."));

        QString untouched = QStringLiteral("kept");
        // Returns false in both cases, so a caller can set the message and return failure in one
        // statement. A null pointer means that the caller wants no message.
        QVERIFY(!setErrorText(nullptr, "text"));
        QVERIFY(!setErrorText(&untouched, "text"));
        QCOMPARE(untouched, QStringLiteral("text"));
    }

    void jsonObjectFiles()
    {
        QTemporaryDir dir;
        // Filled beforehand to show that a failed read leaves the caller's object alone, be it for
        // an array, broken JSON or a missing file.
        QJsonObject object{{"kept", true}};
        QVERIFY(kelmar::test::writeFile(dir.filePath("array"), "[1]"));
        QVERIFY(kelmar::test::writeFile(dir.filePath("broken"), "{"));
        QVERIFY(kelmar::test::writeFile(dir.filePath("object"), "{\"a\": 1}"));
        QVERIFY(!readJsonObjectFile(dir.filePath("array"), &object));
        QVERIFY(!readJsonObjectFile(dir.filePath("broken"), &object));
        QVERIFY(!readJsonObjectFile(dir.filePath("missing"), &object));
        QCOMPARE(object, (QJsonObject{{"kept", true}}));
        QVERIFY(readJsonObjectFile(dir.filePath("object"), &object));
        // A successful read replaces the object instead of merging into it: "kept" is gone.
        QCOMPARE(object, (QJsonObject{{"a", 1}}));
    }
};

QTEST_GUILESS_MAIN(AddonRulesTest)
#include "tst_addonrules.moc"
