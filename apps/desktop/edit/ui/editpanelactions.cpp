// The five operator actions the EDIT panel serves: the nominal equaliser, PFL and the EDIT volume.
#include "edit/ui/editpanel.h"
#include "edit/ui/editpanel_p.h"
#include "operations/controlleroperations.h"
#include "widgets/audiofaderwidget.h"

#include <QPushButton>

#include <algorithm>

namespace kelmar {

// Both buttons and the fader go through operations rather than calling the panel directly, so a
// click and any other invocation run the same binding. The nominal strip's widgets must exist
// before this runs, since they are connected here.
void EditPanel::registerOperations()
{
    if (!d->operations)
        d->operations = new ControllerOperations(this);
    ControllerOperations* operations = d->operations;
    using Result = ControllerOperations::Result;

    // The guard reads settingsEditable when it is called, so it follows the latest setItemSettings
    // without being set again.
    operations->setGuard(ControllerOperations::OpenNominalEq, this, [this] { return d->settingsEditable; });
    operations->bindMember(ControllerOperations::OpenNominalEq, this, &EditPanel::openNominalEq);
    connect(d->nominal.eqButton, &QPushButton::clicked, this,
            [this] { d->operations->invoke(ControllerOperations::OpenNominalEq, {}); });

    operations->setGuard(ControllerOperations::TogglePfl, this, [this] { return d->nominal.pflAvailable; });
    operations->bind(ControllerOperations::TogglePfl, this, [this] {
        // The new state is stored and shown before the signal goes out. A later setPflActive
        // overwrites both the flag and the button.
        d->nominal.pflActive = !d->nominal.pflActive;
        d->nominal.showPflChecked();
        emit pflRequested(d->nominal.pflActive);
    });
    connect(d->nominal.pflButton, &QPushButton::clicked, this,
            [this] { d->operations->invoke(ControllerOperations::TogglePfl, {}); });

    operations->bind<int>(ControllerOperations::SetEditVolume, this, [this](int value) -> Result {
        AudioFaderWidget* fader = d->nominal.fader;
        // An out-of-range value is rejected, not clamped.
        if (!fader->isEnabled() || value < fader->minimum() || value > fader->maximum())
            return {ControllerOperations::Rejected};
        fader->setValue(value);
        return {ControllerOperations::Invoked};
    });
    operations->bind<int>(ControllerOperations::AdjustEditVolume, this, [this](int step) -> Result {
        const AudioFaderWidget* fader = d->nominal.fader;
        // The sum is taken in 64 bits so a large step cannot overflow int. With a maximum of 100,
        // a value of 95 and a step of 10 give 100, which SetEditVolume accepts, instead of a
        // rejected 105.
        const qint64 target = std::clamp<qint64>(qint64(fader->value()) + step, fader->minimum(), fader->maximum());
        return d->operations->invokeWith(ControllerOperations::SetEditVolume, int(target));
    });
    operations->bind(ControllerOperations::ResetEditVolume, this, [this]() -> Result {
        return d->operations->invokeWith(ControllerOperations::SetEditVolume, 0);
    });
    // The fader asks; it moves only when SetEditVolume sets it.
    d->nominal.fader->setValueRequestHandler(
        [this](int value) { d->operations->invokeWith(ControllerOperations::SetEditVolume, value); });
}

} // namespace kelmar
