#include "addonfixture.h"

#include "addon-manager/lib/addonjob.h"
#include "addon-manager/lib/addonqueue.h"
#include "addon-manager/lib/addonrecords.h"
#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"

#include "support/zipwriter.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <functional>

using namespace kelmar::addons;
using kelmar::test::AddonPackageLayout;

namespace {

const QString kAtem = QStringLiteral("kelmar-atem-addon");
const QString kVst3 = QStringLiteral("kelmar-vst3-addon");
const QString kAtemPath = QStringLiteral("switcher-addons/kelmar-atem-addon.so");
const QString kVst3Path = QStringLiteral("audio-addons/kelmar-vst3-addon");
// Planted as the text of an earlier failure: an accepted call has to remove it, a refused one has
// to leave it.
constexpr char kOldError[] = "the last job failed";

QByteArray contentsOf(const QString& path)
{
    // The marker keeps a file that cannot be opened apart from an empty one, and shows plainly in
    // a failed comparison.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file below folder with its bytes.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    // Hidden and system entries are included so that leftovers with such names count too. Folders
    // themselves are not listed, so an empty folder makes no difference between two snapshots.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative keys in a sorted map make two snapshots comparable whatever order the iterator
        // delivers.
        files.insert(QDir(folder).relativeFilePath(path), contentsOf(path));
    }
    return files;
}

AddonPackage readPackage(const QString& path)
{
    // An unreadable package only gives a warning here; the caller goes on with what was read, and
    // the test's own comparisons have to fail.
    AddonPackage package;
    if (!readAddonPackage(path, &package, nullptr))
        qWarning() << "test package unreadable" << path;
    return package;
}

// One call of queueAddonInstall as the settings page makes it, with the expectations of a
// catalogue entry and a consent for the package; the cases change one part at a time.
struct InstallRequest {
    // The package must be written before the consent is built, because the consent is derived from
    // the file on disk. After construction the request is one that would be accepted.
    explicit InstallRequest(AddonInstallation& installation)
        : installation(installation)
        , root(canonicalPath(installation.root()))
        , packagePath(installation.scratch() + QStringLiteral("/download.kelmaraddon"))
        , layout(kAtem, QStringLiteral("2.0.0"))
    {
        writePackage();
        consent = buildAddonConsentRecord(readPackage(packagePath));
    }

    // Writes the layout as the package and takes its id, version and digest as the expectations.
    void writePackage()
    {
        // The consent is not renewed here. A case that changes the layout must rebuild it after
        // this call, unless an outdated consent is what it wants to test.
        layout.write(packagePath);
        const AddonPackage package = readPackage(packagePath);
        id = package.manifest.value("id").toString();
        version = package.manifest.value("version").toString();
        sha256 = package.sha256;
    }

    QString stateFolder() const { return addonManagerStateDirectory(root); }
    // Uses the constant and not the id member, because cases clear or change that member while the
    // job still belongs to this add-on.
    QString jobPath() const { return addonJobFilePath(root, kAtem); }
    QString stagedPath() const { return addonStagedPackagePath(root, kAtem); }

    bool queue(QString* error) const
    {
        // The root goes in as the installation gives it, whereas the expectations use its
        // canonical form, so the written job has to hold the canonical path.
        return queueAddonInstall(installation.root(), packagePath, id, version, sha256, consent, error);
    }

    // Held by reference: the installation must be created before the request and outlive it.
    AddonInstallation& installation;
    QString root;
    QString packagePath;
    AddonPackageLayout layout;
    QString id;
    QString version;
    QString sha256;
    QJsonObject consent;
};

