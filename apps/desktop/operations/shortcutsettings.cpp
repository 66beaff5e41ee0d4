/*
 * Defines the shortcut actions with their default keys and combines them with the operator's
 * stored bindings. The action table is built once and indexed by Action, so its order must match
 * that enumeration. Stored bindings hold only what differs from the defaults:
 * mergeShortcutBindings lays them over the defaults, firstFault judges the merged result, and
 * repairShortcutBindings removes stored entries until no fault remains. loadShortcutBindings runs
 * these steps and returns the merged set.
 */
#include "operations/shortcutsettings.h"

#include "operations/storedsettingsvalue.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QSettings>

#include <optional>

namespace kelmar::shortcutSettings {

namespace {

// An action name with up to two default keys in portable text; nullptr marks an unused slot.
struct FixedEntry {
    const char* name;
    const char* keys[2];
};

// The position of an entry is its Action value. The copy and paste entries have no keys here
// because buildShortcutActionTable fills them in from the platform.
constexpr FixedEntry kFirstBlock[] = {
    {"AddFile", {"Ctrl+F", nullptr}},
    {"Exit", {"Ctrl+Shift+Q", nullptr}},
    {"TakeOnAir", {"Return", "Enter"}},
    {"ToggleOnAirPlayback", {"Space", nullptr}},
    {"LoadEdit", {"E", nullptr}},
    {"CopyItemState", {nullptr, nullptr}},
    {"PasteItemState", {nullptr, nullptr}},
    {"DocumentNext", {"PgUp", "Right"}},
    {"DocumentPrevious", {"PgDown", "Left"}},
    {"ToggleFtb", {"Shift+F", nullptr}},
    {"ToggleDsk", {"Shift+D", nullptr}},
    {"OffAir", {"Esc", nullptr}},
    {"MasterFadeIn", {"Ctrl+,", nullptr}},
    {"MasterFadeOut", {"Ctrl+.", nullptr}},
    {"ItemFadeIn", {"Ctrl+Shift+,", nullptr}},
    {"ItemFadeOut", {"Ctrl+Shift+.", nullptr}},
    {"BgmFadeIn", {"Alt+Shift+,", nullptr}},
    {"BgmFadeOut", {"Alt+Shift+.", nullptr}},
};

// Continues the table after the nine numbered pairs. Entries after NextOutputDisplay must also
// appear in displayFollowers, or they are missing from the display order and from
// midiBindableActions.
constexpr FixedEntry kLastBlock[] = {
    {"PlaylistPlayOnce", {"Ctrl+L", nullptr}},
    {"PlaylistRepeatAll", {"Ctrl+R", nullptr}},
    {"PlaylistShuffle", {"Ctrl+Shift+X", nullptr}},
    {"PlaylistBgmMode", {"Ctrl+Shift+B", nullptr}},
    {"PlaylistStandardMode", {"Ctrl+Alt+B", nullptr}},
    {"PlaylistClear", {"Ctrl+Shift+D", nullptr}},
    {"PlaylistUndo", {"Ctrl+Z", nullptr}},
    {"EditToggleStartMode", {"Alt+S", nullptr}},
    {"EditEndStop", {"Alt+O", nullptr}},
    {"EditEndPause", {"Alt+P", nullptr}},
    {"EditEndRepeat", {"Alt+R", nullptr}},
    {"EditEndNext", {"Alt+N", nullptr}},
    {"EditToggleFadeOut", {"Alt+Shift+F", nullptr}},
    {"EditReset", {"Alt+C", nullptr}},
    {"EditSetIn", {"Alt+Shift+I", nullptr}},
    {"EditSetOut", {"Alt+Shift+O", nullptr}},
    {"NextOutputDisplay", {"Alt+W", nullptr}},
    {"PreviewCapture", {"Ctrl+Shift+P", nullptr}},
    {"ProgramCapture", {"Ctrl+Shift+G", nullptr}},
    {"TogglePfl", {"Ctrl+Alt+P", nullptr}},
    {"PlaylistDelete", {"Ctrl+Shift+Del", nullptr}},
    {"OperatorTimerStart", {"Ctrl+Alt+T", nullptr}},
    {"OperatorTimerPause", {"Ctrl+Alt+Y", nullptr}},
    {"OperatorTimerReset", {"Ctrl+Alt+R", nullptr}},
    {"OperatorTimerSettings", {"Ctrl+Alt+O", nullptr}},
    {"OpenNominalEq", {"Ctrl+Alt+E", nullptr}},
    {"OpenItemEq", {"Ctrl+Shift+E", nullptr}},
    {"OpenMasterEq", {"Ctrl+Alt+M", nullptr}},
};

// Actions shown directly after an earlier one on the settings pages.
const QHash<int, QList<int>>& displayFollowers()
{
    static const QHash<int, QList<int>> followers{
        {LoadEdit, {TogglePfl, OpenNominalEq}},
        {OffAir, {OperatorTimerStart, OperatorTimerPause, OperatorTimerReset, OperatorTimerSettings}},
        {MasterFadeOut, {OpenMasterEq}},
        {ItemFadeOut, {OpenItemEq}},
        {PlaylistClear, {PlaylistDelete}},
        {EditSetOut, {PreviewCapture, ProgramCapture}},
    };
    return followers;
}

QKeySequence portableKey(const char* text)
{
    return QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::PortableText);
}

ShortcutActionSpec tableEntry(const FixedEntry& entry)
{
    ShortcutActionSpec result{QString::fromLatin1(entry.name), {}};
    for (const char* key : entry.keys) {
        if (key)
            result.defaultKeys.append(portableKey(key));
    }
    return result;
}

QKeySequence firstStandardKey(QKeySequence::StandardKey key)
{
    // A platform may define no binding for a standard key, so the list can be empty.
    const QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    return keys.isEmpty() ? QKeySequence() : keys.first();
}

QString portableText(const QKeySequence& key)
{
    return key.toString(QKeySequence::PortableText);
}

using BindingFault = ShortcutBindingFault;

// The first fault of a stored bindings object, in the validation order.
std::optional<BindingFault> firstFault(const QJsonObject& stored)
{
    const QJsonObject defaults = defaultShortcutBindings();
    // Unknown names are looked for first, across all stored entries, before any key is examined.
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!defaults.contains(it.key()))
            return BindingFault{it.key(), {}, {}};
    }
    QHash<QString, QString> owners;
    // Reserved keys get an owner in advance, so using one is reported like a clash between two
    // actions.
    for (const QString& key : reservedShortcutKeys())
        owners.insert(key, QStringLiteral("reserved"));
    // Checking the merged set also finds clashes between a stored key and a default still in
    // force.
    const QJsonObject merged = mergeShortcutBindings(stored);
    for (auto it = merged.begin(); it != merged.end(); ++it) {
        const QString& name = it.key();
        // An empty array is valid and leaves the action without a key.
        if (!it.value().isArray() || it.value().toArray().size() > 2)
            return BindingFault{name, {}, {}};
        for (const QJsonValue& element : it.value().toArray()) {
            if (!element.isString() || element.toString().isEmpty())
                return BindingFault{name, {}, {}};
            const QString text = element.toString();
            const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
            // Only a single key combination is accepted; a sequence such as "Ctrl+K, Ctrl+C"
            // counts as two.
            if (sequence.count() != 1)
                return BindingFault{name, {}, {}};
            const Qt::Key key = sequence[0].key();
            if (key == Qt::Key_unknown || key == 0)
                return BindingFault{name, {}, {}};
            // Only the canonical spelling passes. Owners are compared as text, so "ctrl+f" beside
            // "Ctrl+F" would otherwise hide a clash.
            if (portableText(sequence) != text)
                return BindingFault{name, {}, {}};
            const auto owner = owners.constFind(text);
            // The same key listed twice for one action ends up here too, with the action as its
            // own owner.
            if (owner != owners.cend())
                return BindingFault{name, *owner, text};
            owners.insert(text, name);
        }
    }
    return std::nullopt;
}

} // namespace

