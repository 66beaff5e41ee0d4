// The ON AIR panel's operator actions: guards of the actions other controllers serve, and the
// volume, fade, mute and equaliser actions it serves itself.
#include "operations/controlleroperations.h"
#include "programpanel/programpanel.h"
#include "programpanel/programpanel_p.h"
#include "widgets/audiofaderwidget.h"

#include <QDoubleSpinBox>
#include <QPushButton>

#include <algorithm>

namespace kelmar {

namespace {

using Action = ControllerOperations::Action;

// Operations of one fader: set takes an absolute fader value, adjust a signed change in the same
// unit, and reset no argument.
struct FaderActions {
    Action set;
    Action adjust;
    Action reset;
};

} // namespace

// Puts the panel's rules and handlers on the shared operations object, so that a button here and a
// shortcut elsewhere pass the same guard and reach the same code. The lambdas read the Impl when
// they run, so their answers follow the current state. OFF AIR, FTB, DSK, playback, document steps
// and the configured BGM fades get no handler in this method.
void ProgramPanel::registerOperations()
{
    ControllerOperations* ops = d->operations;
    // Play and pause are refused while document navigation is shown, even with media loaded.
    const auto onAirShown = [this] { return d->hasMedia && !d->navigation.shown; };

    ops->setGuard(ControllerOperations::DocumentPrevious, this, [this] { return d->navigation.canStep(false); });
    ops->setGuard(ControllerOperations::DocumentNext, this, [this] { return d->navigation.canStep(true); });
    ops->setGuard(ControllerOperations::OffAir, this, [this] { return d->hasMedia; });
    ops->setGuard(ControllerOperations::ToggleFtb, this, [this] { return d->transport.ftbControlsVisible; });
    ops->setGuard(ControllerOperations::ToggleDsk, this, [this] { return d->dsk.acceptsToggle(); });
    for (Action action : {ControllerOperations::ProgramPlay, ControllerOperations::ProgramPause,
                          ControllerOperations::ProgramTogglePlayback})
        ops->setGuard(action, this, onAirShown);
    // BGM fader mode hides the item EQ button; the guard refuses the shortcut then too.
    ops->setGuard(ControllerOperations::OpenItemEq, this, [this] { return d->hasMedia && !d->audio.bgmFaderModeActive; });

    ops->bindMember(ControllerOperations::OpenItemEq, this, &ProgramPanel::showItemEqWindow);
    ops->bindMember(ControllerOperations::OpenMasterEq, this, &ProgramPanel::showMasterEqWindow);
    // The EQ buttons ask for their windows (or, with plug-ins on, the VST windows) like the shortcuts.
    for (auto [button, action] : {std::pair{d->audio.itemEqButton, ControllerOperations::OpenItemEq},
                                  std::pair{d->audio.masterEqButton, ControllerOperations::OpenMasterEq}})
        connect(button, &QPushButton::clicked, this, [this, action = action] { d->operations->invoke(action, {}); });

    for (auto [group, action] : {std::pair{&d->bgm.fadeIn, ControllerOperations::BgmFadeInConfigured},
                                 std::pair{&d->bgm.fadeOut, ControllerOperations::BgmFadeOutConfigured}}) {
        // The init-capture copies the pointer, which leads into the Impl and so stays good after
        // this loop's pairs are gone.
        connect(group->spinBox, &QDoubleSpinBox::valueChanged, this,
                [group = group](double seconds) { group->durationSeconds = seconds; });
        connect(group->button, &QPushButton::clicked, this,
                [this, action = action] { d->operations->invoke(action, {}); });
    }

    // takesOver marks the faders that a manual fade can move. For those, each handler ends the
    // fade before it sets the value, or the next animation step would overwrite it.
    const auto bindFader = [this, ops](AudioFaderWidget* fader, FaderActions actions, bool takesOver) {
        // An absolute value outside the fader's range is refused, whereas an adjustment is
        // accepted and clamped below.
        ops->setGuard<int>(actions.set, this, [fader](int value) {
            return fader->isEnabled() && value >= fader->minimum() && value <= fader->maximum();
        });
        ops->setGuard<int>(actions.adjust, this, [fader](int) { return fader->isEnabled(); });
        ops->setGuard(actions.reset, this, [fader] { return fader->isEnabled(); });
        ops->bind<int>(actions.set, this, [this, fader, takesOver](int value) {
            if (takesOver)
                takeOverFader(fader);
            fader->setValue(value);
        });
        ops->bind<int>(actions.adjust, this, [this, fader, takesOver](int change) {
            if (takesOver)
                takeOverFader(fader);
            // The sum is made in 64 bits because the change can be any int: 50 plus 2147483647
            // would overflow an int, but here it becomes the fader's maximum.
            fader->setValue(int(std::clamp<qint64>(qint64(fader->value()) + change, fader->minimum(), fader->maximum())));
        });
        ops->bind(actions.reset, this, [this, fader, takesOver] {
            if (takesOver)
                takeOverFader(fader);
            // Goes to 0 dB, not to the item's remembered level.
            fader->setValue(0);
        });
        // The fader asks; it moves only when its set action is granted.
        fader->setValueRequestHandler([this, set = actions.set](int value) { d->operations->invokeWith(set, value); });
    };
    bindFader(d->audio.itemFader,
              {ControllerOperations::SetItemVolume, ControllerOperations::AdjustItemVolume,
               ControllerOperations::ResetItemVolume},
              true);
    // No manual fade targets the BGM fader, so moving it leaves a running ITEM or MASTER fade
    // alone.
    bindFader(d->audio.bgmFader,
              {ControllerOperations::SetBgmVolume, ControllerOperations::AdjustBgmVolume,
               ControllerOperations::ResetBgmVolume},
              false);
    bindFader(d->audio.masterFader,
              {ControllerOperations::SetMasterVolume, ControllerOperations::AdjustMasterVolume,
               ControllerOperations::ResetMasterVolume},
              true);

    struct Fade {
        Action action;
        FadeControlWidgets* group;
        bool item;
        bool fadeIn;
    };
    for (const Fade& fade : {Fade{ControllerOperations::ItemFadeIn, &d->audio.itemFadeIn, true, true},
                             Fade{ControllerOperations::ItemFadeOut, &d->audio.itemFadeOut, true, false},
                             Fade{ControllerOperations::MasterFadeIn, &d->audio.masterFadeIn, false, true},
                             Fade{ControllerOperations::MasterFadeOut, &d->audio.masterFadeOut, false, false}}) {
        // Copied out of fade, which refers to a temporary list that ends with the loop, while the
        // lambdas live on.
        FadeControlWidgets* group = fade.group;
        connect(group->spinBox, &QDoubleSpinBox::valueChanged, this,
                [group](double seconds) { group->durationSeconds = seconds; });
        const bool item = fade.item;
        ops->setGuard(fade.action, this, [this, item] { return !item || !d->audio.bgmFaderModeActive; });
        ops->bind(fade.action, this, [this, group, item, fadeIn = fade.fadeIn] {
            // Worked out when the action runs, so an ITEM fade in uses the latest remembered
            // level: with 0.5 remembered, ITEM ends at 0.5 and MASTER at 1.0.
            const double endGain = fadeIn ? (item ? d->fade.rememberedItemGain : 1.0) : 0.0;
            startManualFade(item ? static_cast<QWidget*>(d->audio.itemFader) : d->audio.masterFader, group->button,
                            group->durationSeconds, endGain,
                            item ? ManualFadeTarget::ItemFader : ManualFadeTarget::MasterFader);
        });
        connect(group->button, &QPushButton::clicked, this,
                [this, action = fade.action] { d->operations->invoke(action, {}); });
    }

    ops->setGuard<bool>(ControllerOperations::MasterMute, this, [this](bool) { return d->audio.mute->isEnabled(); });
    // Receivers hear of each granted request, also one that repeats the current state.
    ops->bind<bool>(ControllerOperations::MasterMute, this, [this](bool muted) {
        d->audio.mute->setChecked(muted);
        emit masterMuteChanged(muted);
    });
    // clicked comes from a click and not from setChecked, so the handler above cannot start the
    // action again.
    connect(d->audio.mute, &QPushButton::clicked, this,
            [this](bool checked) { d->operations->invokeWith(ControllerOperations::MasterMute, checked); });
}

} // namespace kelmar