// Puts a package's payload into the installation and writes the record an install through the
// manager would have left.
void installWithRecord(const QString& root, const AddonPackageLayout& layout)
{
    // The package is needed only while its payload is unpacked and its record built; the temporary
    // folder goes away with it on return.
    QTemporaryDir dir;
    const QString path = dir.filePath("installed.kelmaraddon");
    layout.write(path);
    const AddonPackage package = readPackage(path);
    // Each payload file lands below the root at the relative path it has in the package, for
    // example switcher-addons/kelmar-atem-addon.so.
    for (const AddonPackageFile& file : package.payload)
        writeAddonPackageFile(path, file, root + u'/' + file.path, nullptr);
    // The consent is built from the same package, so the record agrees with the files just
    // written. No queueing and no manager is involved.
    writeFileAtomically(addonRecordFilePath(root, package.manifest.value("id").toString()),
                        QJsonDocument(buildAddonRecord(root, package, buildAddonConsentRecord(package))).toJson(), nullptr);
}

AddonPackageLayout atemVersion(const char* version) { return AddonPackageLayout(kAtem, QLatin1String(version)); }

// An installation whose stand-in manager only records how it was started.
struct RecordingInstallation : AddonInstallation {
    RecordingInstallation() { setMode("exit", 0); }
};

// The manager the stand-in recorded: its working folder and arguments, once it has written them all.
QStringList managerStart(const AddonInstallation& installation)
{
    // Five line ends make a full record: the working folder, --apply, the job path, --parent-pid
    // and the process id. Counting them avoids reading a half-written file, and a file not there
    // yet counts as zero. After ten seconds the wait gives up and the caller's comparison fails.
    kelmar::test::waitFor([&] { return contentsOf(installation.recordPath).count('\n') >= 5; }, 10000);
    return installation.record();
}

QStringList expectedManagerStart(const QString& root, const QString& jobPath)
{
    // The test process makes the queueing call itself, so its own process id is the one the
    // manager must be told to wait for.
    return {"cwd=" + root, "--apply", jobPath, "--parent-pid", QString::number(QCoreApplication::applicationPid())};
}

// Job files are compared byte for byte. QJsonObject keeps its keys sorted, so the order in which
// the tests list them does not matter, but the indented format does.
QByteArray indented(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Indented); }

using InstallSetup = std::function<void(InstallRequest&)>;
using UninstallSetup = std::function<void(const QString& root)>;

} // namespace

// Test table columns hold their values by meta type, so both function types must be declared
// before addColumn and QFETCH use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(InstallSetup)
Q_DECLARE_METATYPE(UninstallSetup)

class QueueingTest : public QObject {
    Q_OBJECT
private slots:
    // The setups run on a request that is already complete, so the first row needs to change
    // nothing.
    void installIsQueued_data()
    {
        QTest::addColumn<InstallSetup>("setup");
        QTest::newRow("catalogue entry") << InstallSetup([](InstallRequest&) {});
        // Queueing works without catalogue expectations as well. The job must still carry a
        // digest, namely that of the staged package.
        QTest::newRow("no expectations") << InstallSetup([](InstallRequest& r) {
            r.id.clear();
            r.version.clear();
            r.sha256.clear();
        });
        // An update from 1.0.0 to 2.0.0 may replace a file that already exists, because the record
        // covers it and its bytes are unchanged.
        QTest::newRow("update of a managed install") << InstallSetup([](InstallRequest& r) {
            installWithRecord(r.root, atemVersion("1.0.0"));
        });
        // The record covers Table.bin, while the new package brings table.bin, which already
        // exists with other bytes. Where file names are case-sensitive these are two files:
        // Table.bin is still as recorded, and table.bin must not be refused as unmanaged merely
        // for its letter case.
        QTest::newRow("a managed file in other letter case") << InstallSetup([](InstallRequest& r) {
            AddonPackageLayout old = atemVersion("1.0.0");
            old.setPayload("switcher-addons/Table.bin", "old table\n");
            installWithRecord(r.root, old);
            kelmar::test::writeFile(r.root + "/switcher-addons/table.bin", "by hand\n");
            r.layout.setPayload("switcher-addons/table.bin", "new table\n");
            r.writePackage();
            r.consent = buildAddonConsentRecord(readPackage(r.packagePath));
        });
        // Without a job file, a package left at the staged path does not block the call; it has to
        // be replaced by the new one.
        QTest::newRow("an older staged package") << InstallSetup([](InstallRequest& r) {
            kelmar::test::writeFile(r.stagedPath(), "left from before\n");
        });
        // Source and destination are the same file here, so staging must not remove or truncate
        // the package before it has been read.
        QTest::newRow("chosen where it is staged") << InstallSetup([](InstallRequest& r) {
            QDir().mkpath(r.stateFolder());
            QFile::copy(r.packagePath, r.stagedPath());
            r.packagePath = r.stagedPath();
        });
    }