void buildShortcutActionTable(QList<ShortcutActionSpec>& table)
{
    table.reserve(ActionCount);
    for (const FixedEntry& entry : kFirstBlock)
        table.append(tableEntry(entry));
    // Indexing by Action works only after the first block has been appended.
    table[CopyItemState].defaultKeys = {firstStandardKey(QKeySequence::Copy)};
    table[PasteItemState].defaultKeys = {firstStandardKey(QKeySequence::Paste)};
    // Adds the pairs alternately: SelectItem1 on 1, ActivatePlaylist1 on Ctrl+1, SelectItem2 on 2
    // and so on.
    for (int n = 1; n <= 9; ++n) {
        table.append({QStringLiteral("SelectItem%1").arg(n), {QKeySequence(Qt::Key_0 + n)}});
        table.append({QStringLiteral("ActivatePlaylist%1").arg(n), {QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n))}});
    }
    for (const FixedEntry& entry : kLastBlock)
        table.append(tableEntry(entry));
}

const QList<ShortcutActionSpec>& shortcutActionTable()
{
    static const QList<ShortcutActionSpec> table = [] {
        QList<ShortcutActionSpec> built;
        buildShortcutActionTable(built);
        return built;
    }();
    return table;
}

// Walks the actions up to NextOutputDisplay and puts each one's followers directly behind it. The
// later actions appear solely as followers, so running the loop further would list them twice.
QList<int> shortcutActionDisplayOrder()
{
    QList<int> order;
    order.reserve(ActionCount);
    for (int value = 0; value <= NextOutputDisplay; ++value) {
        order.append(value);
        // An action without followers gives an empty list, which adds nothing.
        order.append(displayFollowers().value(value));
    }
    return order;
}

