#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QWindow>

namespace kelmar {

// What a host window tells the compositor: it was shown, uncovered or resized and needs a frame, and
// the size its output window now shows the picture at.
class OutputHostNotices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void frameNeeded();
    void outputResized(QSize devicePixels);
};

// A window the player's compositor draws into. The window side makes a native output window in
// front of the host's contents; the player takes its id and listens to its notices.
class ProgramOutputHost {
public:
    // False when the host is gone or already holds an output.
    virtual bool canHoldOutput() const = 0;
    // Makes the output window named so and returns its native id.
    virtual WId createOutputWindow(const QString& name) = 0;
    // Puts the output window in front of everything else the host shows.
    virtual void raiseOutputWindow() = 0;
    virtual QSize outputPixels() const = 0;
    virtual OutputHostNotices* notices() = 0;

protected:
    ~ProgramOutputHost() = default;
};

} // namespace kelmar
