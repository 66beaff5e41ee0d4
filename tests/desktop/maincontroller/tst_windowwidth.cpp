// The composed controller window fits an operator's screen: at the default scale and text size its
// least width is at most a 1920 px screen's in every skin and both languages, and at scale 0.8 no
// panel takes more than its design width.
#include "composedwindow.h"
#include "controllerlook.h"

#include "edit/ui/editpanel.h"
#include "inputs/ui/inputcontrolpanel.h"
#include "playlistpanel/playlistpanel.h"
#include "programpanel/programpanel.h"
#include "runtime/ui/controllerskins.h"

#include <QApplication>
#include <QLayout>
#include <QtTest>

using namespace kelmar;

namespace {

struct Bound {
    double scale;
    int textSize;
    int maxWidth;
};
// 1920: a full-HD screen at the default look. 1510: the panels' design widths at scale 0.8.
const Bound kBounds[] = {{1.0, 0, 1920}, {0.8, 0, 1510}};
const char* const kTextSizes[] = {"small", "medium", "large"};

// "edit 558 | input 558 | playlist 664 | program 616": the least width of each column.
QString columnWidths(const kelmar::test::ComposedWindow& composed)
{
    const auto width = [](QWidget* w) { return w ? w->minimumSizeHint().expandedTo(w->minimumSize()).width() : -1; };
    MainController::Impl& impl = composed.impl();
    return QStringLiteral("edit %1 | input %2 | playlist %3 | program %4")
        .arg(width(impl.editPanel))
        .arg(width(impl.inputPanel))
        .arg(width(impl.playlistPanel))
        .arg(width(impl.programPanel));
}

} // namespace

class WindowWidthTest : public QObject {
    Q_OBJECT

    QFont m_baseFont;

private slots:
    void initTestCase()
    {
        kelmar::test::prepareMainControllerSuite();
        m_baseFont = QApplication::font();
    }

    void cleanup() { kelmar::test::resetControllerLook(m_baseFont); }

    void fitsTheScreen_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("textSize");
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("maxWidth");
        for (const kelmar::ControllerSkin& skin : kelmar::controllerSkins())
            for (const Bound& bound : kBounds)
                for (kelmar::UiLanguage language : {kelmar::UiLanguage::English, kelmar::UiLanguage::Japanese})
                    QTest::addRow("%s %.1f %s %s", qPrintable(skin.key), bound.scale, kTextSizes[bound.textSize],
                                  language == kelmar::UiLanguage::English ? "en" : "ja")
                        << skin.key << bound.scale << bound.textSize << int(language) << bound.maxWidth;
    }
    void fitsTheScreen()
    {
        QFETCH(QString, skin);
        QFETCH(double, scale);
        QFETCH(int, textSize);
        QFETCH(int, language);
        QFETCH(int, maxWidth);
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(kelmar::test::applyControllerLook(languages, m_baseFont, skin, scale, textSize,
                                                  kelmar::UiLanguage(language)));
        kelmar::test::ComposedWindow composed(&languages);
        QVERIFY(QTest::qWaitForWindowExposed(composed.controllerWindow));
        QCoreApplication::processEvents();
        QWidget* window = composed.controllerWindow;
        // The least width the layout allows, and what the window takes when asked for less.
        const int least = std::max(window->minimumSizeHint().width(), window->minimumWidth());
        qInfo().noquote() << "least width" << least << "=" << columnWidths(composed);
        window->resize(1, window->height());
        QCoreApplication::processEvents();
        QVERIFY2(least <= maxWidth && window->width() <= maxWidth,
                 qPrintable(QStringLiteral("least width %1 (resized to %2) > %3: %4")
                                .arg(least)
                                .arg(window->width())
                                .arg(maxWidth)
                                .arg(columnWidths(composed))));
    }
};

QTEST_MAIN(WindowWidthTest)
#include "tst_windowwidth.moc"