    void installIsQueued()
    {
        QFETCH(InstallSetup, setup);
        RecordingInstallation installation;
        QVERIFY(installation.isValid());
        InstallRequest request(installation);
        QVERIFY(kelmar::test::writeFile(request.stateFolder() + "/kelmar-atem-addon.error.txt", kOldError));
        setup(request);
        // Read before the call, because in one row the chosen package is the staged file itself
        // and could be changed by queueing.
        const QByteArray package = contentsOf(request.packagePath);

        QString error;
        QVERIFY2(request.queue(&error), qPrintable(error));
        // The digest is taken from the staged copy, so the job has to describe the file that the
        // manager will open and not just the one that was chosen.
        QCOMPARE(contentsOf(request.jobPath()),
                 indented({{"root", request.root},
                           {"id", kAtem},
                           {"operation", "install"},
                           {"package", request.stagedPath()},
                           {"sha256", readPackage(request.stagedPath()).sha256},
                           {"consent", request.consent}}));
        QCOMPARE(contentsOf(request.stagedPath()), package);
        QCOMPARE(managerStart(installation), expectedManagerStart(request.root, request.jobPath()));
        QVERIFY(!QFileInfo::exists(request.stateFolder() + "/kelmar-atem-addon.error.txt"));
    }

    // Every row spoils one thing in a request that would otherwise be accepted, so the message
    // shows which check refused it.
    void installIsRefused_data()
    {
        QTest::addColumn<InstallSetup>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("package missing") << InstallSetup([](InstallRequest& r) { QFile::remove(r.packagePath); })
                                         << "The add-on package is missing or too large.";
        QTest::newRow("catalogue names another add-on")
            << InstallSetup([](InstallRequest& r) { r.id = "kelmar-decklink-addon"; })
            << "The package does not match the catalog.";
        QTest::newRow("catalogue names another version")
            << InstallSetup([](InstallRequest& r) { r.version = "2.0.1"; }) << "The package does not match the catalog.";
        // Swaps the first digit so that it differs in every case: a leading 0 becomes 1, and
        // anything else becomes 0.
        QTest::newRow("catalogue names another digest")
            << InstallSetup([](InstallRequest& r) { r.sha256[0] = r.sha256[0] == u'0' ? u'1' : u'0'; })
            << "The package does not match the catalog.";
        // The consent is rebuilt for the changed package, so it is not outdated; the refusal comes
        // from the package being format 1 without agreements.
        QTest::newRow("format 1 package") << InstallSetup([](InstallRequest& r) {
            r.layout.manifest["formatVersion"] = 1;
            r.layout.manifest.remove("agreements");
            r.writePackage();
            r.consent = buildAddonConsentRecord(readPackage(r.packagePath));
        }) << "Agreement to this package is required before installation.";
        // Only the capital L differs from the payload the consent was given for. The expectations
        // are refreshed by writePackage, so the catalogue check passes and the old consent is what
        // stops the call.
        QTest::newRow("consent to a package one byte different") << InstallSetup([](InstallRequest& r) {
            r.layout.setPayload(kAtemPath.toUtf8(), "Library 2.0.0\n");
            r.writePackage();
        }) << "Agreement to this package is required before installation.";
        QTest::newRow("no consent") << InstallSetup([](InstallRequest& r) { r.consent = {}; })
                                    << "Agreement to this package is required before installation.";
        // An empty object is enough: the presence of the job file blocks the call, without a
        // complete job in it.
        QTest::newRow("a job waits") << InstallSetup([](InstallRequest& r) {
            kelmar::test::writeFile(addonJobFilePath(r.root, kAtem), "{}");
        }) << "An operation is already waiting for this add-on.";
        QTest::newRow("same version installed") << InstallSetup([](InstallRequest& r) {
            installWithRecord(r.root, atemVersion("2.0.0"));
        }) << "The installed version is already current or newer.";
        // Version parts must be compared as numbers. As text, 10.0.0 would sort before 2.0.0 and
        // this downgrade would pass as an update.
        QTest::newRow("newer version installed") << InstallSetup([](InstallRequest& r) {
            installWithRecord(r.root, atemVersion("10.0.0"));
        }) << "The installed version is already current or newer.";
        QTest::newRow("unmanaged file") << InstallSetup([](InstallRequest& r) {
            kelmar::test::writeFile(r.root + u'/' + kAtemPath, "by hand\n");
        }) << "An unmanaged file already exists: " + kAtemPath;
        // A record protects only the files it lists. Version 1.0.0 did not bring extra.bin, so the
        // copy in the folder belongs to someone else although the add-on is managed.
        QTest::newRow("unmanaged file beside a managed add-on") << InstallSetup([](InstallRequest& r) {
            installWithRecord(r.root, atemVersion("1.0.0"));
            kelmar::test::writeFile(r.root + "/switcher-addons/extra.bin", "by hand\n");
            r.layout.setPayload("switcher-addons/extra.bin", "extra\n");
            r.writePackage();
            r.consent = buildAddonConsentRecord(readPackage(r.packagePath));
        }) << "An unmanaged file already exists: switcher-addons/extra.bin";
        // The file no longer matches the recorded bytes, and an update would overwrite the edit.
        QTest::newRow("managed file edited") << InstallSetup([](InstallRequest& r) {
            installWithRecord(r.root, atemVersion("1.0.0"));
            kelmar::test::writeFile(r.root + u'/' + kAtemPath, "library 1.0.0 patched\n");
        }) << "An installed file was changed: " + kAtemPath;
        // A missing file counts as changed, even though this setup does not add it to the new
        // package: the check covers what the record lists, not only what is about to be written.
        QTest::newRow("managed file deleted") << InstallSetup([](InstallRequest& r) {
            AddonPackageLayout old = atemVersion("1.0.0");
            old.setPayload("switcher-addons/data/table.bin", "table\n");
            installWithRecord(r.root, old);
            QFile::remove(r.root + "/switcher-addons/data/table.bin");
        }) << "An installed file was changed: switcher-addons/data/table.bin";
        // The %1 in the message stands for the canonical root, which is known only when the test
        // runs and is filled in there.
        QTest::newRow("add-on folder is a link") << InstallSetup([](InstallRequest& r) {
            QDir().mkpath(r.installation.scratch() + "/elsewhere");
            QFile::link(r.installation.scratch() + "/elsewhere", r.root + "/switcher-addons");
        }) << "A destination uses a reparse point: " + QStringLiteral("%1/switcher-addons");
        // Without the kelmar file the folder no longer counts as an installation, although the
        // manager is still in it.
        QTest::newRow("no controller in the folder") << InstallSetup([](InstallRequest& r) {
            QFile::remove(r.root + "/kelmar");
        }) << "The KELMAR installation was not found.";
        // The folder has to go first, since a file cannot be written over it. It already exists
        // because the test puts the old error text there before the setup.
        QTest::newRow("state folder is a file") << InstallSetup([](InstallRequest& r) {
            QDir(r.stateFolder()).removeRecursively();
            kelmar::test::writeFile(r.stateFolder(), "not a folder\n");
        }) << "Could not create manager data.";
        // The folder occupies the path where the package file has to go, so staging fails. No job
        // file may remain, since it would refer to a package that was never staged.
        QTest::newRow("a folder where the package is staged") << InstallSetup([](InstallRequest& r) {
            QDir().mkpath(r.stagedPath());
        }) << "Could not stage the package.";
        QTest::newRow("manager missing") << InstallSetup([](InstallRequest& r) {
            QFile::remove(r.installation.managerPath());
        }) << "The add-on manager executable is missing.";
        // The file exists but may not be executed, so it is the start itself that fails. Nothing
        // queued may remain, because a leftover job file would block later calls for this add-on.
        QTest::newRow("manager not a program") << InstallSetup([](InstallRequest& r) {
            QFile::setPermissions(r.installation.managerPath(), QFile::ReadOwner | QFile::WriteOwner);
        }) << "Could not start the add-on manager.";
    }

