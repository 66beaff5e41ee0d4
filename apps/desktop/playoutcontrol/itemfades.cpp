// The ON AIR item's own fade-in and fade-out.

#include "playoutcontrol/programplayoutcontroller_p.h"

#include <algorithm>

namespace kelmar {

// Keeps two factors, one for each fade, whose product is the item's level. Both animations write
// their factor and call applyOnAirFade, which sends the product to picture, panel and sound.
// fadeOutStarted makes the fade-out start once per showing.
ProgramPlayoutController::Impl::ItemFades::ItemFades(Impl& core) : d(core)
{
    for (QVariantAnimation* animation : {&fadeInAnimation, &fadeOutAnimation})
        animation->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(&fadeInAnimation, &QVariantAnimation::valueChanged, d.q, [this](const QVariant& value) {
        fadeInLevel = value.toDouble();
        applyOnAirFade();
    });
    QObject::connect(&fadeOutAnimation, &QVariantAnimation::valueChanged, d.q, [this](const QVariant& value) {
        fadeOutLevel = value.toDouble();
        applyOnAirFade();
    });
}

double ProgramPlayoutController::Impl::ItemFades::level() const
{
    return std::clamp(fadeInLevel * fadeOutLevel, 0.0, 1.0);
}

void ProgramPlayoutController::Impl::ItemFades::showFrom(double initialLevel)
{
    fadeInLevel = initialLevel;
    fadeOutLevel = 1.0;
    fadeOutStarted = false;
    applyOnAirFade();
}

void ProgramPlayoutController::Impl::ItemFades::stop()
{
    fadeInAnimation.stop();
    fadeOutAnimation.stop();
}

void ProgramPlayoutController::Impl::ItemFades::startItemFadeIn(const PlaylistItemSettings& settings)
{
    fadeInAnimation.stop();
    fadeOutAnimation.stop();
    fadeOutLevel = 1.0;
    fadeOutStarted = false;
    if (settings.fadeIn.enabled) {
        // Sent before the animation starts, so no frame appears at the old level.
        fadeInLevel = 0.0;
        applyOnAirFade();
        restartAnimation(fadeInAnimation, 0.0, 1.0, int(clampFadeMs(settings.fadeIn.durationMs)));
    } else {
        fadeInLevel = 1.0;
        applyOnAirFade();
    }
}

void ProgramPlayoutController::Impl::ItemFades::applyOnAirFade()
{
    const double level = std::clamp(fadeInLevel * fadeOutLevel, 0.0, 1.0);
    d.player.setOnAirVideoFade(float(level));
    if (d.programPanel)
        d.programPanel->setItemFadeFactor(level);
    d.applyOnAirLevels(level);
}

// Changes the stored values only; resetItemFades also sends them out.
void ProgramPlayoutController::Impl::ItemFades::clearItemFades()
{
    fadeInAnimation.stop();
    fadeOutAnimation.stop();
    fadeInLevel = 1.0;
    fadeOutLevel = 1.0;
    fadeOutStarted = false;
}

void ProgramPlayoutController::Impl::ItemFades::resetItemFades()
{
    clearItemFades();
    applyOnAirFade();
}

void ProgramPlayoutController::Impl::ItemFades::startItemFadeOutNearEnd(qint64 positionMs, qint64 endMs)
{
    if (fadeOutStarted || positionMs < 0 || positionMs > endMs || !d.isOnAirPlaying())
        return;
    const std::optional<PlaylistItemRecord> record = d.boundRecord();
    // A file that will repeat does not fade out, since its next round follows directly.
    if (!record || !record->settings.fadeOut.enabled || d.onAirEndsInRepeat())
        return;
    const qint64 duration = clampFadeMs(record->settings.fadeOut.durationMs);
    if (endMs - positionMs > duration)
        return;
    fadeOutStarted = true;
    fadeOutAnimation.stop();
    fadeOutLevel = 1.0;
    applyOnAirFade();
    // Runs over the time that is left, not the configured length: a 2000 ms fade noticed at 8040
    // of 10000 lasts 1960 ms. The minimum of 1 covers a position right at the end.
    restartAnimation(fadeOutAnimation, 1.0, 0.0, int(std::max<qint64>(endMs - positionMs, 1)));
}

void ProgramPlayoutController::Impl::ItemFades::holdItemFadeAtEnd(bool fadeOutEnabled)
{
    fadeInAnimation.stop();
    fadeOutAnimation.stop();
    fadeInLevel = 1.0;
    fadeOutLevel = fadeOutEnabled ? 0.0 : 1.0;
    // Marked as started so that a later startItemFadeOutNearEnd cannot lift the level back to 1
    // and fade again.
    fadeOutStarted = fadeOutEnabled;
    applyOnAirFade();
}

} // namespace kelmar
