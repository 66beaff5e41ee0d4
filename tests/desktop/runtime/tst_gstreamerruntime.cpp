/*
 * Checks, in temporary folders, which GStreamer runtime a program folder gets and which
 * environment variables that choice changes. The configuring cases lay out placeholder libraries,
 * call configureGStreamerRuntimeFor with a program folder and a system folder, and compare the
 * returned choice with the environment left behind. A marker file in the program folder makes it a
 * release, which looks at its own gstreamer folder and then at the system one; without the marker,
 * the installation named by a variable is tried before the system. The environment belongs to the
 * whole process, so these cases hold a guard.
 */
#include "runtime/gstreamerruntime.h"
#include "support/testenv.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

using kelmar::test::writeFile;

namespace {

// Puts a placeholder where the library is looked for; its place and name are enough, as the
// content is no real library.
void putRuntime(const QString& libraryFolder)
{
    QVERIFY(writeFile(libraryFolder + "/libgstreamer-1.0.so.0", "ELF"));
}

// Restores the variables a local runtime sets, so cases stay independent.
struct EnvironmentGuard {
    // Restored by position, so saved has to be filled in this same order.
    QByteArrayList names{"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SCANNER",
                         "LD_LIBRARY_PATH", "GSTREAMER_1_0_ROOT_MSVC_X86_64"};
    // An empty optional stands for an unset variable, which differs from one set to an empty
    // value; the destructor unsets the first and puts the second back.
    QList<std::optional<QByteArray>> saved;
    EnvironmentGuard()
    {
        for (const auto& n : names)
            saved.append(qEnvironmentVariableIsSet(n) ? std::optional(qgetenv(n)) : std::nullopt);
    }
    ~EnvironmentGuard()
    {
        for (int i = 0; i < names.size(); ++i) {
            if (saved[i])
                qputenv(names[i], *saved[i]);
            else
                qunsetenv(names[i]);
        }
    }
};

} // namespace

class GStreamerRuntimeTest : public QObject {
    Q_OBJECT
private slots:
    void releaseUsesOnlyItsOwnRuntime()
    {
        EnvironmentGuard env;
        QTemporaryDir exe, installed, system;
        // The marker counts with or without a line end: here it has none, in the next two cases it
        // has one.
        QVERIFY(writeFile(exe.filePath("kelmar-distribution.txt"), "KELMAR3"));
        putRuntime(exe.path() + "/gstreamer/lib");
        putRuntime(installed.path() + "/lib");
        putRuntime(system.path());
        qputenv("GSTREAMER_1_0_ROOT_MSVC_X86_64", installed.path().toLocal8Bit());
        qputenv("LD_LIBRARY_PATH", "/usr/local/lib");

        const auto choice = kelmar::configureGStreamerRuntimeFor(exe.path(), system.path());
        QVERIFY(choice.found);
        QVERIFY(choice.localRuntime);
        QCOMPARE(choice.libraryFolder, exe.path() + "/gstreamer/lib");
        QCOMPARE(qgetenv("GST_PLUGIN_SYSTEM_PATH_1_0"), (exe.path() + "/gstreamer/lib/gstreamer-1.0").toLocal8Bit());
        // qgetenv gives an empty array for an unset variable too, so being set is checked apart
        // from the value.
        QVERIFY(qEnvironmentVariableIsSet("GST_PLUGIN_PATH_1_0"));
        QCOMPARE(qgetenv("GST_PLUGIN_PATH_1_0"), QByteArray());
        QCOMPARE(qgetenv("GST_PLUGIN_SCANNER"),
                 (exe.path() + "/gstreamer/libexec/gstreamer-1.0/gst-plugin-scanner").toLocal8Bit());
        QCOMPARE(qgetenv("LD_LIBRARY_PATH"), (exe.path() + "/gstreamer/lib:/usr/local/lib").toLocal8Bit());
    }

