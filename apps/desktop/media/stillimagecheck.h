#pragma once

#include <QSize>
#include <QString>

namespace kelmar {

// The largest still the outputs take: a side the GL texture limit of the renderers in use admits,
// and a picture of at most 8192x8192 pixels (256 MB decoded), so that a small file declaring a huge
// picture is refused from its header before anything is decoded.
inline constexpr int kStillImageMaxSide = 16384;
inline constexpr qint64 kStillImageMaxPixels = qint64(8192) * 8192;

struct StillImageCheck {
    bool isImage = false; // a picture format read here (PNG, JPEG, BMP, ...) declared the file
    QByteArray format;    // that format's name, lower case ("png", "jpeg", ...)
    QSize size;           // from the header; invalid when it declares none
    QString problem;      // empty when the still can be shown
};

// Reads the header only; any thread.
StillImageCheck checkStillImage(const QString& filePath);

} // namespace kelmar
