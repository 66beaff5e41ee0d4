/*
 * Runs AtemAddonSwitcher against fake add-on libraries, one folder per variant, picked through
 * KELMAR_SWITCHER_ADDON_DIR. The test opens the good variant itself and gets a pointer to the
 * state that the fake keeps, so writing there scripts the next answers and reading there shows
 * what the switcher asked for. The variable and the state are reset before each test function,
 * which may therefore change both without cleaning up. Polls come while a wait runs the event
 * loop, so their effects are awaited and not read at once.
 */
#include "fake_atem_addon.h"
#include "support/testenv.h"
#include "switchers/atemaddon.h"
#include "switchers/atemaddonswitcher.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>

#include <dlfcn.h>

using namespace kelmar;

namespace {

QString variantFolder(const QString& variant)
{
    // FAKE_ATEM_ADDONS has to be a string literal given by the build, because it is joined with
    // the slash at compile time.
    return QStringLiteral(FAKE_ATEM_ADDONS "/") + variant;
}

void useVariant(const QString& variant)
{
    qputenv("KELMAR_SWITCHER_ADDON_DIR", variantFolder(variant).toUtf8());
}

// Whether the process has that variant's library mapped.
bool mapped(const QString& variant)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    // The slash ends the folder name, so a variant whose name merely begins the same way does not
    // count.
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains((variantFolder(variant) + "/").toUtf8());
}

void setText(char* buffer, const QByteArray& text)
{
    // The buffer must have 1024 bytes, like the text fields of FakeAtemState. Shorter text is
    // followed by NULs, a text of 1024 bytes leaves no terminator, and anything beyond that is
    // cut.
    std::memset(buffer, 0, 1024);
    std::memcpy(buffer, text.constData(), size_t(std::min<qsizetype>(text.size(), 1024)));
}

} // namespace

class AtemAddonSwitcherTest : public QObject {
    Q_OBJECT

private:
    // The test's own hold on the good variant, apart from Qt's bookkeeping of the device's one.
    void* m_good = nullptr;
    // Handed out by the good variant. m_good is not closed again, so the library behind this
    // pointer stays loaded after a switcher has let go of it.
    FakeAtemState* state = nullptr;

private slots:
    void initTestCase()
    {
        // Whether the add-on is installed is decided once per process: by the good variant.
        useVariant("good");
        QVERIFY(isAtemAddonInstalled());
        // Opening a file that is already loaded gives the same copy, so this handle and a switcher
        // using the good variant share one state.
        m_good = dlopen(QFile::encodeName(variantFolder("good") + "/kelmar-atem-addon.so").constData(), RTLD_NOW);
        QVERIFY2(m_good, dlerror());
        state = reinterpret_cast<FakeAtemState* (*)()>(dlsym(m_good, "fake_atem_state"))();
        QVERIFY(state);
    }
    void init()
    {
        useVariant("good");
        *state = FakeAtemState();
    }

