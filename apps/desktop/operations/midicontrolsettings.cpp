/*
 * Keeps the stored MIDI control setting usable and turns raw MIDI values into volumes. On loading,
 * normalizeMidiControlSettings converts volume bindings that have no scale, then
 * repairMidiControlSettings removes whatever firstFault objects to, so the result passes
 * validateMidiControlSettings. Volumes are tenths of a dB from -960 (silence) to 60;
 * midiFaderPosition and volumeAtPosition convert between them and fader travel.
 * computeMidiVolumeTarget relies on a validated binding, and the only memory between messages is
 * the pickup map its caller passes in.
 */
#include "operations/midicontrolsettings.h"

#include "operations/shortcutsettings.h"
#include "operations/storedsettingsvalue.h"
#include "runtime/settingskeys.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

constexpr int kSilence = -960;
constexpr int kTop = 60;
// One 1 dB step above silence, where a relative control lands when it leaves silence.
constexpr int kFirstStepUp = -950;
// 0 dB sits at 80% of the travel; the curve is logarithmic below this point and linear in dB above
// it.
constexpr double kZeroDbPosition = 0.8;

const QStringList& volumeActions()
{
    static const QStringList names{"SetMasterVolume", "SetItemVolume", "SetEditVolume", "SetBgmVolume"};
    return names;
}

const QStringList& bindingMembers()
{
    static const QStringList names{"type", "channel", "number", "mode", "pickup", "reverse", "minimum", "maximum",
                                   "scale"};
    return names;
}

// Each name except "absolute" is decoded by relativeSteps, which treats a name it does not know as
// signed-bit, so a new mode needs a branch there too.
const QStringList& modes()
{
    static const QStringList names{"absolute", "twos-complement", "binary-offset", "signed-bit", "signed-bit-2"};
    return names;
}

// JSON numbers arrive as doubles: 7.0 passes and 7.5 fails. A missing member is not a double and
// fails as well, which makes channel and number mandatory in validBinding.
bool isIntegral(const QJsonValue& value, int low, int high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number && number >= low && number <= high;
}

bool validTopLevel(const QJsonObject& settings)
{
    // Exactly three members, all three of them checked by name, leaves no room for an unknown one.
    if (settings.size() != 3 || !settings.value("enabled").isBool() || !settings.value("device").isString()
        || !settings.value("bindings").isObject())
        return false;
    const QString device = settings.value("device").toString();
    return device.size() <= 512 && !device.contains(QChar(0));
}

bool validBinding(const QString& name, const QJsonValue& value, const QSet<QString>& bindable)
{
    if (!bindable.contains(name) || !value.isObject())
        return false;
    const QJsonObject binding = value.toObject();
    for (auto it = binding.begin(); it != binding.end(); ++it) {
        if (!bindingMembers().contains(it.key()))
            return false;
    }
    const QString type = binding.value("type").toString();
    if (!binding.value("type").isString() || (type != QLatin1String("note") && type != QLatin1String("cc")))
        return false;
    const bool volume = isMidiVolumeAction(name);
    // Volume actions need a value to follow, so a note cannot drive them.
    if (volume && type != QLatin1String("cc"))
        return false;
    if (!isIntegral(binding.value("channel"), 1, 16) || !isIntegral(binding.value("number"), 0, 127))
        return false;
    if (binding.contains("mode")
        && (!binding.value("mode").isString() || !modes().contains(binding.value("mode").toString())))
        return false;
    for (const char* flag : {"pickup", "reverse"}) {
        if (binding.contains(flag) && !binding.value(flag).isBool())
            return false;
    }
    if (binding.contains("scale") && binding.value("scale") != QJsonValue(QStringLiteral("fader")))
        return false;
    for (const char* bound : {"minimum", "maximum"}) {
        if (binding.contains(bound) && !isIntegral(binding.value(bound), kSilence, kTop))
            return false;
    }
    // Missing bounds count as the full range. A minimum strictly below the maximum also keeps the
    // span in computeMidiVolumeTarget above zero, and that span is a divisor.
    if (binding.value("minimum").toDouble(kSilence) >= binding.value("maximum").toDouble(kTop))
        return false;
    // Relative modes make sense for volumes alone; other actions may leave the mode out or say
    // "absolute".
    if (!volume && binding.value("mode").toString(QStringLiteral("absolute")) != QLatin1String("absolute"))
        return false;
    return true;
}

