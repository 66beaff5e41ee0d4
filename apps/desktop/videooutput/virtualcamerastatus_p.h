#pragma once

#include <QString>

// The result codes in the virtual camera's status texts: eight lower-case hexadecimal digits.
inline QString virtualCameraResultCode(unsigned value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The code of a failure that came with none of its own.
inline constexpr unsigned kVirtualCameraUnspecifiedFailure = 0x80004005;
