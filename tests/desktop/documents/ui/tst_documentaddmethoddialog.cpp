// The add-method dialogs of PDF documents and PowerPoint presentations: their control rules, the
// settings they hand back, their names, and pictures of both in both languages.
#include "documents/ui/documentaddmethoddialog.h"
#include "runtime/uilanguage.h"
#include "support/languageswitchcheck.h"
#include "support/testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace kelmar;

namespace {

// Finds the controls of either dialog by object name. The dialog keeps ownership, so the pointers
// are good only while it lives, and complete() has to be checked before they are used.
struct Controls {
    explicit Controls(QDialog& dialog, const QString& prefix, const QString& unit)
    {
        // The prefix completes the name: "pdf" looks for pdfNativeMethod, "powerPoint" for
        // powerPointNativeMethod.
        native = dialog.findChild<QRadioButton*>(prefix + "NativeMethod");
        video = dialog.findChild<QRadioButton*>(prefix + "VideoMethod");
        png = dialog.findChild<QRadioButton*>(prefix + "PngMethod");
        // The unit is part of this name only, as in pdfPageDuration or powerPointSlideDuration.
        duration = dialog.findChild<QDoubleSpinBox*>(prefix + unit + "Duration");
        dissolve = dialog.findChild<QCheckBox*>(prefix + "CrossDissolve");
        dissolveDuration = dialog.findChild<QDoubleSpinBox*>(prefix + "CrossDissolveDuration");
        remember = dialog.findChild<QCheckBox*>(prefix + "RememberForSession");
    }
    // A control that is missing, renamed or of another class leaves its pointer null and makes
    // this false.
    bool complete() const { return native && video && png && duration && dissolve && dissolveDuration && remember; }
    QRadioButton* native = nullptr;
    QRadioButton* video = nullptr;
    QRadioButton* png = nullptr;
    QDoubleSpinBox* duration = nullptr;
    QCheckBox* dissolve = nullptr;
    QDoubleSpinBox* dissolveDuration = nullptr;
    QCheckBox* remember = nullptr;
};

} // namespace

