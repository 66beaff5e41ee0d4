// The settings dialog in the composed controller: Ctrl+Alt+S on the controller window opens it,
// a language chosen there switches the dialog and the window at once, and every choice is shown
// again when the dialog is opened anew.
#include "maincontroller/maincontroller.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "support/testenv.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <functional>

using kelmar::trId;

namespace {

// Runs the step on the settings dialog once it runs modally; the step closes it.
class DialogStep : public QObject {
public:
    explicit DialogStep(std::function<void(ControllerSettingsDialog*)> step) : m_step(std::move(step))
    {
        m_deadline.start();
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<ControllerSettingsDialog*>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible()) {
                m_poll.stop();
                ran = true;
                m_step(dialog);
                dialog->findChild<QPushButton*>("closeSettingsButton")->click();
            } else if (m_deadline.hasExpired(20000)) {
                m_poll.stop();
                if (auto* other = QApplication::activeModalWidget())
                    other->close();
            }
        });
        m_poll.start(10);
    }
    bool ran = false;

private:
    std::function<void(ControllerSettingsDialog*)> m_step;
    QTimer m_poll;
    QElapsedTimer m_deadline;
};

void showPage(ControllerSettingsDialog* dialog, const QString& id)
{
    auto* list = dialog->findChild<QListWidget*>("settingsNavigationList");
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(Qt::UserRole).toString() == id)
            list->setCurrentRow(row);
    }
}

void choose(ControllerSettingsDialog* dialog, const char* comboName, const QVariant& data)
{
    auto* combo = dialog->findChild<QComboBox*>(comboName);
    combo->setCurrentIndex(combo->findData(data));
}

QVariant shown(ControllerSettingsDialog* dialog, const char* comboName)
{
    return dialog->findChild<QComboBox*>(comboName)->currentData();
}

} // namespace

class SettingsOpeningTest : public QObject {
    Q_OBJECT
private slots:
    void ctrlAltSOpensTheDialogAndChoicesStay()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        QWidget programWindow;
        auto* window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(trId("window.controller.title"));
        {
            MainController controller(&programWindow, window, false, &languages);
            window->show();
            QVERIFY(QTest::qWaitForWindowActive(window));

            QString dialogTitle;
            DialogStep first([&](ControllerSettingsDialog* dialog) {
                choose(dialog, "playlistEditModeComboBox", 1);
                showPage(dialog, "time_language");
                choose(dialog, "timeZoneCombo", "Europe/Berlin");
                choose(dialog, "languageComboBox", int(kelmar::UiLanguage::Japanese));
                QVERIFY(QTest::qWaitFor([dialog] { return dialog->windowTitle() != QLatin1String("Settings"); }));
                dialogTitle = dialog->windowTitle();
            });
            QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(first.ran, 20000);
            QCOMPARE(dialogTitle, QString::fromUtf8("設定"));
            QTRY_COMPARE(window->windowTitle(), QString::fromUtf8("KELMAR コントローラー"));
            QTRY_VERIFY(!QApplication::activeModalWidget());
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));

            QVariantList again;
            DialogStep second([&](ControllerSettingsDialog* dialog) {
                again << shown(dialog, "playlistEditModeComboBox") << shown(dialog, "timeZoneCombo")
                      << shown(dialog, "languageComboBox") << dialog->windowTitle();
            });
            QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(second.ran, 20000);
            QCOMPARE(again, (QVariantList{1, "Europe/Berlin", int(kelmar::UiLanguage::Japanese),
                                          QString::fromUtf8("設定")}));
            QSettings stored(settings.path(), QSettings::IniFormat);
            QCOMPARE(stored.value(kelmar::SettingsKey::UiLanguage).toString(), QString("ja"));
            QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        }
        delete window;
    }
};

QTEST_MAIN(SettingsOpeningTest)
#include "tst_settingsopening.moc"