    void releaseWithoutLocalRuntimeUsesTheSystemOne()
    {
        EnvironmentGuard env;
        QTemporaryDir exe, system;
        QVERIFY(writeFile(exe.filePath("kelmar-distribution.txt"), "KELMAR3\n"));
        putRuntime(system.path());
        qunsetenv("LD_LIBRARY_PATH");
        qputenv("GST_PLUGIN_SCANNER", "untouched");
        const auto choice = kelmar::configureGStreamerRuntimeFor(exe.path(), system.path());
        QVERIFY(choice.found);
        QVERIFY(!choice.localRuntime);
        QCOMPARE(choice.libraryFolder, system.path());
        // Taking the system runtime leaves these variables alone: the unset path stays unset and
        // the scanner keeps its value.
        QVERIFY(!qEnvironmentVariableIsSet("LD_LIBRARY_PATH"));
        QCOMPARE(qgetenv("GST_PLUGIN_SCANNER"), QByteArray("untouched"));
    }

    void releaseWithNoRuntimeAnywhereIsNotFound()
    {
        EnvironmentGuard env;
        QTemporaryDir exe, system;
        QVERIFY(writeFile(exe.filePath("kelmar-distribution.txt"), "KELMAR3\n"));
        qunsetenv("LD_LIBRARY_PATH");
        const auto choice = kelmar::configureGStreamerRuntimeFor(exe.path(), system.path());
        QVERIFY(!choice.found);
        // With no library anywhere the choice still names the local runtime and the search path is
        // set for it, so found is what tells the failure.
        QVERIFY(choice.localRuntime);
        // An unset search path becomes the local folder and the separator.
        QCOMPARE(qgetenv("LD_LIBRARY_PATH"), (exe.path() + "/gstreamer/lib:").toLocal8Bit());
    }

    void developmentBuild_data()
    {
        QTest::addColumn<QString>("variable"); // "unset", "empty", "valid", "without runtime", "too long"
        QTest::addColumn<bool>("systemHasRuntime");
        QTest::addColumn<QString>("expectedFolder"); // "installed" or "system"
        QTest::addColumn<bool>("found");
        QTest::newRow("variable valid") << "valid" << true << "installed" << true;
        QTest::newRow("variable without runtime") << "without runtime" << true << "system" << true;
        QTest::newRow("variable unset") << "unset" << true << "system" << true;
        QTest::newRow("variable empty") << "empty" << true << "system" << true;
        // A value of 32768 bytes is passed over like an unset one.
        QTest::newRow("variable too long") << "too long" << true << "system" << true;
        QTest::newRow("nothing anywhere") << "unset" << false << "system" << false;
    }
    void developmentBuild()
    {
        QFETCH(QString, variable);
        QFETCH(bool, systemHasRuntime);
        QFETCH(QString, expectedFolder);
        QFETCH(bool, found);
        EnvironmentGuard env;
        QTemporaryDir exe, installed, system;
        if (systemHasRuntime)
            putRuntime(system.path());
        // For "without runtime" the folder stays empty while the last branch below still names it
        // in the variable, so the lookup has to go on to the system.
        if (variable == "valid")
            putRuntime(installed.path() + "/lib");
        if (variable == "unset")
            qunsetenv("GSTREAMER_1_0_ROOT_MSVC_X86_64");
        else if (variable == "empty")
            qputenv("GSTREAMER_1_0_ROOT_MSVC_X86_64", "");
        else if (variable == "too long")
            qputenv("GSTREAMER_1_0_ROOT_MSVC_X86_64", QByteArray(32768, 'x'));
        else
            qputenv("GSTREAMER_1_0_ROOT_MSVC_X86_64", installed.path().toLocal8Bit());
        qputenv("GST_PLUGIN_SCANNER", "untouched");

        const auto choice = kelmar::configureGStreamerRuntimeFor(exe.path(), system.path());
        QCOMPARE(choice.found, found);
        QVERIFY(!choice.localRuntime);
        QCOMPARE(choice.libraryFolder, expectedFolder == "installed" ? installed.path() + "/lib" : system.path());
        QCOMPARE(qgetenv("GST_PLUGIN_SCANNER"), QByteArray("untouched"));
    }

    void systemInstallationIsFound()
    {
        // Looks at the real default folder, so it passes only on a machine with GStreamer
        // installed there.
        QVERIFY(gstreamerDllExists(kelmar::defaultGStreamerLibraryFolder()));
    }
};

QTEST_GUILESS_MAIN(GStreamerRuntimeTest)
#include "tst_gstreamerruntime.moc"
