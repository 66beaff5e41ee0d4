#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>

class QSettings;

// Every key the settings store manages, spelled once. Readers, writers and the default table use
// these constants.
namespace kelmar::SettingsKey {
inline constexpr char StillCaptureDirectory[] = "files/stillCaptureDirectory";
inline constexpr char DocumentConversionDirectory[] = "files/documentConversionDirectory";
inline constexpr char ShortcutBindings[] = "shortcuts/bindings";
inline constexpr char MidiControl[] = "midi/control";
inline constexpr char ControllerSkin[] = "appearance/controllerSkin";
inline constexpr char SendActivityNotice[] = "privacy/sendActivityNotice";
inline constexpr char CheckUpdatesAutomatically[] = "updates/checkAutomatically";
inline constexpr char TextSize[] = "accessibility/textSize";
inline constexpr char UiLanguage[] = "ui/language";
inline constexpr char TimeZone[] = "time/timeZone";
inline constexpr char RemainingTotal[] = "time/remainingTotal";
inline constexpr char TimeFontFamily[] = "time/fontFamily";
inline constexpr char TimeFontSize[] = "time/fontSize";
inline constexpr char OperatorMonitorScreen[] = "operatorMonitor/screen";
inline constexpr char OperatorMonitorInformation[] = "operatorMonitor/information";
inline constexpr char OperatorMonitorRemaining[] = "operatorMonitor/remaining";
inline constexpr char OperatorMonitorFile[] = "operatorMonitor/file";
inline constexpr char OperatorMonitorModes[] = "operatorMonitor/modes";
inline constexpr char OperatorMonitorRate[] = "operatorMonitor/rate";
inline constexpr char OperatorMonitorPages[] = "operatorMonitor/pages";
inline constexpr char OperatorTimerEnabled[] = "operatorMonitor/timerEnabled";
inline constexpr char OperatorTimerDurationSeconds[] = "operatorMonitor/timerDurationSeconds";
inline constexpr char OperatorTimerWarning1Minutes[] = "operatorMonitor/timerWarning1Minutes";
inline constexpr char OperatorTimerWarning2Minutes[] = "operatorMonitor/timerWarning2Minutes";
inline constexpr char OperatorTimerWarning1Color[] = "operatorMonitor/timerWarning1Color";
inline constexpr char OperatorTimerWarning2Color[] = "operatorMonitor/timerWarning2Color";
inline constexpr char GpuAdapterId[] = "video/gpuAdapterId";
inline constexpr char SoftwareDecoding[] = "video/softwareDecoding";
inline constexpr char ProgramOutput4k[] = "video/programOutput4k";
inline constexpr char VirtualCameraEnabled[] = "virtualCamera/enabled";
inline constexpr char TestPatternEntries[] = "testPatterns/entries";
inline constexpr char NetworkVideoOutputEnabled[] = "networkVideo/outputEnabled";
inline constexpr char NetworkVideoInputEnabled[] = "networkVideo/inputEnabled";
inline constexpr char NetworkVideoOutputName[] = "networkVideo/outputName";
inline constexpr char NetworkVideoCompositeEnabled[] = "networkVideo/compositeEnabled";
inline constexpr char NetworkVideoFillEnabled[] = "networkVideo/fillEnabled";
inline constexpr char NetworkVideoKeyEnabled[] = "networkVideo/keyEnabled";
inline constexpr char NetworkVideoAlphaEnabled[] = "networkVideo/alphaEnabled";
inline constexpr char NetworkVideoFillFormat[] = "networkVideo/fillFormat";
inline constexpr char DeckLinkInputEnabled[] = "deckLink/inputEnabled";
inline constexpr char DeckLinkOutputEnabled[] = "deckLink/outputEnabled";
inline constexpr char DeckLinkOutputChannel[] = "deckLink/outputChannel";
inline constexpr char DeckLinkOutputMode[] = "deckLink/outputMode";
inline constexpr char DeckLinkInputMode[] = "deckLink/inputMode";
inline constexpr char DeckLinkCompositeEnabled[] = "deckLink/compositeEnabled";
inline constexpr char DeckLinkFillEnabled[] = "deckLink/fillEnabled";
inline constexpr char DeckLinkKeyEnabled[] = "deckLink/keyEnabled";
inline constexpr char DeckLinkFillFormat[] = "deckLink/fillFormat";
inline constexpr char DeckLinkFillChannel[] = "deckLink/fillChannel";
inline constexpr char DeckLinkKeyChannel[] = "deckLink/keyChannel";
inline constexpr char DeckLinkFillMode[] = "deckLink/fillMode";
inline constexpr char DeckLinkKeyMode[] = "deckLink/keyMode";
inline constexpr char PlayerBackgroundColor[] = "player/backgroundColor";
inline constexpr char EditActivationMode[] = "playlist/editActivationMode";
inline constexpr char AutoSelectNextItemAfterOnAir[] = "playlist/autoSelectNextItemAfterOnAir";
inline constexpr char PreferAudioAlbumArt[] = "playlist/preferAudioAlbumArt";
inline constexpr char AllowSameItemRetake[] = "onAir/allowSameItemRetake";
inline constexpr char OnAirToggleMode[] = "onAir/toggleMode";
inline constexpr char ShowPlaybackRateControls[] = "onAir/showPlaybackRateControls";
inline constexpr char DisableFtbButton[] = "onAir/disableFtbButton";
inline constexpr char ShowBgmPlayerControls[] = "audio/showBgmPlayerControls";
inline constexpr char ProgramOutputDeviceId[] = "audio/programOutputDeviceId";
inline constexpr char EditPflOutputDeviceId[] = "audio/editPflOutputDeviceId";
inline constexpr char UseDefaultWhenMissing[] = "audio/useDefaultWhenMissing";
inline constexpr char UseVstPlugins[] = "audio/useVstPlugins";
inline constexpr char VstEditPath[] = "audio/vst/edit/path";
inline constexpr char VstEditUid[] = "audio/vst/edit/uid";
inline constexpr char VstItemPath[] = "audio/vst/item/path";
inline constexpr char VstItemUid[] = "audio/vst/item/uid";
inline constexpr char VstMasterPath[] = "audio/vst/master/path";
inline constexpr char VstMasterUid[] = "audio/vst/master/uid";
inline constexpr char RolandEnabled[] = "switcher/rolandV8Hd/enabled";
inline constexpr char RolandModel[] = "switcher/roland/model";
inline constexpr char RolandProfiles[] = "switcher/roland/profiles";
inline constexpr char Vr50HdHost[] = "switcher/rolandVr50Hd/host";
inline constexpr char Vr50HdPort[] = "switcher/rolandVr50Hd/port";
inline constexpr char Vr50HdSourceNumber[] = "switcher/rolandVr50Hd/sourceNumber";
inline constexpr char Vr50HdTakeProgramWhenOnAir[] = "switcher/rolandVr50Hd/takeProgramWhenOnAir";
inline constexpr char Vr50HdTakeOnAirWhenProgramSelected[] = "switcher/rolandVr50Hd/takeOnAirWhenProgramSelected";
inline constexpr char Vr50HdFtbFollowsProgram[] = "switcher/rolandVr50Hd/ftbFollowsProgram";
inline constexpr char V8HdSourceNumber[] = "switcher/rolandV8Hd/sourceNumber";
inline constexpr char V8HdTakeProgramWhenOnAir[] = "switcher/rolandV8Hd/takeProgramWhenOnAir";
inline constexpr char V8HdTakeOnAirWhenProgramSelected[] = "switcher/rolandV8Hd/takeOnAirWhenProgramSelected";
inline constexpr char V8HdFtbFollowsProgram[] = "switcher/rolandV8Hd/ftbFollowsProgram";
inline constexpr char AtemEnabled[] = "switcher/atem/enabled";
inline constexpr char AtemSourceNumber[] = "switcher/atem/sourceNumber";
inline constexpr char AtemTakeProgramWhenOnAir[] = "switcher/atem/takeProgramWhenOnAir";
inline constexpr char AtemTakeOnAirWhenProgramSelected[] = "switcher/atem/takeOnAirWhenProgramSelected";
inline constexpr char AtemFtbFollowsProgram[] = "switcher/atem/ftbFollowsProgram";

// Outside the table.
inline constexpr char LegacyFadeToBackground[] = "player/fadeToBackground";
inline constexpr char UvcMappingPrefix[] = "audio/uvcMappings/";
inline constexpr char ActivityLastSentUtcDay[] = "privacy/activityLastSentUtcDay";
inline constexpr char NetworkVideoLocalOutputHostId[] = "networkVideo/localOutputHostId";
inline constexpr char NetworkVideoLocalOutputSourceNames[] = "networkVideo/localOutputSourceNames";
inline constexpr char LastMediaDirectory[] = "fileDialog/lastMediaDirectory";
inline constexpr char LastPlaylistDirectory[] = "fileDialog/lastPlaylistDirectory";
} // namespace kelmar::SettingsKey

