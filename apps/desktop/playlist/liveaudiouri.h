#pragma once

#include <QString>

// The audio device id carried by a canonical "live-audio://" address; empty for anything else.
QString liveAudioDeviceIdFromUri(const QString &uri);
