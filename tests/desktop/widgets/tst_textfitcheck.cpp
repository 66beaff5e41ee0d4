// The legibility check the textfit suites run over the real windows, on small windows that hold one
// fault each: it must name the fault, and find nothing in a sound window.
#include "support/textfit.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

using Build = std::function<void(QWidget*)>;
Q_DECLARE_METATYPE(Build)

class TextFitCheckTest : public QObject {
    Q_OBJECT
private slots:
    void contrastFollowsWcag_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(0x33, 0x66, 0x99) << QColor(0x33, 0x66, 0x99) << 1.0;
        QTest::newRow("#767676 on white, the 4.5 edge") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        QTest::newRow("order does not matter") << QColor(Qt::white) << QColor(0x76, 0x76, 0x76) << 4.54;
    }
    void contrastFollowsWcag()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(kelmar::test::contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(kelmar::test::contrastRatio(a, b))));
    }

    void faultsAreNamed_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("fault"); // empty: a sound window
        QTest::newRow("sound") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            row->addWidget(new QLabel(QStringLiteral("Nominal Volume"), w));
            row->addWidget(new QPushButton(QStringLiteral("MUTE"), w));
            row->addWidget(new QCheckBox(QStringLiteral("Cross Dissolve"), w));
        }) << QString();
        QTest::newRow("clipped label") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* label = new QLabel(QStringLiteral("Nominal Volume"), w);
            label->setObjectName(QStringLiteral("clipped"));
            label->setFixedWidth(label->fontMetrics().horizontalAdvance(label->text()) / 2);
            row->addWidget(label);
        }) << QStringLiteral("clipped (QLabel): \"Nominal Volume\" needs");
        QTest::newRow("clipped button") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* button = new QPushButton(QStringLiteral("MUTE"), w);
            button->setObjectName(QStringLiteral("mute"));
            button->setFixedWidth(12);
            row->addWidget(button);
        }) << QStringLiteral("mute (QPushButton): \"MUTE\" needs");
        QTest::newRow("white on white") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* box = new QCheckBox(QStringLiteral("Cross Dissolve"), w);
            box->setObjectName(QStringLiteral("invisible"));
            box->setStyleSheet(QStringLiteral("color: #f4f4f4; background: #ffffff;"));
            row->addWidget(box);
        }) << QStringLiteral("invisible (QCheckBox): \"Cross Dissolve\" contrast");
        QTest::newRow("outside the window") << Build([](QWidget* w) {
            auto* gear = new QPushButton(QStringLiteral("S"), w);
            gear->setObjectName(QStringLiteral("gear"));
            gear->setGeometry(w->width() - 10, 10, 40, 30);
        }) << QStringLiteral("gear (QPushButton): lies outside its window");
        QTest::newRow("overlapping siblings") << Build([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* a = new QLabel(QStringLiteral("Minimize"), w);
            a->setObjectName(QStringLiteral("minimize"));
            auto* b = new QLabel(QStringLiteral("Window"), w);
            row->addWidget(a);
            row->addWidget(b);
            row->setSpacing(0);
            b->setObjectName(QStringLiteral("destination"));
        }) << QStringLiteral("minimize (QLabel): overlaps destination");
    }
    void faultsAreNamed()
    {
        QFETCH(Build, build);
        QFETCH(QString, fault);
        QWidget window;
        window.setStyleSheet(QStringLiteral("QWidget { background: #ffffff; color: #000000; }"));
        window.resize(400, 80);
        build(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (auto* shifted = window.findChild<QLabel*>(QStringLiteral("destination"))) {
            // Laid out, then pushed onto its neighbour as a wrong fixed position would.
            QCoreApplication::processEvents();
            window.layout()->setEnabled(false);
            shifted->move(window.findChild<QLabel*>(QStringLiteral("minimize"))->geometry().center());
        }
        const QStringList problems = kelmar::test::textFitProblems(&window);
        if (fault.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(!problems.filter(fault).isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        }
    }
};

QTEST_MAIN(TextFitCheckTest)
#include "tst_textfitcheck.moc"
