#pragma once

#include "runtime/guardedinterface.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace kelmar {

class DualDeckPlayer;
class OnAirDisplay;

// Slide and page steps of the ON AIR document: one step at a time, repeated every 100 ms while the
// document source answers "pending", given up after 300 repetitions. Owned by the ON AIR controller;
// main thread only.
class DocumentStepper : public QObject {
public:
    enum Direction : int { Next = 0, Previous = 1 };

    // showWarning: the ON AIR controller's warning under "PROGRAM".
    DocumentStepper(DualDeckPlayer& player, OnAirDisplay* programPanel,
                    std::function<void(const QString&)> showWarning);

    void requestDocumentStep(Direction direction);
    void documentStepTick();
    void stopDocumentStepping();
    // The program panel's slide or page controls for what is ON AIR.
    void refreshDocumentNavigation();

    bool isStepPending() const { return documentStepPending; }
    bool isTimerRunning() const { return documentStepTimer.isActive(); }
    int retries() const { return documentStepRetries; }

private:
    void stepDocument(Direction direction);

    DualDeckPlayer& player;
    GuardedInterface<OnAirDisplay> programPanel;
    std::function<void(const QString&)> showWarning;
    QTimer documentStepTimer;
    Direction pendingDocumentStep = Next;
    bool documentStepPending = false;
    int documentStepRetries = 0;
};

} // namespace kelmar
