/*
 * Seals secrets through a key file in a temporary folder, opens them again, and then spoils the
 * stored value or the key file to see the failure reported. The path of the key file is state
 * shared by the whole process: init() sets it and removes the old file before each test and each
 * data row, so a row starts without a key at that path. The first protectSecret() call of a test
 * then makes the key, and the rows spoil things after that call.
 */
#include "secrets/secretprotection.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace kelmar::secrets;

class SecretProtectionTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString keyPath(const QString& name = QStringLiteral("kelmar/secret.key")) const { return m_dir.filePath(name); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // On a symbolic link this removes the link and not its target, so the "link" row below
        // leaves nothing at this path for the row after it.
        QFile::remove(keyPath());
        setSecretKeyPathForTesting(keyPath());
    }
    void cleanupTestCase() { setSecretKeyPathForTesting(QString()); }

    void sealsAndOpensWithAKeyMadeOnFirstUse()
    {
        const QString plain = QStringLiteral("pässwörd 1234");
        QString first;
        QString second;
        QVERIFY(protectSecret(plain, &first));
        QVERIFY(protectSecret(plain, &second));
        QVERIFY(first.startsWith(QLatin1String(kProtectedMarker)));
        QVERIFY(!first.contains(QStringLiteral("1234")));
        QVERIFY2(first != second, "each seal takes a fresh nonce");

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(keyPath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        // The first seal made the file and the second left it at 32 bytes, so a key added to the
        // end would show here.
        QCOMPARE(info.st_size, 32);

        // Both values open under the one key file, which shows that the second seal used the key
        // the first one made.
        for (const QString& stored : {first, second}) {
            QString opened;
            QVERIFY(unprotectSecret(stored, &opened));
            QCOMPARE(opened, plain);
        }
    }

    void aPlainValueFromAnOlderFileReadsAsItIs()
    {
        QString opened;
        QVERIFY(unprotectSecret(QStringLiteral("plain-old"), &opened));
        QCOMPARE(opened, QStringLiteral("plain-old"));
        // Reading a value without the marker must not make a key as a side effect. This holds
        // because init() removed the file and nothing is sealed here.
        QVERIFY(!QFile::exists(keyPath()));
    }

    void aValueThatDoesNotOpenReadsEmpty_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("sealed under another key") << "other key";
        QTest::newRow("a sealed byte changed") << "tamper";
        QTest::newRow("not Base64") << "garbage";
        QTest::newRow("key file lost") << "lost";
    }
    void aValueThatDoesNotOpenReadsEmpty()
    {
        QFETCH(QString, change);
        QString stored;
        // Seals under a key in another folder, then switches back. The throwaway seal of "x" makes
        // a key at the usual path; without it this row would test a missing key, as "lost" does,
        // and not a wrong one.
        if (change == QLatin1String("other key")) {
            setSecretKeyPathForTesting(keyPath(QStringLiteral("other/secret.key")));
            QVERIFY(protectSecret(QStringLiteral("secret"), &stored));
            setSecretKeyPathForTesting(keyPath());
            QString unused;
            QVERIFY(protectSecret(QStringLiteral("x"), &unused));
        } else {
            QVERIFY(protectSecret(QStringLiteral("secret"), &stored));
        }
        if (change == QLatin1String("tamper")) {
            QByteArray sealed = QByteArray::fromBase64(stored.mid(int(qstrlen(kProtectedMarker))).toLatin1());
            // Flips the lowest bit of the last byte, so 0x41 would become 0x40. Length and Base64
            // form stay valid, which leaves the content as the one thing that can give the change
            // away.
            sealed[sealed.size() - 1] = char(sealed.at(sealed.size() - 1) ^ 1);
            stored = QLatin1String(kProtectedMarker) + QString::fromLatin1(sealed.toBase64());
        } else if (change == QLatin1String("garbage")) {
            stored = QLatin1String(kProtectedMarker) + QStringLiteral("*not base64*");
        } else if (change == QLatin1String("lost")) {
            QVERIFY(QFile::remove(keyPath()));
        }
        // Starts with text so that the comparison below proves the failed call cleared it; an
        // empty string would pass even if the call never touched it.
        QString opened = QStringLiteral("unchanged");
        QVERIFY(!unprotectSecret(stored, &opened));
        QCOMPARE(opened, QString());
    }

    void aKeyFileOthersCouldReadIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("mode 0644") << "0644";
        QTest::newRow("mode 0660") << "0660";
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("not a key") << "short";
    }
    // Seals once to make a good key, then spoils its file in one way per row. After that both
    // directions must fail: opening the value sealed before, and sealing a new one.
    void aKeyFileOthersCouldReadIsRefused()
    {
        QFETCH(QString, kind);
        QString stored;
        QVERIFY(protectSecret(QStringLiteral("secret"), &stored));
        const QByteArray path = QFile::encodeName(keyPath());
        if (kind == QLatin1String("link")) {
            const QByteArray real = QFile::encodeName(keyPath(QStringLiteral("kelmar/real.key")));
            // The rename keeps the key's content and mode, so the link is all that is wrong with
            // the path.
            QVERIFY(::rename(path.constData(), real.constData()) == 0);
            QVERIFY(::symlink(real.constData(), path.constData()) == 0);
        } else if (kind == QLatin1String("short")) {
            QFile file(keyPath());
            // Truncating keeps the file's mode, so this row fails for its content: 5 bytes where a
            // key has 32.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("short");
        } else {
            // The row's text is read as octal, so "0644" gives the mode bits 0644 and not the
            // decimal number 644.
            QVERIFY(::chmod(path.constData(), kind.toUInt(nullptr, 8)) == 0);
        }
        QString opened;
        QVERIFY(!unprotectSecret(stored, &opened));
        QString again;
        QString error;
        // Sealing must report the bad key file and give no value, rather than go on as it does
        // when the file is absent.
        QVERIFY(!protectSecret(QStringLiteral("secret"), &again, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(again.isEmpty());
    }
};

QTEST_GUILESS_MAIN(SecretProtectionTest)
#include "tst_secretprotection.moc"
