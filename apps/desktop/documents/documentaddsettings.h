#pragma once

namespace kelmar {

// How a document is added to a playlist: played natively, or converted to one video or to stills.
struct DocumentAddSettings {
    enum Method { Native = 0, Video = 1, PngSequence = 2 };
    int method = Native;
    double durationSeconds = 5.0;
    bool crossDissolve = true;
    double crossDissolveSeconds = 1.0;
    bool rememberForSession = false;
};

struct PdfAddSettings : DocumentAddSettings {};
struct PowerPointAddSettings : DocumentAddSettings {};

} // namespace kelmar
