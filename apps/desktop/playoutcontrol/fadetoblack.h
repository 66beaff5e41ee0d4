#pragma once

#include "runtime/guardedinterface.h"

#include <QObject>
#include <QTimer>
#include <QVariantAnimation>

#include <functional>

namespace kelmar {

class DualDeckPlayer;
class OnAirDisplay;

// Fade to black over the program picture: a one-second fade either way, the button blinking while it
// runs. Owned by the ON AIR controller; main thread only.
class FadeToBlack : public QObject {
public:
    // changed: told each time the fade is turned on or off.
    FadeToBlack(DualDeckPlayer& player, OnAirDisplay* programPanel, std::function<void(bool)> changed);

    void toggleFtb();
    void setFtbLevel(double level);
    // Off at once, without a fade.
    void resetFtb();
    // Stops the fade and the blinking where they stand.
    void stop();
    bool isActive() const { return ftbActive; }
    double level() const { return ftbLevel; }

private:
    void ftbFinished();
    void ftbBlink();

    DualDeckPlayer& player;
    GuardedInterface<OnAirDisplay> programPanel;
    std::function<void(bool)> changed;
    QTimer ftbBlinkTimer;
    QVariantAnimation ftbAnimation;
    double ftbLevel = 0.0;
    bool ftbActive = false;
    bool ftbBlinkOn = false;
};

} // namespace kelmar