const QList<int>& shortcutActionDisplayOrderList()
{
    static const QList<int> order = shortcutActionDisplayOrder();
    return order;
}

QString shortcutActionLabel(const QString& name)
{
    static const QString selectItem = QStringLiteral("SelectItem");
    static const QString activatePlaylist = QStringLiteral("ActivatePlaylist");
    // The numbered actions share one text with a placeholder: "SelectItem3" fills in "3".
    if (name.startsWith(selectItem))
        return fillPlaceholders(trId("settings.shortcuts.SelectItem"), {name.mid(selectItem.size())});
    if (name.startsWith(activatePlaylist))
        return fillPlaceholders(trId("settings.shortcuts.ActivatePlaylist"), {name.mid(activatePlaylist.size())});
    // The temporary byte array lives until the call returns, so the pointer is valid for trId.
    return trId(QByteArray("settings.shortcuts." + name.toUtf8()).constData());
}

// Returns the table index, which is the Action value, or -1 for an unknown name.
int shortcutActionByName(const QString& name)
{
    const QList<ShortcutActionSpec>& table = shortcutActionTable();
    for (int i = 0; i < table.size(); ++i) {
        if (table[i].name == name)
            return i;
    }
    return -1;
}

QString shortcutBindingsSettingsKey()
{
    return QLatin1String(SettingsKey::ShortcutBindings);
}

// Keys that firstFault denies to all actions; midiFixedKeyActions assigns them to fixed functions.
const QStringList& reservedShortcutKeys()
{
    static const QStringList keys{"Ctrl+Alt+S", "Ctrl+Up", "Ctrl+Down", "Shift+Up", "Shift+Down"};
    return keys;
}

