#pragma once

#include "switchers/switcherdevice.h"

#include <QSignalSpy>
#include <QStringList>

namespace kelmar::test {

// The four signals of one switcher device, recorded.
struct SwitcherDeviceSpies {
    QSignalSpy opened;
    QSignalSpy changed;
    QSignalSpy errors;
    QSignalSpy events;

    explicit SwitcherDeviceSpies(SwitcherDevice* device)
        : opened(device, &SwitcherDevice::connectionOpened), changed(device, &SwitcherDevice::programInputChanged),
          errors(device, &SwitcherDevice::errorOccurred), events(device, &SwitcherDevice::diagnosticEvent)
    {
    }
    // The details of the diagnostic events of one kind, in order.
    QStringList details(const QString& kind) const
    {
        QStringList found;
        for (const QList<QVariant>& event : events) {
            if (event.at(0).toString() == kind)
                found << event.at(1).toString();
        }
        return found;
    }
    int count(const QString& kind) const { return int(details(kind).size()); }
    // Whether any argument of any signal holds the text.
    bool anyHolds(const QString& text) const
    {
        for (const QSignalSpy* spy : {&opened, &changed, &errors, &events}) {
            for (const QList<QVariant>& emission : *spy) {
                for (const QVariant& argument : emission) {
                    if (argument.toString().contains(text))
                        return true;
                }
            }
        }
        return false;
    }
};

} // namespace kelmar::test
