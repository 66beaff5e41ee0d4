// The VST user interface: the window in which the operator manages one channel's plug-in, and the
// binding that turns a panel's EQ button into that channel's VST button.
#include "edit/vstbutton.h"

#include "audio/vstservice.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "runtime/windowfit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVariant>
#include <QWindow>

namespace {

using kelmar::trId;
using kelmar::VstService;

// Turns a panel's EQ button into a VST button while plug-ins are enabled, and opens the channel's
// plug-in window from it. bindVstButton() attaches a Binding, which follows the service's change
// signal and the button's language and style events; both lead to updateVstButton(). Channel and
// Binding are stored as properties on the button, where updateVstButton() and openVstWindow() look
// them up, so binding has to come first. Inside the window, requests go to VstService and the
// display is read back from it.
constexpr char kSlotProperty[] = "vstSlot";
constexpr char kBindingProperty[] = "vstBinding";
// This sheet and the next are set on the button itself, in VST mode and without hardware effects;
// in other cases the button's own sheet is empty.
constexpr char kActiveSheet[] =
    "QPushButton { background: #1b743b; color: white; border: 1px solid #5dc582; } "
    "QPushButton:focus { border: 1px solid #fff1a6; }";
constexpr char kInactiveSheet[] =
    "QPushButton { background: #353939; color: #eeeeee; border: 1px solid #6c7474; } "
    "QPushButton:disabled { color: #888888; } QPushButton:focus { border: 1px solid #fff1a6; }";
const QString kSeparator = QStringLiteral(" \u2014 ");

QString slashed(const QString& path)
{
    return QDir::fromNativeSeparators(path);
}

// Used for matching list rows: on Windows, C:\VST3\.\Tone.vst3 and C:/VST3/Tone.vst3 become the
// same text. Case is left alone, so callers compare without regard to it.
QString cleaned(const QString& path)
{
    return QDir::cleanPath(slashed(path));
}

// Has the shape of a catalogue entry reduced to its identity, which is all that matching and
// applying read from a row.
QJsonObject selectionObject(const QString& path, const QString& uid)
{
    return QJsonObject{{"path", path}, {"uid", uid}};
}

// Shows one channel's plug-in state and passes the operator's requests on. The state is fetched
// from the service at each refresh; what the window itself remembers is the channel, the row
// chosen in the list and whether the list was filled before.
class VstWindow : public QDialog {
public:
    VstWindow(QWidget* parent, int channel) : QDialog(parent, Qt::Window), m_channel(channel)
    {
        setObjectName(QStringLiteral("vst%1Window").arg(kelmar::vstChannelName(channel)));
        setModal(false);
        auto* layout = new QVBoxLayout(this);
        m_caption = new QLabel(this);
        m_list = new QComboBox(this);
        m_list->setObjectName(QStringLiteral("vstPluginComboBox"));
        m_list->setMinimumWidth(kelmar::scaledPixels(360));
        m_list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_caption->setBuddy(m_list);
        m_apply = new QPushButton(this);
        m_apply->setObjectName(QStringLiteral("vstApply"));
        m_current = new QLabel(this);
        m_current->setObjectName(QStringLiteral("vstCurrent"));
        m_current->setWordWrap(true);
        m_bypass = new QCheckBox(this);
        m_bypass->setObjectName(QStringLiteral("vstBypass"));
        m_scan = new QPushButton(this);
        m_scan->setObjectName(QStringLiteral("vstScanButton"));
        m_open = new QPushButton(QStringLiteral("OPEN"), this);
        m_open->setObjectName(QStringLiteral("vstOpen"));
        m_state = new QLabel(this);
        m_state->setWordWrap(true);
        m_scanStatus = new QLabel(this);
        m_scanStatus->setObjectName(QStringLiteral("vstScanStatus"));
        m_scanStatus->setWordWrap(true);
        m_hint = new QLabel(this);
        m_hint->setWordWrap(true);

        layout->addWidget(m_caption);
        auto* listRow = new QHBoxLayout;
        listRow->addWidget(m_list, 1);
        listRow->addWidget(m_apply);
        layout->addLayout(listRow);
        layout->addWidget(m_current);
        auto* buttonRow = new QHBoxLayout;
        buttonRow->addWidget(m_bypass);
        buttonRow->addStretch();
        buttonRow->addWidget(m_scan);
        buttonRow->addWidget(m_open);
        layout->addLayout(buttonRow);
        layout->addWidget(m_state);
        layout->addWidget(m_scanStatus);
        layout->addWidget(m_hint);

        VstService* service = VstService::instance();
        // The window is the context object of these connections, so they end when it is destroyed
        // and the service cannot call into a deleted window.
        connect(service, &VstService::changed, this, [this] { refreshState(); });
        connect(service, &VstService::catalogChanged, this, [this] { reloadPlugins(); });
        connect(service, &VstService::scanProgressChanged, this, [this] { refreshState(); });
        connect(m_list, &QComboBox::currentIndexChanged, this, [this] { refreshState(); });
        connect(m_apply, &QPushButton::clicked, this, [this] {
            // The row's data is read at the click, so what gets applied is the choice at that
            // moment. The row for no plug-in has no data and yields two empty strings.
            const QJsonObject entry = m_list->currentData().toJsonObject();
            VstService::instance()->applyPlugin(m_channel, entry.value("path").toString(), entry.value("uid").toString());
        });
        connect(m_bypass, &QCheckBox::toggled, this,
                [this](bool checked) { VstService::instance()->setBypassed(m_channel, checked); });
        connect(m_scan, &QPushButton::clicked, this, [] {
            VstService* s = VstService::instance();
            // One button both starts and cancels; the service's state decides, and refreshState()
            // labels the button by the same test.
            if (s->isScanning())
                s->cancelScan();
            else
                s->startScan();
        });
        connect(m_open, &QPushButton::clicked, this, [this] {
            // The editor request carries the native handle of the top-level window above this one,
            // or 0 without a parent, and the corner of this window's frame as the position.
            QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
            const QPoint at = frameGeometry().topLeft();
            VstService::instance()->requestEditor(m_channel, owner ? quint64(owner->winId()) : 0, at.x(), at.y());
        });

        kelmar::growToContentsWhenShown(this);
        // Fills the list before any scan is started, so the saved selection is shown at once, even
        // with an empty catalogue.
        reloadPlugins();
        if (!service->scanStarted())
            service->startScan();
    }
    ~VstWindow() override = default;

protected:
    // The base class handles the event first. A full reload follows because the row for no plug-in
    // is translated text that was stored in the list when it was filled.
    void changeEvent(QEvent* event) override
    {
        QDialog::changeEvent(event);
        if (event->type() == QEvent::LanguageChange)
            reloadPlugins();
    }

private:
    QJsonObject savedSelection() const
    {
        VstService* s = VstService::instance();
        return selectionObject(s->selectedPath(m_channel), s->selectedClassId(m_channel));
    }