    // Nothing of a refused call stays: the state folder (with an earlier failure's text) and the
    // installation are as they were, and no manager was started.
    void installIsRefused()
    {
        QFETCH(InstallSetup, setup);
        QFETCH(QString, message);
        RecordingInstallation installation;
        QVERIFY(installation.isValid());
        InstallRequest request(installation);
        QVERIFY(kelmar::test::writeFile(request.stateFolder() + "/kelmar-atem-addon.error.txt", kOldError));
        setup(request);
        // Taken after the setup, which writes files of its own, so that any difference comes from
        // the refused call.
        const QMap<QString, QByteArray> state = filesBelow(request.stateFolder());
        const QMap<QString, QByteArray> files = filesBelow(request.root);

        QString error;
        QVERIFY(!request.queue(&error));
        // Rows without %1 keep their message as it stands.
        QCOMPARE(error, message.replace("%1", request.root));
        QCOMPARE(filesBelow(request.stateFolder()), state);
        QCOMPARE(filesBelow(request.root), files);
        QVERIFY(!QFileInfo::exists(installation.recordPath));
    }

    // A waiting job must win over later calls of both kinds, and its staged package must not be
    // replaced.
    void aSecondQueueingLeavesTheFirstJob()
    {
        RecordingInstallation installation;
        QVERIFY(installation.isValid());
        InstallRequest request(installation);
        QString error;
        QVERIFY2(request.queue(&error), qPrintable(error));
        // The first manager must have written its whole record before the file is removed.
        // Otherwise a late write would look like a second start at the end of the test.
        QCOMPARE(managerStart(installation).size(), 5);
        QFile::remove(installation.recordPath);
        const QMap<QString, QByteArray> state = filesBelow(request.stateFolder());

        // The second request is complete, with a newer version and a consent of its own, so the
        // waiting job is the only thing that can refuse it.
        request.layout = atemVersion("3.0.0");
        request.writePackage();
        request.consent = buildAddonConsentRecord(readPackage(request.packagePath));
        QVERIFY(!request.queue(&error));
        QCOMPARE(error, QStringLiteral("An operation is already waiting for this add-on."));
        QVERIFY(!queueAddonUninstall(installation.root(), kAtem, &error));
        QCOMPARE(error, QStringLiteral("An operation is already waiting for this add-on."));
        // The snapshot holds the staged 2.0.0 package and its job, so it also shows that the bytes
        // of 3.0.0 did not get in.
        QCOMPARE(filesBelow(request.stateFolder()), state);
        QVERIFY(!QFileInfo::exists(installation.recordPath));
    }

