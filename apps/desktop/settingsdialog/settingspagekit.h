#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QModelIndex;
class QSettings;
class QVBoxLayout;

namespace kelmar {

// Marks a widget for the settings style sheet, which styles by the "settingsRole" property.
// Pages and cards also get a styled background; an already polished widget is re-styled at once.
void setSettingsRole(QWidget* widget, const char* role);

// Has the style look at a widget's dynamic properties again (they are read only when polishing).
void repolishWidget(QWidget* widget);

// A status line: its text and its "error" flag, restyled at once so the error colour follows.
void setSettingsStatus(QLabel* label, const QString& text, bool error);

// A group box titled by a text id; the id stays on the box so a language change can re-title it.
QGroupBox* createSettingsGroup(QWidget* parent, const char* titleKey);

// A card of an inline page: a titled group with a styled background, a name ending in
// "SettingsCard" and its inner layout (margins 20/18/20/18, the given spacing, scaled).
QGroupBox* createSettingsCard(QWidget* parent, const char* titleKey, const char* objectName, int spacing,
                              QVBoxLayout** layout);

// A titled group on the widget that owns the page layout; returns the group's inner layout.
QVBoxLayout* addSettingsGroup(QBoxLayout* pageLayout, const char* titleKey, bool expanding);

// A frameless scroll area filling the rest of the page layout, its transparent content widget
// laid out without margins; returns the content's layout.
QVBoxLayout* addScrolledContent(QBoxLayout* pageLayout);

// Lays out a page of the dialog on the given widget: its title and description labels, then the
// caller's content in the returned layout.
QVBoxLayout* buildSettingsPage(QWidget* page, QLabel** titleLabel, QLabel** descriptionLabel);

// Selects the item with the data, else the first one.
void selectItemByData(QComboBox* combo, const QVariant& data);
// A combo box whose items may be long (device and model names) and must not widen the dialog.
void limitComboWidth(QComboBox* combo, int characters = 24);
// Sets a check box from the file or the running state, without running its save.
void setCheckedQuietly(QCheckBox* check, bool checked);

template <typename Widget>
Widget* namedWidget(QWidget* parent, const char* objectName)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(objectName));
    return widget;
}

// Re-titles every group box below root that carries a title id.
void retranslateSettingsGroupTitles(QWidget* root);

// The settings file, opened anew for one read or write.
std::unique_ptr<QSettings> openSettingsFile();

// The navigation entries that open a group: a gap and a faint line are drawn above them.
bool isNavigationGroupStart(const QModelIndex& index);

} // namespace kelmar