    void reloadPlugins()
    {
        VstService* service = VstService::instance();
        // An operator may have picked a row without applying it; taking the list's own choice
        // after the first fill keeps that pick when the catalogue changes.
        const QJsonObject keep = m_listLoaded ? m_list->currentData().toJsonObject() : savedSelection();
        const QString previousText = m_listLoaded ? m_list->currentText() : QString();
        m_listLoaded = true;
        // With signals on, clear() and the first addItem() would already move the current index
        // and trigger refreshes against an incomplete list.
        const bool blocked = m_list->blockSignals(true);
        m_list->clear();
        m_list->addItem(trId("vst.none"));
        const QString keepPath = cleaned(keep.value("path").toString());
        const QString keepUid = keep.value("uid").toString();
        int select = -1;
        for (const QJsonValue& value : service->catalog()) {
            const QJsonObject entry = value.toObject();
            m_list->addItem(entry.value("name").toString() + kSeparator + entry.value("vendor").toString(), entry);
            // Path and uid must both match, since two classes from the same file differ in the uid
            // alone. The row just added is the last one, hence the count minus one.
            if (cleaned(entry.value("path").toString()).compare(keepPath, Qt::CaseInsensitive) == 0
                && entry.value("uid").toString().compare(keepUid, Qt::CaseInsensitive) == 0)
                select = m_list->count() - 1;
        }
        // Reached when the kept plug-in is not in the catalogue. The extra row carries the kept
        // data, so Apply still works with the same path and uid, and a later reload finds it
        // again.
        if (select < 0 && !keep.value("path").toString().isEmpty()) {
            const QString text = !previousText.isEmpty() ? previousText
                                                         : keep.value("path").toString() + QStringLiteral(" / ") + keepUid;
            m_list->addItem(text, keep);
            select = m_list->count() - 1;
        }
        // Row 0 stands for no plug-in and is chosen when nothing was kept.
        m_list->setCurrentIndex(select < 0 ? 0 : select);
        refreshState();
        m_list->blockSignals(blocked);
    }