// Identifies the incoming message a binding reacts to, for example "cc/1/7". Two bindings with the
// same key would both claim one message, which firstFault reports as a clash.
QString matchKey(const QJsonObject& binding)
{
    return QStringLiteral("%1/%2/%3")
        .arg(binding.value("type").toString())
        .arg(binding.value("channel").toInt())
        .arg(binding.value("number").toInt());
}

struct MidiFault {
    QString binding; // empty for the top level
    QString earlier; // set for a clash
    QString text() const
    {
        if (binding.isEmpty())
            return QStringLiteral("configuration");
        return earlier.isEmpty() ? binding : binding + " / " + earlier;
    }
};

// Stops at the first problem. Bindings are visited in key order, so in a clash the name that sorts
// later is the faulty one and the earlier name is reported as the owner.
std::optional<MidiFault> firstFault(const QJsonObject& settings)
{
    if (!validTopLevel(settings))
        return MidiFault{};
    const QStringList bindableList = midiBindableActions();
    const QSet<QString> bindable(bindableList.begin(), bindableList.end());
    const QJsonObject bindings = settings.value("bindings").toObject();
    QHash<QString, QString> owners;
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
        if (!validBinding(it.key(), it.value(), bindable))
            return MidiFault{it.key(), {}};
        const QString key = matchKey(it.value().toObject());
        if (const auto owner = owners.constFind(key); owner != owners.cend())
            return MidiFault{it.key(), *owner};
        owners.insert(key, it.key());
    }
    return std::nullopt;
}

int roundHalfAway(double value)
{
    return int(std::round(value));
}

// The volume at a fader position: the inverse of midiFaderPosition.
int volumeAtPosition(double position)
{
    const double x = std::clamp(position, 0.0, 1.0);
    double d = kSilence;
    // Position 0.4 gives 800 * log10(0.5), rounded to -241. Position 0 skips both branches, as its
    // logarithm does not exist, and stays at silence.
    if (x > 0 && x <= kZeroDbPosition)
        d = 800.0 * std::log10(x / kZeroDbPosition);
    else if (x > kZeroDbPosition)
        d = (x - kZeroDbPosition) * 60.0 / (1.0 - kZeroDbPosition);
    // Positions just above 0 give values far below -960, so the lower clamp is needed.
    return std::clamp(roundHalfAway(d), kSilence, kTop);
}

// Decodes a relative controller value into signed steps. One step down is 127 in twos-complement,
// 63 in binary-offset and 65 in signed-bit; signed-bit-2 turns the direction round, so there 65 is
// one step up.
int relativeSteps(const QString& mode, int value)
{
    if (mode == QLatin1String("twos-complement"))
        return value < 64 ? value : value - 128;
    if (mode == QLatin1String("binary-offset"))
        return value - 64;
    const int signedBit = value < 64 ? value : 64 - value;
    return mode == QLatin1String("signed-bit-2") ? -signedBit : signedBit;
}

} // namespace

QJsonObject defaultMidiControlSettings()
{
    return QJsonObject{{"enabled", false}, {"device", ""}, {"bindings", QJsonObject()}};
}

// Works on a copy and returns it unchanged when there is no bindings object, leaving that fault to
// the repair.
QJsonObject normalizeMidiControlSettings(QJsonObject settings)
{
    if (!settings.value("bindings").isObject())
        return settings;
    QJsonObject bindings = settings.value("bindings").toObject();
    // This name is not among the bindable actions, so left in place it would be reported as a
    // fault.
    bindings.remove(QStringLiteral("ManualTransition"));
    for (const QString& name : volumeActions()) {
        const QJsonValue value = bindings.value(name);
        if (!value.isObject() || value.toObject().contains("scale"))
            continue;
        QJsonObject binding = value.toObject();
        // The old default range of -60..0 dB becomes the whole fader.
        if (binding.value("minimum").isDouble() && binding.value("minimum").toDouble() == -600
            && binding.value("maximum").isDouble() && binding.value("maximum").toDouble() == 0) {
            binding.insert("minimum", kSilence);
            binding.insert("maximum", kTop);
        }
        // The scale member marks the binding as converted. A -600..0 range chosen after that is
        // therefore kept on later loads.
        binding.insert("scale", QStringLiteral("fader"));
        bindings.insert(name, binding);
    }
    settings.insert("bindings", bindings);
    return settings;
}

QString validateMidiControlSettings(const QJsonObject& settings)
{
    const std::optional<MidiFault> fault = firstFault(settings);
    return fault ? fault->text() : QString();
}