    // The operation column tells the two ways apart: an add-on with a record is removed by that
    // record, one without it by a list of the files found.
    void uninstallIsQueued_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<UninstallSetup>("setup");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("manualFiles");
        // Missing files do not hinder an uninstall, unlike an update, which is refused when a
        // recorded file is gone.
        QTest::newRow("managed, its files gone") << kAtem << UninstallSetup([](const QString& root) {
            installWithRecord(root, atemVersion("1.0.0"));
            QFile::remove(root + u'/' + kAtemPath);
        }) << "uninstall" << QStringList();
        QTest::newRow("installed by hand") << kAtem << UninstallSetup([](const QString& root) {
            kelmar::test::writeFile(root + u'/' + kAtemPath, "by hand\n");
        }) << "manual-uninstall" << QStringList{kAtemPath};
        // The files are created in another order than the job must list them: the program first,
        // then the runtime files. The unrelated text file in the same folder must not be listed,
        // or the manager would be told to remove it.
        QTest::newRow("VST3 with some runtime files") << kVst3 << UninstallSetup([](const QString& root) {
            kelmar::test::writeFile(root + "/audio-addons/platforms/qwindows.dll", "platform\n");
            kelmar::test::writeFile(root + "/audio-addons/Qt6Core.dll", "core\n");
            kelmar::test::writeFile(root + u'/' + kVst3Path, "program\n");
            kelmar::test::writeFile(root + "/audio-addons/unrelated.txt", "not the add-on's\n");
        }) << "manual-uninstall"
           << QStringList{kVst3Path, "audio-addons/Qt6Core.dll", "audio-addons/platforms/qwindows.dll"};
    }

    void uninstallIsQueued()
    {
        QFETCH(QString, id);
        QFETCH(UninstallSetup, setup);
        QFETCH(QString, operation);
        QFETCH(QStringList, manualFiles);
        RecordingInstallation installation;
        QVERIFY(installation.isValid());
        const QString root = canonicalPath(installation.root());
        const QString errorFile = addonManagerStateDirectory(root) + u'/' + id + ".error.txt";
        QVERIFY(kelmar::test::writeFile(errorFile, kOldError));
        // Runs after the error text is planted and before the call, so the setup decides what is
        // installed when the uninstall is queued.
        setup(root);

        QString error;
        QVERIFY2(queueAddonUninstall(installation.root(), id, &error), qPrintable(error));
        QJsonObject job{{"root", root}, {"id", id}, {"operation", operation}};
        // Only a manual uninstall has the manualFiles key; a managed job must not contain it, not
        // even as an empty list.
        if (operation == QLatin1String("manual-uninstall")) {
            QJsonArray files;
            for (const QString& path : manualFiles)
                files.append(QJsonObject{{"path", path}, {"sha256", kelmar::test::sha256Of(contentsOf(root + u'/' + path))}});
            job["manualFiles"] = files;
        }
        QCOMPARE(contentsOf(addonJobFilePath(root, id)), indented(job));
        QCOMPARE(managerStart(installation), expectedManagerStart(root, addonJobFilePath(root, id)));
        QVERIFY(!QFileInfo::exists(errorFile));
    }

    // Setups get only the root, so they reach the manager and the add-on files by paths below it.
    void uninstallIsRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<UninstallSetup>("setup");
        QTest::addColumn<QString>("message");
        const auto nothing = UninstallSetup([](const QString&) {});
        const auto byHand = UninstallSetup([](const QString& root) {
            kelmar::test::writeFile(root + u'/' + kAtemPath, "by hand\n");
        });
        QTest::newRow("unknown id") << "kelmar-other-addon" << nothing << "Invalid add-on target.";
        // Removes the whole installation, so a known add-on id is refused as well when the root is
        // gone.
        QTest::newRow("no installation folder") << kAtem << UninstallSetup([](const QString& root) {
            QDir(root).removeRecursively();
        }) << "Invalid add-on target.";
        QTest::newRow("a job waits") << kAtem << UninstallSetup([](const QString& root) {
            kelmar::test::writeFile(addonJobFilePath(root, kAtem), "{}");
        }) << "An operation is already waiting for this add-on.";
        QTest::newRow("nothing installed") << kAtem << nothing << "No manual add-on files were selected.";
        // Runtime files alone do not make an installed add-on; its program has to be there too.
        QTest::newRow("VST3 runtime without its program") << kVst3 << UninstallSetup([](const QString& root) {
            kelmar::test::writeFile(root + "/audio-addons/Qt6Core.dll", "core\n");
        }) << "The manually installed add-on is missing.";
        // The program is present so that the call gets past that check and meets the folder
        // standing in place of a runtime file.
        QTest::newRow("a folder where a file belongs") << kVst3 << UninstallSetup([](const QString& root) {
            kelmar::test::writeFile(root + u'/' + kVst3Path, "program\n");
            QDir().mkpath(root + "/audio-addons/Qt6Core.dll");
        }) << "An add-on path is not a file: audio-addons/Qt6Core.dll";
        // The record itself is well formed but was built for the folder "other". The file placed
        // by hand would be enough for a manual uninstall, so the row also shows that an invalid
        // record is not treated as no record.
        QTest::newRow("record of another installation") << kAtem << UninstallSetup([](const QString& root) {
            const QString other = root + "/other";
            QDir().mkpath(other);
            installWithRecord(other, atemVersion("1.0.0"));
            QFile::rename(addonRecordFilePath(other, kAtem), addonRecordFilePath(root, kAtem));
            kelmar::test::writeFile(root + u'/' + kAtemPath, "by hand\n");
        }) << "The add-on management record is invalid.";
        // Valid JSON, but an array. Here too the file placed by hand must not turn the call into a
        // manual uninstall.
        QTest::newRow("record not an object") << kAtem << UninstallSetup([](const QString& root) {
            kelmar::test::writeFile(addonRecordFilePath(root, kAtem), "[]");
            kelmar::test::writeFile(root + u'/' + kAtemPath, "by hand\n");
        }) << "The add-on management record is invalid.";
        // The add-on file can be reached through the link, yet the path is refused, although the
        // link's target lies inside the installation.
        QTest::newRow("add-on folder is a link") << kAtem << UninstallSetup([](const QString& root) {
            QDir().mkpath(root + "/elsewhere");
            kelmar::test::writeFile(root + "/elsewhere/kelmar-atem-addon.so", "by hand\n");
            QFile::link(root + "/elsewhere", root + "/switcher-addons");
        }) << "A destination uses a reparse point: %1/switcher-addons";
        QTest::newRow("manager missing") << kAtem << UninstallSetup([](const QString& root) {
            kelmar::test::writeFile(root + u'/' + kAtemPath, "by hand\n");
            QFile::remove(root + "/kelmar-addon-manager");
        }) << "The add-on manager executable is missing.";
        // The manager is found but cannot be executed, so the call fails at the start and must
        // take back whatever it wrote to the state folder.
        QTest::newRow("manager not a program") << kAtem << UninstallSetup([](const QString& root) {
            kelmar::test::writeFile(root + u'/' + kAtemPath, "by hand\n");
            QFile::setPermissions(root + "/kelmar-addon-manager", QFile::ReadOwner | QFile::WriteOwner);
        }) << "Could not start the add-on manager.";
    }

    void uninstallIsRefused()
    {
        QFETCH(QString, id);
        QFETCH(UninstallSetup, setup);
        QFETCH(QString, message);
        RecordingInstallation installation;
        QVERIFY(installation.isValid());
        // Worked out before the setup, because one row removes this folder and the later checks
        // still need its path.
        const QString root = canonicalPath(installation.root());
        const QString state = addonManagerStateDirectory(root);
        QVERIFY(kelmar::test::writeFile(state + "/kelmar-atem-addon.error.txt", kOldError));
        setup(root);
        // Includes the earlier failure's text, which a refused uninstall has to leave in place.
        const QMap<QString, QByteArray> stateBefore = filesBelow(state);

        QString error;
        QVERIFY(!queueAddonUninstall(root, id, &error));
        QCOMPARE(error, message.replace("%1", root));
        QCOMPARE(filesBelow(state), stateBefore);
        QVERIFY(!QFileInfo::exists(installation.recordPath));
    }
};

// The tests need a QCoreApplication but no GUI. The moc output is included below because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(QueueingTest)
#include "tst_queueing.moc"