    // Reads the service's selection and not the list, so the text keeps naming the applied plug-in
    // while the operator browses. An uncatalogued one is described by its file name and uid.
    QString displayName() const
    {
        VstService* s = VstService::instance();
        const QString path = s->selectedPath(m_channel);
        if (path.isEmpty())
            return trId("vst.none");
        const QString uid = s->selectedClassId(m_channel);
        for (const QJsonValue& value : s->catalog()) {
            const QJsonObject entry = value.toObject();
            if (slashed(entry.value("path").toString()).compare(slashed(path), Qt::CaseInsensitive) == 0
                && entry.value("uid").toString().compare(uid, Qt::CaseInsensitive) == 0)
                return entry.value("name").toString();
        }
        return QFileInfo(path).fileName() + QStringLiteral(" / ") + uid;
    }

    // Earlier tests win: while scanning, the discovery text comes before the counter, and the
    // outcome of a scan is reported after it has stopped. A cancelled scan is reported as such
    // even if an error is present.
    QString scanStatusText() const
    {
        VstService* s = VstService::instance();
        const kelmar::VstScanProgress p = s->scanProgress();
        if (s->isScanning() && p.discovering)
            return trId("vst.scan_discovering");
        // Shows the position of the current file, one more than the number finished: with 0 of 5
        // scanned it reads 1. The limit to the total matters at the end, where 5 of 5 would
        // otherwise give 6.
        if (s->isScanning())
            return kelmar::fillPlaceholders(trId("vst.scan_progress"),
                                            {QString::number(std::min(p.total, p.scanned + 1)), QString::number(p.total),
                                             QFileInfo(p.current).fileName()});
        if (p.canceled)
            return trId("vst.scan_canceled");
        if (!p.error.isEmpty())
            return kelmar::fillPlaceholders(trId("vst.scan_failed"), {p.error});
        if (s->scanStarted())
            return kelmar::fillPlaceholders(trId("vst.scan_complete"),
                                            {QString::number(s->catalog().size()), QString::number(p.failed)});
        return QString();
    }

