#pragma once

#include <QColor>

class QSettings;

namespace kelmar {

// The operator's playlist, ON AIR and BGM player options with their defaults, for the settings
// pages and for the main controller at start-up and after an import. The argument-less forms open
// the settings file for the one read.

bool readEditOpensOnSelection(QSettings& settings);
bool readEditOpensOnSelection();
bool readAutoSelectNextItemAfterOnAir(QSettings& settings);
bool readAutoSelectNextItemAfterOnAir();
bool readPreferAudioAlbumArt(QSettings& settings);
bool readPreferAudioAlbumArt();
bool readOnAirToggleMode(QSettings& settings);
bool readOnAirToggleMode();
// Same-item retake is never in effect together with toggle mode.
bool readAllowSameItemRetake(QSettings& settings);
bool readAllowSameItemRetake();
bool readShowPlaybackRateControls(QSettings& settings);
bool readShowPlaybackRateControls();
bool readDisableFtbButton(QSettings& settings);
bool readDisableFtbButton();
bool readShowBgmPlayerControls(QSettings& settings);
bool readShowBgmPlayerControls();
// Always opaque; black when the stored text is no colour name.
QColor readPlayerBackgroundColor();

// Each writes its keys and syncs; false when the file could not be written.
bool writePlaylistOptions(QSettings& settings, int editActivationMode, bool autoSelectNext, bool preferAudioAlbumArt);
bool writeOnAirOptions(QSettings& settings, bool allowSameItemRetake, bool showPlaybackRateControls,
                       bool disableFtbButton, bool toggleMode);
bool writeBgmPlayerOptions(QSettings& settings, bool show);

} // namespace kelmar
