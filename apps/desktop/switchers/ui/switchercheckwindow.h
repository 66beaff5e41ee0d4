#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kelmar {

class SwitcherController;
class UiLanguageManager;

// Shows, raises and activates the parent's switcher check window ("switcherCheckWindow"), making
// it first when there is none; without a controller nothing happens.
void showSwitcherCheckWindow(SwitcherController* controller, UiLanguageManager* languageManager, QWidget* parent);

// Asks where Save writes; replaceable so the save can run without a dialog. An empty answer
// cancels.
using SwitcherReportFileChooser = std::function<QString(QWidget* parent, const QString& caption,
                                                        const QString& proposedName, const QString& filter)>;
void setSwitcherReportFileChooser(SwitcherReportFileChooser chooser);
QString chooseSwitcherReportFile(QWidget* parent, const QString& proposedName);

} // namespace kelmar
