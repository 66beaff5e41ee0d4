/*
 * Keeps the table of controller skins and puts one of them into force on the application. Applying
 * a skin reads its style sheets, then sets the palette and the scaled sheet, and publishes the
 * key, the hardware effects flag and the unscaled sheet as application properties.
 * ControllerWindowScaling reads that unscaled sheet to scale it again later. Saving a skin only
 * stores its key and does not apply it. The current key and the palette from before any skin live
 * in function-local statics.
 */
#include "runtime/ui/controllerskins.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/uiscale.h"
#include "skins/skinresources.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QWidget>

#include <optional>

namespace kelmar {
namespace {

// Until a skin has been applied this names the first entry of the table, so the two must be kept
// in step.
QString& currentKey()
{
    static QString key = QStringLiteral("hardware");
    return key;
}

// Empty until controllerSkinPalette first runs, then fixed for the rest of the process.
std::optional<QPalette>& basePalette()
{
    static std::optional<QPalette> palette;
    return palette;
}

// One row holds a role's colour in both skin palettes, as text that controllerSkinPalette turns
// into a QColor.
struct RoleColor {
    QPalette::ColorRole role;
    const char* materialDark;
    const char* classic;
};

constexpr RoleColor kAllGroups[] = {
    {QPalette::Window, "#111318", "#292828"},        {QPalette::WindowText, "#E3E2E8", "#FFFFFF"},
    {QPalette::Base, "#1B1D23", "#2E2E2E"},          {QPalette::AlternateBase, "#24262D", "#383838"},
    {QPalette::ToolTipBase, "#2F3038", "#444444"},   {QPalette::ToolTipText, "#E3E2E8", "#FFFFFF"},
    {QPalette::Text, "#E3E2E8", "#FFFFFF"},          {QPalette::Button, "#2F3038", "#D9D9D9"},
    {QPalette::ButtonText, "#E3E2E8", "#141414"},    {QPalette::BrightText, "#FFFFFF", "#FFFFFF"},
    {QPalette::Light, "#5F636D", "#A6A6A6"},         {QPalette::Midlight, "#3A3C44", "#4F4F4F"},
    {QPalette::Mid, "#45474F", "#555555"},           {QPalette::Dark, "#0B0D12", "#181818"},
    {QPalette::Shadow, "#000000", "#000000"},        {QPalette::Highlight, "#0B57D0", "#2964A3"},
    {QPalette::HighlightedText, "#FFFFFF", "#FFFFFF"}, {QPalette::Link, "#A8C7FA", "#66CD66"},
    {QPalette::LinkVisited, "#C4B5FD", "#D2724B"},   {QPalette::PlaceholderText, "#8E9099", "#BBBBBB"},
};

// Overrides for disabled widgets, laid over kAllGroups. A role missing here keeps its normal
// colour when disabled.
constexpr RoleColor kDisabledGroup[] = {
    {QPalette::WindowText, "#73757E", "#8A8A8A"}, {QPalette::Text, "#73757E", "#8A8A8A"},
    {QPalette::ButtonText, "#73757E", "#B0B0B0"}, {QPalette::Button, "#202127", "#555555"},
    {QPalette::Base, "#17191E", "#2E2E2E"},       {QPalette::Highlight, "#34363D", "#444444"},
};

} // namespace

// The order matters: the first entry is the default skin. The list is static and const, so the
// pointers handed out by findControllerSkin stay valid while the program runs. A skin's sheets are
// joined in the order given: the third skin loads the material-dark sheet first and its own after
// it, so its own rules win where both are equally specific.
const QList<ControllerSkin>& controllerSkins()
{
    static const QList<ControllerSkin> skins = {
        {QStringLiteral("hardware"), QStringLiteral("Studio Hardware"),
         {QStringLiteral(":/kelmar/apps/desktop/skins/hardware/controller.qss")}, true,
         ControllerSkinPalette::ApplicationDefault},
        {QStringLiteral("material-dark"), QStringLiteral("Material Dark"),
         {QStringLiteral(":/kelmar/apps/desktop/skins/material-dark/controller.qss")}, false,
         ControllerSkinPalette::MaterialDark},
        {QStringLiteral("kelmar-clasic"), QStringLiteral("KELMAR Clasic"),
         {QStringLiteral(":/kelmar/apps/desktop/skins/material-dark/controller.qss"),
          QStringLiteral(":/kelmar/apps/desktop/skins/kelmar-clasic/controller.qss")},
         false, ControllerSkinPalette::Classic},
    };
    return skins;
}

// The key must match exactly, case included. Returns null for an unknown or empty key, so callers
// have to check.
const ControllerSkin* findControllerSkin(QStringView key)
{
    for (const ControllerSkin& skin : controllerSkins()) {
        if (skin.key == key)
            return &skin;
    }
    return nullptr;
}

QString defaultControllerSkinKey() { return controllerSkins().first().key; }

QString storedControllerSkinKey()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QString key = settings.value(QLatin1String(SettingsKey::ControllerSkin)).toString();
    // A missing key, or one no longer in the table, gives the default; the stored value is left as
    // it is.
    return findControllerSkin(key) ? key : defaultControllerSkinKey();
}