QJsonObject defaultShortcutBindings()
{
    QJsonObject defaults;
    for (const ShortcutActionSpec& entry : shortcutActionTable()) {
        QJsonArray keys;
        for (const QKeySequence& key : entry.defaultKeys)
            keys.append(portableText(key));
        defaults.insert(entry.name, keys);
    }
    return defaults;
}

// A stored entry replaces the action's whole default list, and unknown names are carried along.
// Nothing is validated here, as firstFault itself calls this.
QJsonObject mergeShortcutBindings(const QJsonObject& stored)
{
    QJsonObject merged = defaultShortcutBindings();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        merged.insert(it.key(), it.value());
    // A later action gives up a default key that the operator has already given to another action.
    const QList<ShortcutActionSpec>& table = shortcutActionTable();
    // Actions before PlaylistPlayOnce keep their defaults even when the key is taken, and
    // firstFault then reports the clash.
    for (int value = PlaylistPlayOnce; value < table.size(); ++value) {
        const QString& name = table[value].name;
        // The operator's own choice is left as stored, clash or not.
        if (stored.contains(name))
            continue;
        QJsonArray kept;
        for (const QJsonValue& key : merged.value(name).toArray()) {
            bool taken = false;
            // If AddFile is stored with "Ctrl+L", PlaylistPlayOnce loses that default and is left
            // without a key.
            for (auto it = stored.begin(); it != stored.end() && !taken; ++it)
                taken = it.value().toArray().contains(key);
            if (!taken)
                kept.append(key);
        }
        merged.insert(name, kept);
    }
    return merged;
}

// Reads the bindings as given and adds no defaults, so the caller passes a merged set; an action
// missing from it has no keys.
QList<QKeySequence> keySequencesForAction(const QJsonObject& bindings, Action action)
{
    QList<QKeySequence> keys;
    const QList<ShortcutActionSpec>& table = shortcutActionTable();
    if (action < 0 || action >= table.size())
        return keys;
    for (const QJsonValue& element : bindings.value(table[action].name).toArray())
        keys.append(QKeySequence::fromString(element.toString(), QKeySequence::PortableText));
    return keys;
}

QString ShortcutBindingFault::text() const
{
    // A key clash reads like "LoadEdit / AddFile : E"; other faults give just the action name.
    return owner.isEmpty() ? member : member + QStringLiteral(" / ") + owner + QStringLiteral(" : ") + key;
}

std::optional<ShortcutBindingFault> findShortcutBindingFault(const QJsonObject& stored)
{
    return firstFault(stored);
}

// Returns an empty string when the bindings are valid.
QString validateShortcutBindings(const QJsonObject& stored)
{
    const std::optional<BindingFault> fault = firstFault(stored);
    return fault ? fault->text() : QString();
}

QJsonObject repairShortcutBindings(QJsonObject stored, QStringList* faults)
{
    // Each round drops one stored entry, so this ends after at most as many rounds as entries.
    while (const std::optional<BindingFault> fault = firstFault(stored)) {
        if (faults)
            faults->append(fault->text());
        // The faulty member may be a default that was never stored. If AddFile is stored with "E",
        // the fault names LoadEdit, whose default is E, so the owner AddFile is removed instead.
        // With neither stored, nothing can be dropped and the empty result means plain defaults.
        if (stored.contains(fault->member))
            stored.remove(fault->member);
        else if (stored.contains(fault->owner))
            stored.remove(fault->owner);
        else
            return {};
    }
    return stored;
}

QJsonObject loadShortcutBindings(QSettings& settings, QStringList* droppedFaults)
{
    QStringList faults;
    const QJsonObject repaired =
        repairShortcutBindings(storedJsonObject(settings.value(shortcutBindingsSettingsKey())), &faults);
    reportDroppedEntries("Shortcut bindings", faults, droppedFaults);
    // Repair works on the stored entries alone; merging afterwards gives every action an entry,
    // including those whose stored one was dropped.
    return mergeShortcutBindings(repaired);
}

} // namespace kelmar::shortcutSettings
