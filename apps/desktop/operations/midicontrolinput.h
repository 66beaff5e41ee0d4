#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <memory>
#include <mutex>

namespace kelmar {

class ControllerOperations;

// Notes and control changes from one chosen MIDI input run button actions and set volumes through
// the dispatcher; the input follows the chosen device as it comes and goes.
class MidiControlInput : public QObject {
    Q_OBJECT
public:
    // One MIDI input device as listed: id is the compact JSON text of [name, occurrence among
    // devices of that name]; index is the system's number for opening it at listing time.
    struct Device {
        QString id;
        QString name;
        quint32 index = 0;
        bool operator==(const Device&) const = default;
    };

    struct Message {
        QString type; // "note", "cc", or empty for a message that is not accepted
        int channel = 0;
        int number = 0;
        int value = 0;
        bool pressed = false;
        int lowestRaw = -1;
        int highestRaw = -1;
    };

    // Hands messages from the system's MIDI thread to the main thread: fixed capacities, nothing
    // allocated after construction, coalescing of absolute controls.
    class InputQueue {
    public:
        static constexpr int kCapacity = 1024;
        static constexpr int kSlots = 2048;
        enum Route : quint8 { Coalesced = 0, Button = 1, Relative = 2 };

        struct Slot {
            quint32 message = 0;
            int lowest = 0;
            int highest = 0;
        };
        struct Snapshot {
            std::array<quint32, kCapacity> notes;
            std::array<quint32, kCapacity> ccButtons;
            std::array<quint32, kCapacity> ccRelatives;
            std::array<Slot, kSlots> coalesced;
            quint64 noteCount = 0;
            quint64 ccButtonCount = 0;
            quint64 ccRelativeCount = 0;
            quint64 slotCount = 0;
            quint64 receivedCount = 0;
            bool noteOverflow = false;
            bool ccButtonOverflow = false;
            bool ccRelativeOverflow = false;
        };

        InputQueue();
        void push(quint32 message);
        void drain(Snapshot& snapshot);
        void setCcRoutes(const std::array<quint8, kSlots>& routes);

    private:
        std::mutex mutex;
        std::array<quint8, kSlots> ccRoutes;
        std::array<quint8, kSlots> ccButtonStates;
        std::array<quint32, kCapacity> noteMessages;
        std::array<quint32, kCapacity> ccButtonMessages;
        std::array<quint32, kCapacity> ccRelativeMessages;
        std::array<Slot, kSlots> ccSlots;
        std::array<bool, kSlots> slotPending;
        std::array<quint16, kSlots> pendingSlots;
        quint64 noteCount = 0;
        quint64 ccButtonCount = 0;
        quint64 ccRelativeCount = 0;
        quint64 pendingSlotCount = 0;
        quint64 receivedCount = 0;
        bool noteOverflow = false;
        bool ccButtonOverflow = false;
        bool ccRelativeOverflow = false;
    };

    using ButtonHandler = std::function<void(const QString&)>;
    using VolumeProvider = std::function<int(const QString&)>;

    MidiControlInput(ControllerOperations* operations, ButtonHandler buttonHandler, QObject* parent = nullptr);
    ~MidiControlInput() override;

    void applySettings();
    void setSettingsOpen(bool open);
    void setSettingsDevice(const QString& deviceId);
    void setVolumeProvider(VolumeProvider provider);
    void shutdown();
    QString statusKey() const;
    QString statusDetail() const;

    static Message parseMessage(quint32 message);

signals:
    void received(const QString& type, int channel, int number, int value, bool pressed);
    void connectionChanged();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