// Rebuilds a faulty top level from the defaults, keeping each usable member, then removes faulty
// bindings one at a time until firstFault finds nothing.
QJsonObject repairMidiControlSettings(QJsonObject settings, QStringList* faults)
{
    if (!validTopLevel(settings)) {
        if (faults)
            faults->append(QStringLiteral("configuration"));
        const QJsonObject defaults = defaultMidiControlSettings();
        QJsonObject repaired = defaults;
        if (settings.value("enabled").isBool())
            repaired.insert("enabled", settings.value("enabled"));
        if (settings.value("bindings").isObject())
            repaired.insert("bindings", settings.value("bindings"));
        // The device goes in unchecked. Enabled and bindings are valid by now, so if the check
        // below still fails, the device is the cause and its default returns.
        repaired.insert("device", settings.value("device"));
        if (!validTopLevel(repaired))
            repaired.insert("device", defaults.value("device"));
        settings = repaired;
    }
    // Each round drops one binding, so this ends after at most as many rounds as bindings.
    while (const std::optional<MidiFault> fault = firstFault(settings)) {
        if (faults)
            faults->append(fault->text());
        QJsonObject bindings = settings.value("bindings").toObject();
        // A fault that names no existing binding cannot be removed; without this exit the loop
        // would never end.
        if (!bindings.contains(fault->binding))
            return defaultMidiControlSettings();
        bindings.remove(fault->binding);
        settings.insert("bindings", bindings);
    }
    return settings;
}

QJsonObject loadMidiControlSettings(QSettings& settings, QStringList* droppedFaults)
{
    // A setting that was never stored is not a fault, so nothing is reported.
    if (!settings.contains(kelmar::SettingsKey::MidiControl))
        return defaultMidiControlSettings();
    const QJsonObject stored = kelmar::storedJsonObject(settings.value(kelmar::SettingsKey::MidiControl));
    QStringList faults;
    const QJsonObject repaired = repairMidiControlSettings(normalizeMidiControlSettings(stored), &faults);
    kelmar::reportDroppedEntries("MIDI control settings", faults, droppedFaults);
    return repaired;
}

// Lists the shortcut actions in display order, then the fixed-key actions, then the volumes.
// validBinding refuses a name that is not in this list.
QStringList midiBindableActions()
{
    QStringList names;
    const QList<kelmar::shortcutSettings::ShortcutActionSpec>& table = kelmar::shortcutSettings::shortcutActionTable();
    for (int action : kelmar::shortcutSettings::shortcutActionDisplayOrderList())
        names << table[action].name;
    for (const auto& fixed : midiFixedKeyActions())
        names << fixed.first;
    names << volumeActions();
    return names;
}

// Actions outside the shortcut table. The five keys with modifiers also stand in
// reservedShortcutKeys, so a change here must be made there too.
const QList<QPair<QString, QKeySequence>>& midiFixedKeyActions()
{
    static const QList<QPair<QString, QKeySequence>> actions{
        {"SelectPreviousItem", QKeySequence(Qt::Key_Up)},
        {"SelectNextItem", QKeySequence(Qt::Key_Down)},
        {"RemoveSelectedItem", QKeySequence(Qt::Key_Delete)},
        {"OpenSettings", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)},
        {"IncreaseItemVolume", QKeySequence(Qt::CTRL | Qt::Key_Up)},
        {"DecreaseItemVolume", QKeySequence(Qt::CTRL | Qt::Key_Down)},
        {"IncreaseMasterVolume", QKeySequence(Qt::SHIFT | Qt::Key_Up)},
        {"DecreaseMasterVolume", QKeySequence(Qt::SHIFT | Qt::Key_Down)},
    };
    return actions;
}

bool isMidiVolumeAction(const QString& actionName)
{
    return volumeActions().contains(actionName);
}

int midiVolumeFromGain(double gain)
{
    // Written as a negation so that NaN counts as silence along with zero and negative gains.
    if (!(gain > 0))
        return kSilence;
    // Gain 1.0 gives 0, and 0.5 gives -60.2, rounded to -60.
    return int(std::lround(200.0 * std::log10(gain)));
}

double midiFaderPosition(int tenthsDb)
{
    if (tenthsDb <= kSilence)
        return 0.0;
    // The inverse of the logarithmic part in volumeAtPosition: -800 gives 0.8 * 0.1 = 0.08.
    if (tenthsDb <= 0)
        return kZeroDbPosition * std::pow(10.0, tenthsDb / 800.0);
    return std::clamp(kZeroDbPosition + tenthsDb * 0.2 / 60.0, 0.0, 1.0);
}

