// Fade to black.

#include "playoutcontrol/fadetoblack.h"

#include "operations/onairdisplay.h"
#include "playout/dualdeckplayer.h"
#include "playoutcontrol/programplayoutcontroller_p.h"

#include <algorithm>
#include <cmath>

namespace kelmar {

// Drives the player's black level from 0 (picture) to 1 (black) with one animation, while a timer
// blinks the button. toggleFtb flips the wanted state at once and the level follows; ftbFinished
// settles the button.
FadeToBlack::FadeToBlack(DualDeckPlayer& player_, OnAirDisplay* programPanel_, std::function<void(bool)> changed_)
    : player(player_), programPanel(programPanel_), changed(std::move(changed_))
{
    ftbAnimation.setDuration(1000);
    ftbAnimation.setEasingCurve(QEasingCurve::Linear);
    ftbBlinkTimer.setInterval(200);
    connect(&ftbAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setFtbLevel(value.toDouble()); });
    connect(&ftbAnimation, &QVariantAnimation::finished, this, [this] { ftbFinished(); });
    connect(&ftbBlinkTimer, &QTimer::timeout, this, [this] { ftbBlink(); });
}

void FadeToBlack::stop()
{
    ftbBlinkTimer.stop();
    ftbAnimation.stop();
}

void FadeToBlack::toggleFtb()
{
    // The fade starts from the present level, so reversing at 0.4 runs from 0.4 back to 0 without
    // a jump, again over the full duration.
    ftbActive = !ftbActive;
    changed(ftbActive);
    ftbBlinkOn = true;
    if (programPanel)
        programPanel->setFtbActive(true);
    ftbBlinkTimer.start();
    restartAnimation(ftbAnimation, ftbLevel, ftbActive ? 1.0 : 0.0, ftbAnimation.duration());
}

void FadeToBlack::setFtbLevel(double level)
{
    // NaN is caught first because clamp would let it through to the player.
    ftbLevel = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    player.setFadeToBlackLevel(ftbLevel);
}

void FadeToBlack::ftbFinished()
{
    setFtbLevel(ftbActive ? 1.0 : 0.0);
    ftbBlinkTimer.stop();
    if (programPanel)
        programPanel->setFtbActive(ftbActive);
}

void FadeToBlack::ftbBlink()
{
    ftbBlinkOn = !ftbBlinkOn;
    if (programPanel)
        programPanel->setFtbBlinkLit(ftbBlinkOn);
}

void FadeToBlack::resetFtb()
{
    const bool wasActive = ftbActive;
    ftbAnimation.stop();
    ftbBlinkTimer.stop();
    ftbActive = false;
    ftbBlinkOn = false;
    setFtbLevel(0.0);
    if (programPanel)
        programPanel->setFtbActive(false);
    // Told only if it was still on; a fade back to the picture had already reported the change.
    if (wasActive)
        changed(false);
}

} // namespace kelmar
