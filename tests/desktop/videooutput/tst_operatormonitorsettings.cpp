// The operator monitor record: defaults, the limits applied when reading, and the stored form.
#include "runtime/settingskeys.h"
#include "support/testenv.h"
#include "videooutput/operatormonitorsettings.h"

#include <QSettings>
#include <QtTest>

using namespace kelmar;

namespace K = kelmar::SettingsKey;

// Checks that limits are applied on reading, while writing stores the record as given. Each run
// works on its own scoped settings file, so no stored value carries over from one row to the next.
class OperatorMonitorSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the limits: duration 1 to 59999 seconds, which is 999 minutes and 59 seconds,
    // and warnings 0 to 999 minutes. A key that is not stored takes its default: 300, 2 and 1.
    void readingLimitsTheStoredValues_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QList<int>>("numbers"); // duration, warning 1, warning 2
        QTest::addColumn<QString>("colour1");
        QTest::newRow("defaults") << QVariantMap() << QList<int>{300, 2, 1} << "#ffe900";
        QTest::newRow("duration 0") << QVariantMap{{K::OperatorTimerDurationSeconds, 0}} << QList<int>{1, 2, 1}
                                    << "#ffe900";
        QTest::newRow("duration 100000") << QVariantMap{{K::OperatorTimerDurationSeconds, 100000}}
                                         << QList<int>{59999, 2, 1} << "#ffe900";
        // The second warning may not be higher than the first, so 5 is lowered to 3.
        QTest::newRow("warnings 3 and 5") << QVariantMap{{K::OperatorTimerWarning1Minutes, 3},
                                                         {K::OperatorTimerWarning2Minutes, 5}}
                                          << QList<int>{300, 3, 3} << "#ffe900";
        QTest::newRow("warnings -4 and -1") << QVariantMap{{K::OperatorTimerWarning1Minutes, -4},
                                                           {K::OperatorTimerWarning2Minutes, -1}}
                                            << QList<int>{300, 0, 0} << "#ffe900";
        QTest::newRow("warning 1000") << QVariantMap{{K::OperatorTimerWarning1Minutes, 1000}}
                                      << QList<int>{300, 999, 1} << "#ffe900";
        // Text that names no colour falls back to the default instead of giving an invalid colour.
        QTest::newRow("no colour") << QVariantMap{{K::OperatorTimerWarning1Color, "sunshine"}}
                                   << QList<int>{300, 2, 1} << "#ffe900";
        // QColor::name() writes lower-case hex digits, so the expected text is in lower case too.
        QTest::newRow("colour") << QVariantMap{{K::OperatorTimerWarning1Color, "#00FF00"}}
                                << QList<int>{300, 2, 1} << "#00ff00";
    }
    void readingLimitsTheStoredValues()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QList<int>, numbers);
        QFETCH(QString, colour1);
        kelmar::test::ScopedSettingsFile file;
        QSettings settings(file.path(), QSettings::IniFormat);
        for (auto it = stored.begin(); it != stored.end(); ++it)
            settings.setValue(it.key(), it.value());
        const OperatorMonitorSettings read = readOperatorMonitorSettings(settings);
        QCOMPARE((QList<int>{read.timerDurationSeconds, read.timerWarning1Minutes, read.timerWarning2Minutes}), numbers);
        QCOMPARE(read.timerWarning1Color.name(), colour1);
        // No row stores the second colour, so its default is expected each time.
        QCOMPARE(read.timerWarning2Color.name(), QString("#f55700"));
        // With nothing stored, the whole record must equal a default-constructed one, which ties
        // the reader's defaults to those of the struct.
        if (stored.isEmpty())
            QCOMPARE(read, OperatorMonitorSettings());
    }

    // The values lie within the reading limits, with warning 2 at 4 and warning 1 at 5. Otherwise
    // the reader would change them and the final comparison would fail.
    void writingStoresEveryFieldAsGiven()
    {
        kelmar::test::ScopedSettingsFile file;
        QSettings settings(file.path(), QSettings::IniFormat);
        OperatorMonitorSettings value;
        value.screen = "HDMI-1";
        value.information = true;
        value.file = false;
        value.pages = false;
        value.timerEnabled = true;
        value.timerDurationSeconds = 120;
        value.timerWarning1Minutes = 5;
        value.timerWarning2Minutes = 4;
        value.timerWarning1Color = QColor("#ABCDEF");
        QVERIFY(writeOperatorMonitorSettings(settings, value));
        // The colour is stored as its name in text form, so "#ABCDEF" comes back in lower case.
        QCOMPARE(settings.value(K::OperatorTimerWarning1Color).toString(), QString("#abcdef"));
        // Every field gets a key, including those left at their defaults. A new stored field
        // changes this count.
        QCOMPARE(settings.allKeys().size(), 13);
        // Reads through a second QSettings object on the same file, so the comparison covers the
        // stored form and the reader together.
        QSettings reread(file.path(), QSettings::IniFormat);
        QCOMPARE(readOperatorMonitorSettings(reread), value);
    }
};

QTEST_MAIN(OperatorMonitorSettingsTest)
#include "tst_operatormonitorsettings.moc"
