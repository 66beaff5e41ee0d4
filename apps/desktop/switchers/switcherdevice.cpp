/*
 * Gives the base device its defaults: ready as soon as open() succeeds, with a fixed status text.
 */
#include "switchers/switcherdevice.h"

namespace kelmar {

SwitcherDevice::SwitcherDevice(QObject* parent)
    : QObject(parent)
{
}

SwitcherDevice::~SwitcherDevice() = default;

bool SwitcherDevice::opensAsynchronously() const
{
    return false;
}

QString SwitcherDevice::statusText() const
{
    return QStringLiteral("Ready");
}

} // namespace kelmar