// The tests share one language manager, so a test that switches to Japanese switches back before
// it ends. Each test builds its own dialogs.
class DocumentAddMethodDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_languages.setLanguage(UiLanguage::English));
    }

    void controlRules()
    {
        // The arguments are the start of the translation keys, the start of the object names, and
        // the unit. The unit is in lower case here but capitalised in the control names.
        DocumentAddMethodDialog dialog("pdf.add", "pdf", "page");
        Controls c(dialog, "pdf", "Page");
        QVERIFY(c.complete());
        QCOMPARE(dialog.objectName(), QString("pdfAddMethodDialog"));
        QVERIFY(dialog.isModal());
        QVERIFY(c.native->isChecked());
        // The native method uses no timing, so these controls are disabled, yet they already hold
        // the defaults checked below.
        QVERIFY(!c.duration->isEnabled() && !c.dissolve->isEnabled() && !c.dissolveDuration->isEnabled());
        QCOMPARE(c.duration->value(), 5.0);
        QVERIFY(c.dissolve->isChecked());
        QCOMPARE(c.dissolveDuration->value(), 1.0);

        c.video->setChecked(true);
        QVERIFY(c.duration->isEnabled() && c.dissolve->isEnabled() && c.dissolveDuration->isEnabled());
        // The description of the duration follows the chosen method. With stills selected further
        // down, the same spin box carries the PNG text.
        QCOMPARE(c.duration->accessibleDescription(), trId("pdf.add.video.description"));
        c.dissolve->setChecked(false);
        // The dissolve length needs both the video method and the ticked box.
        QVERIFY(!c.dissolveDuration->isEnabled());
        // Ticked again so that the settings read at the end can show that the tick survives the
        // switch to stills.
        c.dissolve->setChecked(true);

        // The dissolve never outlasts the page, and neither goes below 0.1 s.
        c.dissolveDuration->setValue(3.0);
        QCOMPARE(c.dissolveDuration->value(), 3.0);
        // Lowering the page time pulls the dissolve down with it: 3.0 becomes 2.0. Next, 0.0 is
        // raised to the minimum of 0.1, and the dissolve follows to 0.1.
        c.duration->setValue(2.0);
        QCOMPARE(c.dissolveDuration->value(), 2.0);
        c.duration->setValue(0.0);
        QCOMPARE(c.duration->value(), 0.1);
        QCOMPARE(c.dissolveDuration->value(), 0.1);
        // A longer page time doesn't bring the former dissolve length back, so it is still 0.1 in
        // the settings below.
        c.duration->setValue(4.0);

        c.png->setChecked(true);
        QVERIFY(c.duration->isEnabled());
        // Stills keep a duration but have nothing to dissolve, so only these two controls go off.
        QVERIFY(!c.dissolve->isEnabled() && !c.dissolveDuration->isEnabled());
        QCOMPARE(c.duration->accessibleDescription(), trId("pdf.add.png.description"));
        c.remember->setChecked(true);
        const DocumentAddSettings settings = dialog.settings();
        // The methods are handed back as numbers: 2 for stills here, and 1 for video in the
        // PowerPoint test.
        QCOMPARE(settings.method, 2);
        QCOMPARE(settings.durationSeconds, 4.0);
        QVERIFY(settings.crossDissolve); // kept while disabled
        QCOMPARE(settings.crossDissolveSeconds, 0.1);
        QVERIFY(settings.rememberForSession);
    }

    void powerPointForm()
    {
        PowerPointAddMethodDialog dialog;
        Controls c(dialog, "powerPoint", "Slide");
        QVERIFY(c.complete());
        QCOMPARE(dialog.windowTitle(), QString("Add PowerPoint"));
        for (QObject* child : dialog.findChildren<QObject*>()) {
            // Objects without a name are passed over, as are those starting with qt_, which Qt
            // gives to internal parts of its widgets. Any other name must carry the PowerPoint
            // prefix, so none from the PDF form may slip in.
            if (!child->objectName().isEmpty() && !child->objectName().startsWith("qt_"))
                QVERIFY2(child->objectName().startsWith("powerPoint"), qPrintable(child->objectName()));
        }
        c.video->setChecked(true);
        const PowerPointAddSettings settings = dialog.settings();
        QCOMPARE(settings.method, 1);
        QCOMPARE(settings.durationSeconds, 5.0);
    }

    void textsAndLanguageSwitch()
    {
        DocumentAddMethodDialog dialog("pdf.add", "pdf", "page");
        QCOMPARE(dialog.windowTitle(), QString("Add PDF"));
        const auto buttons = dialog.findChildren<QPushButton*>();
        QStringList labels;
        // The buttons are found by their text, so their order and object names play no part.
        for (QPushButton* button : buttons)
            labels << button->text();
        QVERIFY(labels.contains("Add") && labels.contains("Cancel"));
        test::LanguageSwitchCheck check(&dialog, m_languages);
        const QStringList english = check.toJapanese();
        // The list must be empty; its entries go into the failure message, which shows the texts
        // at fault.
        QVERIFY2(english.isEmpty(), qPrintable(english.join(" | ")));
        // trId is evaluated while Japanese is active, so this compares the title with the Japanese
        // text.
        QCOMPARE(dialog.windowTitle(), trId("pdf.add.title"));
        // Also restores English, which the later tests expect when they compare titles.
        QCOMPARE(check.backToEnglish(), QStringList());
    }

    // Two documents added at once: each question names the file it is about, in both languages.
    void eachDialogNamesItsDocument()
    {
        DocumentAddMethodDialog first("pdf.add", "pdf", "page");
        DocumentAddMethodDialog second("pdf.add", "pdf", "page");
        auto* name = first.findChild<QLabel*>("pdfDocumentName");
        // The dialog is never shown, so isVisible() would be false in any case. isHidden() tells
        // whether the label itself was hidden.
        QVERIFY(name && name->isHidden());
        first.setDocument(QStringLiteral("/shows/talk.pdf"));
        // The name contains markup on purpose. As rich text the tag would vanish from the label,
        // so the label has to use plain text.
        second.setDocument(QStringLiteral("/shows/<b>notes.pdf"));
        QCOMPARE(first.windowTitle(), QString::fromUtf8("Add PDF — talk.pdf"));
        QCOMPARE(second.windowTitle(), QString::fromUtf8("Add PDF — <b>notes.pdf"));
        QVERIFY(!name->isHidden());
        QCOMPARE(name->text(), QStringLiteral("talk.pdf"));
        QCOMPARE(second.findChild<QLabel*>("pdfDocumentName")->textFormat(), Qt::PlainText);
        test::LanguageSwitchCheck check(&first, m_languages);
        check.toJapanese();
        // The title is built again on a language switch: its fixed part changes and the file name
        // stays.
        QCOMPARE(first.windowTitle(), trId("pdf.add.title") + QString::fromUtf8(" — talk.pdf"));
        check.backToEnglish();
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<bool>("japanese");
        // The row name also becomes part of the picture's file name, as in add-method-pdf-en.png.
        QTest::newRow("pdf-en") << true << false;
        QTest::newRow("pdf-ja") << true << true;
        QTest::newRow("powerpoint-en") << false << false;
        QTest::newRow("powerpoint-ja") << false << true;
    }

    void screenshots()
    {
        QFETCH(bool, pdf);
        QFETCH(bool, japanese);
        QVERIFY(m_languages.setLanguage(japanese ? UiLanguage::Japanese : UiLanguage::English));
        std::unique_ptr<DocumentAddMethodDialog> dialog;
        if (pdf)
            dialog = std::make_unique<DocumentAddMethodDialog>("pdf.add", "pdf", "page");
        else
            dialog = std::make_unique<PowerPointAddMethodDialog>();
        // Video is the method that enables all timing controls, so the picture shows them in use.
        dialog->findChild<QRadioButton*>(pdf ? "pdfVideoMethod" : "powerPointVideoMethod")->setChecked(true);
        // The dialog is never shown and so gets no layout size by itself. Without this the grabbed
        // picture could have a size that doesn't fit the contents.
        dialog->resize(dialog->sizeHint());
        const QImage shot = dialog->grab().toImage();
        QVERIFY(!shot.isNull());
        const QString folder = test::screenshotFolder("documents");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(shot.save(QDir(folder).filePath(QString("add-method-%1.png").arg(QTest::currentDataTag()))));
        QVERIFY(m_languages.setLanguage(UiLanguage::English));
    }

private:
    // Declared before the language manager, so the settings file is in place when the manager is
    // built and goes away only after it.
    test::ScopedSettingsFile m_settings;
    UiLanguageManager m_languages{qApp};
};

QTEST_MAIN(DocumentAddMethodDialogTest)
#include "tst_documentaddmethoddialog.moc"
