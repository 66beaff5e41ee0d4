#pragma once

#include <QJsonObject>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

namespace kelmar {

// Pickup memory of one volume binding.
struct MidiPickupState {
    bool armed = false;
    std::optional<int> lastRaw;
    std::optional<int> expectedVolume;
};

// The "midi/control" setting: {"enabled", "device", "bindings"}.
QJsonObject defaultMidiControlSettings();
// The setting in force. Faulty stored parts are dropped (not the whole setting), logged as a warning
// and listed in droppedFaults; the settings file is not changed.
QJsonObject loadMidiControlSettings(QSettings& settings, QStringList* droppedFaults = nullptr);
QJsonObject normalizeMidiControlSettings(QJsonObject settings);
QString validateMidiControlSettings(const QJsonObject& settings);
// The setting without the parts that make it invalid; each fault found goes to faults.
QJsonObject repairMidiControlSettings(QJsonObject settings, QStringList* faults = nullptr);

QStringList midiBindableActions();
const QList<QPair<QString, QKeySequence>>& midiFixedKeyActions();
bool isMidiVolumeAction(const QString& actionName);

// A fader's linear gain as the volume the MIDI input works in (tenths of a dB): -960 for no gain.
int midiVolumeFromGain(double gain);

// The position 0..1 of a volume (tenths of a dB) on the on-screen fader's travel.
double midiFaderPosition(int tenthsDb);

std::optional<int> computeMidiVolumeTarget(QMap<QString, MidiPickupState>& pickupStates, const QString& actionName,
                                           int rawValue, const QJsonObject& binding, int currentVolume,
                                           int lowestRaw, int highestRaw);

} // namespace kelmar
