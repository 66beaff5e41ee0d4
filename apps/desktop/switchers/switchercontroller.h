#pragma once

#include "switchers/switchersettings.h"

#include <QObject>
#include <QString>

class QWidget;

namespace kelmar {

class UiLanguageManager;

// The switcher that follows ON AIR and FTB, as far as the settings pages see it: the settings in
// force and the last connection state its driver reported.
class SwitcherController : public QObject {
    Q_OBJECT
public:
    explicit SwitcherController(QObject* parent = nullptr);
    ~SwitcherController() override;

    void applySettings(const kelmar::SwitcherControlSettings& settings);
    kelmar::SwitcherControlSettings settings() const { return m_settings; }

    bool isConnectionReady() const { return m_ready; }
    // "Disabled" while no switcher integration is enabled.
    QString connectionDetail() const { return m_detail; }
    // Called with each state the connection reaches.
    void reportConnectionState(bool ready, const QString& detail);

signals:
    void connectionStateChanged(bool ready, QString detail);

private:
    kelmar::SwitcherControlSettings m_settings;
    bool m_ready = false;
    QString m_detail = QStringLiteral("Disabled");
};

// Shows, raises and activates the parent's switcher check window ("switcherCheckWindow"); without a
// controller nothing happens.
void showSwitcherCheckWindow(SwitcherController* controller, UiLanguageManager* languageManager, QWidget* parent);

} // namespace kelmar
