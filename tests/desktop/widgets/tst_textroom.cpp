// Controls sized from their design size and their words: they never shrink below the design, grow
// to what their text needs in the font and style sheet in force, and follow a change of either.
#include "widgets/textroom.h"

#include "support/textfit.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

// A window holding one row of controls, shown and laid out.
struct Row {
    QWidget window;
    QHBoxLayout* layout = new QHBoxLayout(&window);

    template <typename W>
    W* add(W* w)
    {
        layout->addWidget(w);
        return w;
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    QStringList problems()
    {
        window.layout()->activate();
        QCoreApplication::processEvents();
        return kelmar::test::textFitProblems(&window);
    }
};

} // namespace

class TextRoomTest : public QObject {
    Q_OBJECT
    QFont m_font;

private slots:
    void initTestCase() { m_font = QApplication::font(); }
    void cleanup()
    {
        qApp->setStyleSheet(QString());
        QApplication::setFont(m_font);
    }

    void keepsTheDesignSizeForShortWords()
    {
        Row row;
        auto* button = row.add(new QPushButton(QStringLiteral("EQ"), &row.window));
        auto* label = row.add(new QLabel(QStringLiteral("SIG"), &row.window));
        kelmar::growFromDesignSize(button, QSize(150, 50));
        kelmar::growFromDesignSize(label, QSize(90, 40));
        QVERIFY(row.show());
        QVERIFY(row.problems().isEmpty());
        QCOMPARE(button->size(), QSize(150, 50));
        QCOMPARE(label->size(), QSize(90, 40));
        // Asked again, the new design size stands in for the old one.
        kelmar::growFromDesignSize(button, QSize(120, 40));
        QTRY_COMPARE(button->size(), QSize(120, 40));
    }

    void growsToLongWordsAndLargerFonts_data()
    {
        QTest::addColumn<QString>("styleSheet");
        QTest::newRow("plain") << QString();
        QTest::newRow("padded and framed")
            << QStringLiteral("QPushButton, QLabel, QAbstractSpinBox { padding: 4px 9px; border: 3px solid #446; }");
        // The line edit inside the spin box gets a frame of its own from the sheet.
        QTest::newRow("framed line edit")
            << QStringLiteral("QLineEdit { padding: 5px; border: 2px solid #446; } QAbstractSpinBox { padding: 3px; }");
    }
    void growsToLongWordsAndLargerFonts()
    {
        QFETCH(QString, styleSheet);
        qApp->setStyleSheet(styleSheet);
        Row row;
        auto* button = row.add(new QPushButton(QStringLiteral("Out 点設定 and more"), &row.window));
        auto* label = row.add(new QLabel(QStringLiteral("ノミナル音量"), &row.window));
        auto* spin = row.add(new QDoubleSpinBox(&row.window));
        spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        spin->setDecimals(1);
        spin->setRange(0.1, 60.0);
        spin->setSuffix(QStringLiteral(" s"));
        for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(label), static_cast<QWidget*>(spin)})
            kelmar::growFromDesignSize(w, QSize(20, 10));
        QVERIFY(row.show());
        QStringList problems = row.problems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(button->width() > 20 && button->height() > 10);

        // A larger text size, applied as the program applies it: the same controls take the room again.
        QFont large = QApplication::font();
        large.setPointSizeF(large.pointSizeF() * 1.8);
        const int before = button->height();
        QApplication::setFont(large);
        qApp->setStyleSheet(styleSheet);
        QTRY_VERIFY(button->height() > before);
        spin->setValue(60.0);
        QTRY_VERIFY2((problems = row.problems()).isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TextRoomTest)
#include "tst_textroom.moc"
