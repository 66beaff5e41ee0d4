// Cost of the composed window's settings log tick (reading the settings file into its snapshot
// and comparing it with the last one) on the GUI thread, against QSettings::allKeys over the same
// file. Prints the mean per tick of each and their ratio.
#include "maincontroller/maincontroller_p.h"

#include "runtime/productprofile.h"
#include "settingsdialog/settingssnapshot.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

using namespace kelmar;

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

template <typename F>
double meanMicroseconds(int rounds, F work)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        work();
    return double(timer.nsecsElapsed()) / rounds / 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    MainController::Impl::shutdownWatchdogMs = 600000;
    kelmar::test::initTestGStreamer();
    kelmar::test::ScopedSettingsFile settings;
    {
        // Every key of the table present, as in a settings file the dialog has saved once.
        QSettings ini(settingsFilePath(), QSettings::IniFormat);
        QSettings defaults(settings.folder() + QStringLiteral("/defaults.ini"), QSettings::IniFormat);
        applySettingsSnapshot(ini, captureSettingsSnapshot(defaults));
    }
    QWidget programWindow;
    auto* window = new QWidget;
    int keys = 0;
    double tick = 0, baseline = 0;
    {
        MainController controller(&programWindow, window, false, nullptr);
        MainController::Impl& impl = controller.impl();
        impl.diagnostics.settingsLogTimer->stop();
        const QtMessageHandler previous = qInstallMessageHandler(quiet);
        QJsonObject last;
        impl.diagnostics.logSettingsChanges(last);
        const int rounds = 200;
        tick = meanMicroseconds(rounds, [&] { impl.diagnostics.logSettingsChanges(last); });
        baseline = meanMicroseconds(rounds, [&] {
            QSettings ini(settingsFilePath(), QSettings::IniFormat);
            keys = int(ini.allKeys().size());
        });
        qInstallMessageHandler(previous);
    }
    delete window;
    std::printf("settings file: %d keys\n", keys);
    std::printf("settings log tick:     %9.1f us per tick\n", tick);
    std::printf("QSettings::allKeys:    %9.1f us per read (baseline)\n", baseline);
    std::printf("ratio tick / baseline: %9.2f\n", baseline > 0 ? tick / baseline : 0.0);
    return 0;
}
