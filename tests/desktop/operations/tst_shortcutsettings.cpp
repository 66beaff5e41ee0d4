/*
 * Checks the keyboard shortcut bindings from the fixed action table through to the bindings loaded
 * from settings. Bindings are JSON objects that map an action name to an array of key texts; a
 * stored object may name just a few actions, and mergeShortcutBindings fills in the defaults for
 * the others. validateShortcutBindings describes a fault as text, or returns an empty string when
 * there is none. loadShortcutBindings leaves out the faulty entries, reports them and merges what
 * remains. Labels are compared as English text, so initTestCase sets that language first.
 */
#include "operations/shortcutsettings.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QSet>
#include <QSettings>
#include <QtTest>

using namespace kelmar::shortcutSettings;

namespace {

// Builds bindings in their stored form. An empty list becomes an empty array, which means "no
// keys" and differs from leaving the name out, which means "use the default".
QJsonObject object(std::initializer_list<std::pair<const char*, QStringList>> members)
{
    QJsonObject result;
    for (const auto& [name, keys] : members)
        result.insert(QLatin1String(name), QJsonArray::fromStringList(keys));
    return result;
}

// Gives an empty list for a missing name as well as for an action without keys, so it cannot tell
// the two apart. An element that is not a string reads as an empty text.
QStringList keysOf(const QJsonObject& bindings, const char* name)
{
    QStringList keys;
    for (const QJsonValue& key : bindings.value(QLatin1String(name)).toArray())
        keys << key.toString();
    return keys;
}

} // namespace

class ShortcutSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_language.setLanguage(kelmar::UiLanguage::English));
    }

    void table()
    {
        const QList<ShortcutActionSpec>& table = shortcutActionTable();
        QCOMPARE(table.size(), 64);
        // Both calls must refer to the same list, so callers may keep a reference to it.
        QCOMPARE(&table, &shortcutActionTable());
        // The numbered actions alternate in pairs: item 1 at 18, playlist 1 at 19, and so on up to
        // playlist 9 at 19 + 2 * 8 = 35. The next action therefore starts at 36, the index from
        // which defaults can be given away.
        QCOMPARE(table[18].name, QStringLiteral("SelectItem1"));
        QCOMPARE(table[19].name, QStringLiteral("ActivatePlaylist1"));
        QCOMPARE(table[35].name, QStringLiteral("ActivatePlaylist9"));
        QCOMPARE(table[36].name, QStringLiteral("PlaylistPlayOnce"));
        QCOMPARE(table[63].name, QStringLiteral("OpenMasterEq"));
        // The numbered names run from 1 to 9; 0 and 10 must not be accepted by some looser reading
        // of the digits.
        QCOMPARE(shortcutActionByName("SelectItem10"), -1);
        QCOMPARE(shortcutActionByName("SelectItem0"), -1);
        QSet<QString> names;
        for (int i = 0; i < table.size(); ++i) {
            names.insert(table[i].name);
            // Looking up a name must return its own index. Two actions with the same name would
            // fail here for one of them.
            QCOMPARE(shortcutActionByName(table[i].name), i);
            QVERIFY(!table[i].defaultKeys.isEmpty() && table[i].defaultKeys.size() <= 2);
        }
        QCOMPARE(names.size(), 64);
    }

    void defaultKeys_data()
    {
        // The action is the enum value, which is also its index in the table.
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("add") << int(AddFile) << QStringList{"Ctrl+F"};
        // Return and Enter are separate keys in Qt, the second being the one on the keypad, so
        // both have to be listed.
        QTest::newRow("take") << int(TakeOnAir) << QStringList{"Return", "Enter"};
        QTest::newRow("next page") << int(DocumentNext) << QStringList{"PgUp", "Right"};
        QTest::newRow("previous page") << int(DocumentPrevious) << QStringList{"PgDown", "Left"};
        QTest::newRow("off air") << int(OffAir) << QStringList{"Esc"};
        QTest::newRow("master fade in") << int(MasterFadeIn) << QStringList{"Ctrl+,"};
        QTest::newRow("item fade out") << int(ItemFadeOut) << QStringList{"Ctrl+Shift+."};
        QTest::newRow("bgm fade in") << int(BgmFadeIn) << QStringList{"Alt+Shift+,"};
        QTest::newRow("select 3") << int(SelectItem3) << QStringList{"3"};
        QTest::newRow("activate 9") << int(ActivatePlaylist9) << QStringList{"Ctrl+9"};
        QTest::newRow("delete playlist") << int(PlaylistDelete) << QStringList{"Ctrl+Shift+Del"};
        QTest::newRow("standard mode") << int(PlaylistStandardMode) << QStringList{"Ctrl+Alt+B"};
        QTest::newRow("master eq") << int(OpenMasterEq) << QStringList{"Ctrl+Alt+M"};
        // Copy and paste follow the platform's standard keys, so the expected text is asked from
        // Qt instead of written out. Just the first standard binding counts, even where the
        // platform has several.
        QTest::newRow("copy") << int(CopyItemState)
                              << QStringList{QKeySequence::keyBindings(QKeySequence::Copy).value(0).toString(
                                     QKeySequence::PortableText)};
        QTest::newRow("paste") << int(PasteItemState)
                               << QStringList{QKeySequence::keyBindings(QKeySequence::Paste).value(0).toString(
                                      QKeySequence::PortableText)};
    }
    void defaultKeys()
    {
        QFETCH(int, action);
        QFETCH(QStringList, keys);
        QStringList texts;
        for (const QKeySequence& key : shortcutActionTable()[action].defaultKeys)
            texts << key.toString(QKeySequence::PortableText);
        QCOMPARE(texts, keys);
        // The defaults in JSON form must carry the same texts in the same order as the table.
        QCOMPARE(keysOf(defaultShortcutBindings(), qPrintable(shortcutActionTable()[action].name)), keys);
    }

    void displayOrder()
    {
        // Each element is an action index and its position is the place on display. 64 entries
        // with 64 distinct values mean that no action is missing or listed twice.
        const QList<int>& order = shortcutActionDisplayOrderList();
        QCOMPARE(order.size(), 64);
        QCOMPARE(QSet<int>(order.begin(), order.end()).size(), 64);
        // Display order is not table order: actions 55 and 61 appear right after 0 to 4. Adding an
        // action to the table therefore also needs a place for it here.
        QCOMPARE(order.mid(0, 7), (QList<int>{0, 1, 2, 3, 4, 55, 61}));
        QCOMPARE(order.mid(7, 17), (QList<int>{5, 6, 7, 8, 9, 10, 11, 57, 58, 59, 60, 12, 13, 63, 14, 15, 62}));
        QCOMPARE(order.mid(60), (QList<int>{51, 53, 54, 52}));
        // Each action's display position from the catalogue.
        QCOMPARE(order.indexOf(OpenItemEq), 23);
        // The block of numbered actions stays together on display: SelectItem1 at 26 and
        // ActivatePlaylist9 at 43 lie 17 apart, just like 18 and 35 in the table.
        QCOMPARE(order.indexOf(PlaylistDelete), 50);
        QCOMPARE(order.indexOf(SelectItem1), 26);
        QCOMPARE(order.indexOf(ActivatePlaylist9), 43);
        QCOMPARE(order.indexOf(PlaylistPlayOnce), 44);
        QCOMPARE(order, shortcutActionDisplayOrder());
    }

    void labels()
    {
        // The number in the label comes from the end of the action name.
        QCOMPARE(shortcutActionLabel("ActivatePlaylist7"), QStringLiteral("Activate playlist 7"));
        QCOMPARE(shortcutActionLabel("SelectItem2"), QStringLiteral("Select item 2"));
        QCOMPARE(shortcutActionLabel("OffAir"), QStringLiteral("OFF AIR"));
        for (const ShortcutActionSpec& spec : shortcutActionTable()) {
            const QString label = shortcutActionLabel(spec.name);
            // A label that still starts with "settings." is a text key that found no translation.
            QVERIFY2(!label.startsWith(QLatin1String("settings.")), qPrintable(spec.name));
        }
    }

    void defaultsAreValid()
    {
        QCOMPARE(defaultShortcutBindings().size(), 64);
        // Nothing stored is valid too, which also proves that the defaults do not collide with
        // each other or with the reserved keys.
        QCOMPARE(validateShortcutBindings({}), QString());
        QCOMPARE(validateShortcutBindings(defaultShortcutBindings()), QString());
        QCOMPARE(mergeShortcutBindings({}), defaultShortcutBindings());
    }

    void validation_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        // Empty when the bindings are valid. A malformed or unknown entry gives just its name, and
        // a collision gives "one / other : key", with "reserved" standing in for the second action
        // where the key belongs to none.
        QTest::addColumn<QString>("fault");
        QTest::newRow("one changed key") << object({{"LoadEdit", {"F2"}}}) << QString();
        // Taking all keys away from an action is a valid choice, not a malformed entry.
        QTest::newRow("no keys") << object({{"Exit", {}}}) << QString();
        QTest::newRow("unknown name") << object({{"Unknown", {"F2"}}}) << "Unknown";
        QTest::newRow("duplicate with a default")
            << object({{"LoadEdit", {"Space"}}}) << "ToggleOnAirPlayback / LoadEdit : Space";
        // E is LoadEdit's default. LoadEdit lies below index 36 and holds on to its default, so
        // the stored key collides with it even though LoadEdit itself is not stored.
        QTest::newRow("stored over a kept default") << object({{"TakeOnAir", {"E"}}}) << "TakeOnAir / LoadEdit : E";
        QTest::newRow("reserved volume key") << object({{"OffAir", {"Ctrl+Up"}}}) << "OffAir / reserved : Ctrl+Up";
        QTest::newRow("reserved settings key")
            << object({{"EditReset", {"Ctrl+Alt+S"}}}) << "EditReset / reserved : Ctrl+Alt+S";
        // The text must be spelled the way Qt writes it in portable form. Qt would read "ctrl+e",
        // but writes it back as "Ctrl+E".
        QTest::newRow("lower case") << object({{"LoadEdit", {"ctrl+e"}}}) << "LoadEdit";
        // One QKeySequence can hold several combinations pressed one after the other; a shortcut
        // here must be a single one.
        QTest::newRow("two combinations") << object({{"LoadEdit", {"Ctrl+E, Ctrl+F"}}}) << "LoadEdit";
        // An action takes two keys at most.
        QTest::newRow("three keys") << object({{"LoadEdit", {"F2", "F3", "F4"}}}) << "LoadEdit";
        QTest::newRow("empty text") << object({{"LoadEdit", {""}}}) << "LoadEdit";
        QTest::newRow("modifiers only") << object({{"LoadEdit", {"Ctrl+"}}}) << "LoadEdit";
        // Built without object(), which can only produce arrays of strings.
        QTest::newRow("not an array") << QJsonObject{{"LoadEdit", "F2"}} << "LoadEdit";
        QTest::newRow("not a string") << QJsonObject{{"LoadEdit", QJsonArray{5}}} << "LoadEdit";
        // Ctrl+L is the default of PlaylistPlayOnce, at index 36. From there on an action gives up
        // its default to a stored key, so this is no collision.
        QTest::newRow("later default given away") << object({{"TakeOnAir", {"Ctrl+L"}}}) << QString();
        QTest::newRow("earlier default kept")
            << object({{"PlaylistPlayOnce", {"E"}}}) << "PlaylistPlayOnce / LoadEdit : E";
        // Two stored entries with the same key collide whatever their defaults are.
        QTest::newRow("two stored alike")
            << object({{"Exit", {"F5"}}, {"AddFile", {"F5"}}}) << "Exit / AddFile : F5";
    }
    void validation()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, fault);
        QCOMPARE(validateShortcutBindings(stored), fault);
    }

    void mergeAndKeys()
    {
        const QJsonObject merged = mergeShortcutBindings(object({{"LoadEdit", {"F2"}}, {"Exit", {}}}));
        QCOMPARE(keysOf(merged, "LoadEdit"), QStringList{"F2"});
        QCOMPARE(keysOf(merged, "OffAir"), QStringList{"Esc"});
        // A stored empty array replaces the default, so the action ends up with no key at all.
        QVERIFY(keySequencesForAction(merged, Exit).isEmpty());
        QCOMPARE(keySequencesForAction(merged, TakeOnAir),
                 (QList<QKeySequence>{QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}));
        // The merge carries out what validation allows: TakeOnAir gets Ctrl+L, and
        // PlaylistPlayOnce is left without keys instead of sharing it.
        const QJsonObject givenAway = mergeShortcutBindings(object({{"TakeOnAir", {"Ctrl+L"}}}));
        QCOMPARE(keysOf(givenAway, "PlaylistPlayOnce"), QStringList());
        // Values below 36 keep their defaults even when stored keys repeat them.
        QCOMPARE(keysOf(mergeShortcutBindings(object({{"PlaylistPlayOnce", {"E"}}})), "LoadEdit"), QStringList{"E"});
        // A non-string element reads as an empty key; nothing is filtered.
        QCOMPARE(keySequencesForAction(QJsonObject{{"LoadEdit", QJsonArray{5, "F2"}}}, LoadEdit),
                 (QList<QKeySequence>{QKeySequence(), QKeySequence(Qt::Key_F2)}));
    }

    void loadFromSettings()
    {
        kelmar::test::ScopedSettingsFile file;
        QSettings settings(file.path(), QSettings::IniFormat);
        // With nothing stored yet, loading gives the plain defaults.
        QCOMPARE(loadShortcutBindings(settings), defaultShortcutBindings());
        // Stored as a variant map, since QSettings holds QVariant values and not JSON objects.
        settings.setValue(shortcutBindingsSettingsKey(), object({{"LoadEdit", {"F2"}}, {"Exit", {}}}).toVariantMap());
        settings.sync();
        QSettings reread(file.path(), QSettings::IniFormat);
        QStringList faults;
        const QJsonObject loaded = loadShortcutBindings(reread, &faults);
        QVERIFY(faults.isEmpty());
        QCOMPARE(keysOf(loaded, "LoadEdit"), QStringList{"F2"});
        // The emptied list has to survive the way through the settings; if it were lost, Exit
        // would be back on its default.
        QCOMPARE(keysOf(loaded, "Exit"), QStringList());
        // A value of the wrong type is treated as if nothing were stored.
        settings.setValue(shortcutBindingsSettingsKey(), QStringLiteral("not a map"));
        QCOMPARE(loadShortcutBindings(settings), defaultShortcutBindings());
    }

    // One bad stored entry no longer throws away the operator's other keys.
    void loadDropsOnlyFaultyEntries_data()
    {
        // Each row gives the stored entries, the fault texts in the order they are reported, and
        // the part of the entries that must still take effect.
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QJsonObject>("kept");
        QTest::newRow("obsolete name")
            << object({{"Retired", {"F9"}}, {"LoadEdit", {"F2"}}}) << QStringList{"Retired"}
            << object({{"LoadEdit", {"F2"}}});
        QTest::newRow("malformed key")
            << object({{"Exit", {"ctrl+q"}}, {"LoadEdit", {"F2"}}}) << QStringList{"Exit"}
            << object({{"LoadEdit", {"F2"}}});
        // Space belongs to ToggleOnAirPlayback by default, so just the LoadEdit entry is dropped
        // and LoadEdit falls back to E. The valid OffAir entry stays.
        QTest::newRow("stored key takes a default")
            << object({{"LoadEdit", {"Space"}}, {"OffAir", {"F12"}}})
            << QStringList{"ToggleOnAirPlayback / LoadEdit : Space"} << object({{"OffAir", {"F12"}}});
        // An unknown name is a fault even with an empty key list, and it is reported ahead of the
        // reserved key.
        QTest::newRow("reserved and unknown")
            << object({{"OffAir", {"Shift+Down"}}, {"Nope", {}}, {"Exit", {"F10"}}})
            << QStringList{"Nope", "OffAir / reserved : Shift+Down"} << object({{"Exit", {"F10"}}});
    }
    void loadDropsOnlyFaultyEntries()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QStringList, faults);
        QFETCH(QJsonObject, kept);
        kelmar::test::ScopedSettingsFile file;
        QSettings settings(file.path(), QSettings::IniFormat);
        settings.setValue(shortcutBindingsSettingsKey(), stored.toVariantMap());
        QStringList dropped;
        // Has to come before the load. It also makes the warning compulsory: the test fails if the
        // message does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Shortcut bindings: stored entries ignored:"));
        const QJsonObject loaded = loadShortcutBindings(settings, &dropped);
        QCOMPARE(dropped, faults);
        QCOMPARE(loaded, mergeShortcutBindings(kept));
        // Checks the row itself: what is called kept must be free of faults, or the comparison
        // above would mean little.
        QCOMPARE(validateShortcutBindings(kept), QString());
        // The file keeps what the operator stored.
        QCOMPARE(QJsonObject::fromVariantMap(settings.value(shortcutBindingsSettingsKey()).toMap()), stored);
    }

private:
    // Declared before m_language, so it is constructed first and destroyed last.
    kelmar::test::ScopedSettingsFile m_settings;
    // Needs the application object, which QTEST_MAIN creates before it constructs the test class.
    kelmar::UiLanguageManager m_language{QCoreApplication::instance()};
};

QTEST_MAIN(ShortcutSettingsTest)
#include "tst_shortcutsettings.moc"
