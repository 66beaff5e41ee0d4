/*
 * Checks how MIDI controller bindings are validated, normalised, loaded from settings and turned
 * into volume changes. A settings object passes through normalisation, which rewrites old entries,
 * and validation, which names what is wrong; the loading tests cover both together with QSettings.
 * The remaining tests feed raw controller values and the current volume into the target
 * calculation and compare the resulting volume, where an empty optional means no change. Volumes
 * are integers in tenths of a decibel, from -960 for silence up to 60. QtTest runs the private
 * slots itself and calls a slot with the suffix _data first to supply the rows, so the two names
 * must stay paired. Pickup state lives in a map owned by the caller, so each test decides which
 * calls share it.
 */
#include "operations/midicontrolsettings.h"
#include "operations/shortcutsettings.h"
#include "support/testenv.h"

#include <QJsonArray>
#include <QSettings>
#include <QtTest>

using namespace kelmar;

namespace {

QJsonObject withBindings(const QJsonObject& bindings, bool enabled = true, const QString& device = QString())
{
    return QJsonObject{{"enabled", enabled}, {"device", device}, {"bindings", bindings}};
}

// The fixed members are inserted after extra is filled, so type, channel and number in extra would
// be overwritten. Channel and number are ints here, which is why rows with a fractional or text
// channel build their object by hand.
QJsonObject cc(int channel, int number, QJsonObject extra = {})
{
    extra.insert("type", "cc");
    extra.insert("channel", channel);
    extra.insert("number", number);
    return extra;
}

QJsonObject note(int channel, int number)
{
    return QJsonObject{{"type", "note"}, {"channel", channel}, {"number", number}};
}

} // namespace

// Test columns hold their values by meta-type, so the optional has to be declared before it is
// used in addColumn. The macro specialises a Qt template and therefore stands outside the unnamed
// namespace.
Q_DECLARE_METATYPE(std::optional<int>)

class MidiControlSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void bindableActions()
    {
        const QStringList actions = midiBindableActions();
        // The list has three blocks, and the slices below depend on their positions: 0 to 63, then
        // 64 to 71, then 72 to 75. An action added to an early block shifts the later ones, so
        // these indexes must move with it.
        QCOMPARE(actions.size(), 64 + 8 + 4);
        QCOMPARE(actions.mid(0, 6), (QStringList{"AddFile", "Exit", "TakeOnAir", "ToggleOnAirPlayback", "LoadEdit",
                                                 "TogglePfl"}));
        QCOMPARE(actions.mid(64, 8), (QStringList{"SelectPreviousItem", "SelectNextItem", "RemoveSelectedItem",
                                                  "OpenSettings", "IncreaseItemVolume", "DecreaseItemVolume",
                                                  "IncreaseMasterVolume", "DecreaseMasterVolume"}));
        QCOMPARE(actions.mid(72),
                 (QStringList{"SetMasterVolume", "SetItemVolume", "SetEditVolume", "SetBgmVolume"}));
        QVERIFY(!actions.contains("ManualTransition"));
        QCOMPARE(midiFixedKeyActions().at(3).second, QKeySequence(QStringLiteral("Ctrl+Alt+S")));
        // Comparing addresses demands that both calls return the same lasting list, so a caller
        // can keep a reference to it.
        QCOMPARE(&midiFixedKeyActions(), &midiFixedKeyActions());
        QVERIFY(isMidiVolumeAction("SetBgmVolume"));
        // Names are matched with case, and stepping actions such as IncreaseItemVolume do not
        // count as volume actions although they change a volume.
        QVERIFY(!isMidiVolumeAction("setBgmVolume"));
        QVERIFY(!isMidiVolumeAction("IncreaseItemVolume"));
    }

    void validation_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        // An empty string means the settings are valid. "configuration" stands for a problem in
        // the three outer members, an action name for a problem in its binding, and two names
        // joined by a slash for a clash.
        QTest::addColumn<QString>("fault");
        QTest::newRow("default") << defaultMidiControlSettings() << QString();
        QTest::newRow("fourth member")
            << QJsonObject{{"enabled", false}, {"device", ""}, {"bindings", QJsonObject()}, {"x", 1}}
            << "configuration";
        QTest::newRow("enabled not bool")
            << QJsonObject{{"enabled", 1}, {"device", ""}, {"bindings", QJsonObject()}} << "configuration";
        QTest::newRow("device 512") << withBindings({}, true, QString(512, 'd')) << QString();
        QTest::newRow("device 513") << withBindings({}, true, QString(513, 'd')) << "configuration";
        // The NUL is added as a QChar because a plain literal would end at it and leave only "a".
        QTest::newRow("device with NUL") << withBindings({}, true, QString("a") + QChar(0) + "b") << "configuration";
        QTest::newRow("bindings not object")
            << QJsonObject{{"enabled", true}, {"device", ""}, {"bindings", QJsonArray()}} << "configuration";
        QTest::newRow("note button") << withBindings({{"TakeOnAir", note(1, 60)}}) << QString();
        QTest::newRow("volume as note") << withBindings({{"SetMasterVolume", note(1, 7)}}) << "SetMasterVolume";
        // A button may carry the mode "absolute", as the next row shows, but not a relative
        // encoding.
        QTest::newRow("button binary offset")
            << withBindings({{"OffAir", cc(1, 20, {{"mode", "binary-offset"}})}}) << "OffAir";
        QTest::newRow("button absolute") << withBindings({{"OffAir", cc(1, 20, {{"mode", "absolute"}})}}) << QString();
        QTest::newRow("channel 0") << withBindings({{"OffAir", cc(0, 20)}}) << "OffAir";
        QTest::newRow("channel 17") << withBindings({{"OffAir", cc(17, 20)}}) << "OffAir";
        QTest::newRow("channel 1.5")
            << withBindings({{"OffAir", QJsonObject{{"type", "cc"}, {"channel", 1.5}, {"number", 20}}}}) << "OffAir";
        QTest::newRow("channel text")
            << withBindings({{"OffAir", QJsonObject{{"type", "cc"}, {"channel", "1"}, {"number", 20}}}}) << "OffAir";
        // JSON numbers are doubles, so a whole value such as 7.0 has to pass as a channel while
        // 1.5 is refused.
        QTest::newRow("channel 7.0")
            << withBindings({{"OffAir", QJsonObject{{"type", "cc"}, {"channel", 7.0}, {"number", 20}}}}) << QString();
        QTest::newRow("number 128") << withBindings({{"OffAir", cc(1, 128)}}) << "OffAir";
        // With no maximum given, the upper end is 60, so a minimum of 60 leaves no range. The
        // minimum has to lie strictly below the maximum.
        QTest::newRow("minimum 60 alone")
            << withBindings({{"SetItemVolume", cc(1, 7, {{"minimum", 60}})}}) << "SetItemVolume";
        QTest::newRow("minimum above maximum")
            << withBindings({{"SetItemVolume", cc(1, 7, {{"minimum", -100}, {"maximum", -200}})}}) << "SetItemVolume";
        QTest::newRow("maximum 61") << withBindings({{"SetItemVolume", cc(1, 7, {{"maximum", 61}})}}) << "SetItemVolume";
        QTest::newRow("unknown member") << withBindings({{"OffAir", cc(1, 20, {{"colour", "red"}})}}) << "OffAir";
        QTest::newRow("unknown mode")
            << withBindings({{"SetItemVolume", cc(1, 7, {{"mode", "relative"}})}}) << "SetItemVolume";
        QTest::newRow("scale other") << withBindings({{"SetItemVolume", cc(1, 7, {{"scale", "linear"}})}})
                                     << "SetItemVolume";
        QTest::newRow("pickup text") << withBindings({{"SetItemVolume", cc(1, 7, {{"pickup", "yes"}})}})
                                     << "SetItemVolume";
        QTest::newRow("unbindable") << withBindings({{"ManualTransition", cc(1, 7)}}) << "ManualTransition";
        // The names are expected in the order of midiBindableActions(), where SetItemVolume
        // precedes SetEditVolume. QJsonObject sorts its keys, so simply walking the object would
        // give the opposite order.
        QTest::newRow("clash")
            << withBindings({{"SetEditVolume", cc(1, 7)}, {"SetItemVolume", cc(1, 7)}})
            << "SetItemVolume / SetEditVolume";
        // The message type is part of a control's identity, so a note and a cc with equal channel
        // and number do not clash.
        QTest::newRow("note and cc alike") << withBindings({{"OffAir", note(1, 7)}, {"SetItemVolume", cc(1, 7)}})
                                           << QString();
        QTest::newRow("empty bindings") << withBindings({}) << QString();
    }
    void validation()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QString, fault);
        QCOMPARE(validateMidiControlSettings(settings), fault);
    }

    void normalisation()
    {
        // Each entry covers one rule. A volume binding without a scale is an old one: the exact
        // range -600 to 0 is widened to -960 to 60, while another limit such as -100 is kept, and
        // both gain the scale "fader". The same -600 to 0 with that scale already present is a
        // deliberate choice and stays. Buttons get no scale, and an action that cannot be bound is
        // removed.
        const QJsonObject old = withBindings({{"SetMasterVolume", cc(1, 7, {{"minimum", -600}, {"maximum", 0}})},
                                              {"SetItemVolume", cc(1, 8, {{"maximum", -100}})},
                                              {"SetBgmVolume", cc(1, 9, {{"scale", "fader"}, {"minimum", -600}, {"maximum", 0}})},
                                              {"OffAir", cc(1, 10)},
                                              {"ManualTransition", note(1, 1)}});
        const QJsonObject bindings = normalizeMidiControlSettings(old).value("bindings").toObject();
        QCOMPARE(bindings.value("SetMasterVolume").toObject(),
                 cc(1, 7, {{"minimum", -960}, {"maximum", 60}, {"scale", "fader"}}));
        QCOMPARE(bindings.value("SetItemVolume").toObject(), cc(1, 8, {{"maximum", -100}, {"scale", "fader"}}));
        QCOMPARE(bindings.value("SetBgmVolume"), old.value("bindings").toObject().value("SetBgmVolume"));
        QCOMPARE(bindings.value("OffAir").toObject(), cc(1, 10));
        QVERIFY(!bindings.contains("ManualTransition"));
        // Bindings that are not an object come back unchanged, missing device included, which
        // leaves the problem visible to validation.
        const QJsonObject odd{{"enabled", true}, {"bindings", 5}};
        QCOMPARE(normalizeMidiControlSettings(odd), odd);
    }

    void load()
    {
        kelmar::test::ScopedSettingsFile file;
        QSettings settings(file.path(), QSettings::IniFormat);
        QCOMPARE(loadMidiControlSettings(settings), defaultMidiControlSettings());
        const QJsonObject stored =
            withBindings({{"TakeOnAir", note(1, 60)}, {"ManualTransition", note(1, 61)}}, true, "[\"Pad\",0]");
        settings.setValue("midi/control", stored.toVariantMap());
        // Writes the pending value to the file before the second QSettings object reads it.
        settings.sync();
        QSettings reread(file.path(), QSettings::IniFormat);
        QStringList faults;
        const QJsonObject loaded = loadMidiControlSettings(reread, &faults);
        // ManualTransition disappears without being reported, although validation would name it.
        // Normalisation must therefore run before the faults are collected.
        QVERIFY(faults.isEmpty());
        QCOMPARE(loaded, withBindings({{"TakeOnAir", note(1, 60)}}, true, "[\"Pad\",0]"));
    }

    // One bad stored binding no longer throws the operator's other bindings away.
    void loadDropsOnlyFaultyParts_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QJsonObject>("loaded");
        QTest::newRow("bad binding")
            << withBindings({{"OffAir", cc(0, 1)}, {"TakeOnAir", note(1, 60)}}) << QStringList{"OffAir"}
            << withBindings({{"TakeOnAir", note(1, 60)}});
        // The fault names both actions, yet only one binding is dropped: SetEditVolume survives
        // and is normalised, hence the added scale.
        QTest::newRow("clash")
            << withBindings({{"SetEditVolume", cc(1, 7)}, {"SetItemVolume", cc(1, 7)}})
            << QStringList{"SetItemVolume / SetEditVolume"}
            << withBindings({{"SetEditVolume", cc(1, 7, {{"scale", "fader"}})}});
        QTest::newRow("extra top-level member")
            << QJsonObject{{"enabled", true}, {"device", "[\"Pad\",0]"}, {"bindings", QJsonObject{{"OffAir", note(1, 5)}}},
                           {"legacy", 1}}
            << QStringList{"configuration"} << withBindings({{"OffAir", note(1, 5)}}, true, "[\"Pad\",0]");
        // A device text of 600 characters exceeds the limit of 512. It is replaced by an empty
        // one, and the bindings stay usable.
        QTest::newRow("bad device")
            << withBindings({{"OffAir", note(1, 5)}}, true, QString(600, 'x')) << QStringList{"configuration"}
            << withBindings({{"OffAir", note(1, 5)}}, true, QString());
    }
    void loadDropsOnlyFaultyParts()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QStringList, faults);
        QFETCH(QJsonObject, loaded);
        kelmar::test::ScopedSettingsFile file;
        QSettings settings(file.path(), QSettings::IniFormat);
        settings.setValue("midi/control", stored.toVariantMap());
        QStringList dropped;
        // Must be registered before the load that emits the warning. It also makes the test fail
        // if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^MIDI control settings: stored entries ignored:"));
        QCOMPARE(loadMidiControlSettings(settings, &dropped), loaded);
        QCOMPARE(dropped, faults);
        // Checks the expected object itself; as the load result equals it, what remains after
        // dropping entries is known to validate.
        QCOMPARE(validateMidiControlSettings(loaded), QString());
        // Loading must not write the reduced settings back, so the stored entries are still there
        // afterwards.
        QCOMPARE(QJsonObject::fromVariantMap(settings.value("midi/control").toMap()), stored);
    }

    void volumeFromGain()
    {
        QCOMPARE(midiVolumeFromGain(1.0), 0);
        // 20 * log10(0.5) is about -6.02 dB, which rounds to -60 in tenths.
        QCOMPARE(midiVolumeFromGain(0.5), -60);
        QCOMPARE(midiVolumeFromGain(2.0), 60);
        QCOMPARE(midiVolumeFromGain(0.0), -960);
        QCOMPARE(midiVolumeFromGain(-1.0), -960);
        // Comparisons with NaN are false, so a plain check for gain <= 0 would let it through to
        // the logarithm.
        QCOMPARE(midiVolumeFromGain(std::nan("")), -960);
    }

    // Positions run from 0 to 1, and volumes outside -960 to 60 are held at the ends. The curve is
    // not straight: the lowest 160 units take 0.08 of the travel, while the top 60 take 0.2.
    void faderPositions()
    {
        QCOMPARE(midiFaderPosition(-960), 0.0);
        QCOMPARE(midiFaderPosition(-2000), 0.0);
        QCOMPARE(midiFaderPosition(0), 0.8);
        QCOMPARE(midiFaderPosition(60), 1.0);
        QCOMPARE(midiFaderPosition(100), 1.0);
        QVERIFY(qAbs(midiFaderPosition(-800) - 0.08) < 1e-12);
    }

    void absoluteTargets_data()
    {
        QTest::addColumn<QJsonObject>("binding");
        QTest::addColumn<int>("raw");
        QTest::addColumn<std::optional<int>>("target");
        const QJsonObject plain = cc(1, 7);
        const QJsonObject reversed = cc(1, 7, {{"reverse", true}});
        const QJsonObject narrow = cc(1, 7, {{"minimum", -300}, {"maximum", 0}});
        // Raw 102 is the step that lands exactly on 0, and its neighbours give -3 and 3. The
        // pickup test relies on this position.
        for (const auto& [raw, target] : std::initializer_list<std::pair<int, int>>{
                 {0, -960}, {1, -960}, {64, -163}, {101, -3}, {102, 0}, {103, 3}, {127, 60}})
            QTest::addRow("default raw %d", raw) << plain << raw << std::optional<int>(target);
        QTest::newRow("reverse 127") << reversed << 127 << std::optional<int>(-960);
        QTest::newRow("reverse 0") << reversed << 0 << std::optional<int>(60);
        // Raw 0 means silence even when the minimum is -300; the range starts at raw 1. In
        // between, the fader curve applies: raw 64 gives -119, where a straight line in decibels
        // would give about -149.
        for (const auto& [raw, target] :
             std::initializer_list<std::pair<int, int>>{{0, -960}, {1, -300}, {64, -119}, {127, 0}})
            QTest::addRow("range -300..0 raw %d", raw) << narrow << raw << std::optional<int>(target);
    }
    void absoluteTargets()
    {
        QFETCH(QJsonObject, binding);
        QFETCH(int, raw);
        QFETCH(std::optional<int>, target);
        QMap<QString, MidiPickupState> states;
        // The current volume of -200 has no influence here, because these bindings are absolute
        // and do not ask for pickup.
        QCOMPARE(computeMidiVolumeTarget(states, "SetMasterVolume", raw, binding, -200, -1, -1), target);
    }

    void relativeTargets_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("raw");
        QTest::addColumn<std::optional<int>>("target");
        // A typed empty optional, since the value streamed into a row must have exactly the
        // column's type and std::nullopt does not.
        const std::optional<int> none;
        // One tick is 10 units, or 1 dB. In this mode values from 128 downwards count as negative,
        // so 127 is 127 - 128 = -1 and moves -200 to -210.
        QTest::newRow("twos +1") << "twos-complement" << false << -960 << 60 << -200 << 1 << std::optional<int>(-190);
        QTest::newRow("twos -1") << "twos-complement" << false << -960 << 60 << -200 << 127 << std::optional<int>(-210);
        QTest::newRow("twos 0") << "twos-complement" << false << -960 << 60 << -200 << 0 << none;
        QTest::newRow("twos +3") << "twos-complement" << false << -960 << 60 << -200 << 3 << std::optional<int>(-170);
        QTest::newRow("from silence up") << "twos-complement" << false << -960 << 60 << -960 << 1
                                         << std::optional<int>(-950);
        // Leaving silence jumps straight to the binding's minimum, -400, when that is higher than
        // one step up from -960.
        QTest::newRow("from silence up, high minimum")
            << "twos-complement" << false << -400 << 60 << -960 << 1 << std::optional<int>(-400);
        QTest::newRow("from silence down") << "twos-complement" << false << -960 << 60 << -960 << 127
                                           << std::optional<int>(-960);
        // Stepping down from the minimum goes to silence rather than stopping at -300, the
        // counterpart of the jump on the way up.
        QTest::newRow("down at minimum") << "twos-complement" << false << -300 << 60 << -300 << 127
                                         << std::optional<int>(-960);
        // Here 64 is the resting point: 65 - 64 is +1 and 63 - 64 is -1.
        QTest::newRow("binary offset +1") << "binary-offset" << false << -960 << 60 << -200 << 65
                                          << std::optional<int>(-190);
        QTest::newRow("binary offset -1") << "binary-offset" << false << -960 << 60 << -200 << 63
                                          << std::optional<int>(-210);
        // Bit 64 carries the sign and the lower bits the amount. In "signed-bit" a set bit means
        // down, in "signed-bit-2" it means up, so the same raw 65 gives -210 here and -190 in the
        // next row.
        QTest::newRow("signed bit -1") << "signed-bit" << false << -960 << 60 << -200 << 65 << std::optional<int>(-210);
        QTest::newRow("signed bit 2 +1") << "signed-bit-2" << false << -960 << 60 << -200 << 65
                                         << std::optional<int>(-190);
        QTest::newRow("signed bit 2 -1") << "signed-bit-2" << false << -960 << 60 << -200 << 1
                                         << std::optional<int>(-210);
        QTest::newRow("reverse") << "twos-complement" << true << -960 << 60 << -200 << 1 << std::optional<int>(-210);
        // 55 + 10 would be 65, so the result is cut to the maximum of 60.
        QTest::newRow("at the top") << "twos-complement" << false << -960 << 60 << 55 << 1 << std::optional<int>(60);
        // A step never moves the volume against its direction, also outside the binding's range.
        QTest::newRow("up above the range stays")
            << "twos-complement" << false << -960 << 0 << 60 << 1 << std::optional<int>(60);
        QTest::newRow("down above the range steps")
            << "twos-complement" << false << -960 << 0 << 60 << 127 << std::optional<int>(50);
        // Only silence jumps to the minimum. From -500, below the range but audible, the volume
        // climbs one step to -490 instead of leaping to -300.
        QTest::newRow("up below the range steps")
            << "twos-complement" << false << -300 << 0 << -500 << 1 << std::optional<int>(-490);
    }
    void relativeTargets()
    {
        QFETCH(QString, mode);
        QFETCH(bool, reverse);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, current);
        QFETCH(int, raw);
        QFETCH(std::optional<int>, target);
        QMap<QString, MidiPickupState> states;
        const QJsonObject binding =
            cc(1, 7, {{"mode", mode}, {"reverse", reverse}, {"minimum", minimum}, {"maximum", maximum}});
        QCOMPARE(computeMidiVolumeTarget(states, "SetItemVolume", raw, binding, current, -1, -1), target);
    }

    // The calls on states form one sequence and must keep their order, since each depends on what
    // the previous one left in the map.
    void pickup()
    {
        const QJsonObject binding = cc(1, 7, {{"pickup", true}});
        QMap<QString, MidiPickupState> states;
        const QString name = QStringLiteral("SetMasterVolume");
        // A volume of 0 corresponds to raw 102, so a fader at 50 is too far away and must not make
        // the volume jump.
        QCOMPARE(computeMidiVolumeTarget(states, name, 50, binding, 0, -1, -1), std::nullopt);
        QVERIFY(!states[name].armed);
        // Going from 50 to 105 carries the fader past 102, so it takes hold and its own value
        // applies, slightly above 0.
        const std::optional<int> at105 = computeMidiVolumeTarget(states, name, 105, binding, 0, -1, -1);
        QVERIFY(at105.has_value() && *at105 > 0);
        QVERIFY(states[name].armed);
        // Armed: it follows.
        QCOMPARE(computeMidiVolumeTarget(states, name, 64, binding, *at105, -1, -1), std::optional<int>(-163));
        // The volume moved by other means: pick up again.
        QCOMPARE(computeMidiVolumeTarget(states, name, 60, binding, 0, -1, -1), std::nullopt);
        QVERIFY(!states[name].armed);

        // A fresh map for each value shows that being on 102 or one raw step beside it is enough,
        // without any earlier movement.
        for (int raw : {101, 102, 103}) {
            QMap<QString, MidiPickupState> fresh;
            QVERIFY2(computeMidiVolumeTarget(fresh, name, raw, binding, 0, -1, -1).has_value(), qPrintable(QString::number(raw)));
        }
        QMap<QString, MidiPickupState> swept;
        // The last two arguments give the lowest and highest raw value passed through, and -1
        // means none. Raw 20 is far from the volume, but the sweep from 90 to 110 includes 102, so
        // the fader takes hold.
        QVERIFY(computeMidiVolumeTarget(swept, name, 20, binding, 0, 90, 110).has_value());
        QMap<QString, MidiPickupState> reversedSweep;
        const QJsonObject reversed = cc(1, 7, {{"pickup", true}, {"reverse", true}});
        // Reversal mirrors the raw scale: 127 - 102 = 25 is the matching position, and 17 to 37 is
        // the mirrored sweep of 90 to 110.
        QVERIFY(computeMidiVolumeTarget(reversedSweep, name, 120, reversed, 0, 17, 37).has_value());
        QMap<QString, MidiPickupState> silent;
        // Raw 0 already stands for -960, so a fader at the bottom takes hold of a silent volume at
        // once.
        QVERIFY(computeMidiVolumeTarget(silent, name, 0, binding, -960, -1, -1).has_value());
    }
};

// Supplies main() and runs the slots. The moc output is included below it because a class with
// Q_OBJECT defined in a .cpp file has no header from which moc code would be built.
QTEST_MAIN(MidiControlSettingsTest)
#include "tst_midicontrolsettings.moc"
