/*
 * Reads and writes the playlist, ON AIR and BGM player options as typed values, with each default
 * kept beside its read. The readers without arguments open the settings file and hand it to the
 * reader of the same name that takes a QSettings, so the rule for an option stands in one place.
 * The writers pass their keys to writeSettingsValues as one batch and return its result. Toggle
 * mode rules out same-item retake, and both the reader and the writer enforce this.
 */
#include "settingsdialog/playoutoptions.h"

#include "runtime/settingskeys.h"
#include "settingsdialog/settingspagekit.h"

#include <QSettings>

namespace kelmar {

namespace K = kelmar::SettingsKey;

namespace {

bool readFlag(QSettings& settings, const char* key, bool fallback)
{
    return settings.value(QLatin1String(key), fallback).toBool();
}

// The parameter type picks the overload that takes a QSettings from the two functions that share
// each name. The opened file is a temporary that lasts until the return expression is done, so
// Reader must not keep the reference.
template <bool (*Reader)(QSettings&)>
bool readFromFile()
{
    return Reader(*kelmar::openSettingsFile());
}

} // namespace

bool readEditOpensOnSelection(QSettings& settings)
{
    // Only the stored number 1 means opening on selection; a missing key, 0, 2 or text that is no
    // number gives false.
    return settings.value(QLatin1String(K::EditActivationMode), 0).toInt() == 1;
}

bool readAutoSelectNextItemAfterOnAir(QSettings& settings)
{
    return readFlag(settings, K::AutoSelectNextItemAfterOnAir, false);
}

bool readPreferAudioAlbumArt(QSettings& settings)
{
    return readFlag(settings, K::PreferAudioAlbumArt, false);
}

bool readOnAirToggleMode(QSettings& settings)
{
    return readFlag(settings, K::OnAirToggleMode, false);
}

bool readAllowSameItemRetake(QSettings& settings)
{
    // The file may hold true for both options, so toggle mode is asked first and wins.
    if (readOnAirToggleMode(settings))
        return false;
    return readFlag(settings, K::AllowSameItemRetake, false);
}

bool readShowPlaybackRateControls(QSettings& settings)
{
    // Unlike the other flags, this one is on when the key is missing.
    return readFlag(settings, K::ShowPlaybackRateControls, true);
}

bool readDisableFtbButton(QSettings& settings)
{
    return readFlag(settings, K::DisableFtbButton, false);
}

bool readShowBgmPlayerControls(QSettings& settings)
{
    return readFlag(settings, K::ShowBgmPlayerControls, false);
}

bool readEditOpensOnSelection() { return readFromFile<readEditOpensOnSelection>(); }
bool readAutoSelectNextItemAfterOnAir() { return readFromFile<readAutoSelectNextItemAfterOnAir>(); }
bool readPreferAudioAlbumArt() { return readFromFile<readPreferAudioAlbumArt>(); }
bool readOnAirToggleMode() { return readFromFile<readOnAirToggleMode>(); }
bool readAllowSameItemRetake() { return readFromFile<readAllowSameItemRetake>(); }
bool readShowPlaybackRateControls() { return readFromFile<readShowPlaybackRateControls>(); }
bool readDisableFtbButton() { return readFromFile<readDisableFtbButton>(); }
bool readShowBgmPlayerControls() { return readFromFile<readShowBgmPlayerControls>(); }

QColor readPlayerBackgroundColor()
{
    const QString name =
        kelmar::openSettingsFile()->value(QLatin1String(K::PlayerBackgroundColor), QStringLiteral("#000000")).toString();
    const QColor color(name);
    if (!color.isValid())
        return QColor(Qt::black);
    // Rebuilding from red, green and blue drops a stored alpha: #80FF0000 comes back as opaque
    // red.
    return QColor(color.red(), color.green(), color.blue());
}

bool writePlaylistOptions(QSettings& settings, int editActivationMode, bool autoSelectNext, bool preferAudioAlbumArt)
{
    return kelmar::writeSettingsValues(settings, {{K::EditActivationMode, editActivationMode},
                                                  {K::AutoSelectNextItemAfterOnAir, autoSelectNext},
                                                  {K::PreferAudioAlbumArt, preferAudioAlbumArt}});
}

bool writeOnAirOptions(QSettings& settings, bool allowSameItemRetake, bool showPlaybackRateControls,
                       bool disableFtbButton, bool toggleMode)
{
    // With toggle mode on, retake is stored as false whatever was asked, so switching toggle mode
    // off later does not bring it back.
    return kelmar::writeSettingsValues(settings, {{K::OnAirToggleMode, toggleMode},
                                                  {K::AllowSameItemRetake, allowSameItemRetake && !toggleMode},
                                                  {K::ShowPlaybackRateControls, showPlaybackRateControls},
                                                  {K::DisableFtbButton, disableFtbButton}});
}

bool writeBgmPlayerOptions(QSettings& settings, bool show)
{
    return kelmar::writeSettingsValues(settings, {{K::ShowBgmPlayerControls, show}});
}

} // namespace kelmar