    void refreshState()
    {
        VstService* s = VstService::instance();
        const QString channelName = kelmar::vstChannelName(m_channel);
        setWindowTitle(channelName + QStringLiteral(" \u2014 VST3"));
        m_caption->setText(trId("vst.plugin"));
        const bool applying = s->isApplying(m_channel);
        m_apply->setText(trId(applying ? "vst.applying_button" : "vst.apply"));
        m_current->setText(kelmar::fillPlaceholders(trId("vst.current"), {displayName()}));
        m_scan->setText(trId(s->isScanning() ? "vst.scan_cancel" : "vst.rescan"));
        m_scanStatus->setText(scanStatusText());
        m_bypass->setText(trId("vst.bypass"));
        {
            // This reflects the service's value and must not count as a click; the toggled signal
            // would call setBypassed() from within a refresh.
            const bool blocked = m_bypass->blockSignals(true);
            m_bypass->setChecked(s->isBypassed(m_channel));
            m_bypass->blockSignals(blocked);
        }
        const QString stateKey = s->stateKey(m_channel);
        QString state = trId(stateKey.toUtf8().constData());
        if (!s->message(m_channel).isEmpty())
            state += QLatin1Char('\n') + s->message(m_channel);
        // An apply in progress takes the place of the error text, so an old failure is not shown
        // beside a new attempt.
        if (applying)
            state += QLatin1Char('\n') + trId("vst.applying");
        else if (!s->applyError(m_channel).isEmpty())
            state += QLatin1Char('\n') + kelmar::fillPlaceholders(trId("vst.apply_failed"), {s->applyError(m_channel)});
        m_state->setText(state);
        m_hint->setText(kelmar::fillPlaceholders(trId("vst.hint"), {QString::number(s->pluginLatency(m_channel))}));

        const bool enabled = VstService::pluginsEnabled();
        // A bypassed plug-in counts as running, which keeps OPEN available and stops Apply from
        // being offered for an unchanged choice.
        const bool running = s->isActive(m_channel) || stateKey == QLatin1String("vst.bypassed");
        m_open->setEnabled(enabled && running);
        const QJsonObject chosen = m_list->currentData().toJsonObject();
        const QString chosenPath = chosen.value("path").toString();
        const bool differs =
            slashed(chosenPath).compare(s->selectedPath(m_channel), Qt::CaseInsensitive) != 0
            || chosen.value("uid").toString().compare(s->selectedClassId(m_channel), Qt::CaseInsensitive) != 0;
        // Three cases: another plug-in or none chosen than the service holds enables Apply; the
        // same plug-in enables it when it is not running; no plug-in on both sides leaves it off.
        // While an apply is under way it is off regardless.
        m_apply->setEnabled(enabled && !applying && (differs || (!chosenPath.isEmpty() && !running)));
        m_list->setEnabled(enabled && !applying);
        m_bypass->setEnabled(enabled);
        // Label texts may just have grown or shrunk, so the layout is recalculated before the
        // window is fitted to it.
        if (layout())
            layout()->activate();
        adjustSize();
        kelmar::growToContents(this);
        if (!enabled)
            hide();
    }

    int m_channel;
    // Makes reloadPlugins() read the service's selection once, on the first fill, and the list's
    // own choice from then on.
    bool m_listLoaded = false;
    QComboBox* m_list = nullptr;
    QCheckBox* m_bypass = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_scan = nullptr;
    QPushButton* m_apply = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_state = nullptr;
    QLabel* m_scanStatus = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_current = nullptr;
};

// Keeps one button in step with the VST service; lives as the button's child.
class Binding : public QObject {
public:
    Binding(QPushButton* button, int channel) : QObject(button), m_button(button), m_channel(channel)
    {
        button->setProperty(kSlotProperty, channel);
    }
    ~Binding() override = default;

    // Empties itself when the window is destroyed along with its parent, so openVstWindow() then
    // creates a new one and the service connection skips the hiding.
    QPointer<VstWindow> window;
    int channel() const { return m_channel; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The button still receives its event, because false is returned here and at the end; the
        // filter observes without consuming.
        if (m_refreshing)
            return false;
        if (event->type() == QEvent::LanguageChange || event->type() == QEvent::StyleChange) {
            // Setting the style sheet sends the button a style change of its own.
            m_refreshing = true;
            updateVstButton(m_button);
            m_refreshing = false;
        }
        return false;
    }

private:
    bool m_refreshing = false;
    QPushButton* m_button;
    int m_channel;
};

// A property that was never set counts as different even from false, so the first update of a
// button restyles it.
bool propertyDiffers(QObject* object, const char* name, bool value)
{
    const QVariant current = object->property(name);
    return !current.isValid() || current.toBool() != value;
}

} // namespace