    void tablesThatAreRefused_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("error");
        // The five bad tables share one text; a missing entry point is told apart from them.
        const QString abi = QStringLiteral("ATEM add-on ABI is incompatible.");
        QTest::newRow("87 bytes") << "size87" << abi;
        QTest::newRow("ABI 2") << "abi2" << abi;
        QTest::newRow("another id") << "otherid" << abi;
        QTest::newRow("no readDeviceName") << "nullname" << abi;
        QTest::newRow("no table") << "nulltable" << abi;
        QTest::newRow("no entry point") << "noentry" << "ATEM add-on entry point was not found.";
    }
    void tablesThatAreRefused()
    {
        QFETCH(QString, variant);
        QFETCH(QString, error);
        useVariant(variant);
        AtemAddonSwitcher switcher(true);
        QString text;
        QVERIFY(!switcher.open(&text));
        QCOMPARE(text, error);
        // The switcher still exists here, so the unloading has to happen within open() and cannot
        // be left to the destructor.
        QVERIFY2(!mapped(variant), "a refused add-on is unloaded again");
    }

    void aFileThatIsNoLibrary()
    {
        QTemporaryDir dir;
        QVERIFY(test::writeFile(dir.filePath("kelmar-atem-addon.so"), "not a library"));
        qputenv("KELMAR_SWITCHER_ADDON_DIR", dir.path().toUtf8());
        AtemAddonSwitcher switcher(true);
        QString text;
        QVERIFY(!switcher.open(&text));
        // Just the beginning is compared; the detail after it is left open.
        QVERIFY2(text.startsWith("ATEM add-on could not be loaded: "), qPrintable(text));
    }

    void connectionErrors_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray() << "ATEM USB connection failed.";
        QTest::newRow("blank") << QByteArray("   ") << "ATEM USB connection failed.";
        QTest::newRow("text") << QByteArray("  Switcher is busy \n") << "Switcher is busy";
        // The length is given because the array would otherwise end at the NUL: 6 + 1 + 11 = 18
        // bytes. The stale bytes thus really reach the buffer and have to be ignored.
        QTest::newRow("up to the first NUL") << QByteArray("No USB\0stale bytes", 18) << "No USB";
        // Fills the whole buffer, so reading has to stop at its end and not at a terminator.
        QTest::newRow("no NUL at all") << QByteArray(1024, 'x') << QString(1024, u'x');
    }
    void connectionErrors()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(QString, error);
        state->connectResult = 0;
        setText(state->connectError, buffer);
        AtemAddonSwitcher switcher(true);
        QString text;
        QVERIFY(!switcher.open(&text));
        QCOMPARE(text, error);
        // The switcher is still alive, so a failed open() itself has to destroy what it created.
        QCOMPARE(state->destroyed, state->created);
    }

    void theNameGoesIntoTheStatus()
    {
        setText(state->name, "  ATEM Mini Pro  ");
        AtemAddonSwitcher named(false);
        QVERIFY(!named.opensAsynchronously());
        QVERIFY(named.open(nullptr));
        QCOMPARE(named.statusText(), QStringLiteral("Ready: ATEM Mini Pro"));
        // The name is still in the buffer; the result alone must keep it out of the status.
        state->nameResult = 0;
        AtemAddonSwitcher unnamed(false);
        QVERIFY(unnamed.open(nullptr));
        QCOMPARE(unnamed.statusText(), QStringLiteral("Ready"));
    }

    void onlyTheSwitchersOwnChangesAreReported()
    {
        state->input = 2;
        AtemAddonSwitcher switcher(true);
        QSignalSpy changed(&switcher, &SwitcherDevice::programInputChanged);
        QVERIFY(switcher.open(nullptr));
        // No event loop has run yet, so this one poll was made by open() itself.
        QCOMPARE(state->polls, 1);

        // Our own selection comes back at the next poll and is not reported.
        QVERIFY(switcher.setProgramInput(5, nullptr));
        QCOMPARE(state->lastWrite, 5);
        const int polls = state->polls;
        // Waits for two polls, so that the result of the first has been dealt with before the
        // silence is judged.
        QVERIFY(QTest::qWaitFor([&] { return state->polls >= polls + 2; }, 5000));
        QVERIFY(changed.isEmpty());

        // Neither value may be reported as a source. The change to 3 below is, which shows that
        // polling went on in between.
        for (const qint64 outside : {0, 41}) {
            state->input = outside;
            const int before = state->polls;
            QVERIFY(QTest::qWaitFor([&] { return state->polls >= before + 2; }, 5000));
        }
        QVERIFY(changed.isEmpty());
        state->input = 3;
        QVERIFY(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 5000));
        QCOMPARE(changed.first().at(0).toInt(), 3);

        QVERIFY(switcher.setFadeToBlack(true, nullptr));
        // The state starts with -1, so a fade that was not passed on differs from one passed on as
        // off.
        QCOMPARE(state->lastFade, 1);
        switcher.close();
        // The second call must do nothing: the counters below stay at 1.
        switcher.close();
        QCOMPARE(state->disconnected, 1);
        QCOMPARE(state->destroyed, 1);
        QString error;
        QVERIFY(!switcher.setProgramInput(1, &error));
        QCOMPARE(error, QStringLiteral("ATEM add-on is not connected."));
    }

    void aFailingPollStopsPolling()
    {
        AtemAddonSwitcher switcher(true);
        QSignalSpy errors(&switcher, &SwitcherDevice::errorOccurred);
        QVERIFY(switcher.open(nullptr));
        // Set after open(), which polls once itself. pollError is still empty, so the general text
        // is expected below.
        state->pollResult = 0;
        QVERIFY(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 5000));
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("ATEM Program input polling failed."));
        const int polls = state->polls;
        // Absence of polling: nothing in more than two poll intervals.
        QTest::qWait(600);
        QCOMPARE(state->polls, polls);
        QCOMPARE(errors.size(), 1);
    }
};

QTEST_GUILESS_MAIN(AtemAddonSwitcherTest)
#include "tst_atemaddonswitcher.moc"
