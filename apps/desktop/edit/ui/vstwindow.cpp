// The VST window in which the operator manages one channel's plug-in, and the hooks that let the
// panels' VST buttons follow the VST service.
#include "edit/ui/vstwindow.h"

#include "audio/vstservice.h"
#include "panelkit/vstbutton.h"
#include "runtime/ui/windowfit.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

namespace {

using kelmar::trId;
using kelmar::VstService;

// Builds a non-modal window for one channel's plug-in and registers the functions through which
// the VST buttons reach the service. The window's controls send requests to VstService, and the
// service's signals lead back to refreshState() or reloadPlugins(), which read the state anew. The
// row chosen in the list and the selection held by the service are separate things until Apply is
// pressed. connectVstButtonsToService() supplies the hook that creates the window, so it has to
// run before that hook is needed.
const QString kSeparator = QStringLiteral(" \u2014 ");

// Lets paths written with backslashes and with slashes compare equal; where the slash is the
// native separator it changes nothing.
QString slashed(const QString& path)
{
    return QDir::fromNativeSeparators(path);
}

// Goes further than slashed(): doubled separators, . and .. are resolved in the text, so C:/A/../B
// and C:/B match. The disk is not consulted.
QString cleaned(const QString& path)
{
    return QDir::cleanPath(slashed(path));
}

// Uses the same keys as a catalogue entry, so a saved selection can be stored as a list row's data
// and read by the same code.
QJsonObject selectionObject(const QString& path, const QString& uid)
{
    return QJsonObject{{"path", path}, {"uid", uid}};
}

// Identifies a plug-in by path and uid together, since one VST3 file can contain several classes;
// both are compared without regard to case. The child widgets belong to the dialog through Qt's
// parent ownership.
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
        connect(service, &VstService::changed, this, [this] { refreshState(); });
        connect(service, &VstService::catalogChanged, this, [this] { reloadPlugins(); });
        connect(service, &VstService::scanProgressChanged, this, [this] { refreshState(); });
        // Another row changes what Apply would do, so its enabled state has to be worked out
        // again.
        connect(m_list, &QComboBox::currentIndexChanged, this, [this] { refreshState(); });
        connect(m_apply, &QPushButton::clicked, this, [this] {
            // The first row carries no data, so applying it passes an empty path and an empty uid.
            const QJsonObject entry = m_list->currentData().toJsonObject();
            VstService::instance()->applyPlugin(m_channel, entry.value("path").toString(), entry.value("uid").toString());
        });
        connect(m_bypass, &QCheckBox::toggled, this,
                [this](bool checked) { VstService::instance()->setBypassed(m_channel, checked); });
        connect(m_scan, &QPushButton::clicked, this, [] {
            VstService* s = VstService::instance();
            if (s->isScanning())
                s->cancelScan();
            else
                s->startScan();
        });
        connect(m_open, &QPushButton::clicked, this, [this] {
            QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
            const QPoint at = frameGeometry().topLeft();
            VstService::instance()->requestEditor(m_channel, owner ? quint64(owner->winId()) : 0, at.x(), at.y());
        });

        kelmar::growToContentsWhenShown(this);
        reloadPlugins();
        // Comes after the connections, so the progress of this scan reaches the window. Once a
        // scan has been started, further windows work with the catalogue as it stands.
        if (!service->scanStarted())
            service->startScan();
    }
    ~VstWindow() override = default;