void bindVstButton(QPushButton* button, int slot)
{
    if (!button)
        return;
    // The button owns the Binding, and the Binding is the context of the connection below, so
    // deleting the button ends the updates as well. Bind a button once: another call would add a
    // second Binding, connection and filter.
    auto* binding = new Binding(button, slot);
    button->setProperty(kBindingProperty, QVariant::fromValue<QObject*>(binding));
    QObject::connect(VstService::instance(), &VstService::changed, binding, [button, binding] {
        updateVstButton(button);
        if (!VstService::pluginsEnabled() && binding->window)
            binding->window->hide();
    });
    button->installEventFilter(binding);
    // Gives the button its first look without waiting for a signal; the slot property this needs
    // was set by the constructor of Binding.
    updateVstButton(button);
}

// Brings text, properties, style and tooltip in line with the service. Returns 1 in VST mode and 0
// in EQ mode, and also 0 for a null button or one that was not bound, which is left untouched.
int updateVstButton(QAbstractButton* button)
{
    bool slotOk = false;
    const int channel = button ? button->property(kSlotProperty).toInt(&slotOk) : 0;
    if (!button || !slotOk)
        return 0;
    const bool enabled = VstService::pluginsEnabled();
    const QString text = QString::fromLatin1(enabled ? "VST" : "EQ");
    if (button->text() != text)
        button->setText(text);
    const bool active = enabled && VstService::instance()->isActive(channel);
    // Has to be worked out before the properties are overwritten just below, or no change would
    // ever be seen.
    const bool changed = propertyDiffers(button, "vstMode", enabled) || propertyDiffers(button, "vstActive", active);
    // The properties are set before any restyling, because style sheet selectors that test them
    // are evaluated when the button is polished.
    button->setProperty("vstMode", enabled);
    button->setProperty("vstActive", active);
    const bool hardwareSkin = qApp && qApp->property("controllerSkinUsesHardwareEffects").toBool();
    // The condition groups as (not enabled or hardware skin), so either one gives an empty sheet
    // and leaves the look to styling from outside the button.
    const QString sheet =
        !enabled || hardwareSkin ? QString() : QString::fromLatin1(active ? kActiveSheet : kInactiveSheet);
    if (button->styleSheet() == sheet) {
        // With the sheet unchanged, Qt does not re-evaluate property selectors by itself, so the
        // button is unpolished and polished by hand. A changed sheet restyles it through
        // setStyleSheet(), and when nothing changed the costly step is skipped.
        if (changed) {
            button->style()->unpolish(button);
            button->style()->polish(button);
            button->update();
        }
    } else {
        button->setStyleSheet(sheet);
    }
    if (enabled) {
        const QString tip = kelmar::vstChannelName(channel) + QStringLiteral(" VST3 / ")
                            + trId(VstService::instance()->stateKey(channel).toUtf8().constData());
        button->setToolTip(tip);
        button->setAccessibleName(tip);
    }
    return enabled ? 1 : 0;
}

// Returns false, without activating the channel, when plug-ins are off, the button is null or it
// was not bound; true means the window was shown.
bool openVstWindow(QAbstractButton* button, int slot)
{
    if (!VstService::pluginsEnabled() || !button)
        return false;
    // The property holds a plain QObject pointer and Binding has no Q_OBJECT macro, so
    // dynamic_cast is used in place of qobject_cast. An unset property gives a null pointer, which
    // the cast passes through.
    auto* binding = dynamic_cast<Binding*>(button->property(kBindingProperty).value<QObject*>());
    if (!binding)
        return false;
    VstService::instance()->activateChannel(slot);
    // The window is created on first use and then reused, so a choice not yet applied is still
    // there after closing. Its parent is the button's top-level window, which destroys it in the
    // end.
    if (!binding->window)
        binding->window = new VstWindow(button->window(), slot);
    // showNormal() also restores a minimised window; raising and activating bring one that was
    // already open to the front.
    binding->window->showNormal();
    binding->window->raise();
    binding->window->activateWindow();
    return true;
}
