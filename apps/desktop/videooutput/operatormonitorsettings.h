#pragma once

#include <QColor>
#include <QString>

class QSettings;

namespace kelmar {

// What the operator monitor shows and how its countdown timer behaves, stored under
// "operatorMonitor/". The view menu, the timer dialog and the settings page share it.
struct OperatorMonitorSettings {
    QString screen; // empty: shown as a window
    bool information = false;
    bool remaining = true;
    bool file = true;
    bool modes = true;
    bool rate = true;
    bool pages = true;
    bool timerEnabled = false;
    int timerDurationSeconds = 300;
    int timerWarning1Minutes = 2;
    int timerWarning2Minutes = 1;
    QColor timerWarning1Color = QColor(0xff, 0xe9, 0x00);
    QColor timerWarning2Color = QColor(0xf5, 0x57, 0x00);

    bool operator==(const OperatorMonitorSettings& other) const = default;
};

// The five information fields in their order: the key is "operatorMonitor/" + name.
inline constexpr const char* kOperatorMonitorFieldNames[] = {"remaining", "file", "modes", "rate", "pages"};
bool OperatorMonitorSettings::* operatorMonitorField(int index);

// Reads the record; values out of range are limited and an invalid colour keeps its default.
OperatorMonitorSettings readOperatorMonitorSettings(QSettings& settings);
// Writes the record as given and syncs; false when the file could not be written.
bool writeOperatorMonitorSettings(QSettings& settings, const OperatorMonitorSettings& value);

} // namespace kelmar
