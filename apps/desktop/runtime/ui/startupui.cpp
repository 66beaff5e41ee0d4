/*
 * Prepares the look of the controller's user interface and decides whether start-up goes on or
 * yields to the add-on manager. Text size and UI scale are stored globally first, and the
 * application font is then derived from both. Icons come from a named theme through a style
 * wrapper that falls back to the base style. The hand-off reads the command line and the injected
 * services, reports through a modal dialog, and answers with an exit code or nothing.
 */
#include "runtime/ui/startupui.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/startup.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QProxyStyle>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

#include <utility>

namespace kelmar {

double computeControllerUiScale(QScreen* screen)
{
    if (!screen)
        return 1.0;
    // Both sizes matter: the full geometry, and the part that panels and docks leave free.
    return kelmar::uiScaleForScreen(QSizeF(screen->geometry().size()), QSizeF(screen->availableGeometry().size()));
}

// Call it once per run: QApplication::font() returns the font set here, so a second call would
// scale the scaled font again.
QFont applyStartupTextSizeAndUiScale(QApplication& application)
{
    Q_UNUSED(application);
    {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        // Must come before the font is computed, because textScaleFactor() is read there. A
        // missing or non-numeric entry counts as level 0.
        kelmar::setTextSizeLevel(settings.value(QLatin1String(kelmar::SettingsKey::TextSize), 0).toInt());
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    kelmar::setUiScale(computeControllerUiScale(primary));

    QFont font = QApplication::font();
    // A font set in pixels reports a point size of -1 and takes the other branch. With points, 10
    // pt at a UI scale of 0.8 and a text factor of 1.2 becomes 9.6 pt.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * kelmar::uiScale() * kelmar::textScaleFactor());
    else
        font.setPixelSize(kelmar::scaledFontPixels(font.pixelSize()));
    QApplication::setFont(font);

    if (primary) {
        qInfo() << "CONTROLLER_SCALE logicalScreen=" << primary->geometry().size()
                << "available=" << primary->availableGeometry().size()
                << "devicePixelRatio=" << primary->devicePixelRatio() << "uiScale=" << kelmar::uiScale();
    }
    return font;
}

void applyStoredControllerSkin(QApplication& application)
{
    QString error;
    if (!kelmar::applyControllerSkin(application, kelmar::storedControllerSkinKey(), &error))
        qWarning().noquote() << error;
}

namespace {

// The style's own pictures for the file dialogs and menus, taken from the icon theme by name: without a
// desktop's platform theme Qt draws its built-in ones, which a skin's style sheet shrinks to dots.
class ThemeIconStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const override
    {
        static const std::pair<StandardPixmap, const char*> kNames[] = {
            {SP_ArrowBack, "go-previous"},
            {SP_ArrowForward, "go-next"},
            {SP_FileDialogBack, "go-previous"},
            {SP_FileDialogToParent, "go-up"},
            {SP_FileDialogNewFolder, "folder-new"},
            {SP_FileDialogListView, "view-grid-symbolic"},
            {SP_FileDialogDetailedView, "view-list-symbolic"},
            {SP_DirIcon, "folder"},
            {SP_DirClosedIcon, "folder"},
            {SP_DirOpenIcon, "folder-open"},
            {SP_FileIcon, "text-x-generic"},
            {SP_DriveHDIcon, "drive-harddisk"},
            {SP_DirHomeIcon, "user-home"},
            {SP_DesktopIcon, "user-desktop"},
            {SP_TrashIcon, "user-trash"},
        };
        // Each pixmap has one row at most, so a theme without that icon ends the search and the
        // base style's picture is used.
        for (const auto& [which, name] : kNames)
            if (which == pixmap)
                if (const QIcon icon = QIcon::fromTheme(QLatin1String(name)); !icon.isNull())
                    return icon;
        return QProxyStyle::standardIcon(pixmap, option, widget);
    }
};

} // namespace

void applyIconTheme()
{
    // Without a desktop's platform theme Qt looks only in its resources; the system's themes live here.
    QStringList paths = QIcon::themeSearchPaths();
    // Found folders go behind the existing search paths, which keep their precedence, and none is
    // listed twice.
    for (const QString& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory))
        if (!paths.contains(folder))
            paths << folder;
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QLatin1String(kIconThemeName));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    // "go-up" serves as a probe for the theme; when it is missing, start-up still goes on with a
    // warning.
    if (QIcon::fromTheme(QStringLiteral("go-up")).isNull())
        qWarning().noquote() << "The icon theme" << kIconThemeName << "is not installed; file dialogs show Qt's own icons.";
    // The check keeps a wrapper that is already the current style from being replaced by another.
    // QApplication takes ownership of the new style.
    if (!dynamic_cast<ThemeIconStyle*>(QApplication::style()))
        QApplication::setStyle(new ThemeIconStyle);
}

void showAddonStartupDialog(QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, kelmar::trId("settings.addons.title"), text, QMessageBox::Ok, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // The name has to be set before the style sheet is built, since it is read back from the box
    // there.
    box.setObjectName(QStringLiteral("addonStartupDialog"));
    box.setPalette(kelmar::controllerSkinPalette(kelmar::ControllerSkinPalette::Classic));
    box.setStyleSheet(kelmar::settingsStyleSheet(box.objectName()));
    box.exec();
}

QString addonRestartErrorFromArguments(const QStringList& arguments)
{
    static const QLatin1String prefix("--addon-restart-error=");
    QString error;
    for (const QString& argument : arguments) {
        // The last matching argument wins: "--addon-restart-error=disk full" yields "disk full",
        // and a later one with nothing after the equals sign resets the result to empty.
        if (argument.startsWith(prefix))
            error = argument.mid(prefix.size());
    }
    return error;
}

// An empty result means start-up continues, 0 means the manager was started and takes over, and 1
// means the run ends in failure. The state folder and the pending jobs are queried on every call,
// so those two services must always be bound.
std::optional<int> handOffToAddonManager(const QStringList& arguments, const QString& root,
                                          const AddonRestartServices& services)
{
    const QString stateFolder = services.stateDirectory(root);
    const bool jobsPending = !services.pendingJobs(root).isEmpty();

    const QString restartError = addonRestartErrorFromArguments(arguments);
    if (!restartError.isEmpty()) {
        showAddonStartupDialog(QMessageBox::Warning,
                               kelmar::fillPlaceholders(kelmar::trId("settings.addons.restart_failed"), {restartError}));
        // Handing off again would only repeat the failure; the operator sees it and starts again.
        if (jobsPending)
            return 1;
        // With no jobs waiting, the reported failure does not keep the program from starting.
        return std::nullopt;
    }

    // Pending jobs force the hand-off whatever the arguments say. Without jobs, a held lock counts
    // only if "--addon-restart-complete" is absent, so a relaunch carrying that flag starts
    // normally even while the lock is held.
    const bool handOff = jobsPending
        || (!arguments.contains(QStringLiteral("--addon-restart-complete")) && services.isRestartLocked(root));
    if (!handOff)
        return std::nullopt;

    QString error;
    // The program name is dropped from the arguments; the rest goes to the manager together with
    // the current directory.
    if (services.startRestartManager(root, arguments.mid(1), QDir::currentPath(), &error)) {
        showAddonStartupDialog(QMessageBox::Information, kelmar::trId("settings.addons.startup_resuming"));
        return 0;
    }
    showAddonStartupDialog(QMessageBox::Warning,
                           kelmar::fillPlaceholders(kelmar::trId("settings.addons.restart_failed"),
                                                    {error + u'\n' + QDir::toNativeSeparators(stateFolder)}));
    return 1;
}

} // namespace kelmar