namespace kelmar {

// The table of managed keys and their defaults (the JSON type of a default is the key's type).
const QJsonObject& settingsDefaults();
bool isUvcMappingSettingsKey(const QString& key);
void clearManagedSettingsKeys(QSettings& settings);
QString readPathSetting(const char* key, const QString& fallback);

// The default of one managed key; an unknown key gives an undefined value.
QJsonValue settingsDefault(const char* key);

// Stores one value in the settings file and writes the file out at once; false when it could not
// be written, and then the file's value stays the one every reader sees.
bool storeSettingsValue(const char* key, const QVariant& value);

// Sets the values (an invalid value removes its key) and writes the file out. When the file refuses the write, the values are taken
// back in the settings object as well: Qt keeps a refused change for every later reader of the
// same file, so a setting that was never saved would come into force.
bool writeSettingsValues(QSettings& settings, const QList<QPair<QString, QVariant>>& values);
// The same, with the sync that writes the file out done by the caller's function, so a test can
// make the file system refuse exactly that write.
bool writeSettingsValues(QSettings& settings, const QList<QPair<QString, QVariant>>& values,
                         const std::function<void(QSettings&)>& sync);

// Whether the file may take a write now, asked before anything changes: what is pending is
// written out first, and a file Qt could not read or write, or one no write can reach, refuses.
bool settingsFileTakesWrites(QSettings& settings);
// Whether the settings object met no refused read or write of its file.
bool settingsFileAccessible(const QSettings& settings);

// The identity and times of the settings file on disk, to tell whether a sync wrote it.
struct SettingsFileStamp {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const SettingsFileStamp&) const = default;
};
SettingsFileStamp settingsFileStamp(const QString& fileName);

// Whether a sync of changes made after `before` was taken wrote the file. A line of the file that
// could not be read leaves a format error behind that Qt never clears: it is no write failure. The
// outcome goes to SaveHealth, which tells the operator.
bool settingsWritten(const QSettings& settings, const SettingsFileStamp& before);
// True (and logged once per settings object's file) when the file has a line that cannot be read.
bool settingsFileHasUnreadableLine(const QSettings& settings);

// How a stored value may appear in a support log. Only values of keys this table knows are
// written as they are; the switcher profiles lose their passwords; any other value is masked,
// so a secret that a later component stores never reaches the log by accident.
enum class SettingsLogPolicy { Plain, WithoutSwitcherPasswords, Masked };
SettingsLogPolicy settingsLogPolicy(const QString& key);

} // namespace kelmar
