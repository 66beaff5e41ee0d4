#pragma once

#include <QDebug>
#include <QString>

#include <array>
#include <utility>

namespace kelmar {

// The result codes in the virtual camera's log records: eight lower-case hexadecimal digits.
inline QString virtualCameraResultCode(unsigned value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The code of a failure that came with none of its own.
inline constexpr unsigned kVirtualCameraUnspecifiedFailure = 0x80004005;

// The operator reads words; the code itself goes to the log.
inline QString virtualCameraFailureWords(unsigned value)
{
    static constexpr std::array<std::pair<unsigned, const char*>, 6> kWords{{
        {0x80004001, "no v4l2loopback device and no PipeWire camera service is available"},
        {0x80004005, "the camera host ended without an answer"},
        {0x8007000E, "out of memory"},
        {0x80070057, "an invalid argument"},
        {0x80070005, "access denied"},
        {0x8000FFFF, "an unexpected failure"},
    }};
    for (const auto& [code, words] : kWords)
        if (code == value)
            return QString::fromLatin1(words);
    return QStringLiteral("an unknown failure");
}

// "<what>: <words>." for the status line, with the code logged beside the same words; a camera the
// operator has switched off logs nothing (its status still says why it is not there).
inline QString virtualCameraFailureStatus(const QString& what, unsigned value, bool inUse = true)
{
    const QString words = virtualCameraFailureWords(value);
    if (inUse)
        qWarning().noquote() << "Virtual camera:" << what << "result 0x" + virtualCameraResultCode(value) << words;
    return QStringLiteral("%1: %2.").arg(what, words);
}

} // namespace kelmar