bool saveControllerSkin(QStringView key, QString* error)
{
    // Checked before writing, so an unknown key never replaces the stored one.
    if (!findControllerSkin(key)) {
        if (error)
            *error = QStringLiteral("Unknown Controller skin: %1").arg(key);
        return false;
    }
    if (!storeSettingsValue(SettingsKey::ControllerSkin, key.toString())) {
        if (error)
            *error = QStringLiteral("Could not save the Controller skin setting.");
        return false;
    }
    if (error)
        error->clear();
    return true;
}

// Reads all sheets before changing anything, so an unknown key or an unreadable sheet leaves the
// previous skin fully in force. The error pointer may be null; on success its text is cleared.
bool applyControllerSkin(QApplication& application, QStringView key, QString* error)
{
    // Comes before the sheets are opened, as their paths are Qt resource paths.
    initSkinResources();
    const ControllerSkin* skin = findControllerSkin(key);
    if (!skin) {
        if (error)
            *error = QStringLiteral("Unknown Controller skin: %1").arg(key);
        return false;
    }
    QString joined;
    for (const QString& path : skin->styleSheets) {
        QFile file(path);
        const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
        qInfo().noquote() << "READ_SOURCE skin" << path << "opened=" << (opened ? "true" : "false");
        if (!opened) {
            if (error)
                *error = QStringLiteral("Could not load Controller skin: %1 (%2)").arg(skin->key, path);
            return false;
        }
        // Keeps the last line of one sheet apart from the first line of the next.
        if (!joined.isEmpty())
            joined += u'\n';
        joined += QString::fromUtf8(file.readAll());
    }
    // Nothing from here on can return a failure, so the key, the properties, the palette and the
    // sheet change together.
    currentKey() = skin->key;
    application.setProperty(kControllerSkinKeyProperty, skin->key);
    application.setProperty(kControllerSkinUsesHardwareEffectsProperty, skin->usesHardwareEffects);
    QApplication::setPalette(controllerSkinPalette(skin->paletteKind));
    // Stored before scaling, so a later change of scale starts from the original lengths and not
    // from rounded ones.
    application.setProperty(kControllerUnscaledStyleSheetProperty, joined);
    setApplicationStyleSheet(application, scaleStyleSheet(joined));
    // The sheet call does nothing when the text is unchanged, so the repaint is asked for
    // explicitly.
    for (QWidget* widget : QApplication::allWidgets())
        widget->update();
    if (error)
        error->clear();
    return true;
}

void setApplicationStyleSheet(QApplication& application, const QString& styleSheet)
{
    // Qt re-polishes every widget for each of its ancestors, for the sheet it already has too: a
    // second or two with the settings dialog open.
    if (application.styleSheet() != styleSheet)
        application.setStyleSheet(styleSheet);
}

QString currentControllerSkinKey() { return currentKey(); }

bool currentSkinUsesHardwareEffects()
{
    const ControllerSkin* skin = findControllerSkin(currentKey());
    return skin && skin->usesHardwareEffects;
}

// Builds each palette from the saved base and not from the one in use, so switching skins leaves
// no colours of the previous skin behind.
QPalette controllerSkinPalette(ControllerSkinPalette kind)
{
    // Must run before the first QApplication::setPalette of a skin, since afterwards the
    // application's palette is already a skin's.
    if (!basePalette())
        basePalette() = QApplication::palette();
    QPalette palette = *basePalette();
    if (kind != ControllerSkinPalette::MaterialDark && kind != ControllerSkinPalette::Classic)
        return palette;
    const bool dark = kind == ControllerSkinPalette::MaterialDark;
    for (const RoleColor& row : kAllGroups)
        palette.setBrush(QPalette::All, row.role, QColor(QLatin1String(dark ? row.materialDark : row.classic)));
    // Has to follow the loop above, which writes the disabled group too. Material Dark's
    // WindowText is first #E3E2E8 in all groups, then #73757E in the disabled one.
    for (const RoleColor& row : kDisabledGroup)
        palette.setBrush(QPalette::Disabled, row.role, QColor(QLatin1String(dark ? row.materialDark : row.classic)));
    return palette;
}

// Returns an empty string when the sheet cannot be read, so the dialog then simply has no sheet of
// its own.
QString settingsStyleSheet(const QString& objectName)
{
    initSkinResources();
    QFile file(QStringLiteral(":/kelmar/apps/desktop/settings.qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Cannot load settings stylesheet:" << file.errorString();
        return QString();
    }
    QString text = QString::fromUtf8(file.readAll());
    // The sheet's rules name one dialog. For an objectName of "exportDialog" each such selector
    // becomes QDialog#exportDialog; the name must equal the dialog's objectName or the rules do
    // not match.
    text.replace(QLatin1String("QDialog#controllerSettingsDialog"), QLatin1String("QDialog#") + objectName);
    return scaleStyleSheet(text);
}

} // namespace kelmar
