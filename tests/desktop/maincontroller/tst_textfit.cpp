// Every word the controller shows can be read: the composed controller window and the settings
// dialog's pages, in each skin, at the two UI scales of the screenshot sheets, at each text size and
// in both languages. A sheet of each is saved under the build folder (screenshots/textfit/).
#include "composedwindow.h"
#include "controllerlook.h"

#include "runtime/controllerskins.h"
#include "runtime/uiscale.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "support/textfit.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QStackedWidget>
#include <QtTest>

namespace {

struct Look {
    double scale;
    QSize window; // the screenshot sheets' window at this scale
};
const Look kLooks[] = {{1.0, QSize(1500, 860)}, {0.8, QSize(1200, 688)}};
const char* const kTextSizes[] = {"small", "medium", "large"};

// The current row's settings file, language, text size, scale and skin, applied as the program
// applies them at start-up.
struct RowLook {
    kelmar::test::ScopedSettingsFile settings;
    kelmar::UiLanguageManager languages{qApp};
    int textSize = 0;

    bool apply(const QFont& baseFont)
    {
        QFETCH(QString, skin);
        QFETCH(double, scale);
        QFETCH(int, language);
        textSize = *static_cast<int*>(QTest::qData("textSize", qMetaTypeId<int>()));
        return kelmar::test::applyControllerLook(languages, baseFont, skin, scale, textSize,
                                                 kelmar::UiLanguage(language));
    }
};

QString sheetName(const QString& what, const QString& tag)
{
    QString name = tag;
    name.replace(QLatin1Char(' '), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('-'));
    return kelmar::test::screenshotFolder(QStringLiteral("textfit")) + QLatin1Char('/') + what + QLatin1Char('-')
        + name + QStringLiteral(".png");
}

void addRows()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("textSize");
    QTest::addColumn<int>("language");
    // One skin per process when the suite is split; all of them otherwise.
    const QString only = qEnvironmentVariable("KELMAR_TEXTFIT_SKIN");
    for (const kelmar::ControllerSkin& skin : kelmar::controllerSkins()) {
        if (!only.isEmpty() && skin.key != only)
            continue;
        for (const Look& look : kLooks)
            for (int textSize = 0; textSize < 3; ++textSize)
                for (kelmar::UiLanguage language : {kelmar::UiLanguage::English, kelmar::UiLanguage::Japanese})
                    QTest::addRow("%s %.1f %s %s", qPrintable(skin.key), look.scale, kTextSizes[textSize],
                                  language == kelmar::UiLanguage::English ? "en" : "ja")
                        << skin.key << look.scale << look.window << textSize << int(language);
    }
}

// Each fault on a line of its own (a failure message is cut short), then the count.
bool noProblems(const QStringList& problems)
{
    for (const QString& problem : problems)
        qWarning().noquote() << "TEXTFIT" << problem;
    return problems.isEmpty();
}

} // namespace

class TextFitTest : public QObject {
    Q_OBJECT

    QFont m_baseFont;

private slots:
    void initTestCase()
    {
        kelmar::test::prepareMainControllerSuite();
        m_baseFont = QApplication::font();
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder(QStringLiteral("textfit"))));
    }

    void cleanup()
    {
        kelmar::test::resetControllerLook(m_baseFont);
    }

    void controllerWindow_data() { addRows(); }
    void controllerWindow()
    {
        QFETCH(QSize, size);
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        kelmar::test::ComposedWindow composed(&look.languages);
        composed.controllerWindow->resize(size);
        QVERIFY(QTest::qWaitForWindowExposed(composed.controllerWindow));
        QCoreApplication::processEvents();
        composed.controllerWindow->grab().save(sheetName(QStringLiteral("controller"), QTest::currentDataTag()));
        const QStringList problems = kelmar::test::textFitProblems(composed.controllerWindow);
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    void settingsPages_data() { addRows(); }
    void settingsPages()
    {
        RowLook look;
        QVERIFY(look.apply(m_baseFont));
        ControllerSettingsDialog dialog(nullptr, nullptr, nullptr, nullptr, &look.languages);
        dialog.applyScaledStyleSheet(look.textSize);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("settingsNavigationList"));
        QVERIFY(list && list->count() > 0);
        QStringList problems;
        for (int row = 0; row < list->count(); ++row) {
            list->setCurrentRow(row);
            QCoreApplication::processEvents();
            const QString page = list->item(row)->data(Qt::UserRole).toString();
            if (row == 0 || page == QLatin1String("video_output"))
                dialog.grab().save(sheetName(QStringLiteral("settings-") + page, QTest::currentDataTag()));
            for (const QString& problem : kelmar::test::textFitProblems(&dialog))
                problems << page + QStringLiteral(": ") + problem;
        }
        problems.removeDuplicates();
        QVERIFY2(noProblems(problems), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }
};

QTEST_MAIN(TextFitTest)
#include "tst_textfit.moc"