protected:
    // The list is rebuilt and not just relabelled because its first row is translated text;
    // reloadPlugins() ends in refreshState(), which renews the other texts.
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
        // The first load takes the service's selection. Later loads keep the row now chosen, so a
        // choice not yet applied survives a catalogue change or a language change.
        const QJsonObject keep = m_listLoaded ? m_list->currentData().toJsonObject() : savedSelection();
        const QString previousText = m_listLoaded ? m_list->currentText() : QString();
        m_listLoaded = true;
        // Clearing and filling would report index changes and run refreshState() on a half-filled
        // list; the single call after the fill replaces them. The previous blocking state is put
        // back at the end.
        const bool blocked = m_list->blockSignals(true);
        m_list->clear();
        m_list->addItem(trId("vst.none"));
        const QString keepPath = cleaned(keep.value("path").toString());
        const QString keepUid = keep.value("uid").toString();
        int select = -1;
        for (const QJsonValue& value : service->catalog()) {
            const QJsonObject entry = value.toObject();
            m_list->addItem(entry.value("name").toString() + kSeparator + entry.value("vendor").toString(), entry);
            if (cleaned(entry.value("path").toString()).compare(keepPath, Qt::CaseInsensitive) == 0
                && entry.value("uid").toString().compare(keepUid, Qt::CaseInsensitive) == 0)
                select = m_list->count() - 1;
        }
        // A kept plug-in that the catalogue does not contain gets a row of its own, so the choice
        // does not silently fall back to the first row. Its earlier caption is reused; on the
        // first load there is none, and path and uid are shown.
        if (select < 0 && !keep.value("path").toString().isEmpty()) {
            const QString text = !previousText.isEmpty() ? previousText
                                                         : keep.value("path").toString() + QStringLiteral(" / ") + keepUid;
            m_list->addItem(text, keep);
            select = m_list->count() - 1;
        }
        m_list->setCurrentIndex(select < 0 ? 0 : select);
        refreshState();
        m_list->blockSignals(blocked);
    }

    // Names the plug-in selected in the service, which can differ from the row chosen in the list.
    // Without a catalogue match, C:/VST3/Tone.vst3 with uid 12AB is shown as Tone.vst3 / 12AB.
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

    // The order of the tests is the priority: a running scan hides a cancel or error mark in the
    // progress, and the completed text needs a started scan with neither. The result is empty if
    // no scan was ever started.
    QString scanStatusText() const
    {
        VstService* s = VstService::instance();
        const kelmar::VstScanProgress p = s->scanProgress();
        if (s->isScanning() && p.discovering)
            return trId("vst.scan_discovering");
        // Counts the file being worked on: 3 scanned of 10 shows 4, and the limit keeps 10 scanned
        // at 10 where the sum would be 11.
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
            // Without the block, setChecked() would emit toggled and send the service's own value
            // back to it as a request.
            const bool blocked = m_bypass->blockSignals(true);
            m_bypass->setChecked(s->isBypassed(m_channel));
            m_bypass->blockSignals(blocked);
        }
        // The key is used twice: translated for display, and compared below, where vst.bypassed
        // counts as running so that the editor can still be opened.
        const QString stateKey = s->stateKey(m_channel);
        QString state = trId(stateKey.toUtf8().constData());
        if (!s->message(m_channel).isEmpty())
            state += QLatin1Char('\n') + s->message(m_channel);
        if (applying)
            state += QLatin1Char('\n') + trId("vst.applying");
        else if (!s->applyError(m_channel).isEmpty())
            state += QLatin1Char('\n') + kelmar::fillPlaceholders(trId("vst.apply_failed"), {s->applyError(m_channel)});
        m_state->setText(state);
        m_hint->setText(kelmar::fillPlaceholders(trId("vst.hint"), {QString::number(s->pluginLatency(m_channel))}));

        const bool enabled = VstService::pluginsEnabled();
        const bool running = s->isActive(m_channel) || stateKey == QLatin1String("vst.bypassed");
        m_open->setEnabled(enabled && running);
        const QJsonObject chosen = m_list->currentData().toJsonObject();
        const QString chosenPath = chosen.value("path").toString();
        const bool differs =
            slashed(chosenPath).compare(s->selectedPath(m_channel), Qt::CaseInsensitive) != 0
            || chosen.value("uid").toString().compare(s->selectedClassId(m_channel), Qt::CaseInsensitive) != 0;
        // Apply is offered for a different choice, or for the same plug-in while it is not
        // running, so that loading can be tried again. With the first row chosen and nothing
        // selected in the service, neither holds and the button stays off.
        m_apply->setEnabled(enabled && !applying && (differs || (!chosenPath.isEmpty() && !running)));
        m_list->setEnabled(enabled && !applying);
        m_bypass->setEnabled(enabled);
        // The layout takes in the new texts first, so that adjustSize() works with current size
        // hints.
        if (layout())
            layout()->activate();
        adjustSize();
        kelmar::growToContents(this);
        if (!enabled)
            hide();
    }

    int m_channel;
    // Tells the first fill from later ones; before it is set, the list is empty and holds no
    // choice to keep.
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

} // namespace

namespace kelmar {

void connectVstButtonsToService()
{
    VstButtonHost* host = VstButtonHost::instance();
    // Repeating the steps below would connect the service's signal again, and each change would
    // then be forwarded twice.
    if (host->hasHooks())
        return;
    VstButtonHooks hooks;
    // The functions capture nothing and ask for the service when called, so the slot number is all
    // that ties a call to a channel.
    hooks.pluginsEnabled = [] { return VstService::pluginsEnabled(); };
    hooks.isActive = [](int slot) { return VstService::instance()->isActive(slot); };
    hooks.slotName = [](int slot) { return vstChannelName(slot); };
    hooks.stateKey = [](int slot) { return VstService::instance()->stateKey(slot); };
    hooks.activate = [](int slot) { VstService::instance()->activateChannel(slot); };
    hooks.makeWindow = [](QWidget* parent, int slot) -> QWidget* { return new VstWindow(parent, slot); };
    QObject::connect(VstService::instance(), &VstService::changed, host, &VstButtonHost::changed);
    host->setHooks(std::move(hooks));
}

} // namespace kelmar
