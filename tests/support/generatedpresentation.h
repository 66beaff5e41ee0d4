#pragma once

// Presentations written at test time: a flat OpenDocument deck that the office converts to .pptx
// (the office is what the presentation suites test, so it also writes their files).

#include <QColor>
#include <QList>
#include <QString>

namespace kelmar::test {

struct GeneratedDeck {
    QString path;                 // the .pptx to write
    QList<QColor> slides;         // one solid slide per colour
    int widthMm100 = 28000;       // 16:9 unless set
    int heightMm100 = 15750;
    bool onlineVideoInNestedGroup = false; // a remote media shape inside a group inside a group
};

// Empty when the office can write and run presentations here, else why the suites skip.
QString presentationSkipReason();
// Writes every deck in one office run; false with the reason.
bool writePresentations(const QList<GeneratedDeck>& decks, QString* error);

} // namespace kelmar::test
