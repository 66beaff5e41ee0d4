// VST buttons driven through the host hooks a panels' owner installs: the buttons follow the host's
// changes, open its window once per button, activate the slot on every open and hide the window
// when plug-ins go out of use.
#include "panelkit/vstbutton.h"
#include "runtime/uilanguage.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <memory>
#include <vector>

using namespace kelmar;

namespace {

// A plug-in host the test scripts; stands for the VST service the owner wires in.
struct ScriptedHost {
    // Off by default, so the first test sees a button whose plug-ins are out of use without any
    // setup.
    bool enabled = false;
    // Read with operator[], which adds a missing slot as false, so a slot nobody has set counts as
    // inactive.
    std::map<int, bool> active;
    // Keeps call order and repeats, so a test can tell one activation from two of the same slot.
    std::vector<int> activated;
    int windowsMade = 0;
};

} // namespace

// Qt Test runs the slots in the order they are declared. initTestCase installs the hooks on the
// one shared host, and the tests after it depend on them. They also share m_host, so a test that
// compares totals has to reset it first.
class VstButtonHostTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        kelmar::VstButtonHost* host = kelmar::VstButtonHost::instance();
        // Without hooks the host must still answer: plug-ins off and a null window, not a crash.
        QVERIFY(!host->hasHooks());
        QVERIFY(!host->pluginsEnabled());
        QCOMPARE(host->makeWindow(nullptr, 0), nullptr);

        // The spy has to be attached before setHooks, or the signal counted below would be missed.
        QSignalSpy changes(host, &kelmar::VstButtonHost::changed);
        kelmar::VstButtonHooks hooks;
        // The hooks read m_host each time they are called, so a test scripts the host by changing
        // fields and never has to install hooks again.
        hooks.pluginsEnabled = [this] { return m_host.enabled; };
        hooks.isActive = [this](int slot) { return m_host.active[slot]; };
        hooks.slotName = [](int slot) { return slot == 2 ? QStringLiteral("MASTER") : QStringLiteral("ITEM"); };
        hooks.stateKey = [this](int slot) {
            return QString::fromLatin1(m_host.active[slot] ? "vst.active" : "vst.inactive");
        };
        hooks.activate = [this](int slot) { m_host.activated.push_back(slot); };
        // Qt::Window makes this a separate window, yet it stays a child of its parent. It is
        // therefore deleted with the parent, and findChild on the panel can find it by the slot in
        // its name.
        hooks.makeWindow = [this](QWidget* parent, int slot) -> QWidget* {
            ++m_host.windowsMade;
            auto* window = new QWidget(parent, Qt::Window);
            window->setObjectName(QStringLiteral("window%1").arg(slot));
            return window;
        };
        host->setHooks(std::move(hooks));
        // Buttons bound before the hooks arrive pick them up.
        QCOMPARE(changes.count(), 1);
        QVERIFY(host->hasHooks());
    }

    void buttonFollowsTheHost()
    {
        QWidget panel;
        auto* button = new QPushButton(QStringLiteral("EQ"), &panel);
        bindVstButton(button, 2);
        QCOMPARE(button->text(), QStringLiteral("EQ"));
        QCOMPARE(updateVstButton(button), 0);
        // The refusal has to come before the activate hook runs, which is why the list of
        // activated slots must still be empty.
        QVERIFY(!openVstWindow(button, 2));
        QVERIFY(m_host.activated.empty());

        m_host.enabled = true;
        // Changing a field of m_host notifies nobody. Bound buttons read the hooks again when this
        // signal arrives.
        emit kelmar::VstButtonHost::instance()->changed();
        QCOMPARE(button->text(), QStringLiteral("VST"));
        QCOMPARE(button->property("vstMode"), QVariant(true));
        QCOMPARE(button->property("vstActive"), QVariant(false));
        // For slot 2 the tip joins the slotName hook's MASTER, the fixed middle part and the
        // translation of the key from the stateKey hook.
        QCOMPARE(button->toolTip(), QStringLiteral("MASTER VST3 / ") + kelmar::trId("vst.inactive"));

        m_host.active[2] = true;
        emit kelmar::VstButtonHost::instance()->changed();
        QCOMPARE(button->property("vstActive"), QVariant(true));
        QCOMPARE(button->toolTip(), QStringLiteral("MASTER VST3 / ") + kelmar::trId("vst.active"));
        QCOMPARE(button->accessibleName(), button->toolTip());
        QCOMPARE(updateVstButton(button), 1);

        m_host = ScriptedHost{};
        emit kelmar::VstButtonHost::instance()->changed();
        // The button's own label comes back, so the binding must have kept it while VST was shown.
        QCOMPARE(button->text(), QStringLiteral("EQ"));
        QCOMPARE(updateVstButton(button), 0);
    }

    void windowIsMadeOnceAndHiddenWhenPluginsGo()
    {
        // Starts from zero because the window count and the activation list are compared as totals
        // below.
        m_host = ScriptedHost{};
        m_host.enabled = true;
        QWidget panel;
        auto* button = new QPushButton(&panel);
        bindVstButton(button, 1);
        QVERIFY(openVstWindow(button, 1));
        auto* window = panel.findChild<QWidget*>(QStringLiteral("window1"));
        QVERIFY(window);
        QVERIFY(window->isVisible());
        window->hide();
        QVERIFY(openVstWindow(button, 1));
        QVERIFY(window->isVisible());
        QCOMPARE(m_host.windowsMade, 1);
        // Two opens activate slot 1 twice although the second one only shows the existing window
        // again.
        QCOMPARE(m_host.activated, (std::vector<int>{1, 1}));

        m_host.enabled = false;
        emit kelmar::VstButtonHost::instance()->changed();
        // The window is hidden, not deleted, so the pointer is still valid here.
        QVERIFY(!window->isVisible());
        QVERIFY(!openVstWindow(button, 1));
        QCOMPARE(m_host.activated.size(), std::size_t(2));

        // A window the owner closes for good is made anew on the next open.
        m_host.enabled = true;
        // No changed signal is sent after plug-ins come back, so the open has to ask the host
        // itself. It must also notice that its earlier window is gone instead of using the old
        // pointer.
        delete window;
        QVERIFY(openVstWindow(button, 1));
        QCOMPARE(m_host.windowsMade, 2);
        QVERIFY(panel.findChild<QWidget*>(QStringLiteral("window1"))->isVisible());
    }

    void unboundButtonIsLeftAlone()
    {
        // Plug-ins are on, so the refusals below can only come from the missing binding or the
        // null button.
        m_host.enabled = true;
        QPushButton plain(QStringLiteral("x"));
        plain.setToolTip(QStringLiteral("own tip"));
        QCOMPARE(updateVstButton(&plain), 0);
        QCOMPARE(plain.text(), QStringLiteral("x"));
        QCOMPARE(plain.toolTip(), QStringLiteral("own tip"));
        QVERIFY(!openVstWindow(&plain, 2));
        QVERIFY(!openVstWindow(nullptr, 2));
    }

private:
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
    ScriptedHost m_host;
};

// The test makes widgets, so it needs the QApplication this macro creates.
QTEST_MAIN(VstButtonHostTest)
#include "tst_vstbuttonhost.moc"
