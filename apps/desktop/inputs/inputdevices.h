#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace kelmar {

// The device records of the two device monitors. The device path and the id are the identities;
// the display name is only shown.

struct UvcDevice {
    QString displayName;
    QString devicePath;
    friend bool operator==(const UvcDevice&, const UvcDevice&) = default;
};

struct AudioInputDevice {
    QString displayName;
    QString id;
    bool isDefault = false;
    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

// One NDI source or DeckLink input as listed: its label and its network video or
// DeckLink address.
struct InputSourceEntry {
    QString label;
    QString uri;
    friend bool operator==(const InputSourceEntry&, const InputSourceEntry&) = default;
};

} // namespace kelmar

Q_DECLARE_METATYPE(kelmar::UvcDevice)
Q_DECLARE_METATYPE(kelmar::InputSourceEntry)
Q_DECLARE_METATYPE(kelmar::AudioInputDevice)
