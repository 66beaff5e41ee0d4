/*
 * Recognises live-input pseudo-addresses by their prefix, and packs an audio device id into such
 * an address and back. Decoding re-encodes its result and compares, so only addresses the encoder
 * itself would write are accepted.
 */
#include "playlist/liveaudiouri.h"

#include "playlist/sourcekinds.h"

namespace kelmar {

bool isLiveAudioUri(const QString &text)
{
    return text.startsWith(QLatin1String(kLiveAudioUriPrefix));
}

bool isNetworkVideoUri(const QString &text)
{
    return text.startsWith(QLatin1String(kNetworkVideoUriPrefix));
}

bool isDeckLinkUri(const QString &text)
{
    return text.startsWith(QLatin1String(kDeckLinkUriPrefix));
}

QString liveAudioUriFromDeviceId(const QString &deviceId)
{
    return QString::fromLatin1(kLiveAudioUriPrefix)
        + QString::fromLatin1(deviceId.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                         | QByteArray::OmitTrailingEquals));
}

QString liveAudioDeviceIdFromUri(const QString &uri)
{
    const QString prefix = QString::fromLatin1(kLiveAudioUriPrefix);
    if (!uri.startsWith(prefix))
        return {};
    const QByteArray encoded = uri.mid(prefix.size()).toLatin1();
    // Tested on the original text; '=' fails here too, so a padded address is rejected.
    for (const QChar c : uri.mid(prefix.size())) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_';
        if (!ok)
            return {};
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QString id = QString::fromUtf8(*decoded);
    if (id.isEmpty())
        return {};
    // Base64 can spell the same bytes in several ways: "QQ" and "QR" both stand for "A", but only
    // "QQ" is what the encoder writes.
    if (liveAudioUriFromDeviceId(id) != uri)
        return {};
    return id;
}

} // namespace kelmar
