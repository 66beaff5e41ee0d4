#pragma once

#include "playlist/sourcekinds.h"

#include <QString>

namespace kelmar {

// What the ON AIR control asks a deck to load.
struct DeckSource {
    SourceDeck kind = SourceDeck::MediaFile;
    QString path;       // file path, device path or pseudo-URL
    QString secondText; // a camera's mapped audio capture device id, empty for none
    qint64 inMs = 0;
    qint64 outMs = -1;
    double rate = 1.0;
};

// The text of a file that is missing or did not answer in time.
QString mediaOfflineMessage();

// A preparation that ran out of time is the file's fault only when the file is not there: a file
// that exists is never called missing, it is said to be slow (a busy machine) instead.
bool preparationFileIsMissing(const QString& path);
QString slowPreparationMessage(const QString& path);

} // namespace kelmar
