#pragma once

#include <QFont>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QApplication;
class QScreen;

namespace kelmar {

// The controller's start-up steps around its user interface: scale and font, skin, the add-on
// restart hand-off.

double computeControllerUiScale(QScreen* screen);

// Reads the text size, sets the UI scale from the primary screen, scales the application font and
// logs the scale; returns the scaled font (kept for the menus).
QFont applyStartupTextSizeAndUiScale(QApplication& application);

// Applies the stored skin; a failure is logged and the unskinned look stays.
void applyStoredControllerSkin(QApplication& application);

// The file dialogs' and menus' icons come from this theme (Debian's adwaita-icon-theme), named here so
// they do not hang on the desktop the program is started from.
inline constexpr char kIconThemeName[] = "Adwaita";
void applyIconTheme();

void showAddonStartupDialog(QMessageBox::Icon icon, const QString& text);

// The add-on manager library's services the hand-off needs; main binds the real ones.
struct AddonRestartServices {
    std::function<QString(const QString& root)> stateDirectory;
    std::function<QStringList(const QString& root)> pendingJobs;
    std::function<bool(const QString& root)> isRestartLocked;
    std::function<bool(const QString& root, const QStringList& arguments, const QString& workingDirectory,
                       QString* error)>
        startRestartManager;
};

// The restart error the add-on manager passed on the last relaunch (empty for none).
QString addonRestartErrorFromArguments(const QStringList& arguments);

// Runs the hand-off with the add-on manager; an exit code when the run must end here.
std::optional<int> handOffToAddonManager(const QStringList& arguments, const QString& root,
                                          const AddonRestartServices& services);

} // namespace kelmar
