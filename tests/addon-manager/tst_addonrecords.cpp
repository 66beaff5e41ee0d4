/*
 * Exercises the add-on records: consent to a package's agreements, the stored record of an
 * installed add-on, and the list of files of a manual install. The consent tests write a real
 * package, read it back so that its digest comes from the actual bytes, build a consent from it
 * and then change the package or one detail of the consent. The installed-add-on test writes JSON
 * by hand to the path the library gives and asks for it back under several roots and ids. The
 * manual lists are plain data checked against an add-on id.
 */
#include "addon-manager/lib/addonrecords.h"
#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"

#include "support/testenv.h"
#include "support/zipwriter.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar::addons;
using kelmar::test::AddonPackageLayout;

namespace {

// Writes the layout to disk and returns what the package reader makes of it. A failure ends the
// whole run through qFatal, since QVERIFY returns without a value and so cannot be used in a
// function that returns one.
AddonPackage readLayout(const AddonPackageLayout& layout)
{
    // The folder is shared by all calls and the file name is fixed, so each call replaces the
    // package of the one before. Use the returned object afterwards, not the file.
    static QTemporaryDir dir;
    const QString path = dir.filePath("p.kelmaraddon");
    AddonPackage package;
    if (!layout.write(path) || !readAddonPackage(path, &package, nullptr))
        qFatal("fixture package could not be read");
    return package;
}

} // namespace

class AddonRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void consentIsBuiltForOnePackage()
    {
        AddonPackageLayout layout;
        layout.addAgreement("PRIVACY.md", "Privacy\n");
        const AddonPackage package = readLayout(layout);
        const QJsonObject consent = buildAddonConsentRecord(package);
        // The five members are id, version, packageSha256, agreements and acceptedAtUtc. The count
        // is exact because the validator refuses a sixth member as well as a missing one.
        QCOMPARE(consent.size(), 5);
        QCOMPARE(consent["id"].toString(), QStringLiteral("kelmar-atem-addon"));
        QCOMPARE(consent["packageSha256"].toString(), package.sha256);
        QCOMPARE(consent["agreements"].toArray(), addonConsentAgreements(package));
        // Index 1 is the agreement added above; the layout brings one of its own at index 0. The
        // recorded path has the licenses/ folder in front of the name passed in.
        QCOMPARE(addonConsentAgreements(package)[1].toObject()["path"].toString(), QStringLiteral("licenses/PRIVACY.md"));
        QVERIFY(consent["acceptedAtUtc"].toString().endsWith(u'Z'));
        QVERIFY(isValidAddonConsentRecord(package, consent));

        // One byte more in the package makes another package.
        layout.readme += "!";
        QVERIFY(!isValidAddonConsentRecord(readLayout(layout), consent));

        AddonPackageLayout formatOne;
        formatOne.manifest["formatVersion"] = 1;
        formatOne.manifest.remove("agreements");
        const AddonPackage old = readLayout(formatOne);
        // A format 1 package has no agreements, so there is nothing to consent to: the builder
        // returns an empty object, and a consent given for another package is refused too.
        QVERIFY(buildAddonConsentRecord(old).isEmpty());
        QVERIFY(!isValidAddonConsentRecord(old, consent));
    }

    void consentRules_data()
    {
        // The column holds either the name of an edit or, when consentRules() knows no such edit,
        // the text to put into acceptedAtUtc. A misspelt edit name would therefore be tested as a
        // bad time.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as built") << "" << true;
        QTest::newRow("sixth member") << "extra" << false;
        QTest::newRow("agreements reordered") << "reorder" << false;
        QTest::newRow("upper-case digest") << "upper" << false;
        QTest::newRow("other version") << "version" << false;
        // Without a zone the time could mean any moment, so it is refused. What counts is a zero
        // offset from UTC, written as Z or as +00:00; milliseconds are optional.
        QTest::newRow("local time") << "2025-01-31T09:05:07.042" << false;
        QTest::newRow("other offset") << "2025-01-31T09:05:07.042+09:00" << false;
        QTest::newRow("zero offset") << "2025-01-31T09:05:07.042+00:00" << true;
        QTest::newRow("no milliseconds") << "2025-01-31T09:05:07Z" << true;
        QTest::newRow("not a time") << "yesterday" << false;
        QTest::newRow("missing member") << "missing" << false;
    }
    void consentRules()
    {
        QFETCH(QString, change);
        QFETCH(bool, valid);
        AddonPackageLayout layout;
        layout.addAgreement("PRIVACY.md", "Privacy\n");
        const AddonPackage package = readLayout(layout);
        QJsonObject consent = buildAddonConsentRecord(package);
        if (change == "extra") {
            consent["note"] = 1;
        } else if (change == "reorder") {
            QJsonArray agreements = consent["agreements"].toArray();
            // Same two entries, swapped. The list is compared in order, so equal contents alone
            // are not enough.
            consent["agreements"] = QJsonArray{agreements[1], agreements[0]};
        } else if (change == "upper") {
            consent["packageSha256"] = package.sha256.toUpper();
        } else if (change == "version") {
            consent["version"] = "1.0.1";
        } else if (change == "missing") {
            consent.remove("version");
        } else if (!change.isEmpty()) {
            consent["acceptedAtUtc"] = change;
        }
        QCOMPARE(isValidAddonConsentRecord(package, consent), valid);
    }

    void managementRecordValidity()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("install");
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::link(root, dir.filePath("link")));
        // Points the state directory into the temporary folder before the first record path is
        // asked for. The last line of the test clears it again for the tests that follow.
        setAddonStateDirectoryOverride(dir.filePath("state"));
        const QString canonical = canonicalPath(root);
        const QString id = QStringLiteral("kelmar-atem-addon");
        const auto store = [&](const QJsonDocument& document) {
            return kelmar::test::writeFile(addonRecordFilePath(root, id), document.toJson());
        };
        const QJsonObject record{{"root", canonical}, {"manifest", QJsonObject{{"id", id}, {"version", "1.0.0"}}}};

        // An empty object is the answer for "no valid record"; there is no separate error.
        QVERIFY(hasValidAddonRecord(root, id).isEmpty());
        QVERIFY(store(QJsonDocument(record)));
        QCOMPARE(hasValidAddonRecord(root, id), record);
        // The link leads to the same folder, so the lookup finds the record stored under the real
        // root.
        QCOMPARE(hasValidAddonRecord(dir.filePath("link"), id), record);
        QVERIFY(hasValidAddonRecord(root, "kelmar-other-addon").isEmpty());
        QVERIFY(hasValidAddonRecord(dir.filePath("missing"), id).isEmpty());

        // The root inside the record is stricter than the root passed in: it must be the canonical
        // spelling, so even a link to the right folder is refused here. Each store() overwrites
        // the same file, as root and id stay the same.
        for (const QString& other : {dir.filePath("link"), canonical.toUpper()}) {
            QJsonObject spelled = record;
            spelled["root"] = other;
            QVERIFY(store(QJsonDocument(spelled)));
            QVERIFY(hasValidAddonRecord(root, id).isEmpty());
        }
        QJsonObject otherAddon = record;
        otherAddon["manifest"] = QJsonObject{{"id", "kelmar-vst3-addon"}};
        QVERIFY(store(QJsonDocument(otherAddon)));
        QVERIFY(hasValidAddonRecord(root, id).isEmpty());
        // The record itself is right but wrapped in an array, and the top level must be an object.
        QVERIFY(store(QJsonDocument(QJsonArray{record})));
        QVERIFY(hasValidAddonRecord(root, id).isEmpty());
        setAddonStateDirectoryOverride(QString());
    }

    void manualFileLists_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QJsonArray>("files");
        QTest::addColumn<QString>("message");
        // Only the form of the digest matters, 64 lower-case hex digits. The validator gets no
        // installation root, so it has no file to compare with.
        const QString digest(64, u'a');
        const auto entry = [&](const QString& path) { return QJsonObject{{"path", path}, {"sha256", digest}}; };
        const QString vst = QStringLiteral("kelmar-vst3-addon");
        const QString vstProgram = QStringLiteral("audio-addons/kelmar-vst3-addon");
        const QString runtime = QStringLiteral("audio-addons/Qt6Core.dll");
        // The runtime library comes first on purpose: the program may stand anywhere in the list.
        QTest::newRow("program and runtime") << vst << QJsonArray{entry(runtime), entry(vstProgram)} << "ok";
        QTest::newRow("empty") << vst << QJsonArray() << "No manual add-on files were selected.";
        QTest::newRow("not owned") << vst << QJsonArray{entry(vstProgram), entry("audio-addons/other.dll")}
                                   << "Invalid manual add-on file list.";
        QTest::newRow("twice") << vst << QJsonArray{entry(vstProgram), entry(vstProgram)} << "Invalid manual add-on file list.";
        QJsonObject upper = entry(vstProgram);
        upper["sha256"] = QString(64, u'A');
        QTest::newRow("upper-case digest") << vst << QJsonArray{upper} << "Invalid manual add-on file list.";
        QJsonObject third = entry(vstProgram);
        third["size"] = 1;
        QTest::newRow("third member") << vst << QJsonArray{third} << "Invalid manual add-on file list.";
        // The entry is valid by itself, but a list must also contain the add-on's own program,
        // which has its own message.
        QTest::newRow("runtime only") << vst << QJsonArray{entry(runtime)} << "The manually installed add-on is missing.";
        QTest::newRow("other add-on's file") << "kelmar-atem-addon" << QJsonArray{entry(vstProgram)}
                                             << "Invalid manual add-on file list.";
    }
    void manualFileLists()
    {
        QFETCH(QString, id);
        QFETCH(QJsonArray, files);
        QFETCH(QString, message);
        QString error;
        const bool valid = validateManualAddonFiles(id, files, &error);
        // Folds result and message into one value, so that one column covers both: "ok" for an
        // accepted list, otherwise the exact error text.
        QCOMPARE(valid ? QStringLiteral("ok") : error, message);
    }
};

QTEST_GUILESS_MAIN(AddonRecordsTest)
#include "tst_addonrecords.moc"
