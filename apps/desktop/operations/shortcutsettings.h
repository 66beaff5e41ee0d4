#pragma once

#include <QJsonObject>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

namespace kelmar::shortcutSettings {

// The keyboard shortcut actions; each value is its entry's position in the table. The program's data
// names them only by their setting names.
enum Action : int {
    AddFile = 0,
    Exit,
    TakeOnAir,
    ToggleOnAirPlayback,
    LoadEdit,
    CopyItemState,
    PasteItemState,
    DocumentNext,
    DocumentPrevious,
    ToggleFtb,
    ToggleDsk,
    OffAir,
    MasterFadeIn,
    MasterFadeOut,
    ItemFadeIn,
    ItemFadeOut,
    BgmFadeIn,
    BgmFadeOut,
    SelectItem1,
    ActivatePlaylist1,
    SelectItem2,
    ActivatePlaylist2,
    SelectItem3,
    ActivatePlaylist3,
    SelectItem4,
    ActivatePlaylist4,
    SelectItem5,
    ActivatePlaylist5,
    SelectItem6,
    ActivatePlaylist6,
    SelectItem7,
    ActivatePlaylist7,
    SelectItem8,
    ActivatePlaylist8,
    SelectItem9,
    ActivatePlaylist9,
    PlaylistPlayOnce,
    PlaylistRepeatAll,
    PlaylistShuffle,
    PlaylistBgmMode,
    PlaylistStandardMode,
    PlaylistClear,
    PlaylistUndo,
    EditToggleStartMode,
    EditEndStop,
    EditEndPause,
    EditEndRepeat,
    EditEndNext,
    EditToggleFadeOut,
    EditReset,
    EditSetIn,
    EditSetOut,
    NextOutputDisplay,
    PreviewCapture,
    ProgramCapture,
    TogglePfl,
    PlaylistDelete,
    OperatorTimerStart,
    OperatorTimerPause,
    OperatorTimerReset,
    OperatorTimerSettings,
    OpenNominalEq,
    OpenItemEq,
    OpenMasterEq,
    ActionCount
};

struct ShortcutActionSpec {
    QString name;
    QList<QKeySequence> defaultKeys;
};

void buildShortcutActionTable(QList<ShortcutActionSpec>& table);
const QList<ShortcutActionSpec>& shortcutActionTable();
QList<int> shortcutActionDisplayOrder();
const QList<int>& shortcutActionDisplayOrderList();

// The translated label of an action, by its setting name.
QString shortcutActionLabel(const QString& name);

// The catalogue value of a setting name; -1 for a name outside the catalogue.
int shortcutActionByName(const QString& name);

// Stored keyboard bindings: action name -> array of at most two portable key texts.
QString shortcutBindingsSettingsKey();
QJsonObject defaultShortcutBindings();
QJsonObject mergeShortcutBindings(const QJsonObject& stored);
QList<QKeySequence> keySequencesForAction(const QJsonObject& bindings, Action action);
QString validateShortcutBindings(const QJsonObject& stored);

// The first fault of a bindings object: the action concerned and, for a key that is taken, its
// other owner (an action or "reserved") and the key. Its text is what the validation returns.
struct ShortcutBindingFault {
    QString member;
    QString owner;
    QString key;
    QString text() const;
};
std::optional<ShortcutBindingFault> findShortcutBindingFault(const QJsonObject& stored);

// The stored object without the entries that make it invalid; each fault found goes to faults.
QJsonObject repairShortcutBindings(QJsonObject stored, QStringList* faults = nullptr);

// The bindings in force. Faulty stored entries are dropped (not the whole set), logged as a warning and
// listed in droppedFaults; the settings file is not changed.
QJsonObject loadShortcutBindings(QSettings& settings, QStringList* droppedFaults = nullptr);

// The keys that can never be bound.
const QStringList& reservedShortcutKeys();

} // namespace kelmar::shortcutSettings
