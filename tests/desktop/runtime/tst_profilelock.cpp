// The profile lock: held by one holder at a time, named for the holder when refused, and never a
// reason to stop a run where no lock can be made.
#include "runtime/profilelock.h"

#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using kelmar::ProfileLock;

class ProfileLockTest : public QObject {
    Q_OBJECT

private slots:
    void oneHolderAtATime()
    {
        QTemporaryDir folder;
        const QString profile = folder.filePath(QStringLiteral("KELMAR3-Dev"));
        {
            // The inner scope ends the first lock's life, so the acquire after it shows that
            // destruction frees the profile.
            ProfileLock first(profile);
            QCOMPARE(first.acquire(0), ProfileLock::Outcome::Held);
            QVERIFY(QFileInfo::exists(first.filePath()));
            // The test never creates the profile folder, so acquire must have made it along with
            // the lock file.
            QCOMPARE(QFileInfo(first.filePath()).absolutePath(), profile);
            ProfileLock second(profile);
            QCOMPARE(second.acquire(50), ProfileLock::Outcome::InUse);
            // Both locks live in this process, so the holder named must carry its own process id.
            QVERIFY2(second.holder().contains(QString::number(QCoreApplication::applicationPid())),
                     qPrintable(second.holder()));
        }
        ProfileLock later(profile);
        QCOMPARE(later.acquire(0), ProfileLock::Outcome::Held);
    }

    void noLockWhereNoneCanBeMade_data()
    {
        QTest::addColumn<QString>("kind");
        // The empty kind leaves the profile path empty too.
        QTest::newRow("no data folder") << QString();
        QTest::newRow("a file in the folder's place") << QStringLiteral("file");
    }
    void noLockWhereNoneCanBeMade()
    {
        QFETCH(QString, kind);
        QTemporaryDir home;
        QString profile;
        if (kind == QLatin1String("file")) {
            // A regular file as the parent makes creating the folder below it fail whatever the
            // user's rights, which removed write permission would not do for root.
            const QString blocker = home.filePath(QStringLiteral("share"));
            QVERIFY(kelmar::test::writeFile(blocker, "not a folder"));
            profile = blocker + QStringLiteral("/KELMAR3-Dev");
        }
        ProfileLock lock(profile);
        // Differs from InUse, so a caller can tell a missing lock from a busy profile.
        QCOMPARE(lock.acquire(0), ProfileLock::Outcome::Unavailable);
        QVERIFY(!lock.failure().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ProfileLockTest)
#include "tst_profilelock.moc"
