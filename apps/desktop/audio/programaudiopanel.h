#pragma once

#include <QObject>

namespace kelmar {

// The audio section of the ON AIR panel as the program audio controller sees it. No widget: the
// panel keeps an object of this kind as its child, so the seam goes when the panel goes, and the
// audio library never depends on the widgets.
class ProgramAudioPanel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct EqGains {
        double lowDb = 0.0;
        double midDb = 0.0;
        double highDb = 0.0;
    };

    virtual double itemVolume() const = 0;
    virtual double masterVolume() const = 0;
    virtual EqGains masterEq() const = 0;
    virtual bool isMasterFaderAtMinimum() const = 0;
    virtual void setMasterMuteState(bool explicitlyMuted, bool effectivelyMuted) = 0;
    virtual void setItemInputSignalState(bool active, bool clipped) = 0;
    // Each returns true while the meter still moves by itself.
    virtual bool setItemMeterLevels(double leftDb, double rightDb, bool clipped) = 0;
    virtual bool setMasterMeterLevels(double leftDb, double rightDb, bool clipped) = 0;
    virtual bool setBgmMeterLevels(double leftDb, double rightDb, bool clipped) = 0;
    virtual void resetAudioMeters() = 0;

signals:
    void itemDelayChanged(int frames);
    void masterDelayChanged(int frames);
    void itemEqChanged(double lowDb, double midDb, double highDb);
    void masterEqChanged(double lowDb, double midDb, double highDb);
    void masterVolumeChanged(double linearGain);
    void itemVolumeChanged(double linearGain);
    void masterMuteChanged(bool muted);
};

} // namespace kelmar
