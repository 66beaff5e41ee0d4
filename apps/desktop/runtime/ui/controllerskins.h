#pragma once

#include <QPalette>
#include <QString>
#include <QStringList>
#include <QStringView>

class QApplication;

namespace kelmar {

enum class ControllerSkinPalette : int { ApplicationDefault = 0, MaterialDark = 1, Classic = 2 };

struct ControllerSkin {
    QString key;
    QString displayName;
    QStringList styleSheets;
    bool usesHardwareEffects = false;
    ControllerSkinPalette paletteKind = ControllerSkinPalette::ApplicationDefault;
};

inline constexpr char kControllerSkinKeyProperty[] = "controllerSkinKey";
inline constexpr char kControllerSkinUsesHardwareEffectsProperty[] = "controllerSkinUsesHardwareEffects";
inline constexpr char kControllerUnscaledStyleSheetProperty[] = "controllerUnscaledStyleSheet";

const QList<ControllerSkin>& controllerSkins();
const ControllerSkin* findControllerSkin(QStringView key);
QString defaultControllerSkinKey();
QString storedControllerSkinKey();
bool saveControllerSkin(QStringView key, QString* error = nullptr);
bool applyControllerSkin(QApplication& application, QStringView key, QString* error = nullptr);
// The application's style sheet, left alone when it is the one in use.
void setApplicationStyleSheet(QApplication& application, const QString& styleSheet);
QString currentControllerSkinKey();
bool currentSkinUsesHardwareEffects();
QPalette controllerSkinPalette(ControllerSkinPalette kind);

// The settings dialog's fixed dark look, retargeted to a dialog's object name and scaled.
QString settingsStyleSheet(const QString& objectName);

} // namespace kelmar
