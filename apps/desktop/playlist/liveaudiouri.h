#pragma once

#include <QString>

namespace kelmar {

// The pseudo-URLs that name live inputs where a file path would stand (prefixes case-sensitive).
bool isLiveAudioUri(const QString &text);
bool isNetworkVideoUri(const QString &text);
bool isDeckLinkUri(const QString &text);

// The audio device id carried by a canonical live audio address; empty for anything else.
QString liveAudioDeviceIdFromUri(const QString &uri);
// The canonical address: the prefix and the unpadded base64url of the id's UTF-8 bytes.
QString liveAudioUriFromDeviceId(const QString &deviceId);

} // namespace kelmar
