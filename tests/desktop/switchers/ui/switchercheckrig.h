/*
 * Builds what a check window test needs and finds widgets by object name. The constructor
 * redirects the settings file, saves a switcher that points at the loopback peer, and makes the
 * controller after that; open() then shows the window as a child of owner. The helpers look the
 * window up anew each time, so they follow a window that was closed and opened again.
 */
#pragma once

// A switcher controller of a saved switcher on loopback and its check window, for the check
// window suites.
#include "desktop/switchers/switchertestplayout.h"
#include "support/testenv.h"
#include "support/vr50hdpeer.h"
#include "switchers/switchercontroller.h"
#include "switchers/ui/switchercheckwindow.h"

#include <QAbstractButton>
#include <QtTest>

#include <memory>

namespace kelmar::test {

struct SwitcherCheckRig {
    ScopedSettingsFile settingsFile;
    Vr50HdPeer device;
    SwitcherTestPlayout playout;
    QWidget owner;
    std::unique_ptr<SwitcherController> controller;
    UiLanguageManager* languages = nullptr;

    // The VR-50HD MK II on the loopback peer, or another Roland model (no peer then).
    explicit SwitcherCheckRig(UiLanguageManager* languages, qint32 model = 1) : languages(languages)
    {
        qputenv("KELMAR_SWITCHER_SETTINGS_FILE", settingsFile.path().toUtf8());
        SwitcherControlSettings settings = vr50HdSettings(device.peer.port());
        settings.rolandModelId = model;
        writeSwitcherControlSettings(settings);
        controller = std::make_unique<SwitcherController>(&playout);
    }
    ~SwitcherCheckRig()
    {
        // The controller goes first, while the peer, the playout and the settings redirection are
        // still there.
        controller.reset();
        qunsetenv("KELMAR_SWITCHER_SETTINGS_FILE");
    }

    QWidget* open()
    {
        showSwitcherCheckWindow(controller.get(), languages, &owner);
        return window();
    }
    QWidget* window() const { return owner.findChild<QWidget*>(QStringLiteral("switcherCheckWindow")); }
    template <typename T>
    T* child(const char* name) const
    {
        QWidget* shown = window();
        // Null if the window is not open or has no such child; enabled() then says false and
        // click() does nothing.
        return shown ? shown->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    bool enabled(const char* name) const
    {
        QWidget* found = child<QWidget>(name);
        return found && found->isEnabled();
    }
    void click(const char* name) const
    {
        if (auto* button = child<QAbstractButton>(name))
            button->click();
    }
    QJsonObject report() const { return writeSwitcherCheckReport(controller->checkRecording()); }
};

} // namespace kelmar::test