// Returns the volume to set, or nothing when the message must not move it. Relative modes step
// from currentVolume and leave the pickup memory alone; absolute mode maps the raw value onto the
// binding's range and may hold it back until pickup.
std::optional<int> computeMidiVolumeTarget(QMap<QString, MidiPickupState>& pickupStates, const QString& actionName,
                                           int rawValue, const QJsonObject& binding, int currentVolume,
                                           int lowestRaw, int highestRaw)
{
    const int minimum = binding.value("minimum").toInt(kSilence);
    const int maximum = binding.value("maximum").toInt(kTop);
    const QString mode = binding.value("mode").toString(QStringLiteral("absolute"));
    const bool reverse = binding.value("reverse").toBool(false);

    if (mode != QLatin1String("absolute")) {
        int steps = relativeSteps(mode, rawValue);
        if (reverse)
            steps = -steps;
        if (steps == 0)
            return std::nullopt;
        // Silence is not a point on the 1 dB grid: a step up jumps to -950, or to the minimum if
        // that is higher, however many steps came in.
        if (currentVolume <= kSilence)
            return steps > 0 ? std::max(minimum, kFirstStepUp) : kSilence;
        // The minimum is the last stop before silence. With minimum -600, one step down from -595
        // gives -600 and the next gives -960.
        if (steps < 0 && currentVolume <= minimum)
            return kSilence;
        // Clamp only on the side the step moves to, and never move against the step: a volume above
        // the binding's range steps down by 1 dB, and stepping up from there leaves it where it is.
        const int moved = currentVolume + 10 * steps;
        if (steps > 0)
            return std::max(currentVolume, std::min(moved, maximum));
        return std::min(currentVolume, std::max(moved, minimum));
    }

    const bool pickup = binding.value("pickup").toBool(false);
    // From here on r, not rawValue, is the control's position, so a reversed control needs no
    // further care except for the raw bounds below.
    const int r = reverse ? 127 - rawValue : rawValue;
    const double pMin = midiFaderPosition(minimum);
    const double pMax = midiFaderPosition(maximum);
    const double span = pMax - pMin;

    int target = kSilence;
    // Position 0 is silence whatever the minimum is. Positions 1 to 127 spread evenly over the
    // fader travel between the bounds, hence 126 intervals.
    if (r != 0) {
        const double p = pMin + (r - 1) * span / 126.0;
        target = std::clamp(volumeAtPosition(p), minimum, maximum);
        if (minimum <= 0 && 0 <= maximum) {
            // Makes exactly 0 dB reachable. For the range -600..60 position 97 gives -2 and 98
            // gives 1, so 98, the nearest step, is set to 0.
            const int zeroStep = std::clamp(roundHalfAway((kZeroDbPosition - pMin) * 126.0 / span) + 1, 1, 127);
            if (r == zeroStep)
                target = 0;
        }
    }

    MidiPickupState& state = pickupStates[actionName];
    // The volume is no longer what this control last set, so something else moved it and the
    // control has to pick it up again.
    if (state.expectedVolume && *state.expectedVolume != currentVolume) {
        state.armed = false;
        state.lastRaw.reset();
        state.expectedVolume.reset();
    }
    // The control position that matches the current volume, by the same mapping as above: 0 dB on
    // the full range is step 102. A volume below the minimum counts as step 1.
    const int currentStep =
        currentVolume <= kSilence
            ? 0
            : std::clamp(roundHalfAway((midiFaderPosition(currentVolume) - pMin) * 126.0 / span) + 1, 1, 127);
    if (pickup && !state.armed) {
        bool reached = std::abs(r - currentStep) <= 1;
        // The raw bounds count only when they form a valid range within 0..127. Reversing swaps
        // them, as the lowest raw value becomes the highest position.
        if (lowestRaw >= 0 && highestRaw <= 127 && lowestRaw <= highestRaw) {
            const int low = reverse ? 127 - highestRaw : lowestRaw;
            const int high = reverse ? 127 - lowestRaw : highestRaw;
            reached = reached || (currentStep >= low && currentStep <= high);
        }
        // A fast move can skip the matching step: going from 90 to 110 passes 102 and picks the
        // volume up.
        if (state.lastRaw) {
            const int low = std::min(*state.lastRaw, r);
            const int high = std::max(*state.lastRaw, r);
            reached = reached || (currentStep >= low && currentStep <= high);
        }
        if (!reached) {
            state.armed = false;
            // Remembered although nothing is set, so that the next message can detect a crossing.
            state.lastRaw = r;
            return std::nullopt;
        }
        state.armed = true;
    }
    state.lastRaw = r;
    // Compared with currentVolume on the next message; a difference there ends the pickup.
    state.expectedVolume = target;
    return target;
}

} // namespace kelmar
