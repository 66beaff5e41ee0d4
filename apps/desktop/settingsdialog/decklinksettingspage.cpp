/*
 * Builds the DeckLink settings page and the functions that tie it to the settings file and the
 * running DeckLink runtime. The page holds one settings copy: load() fills it from the read
 * function, save() refills it from the controls and hands it to the write function. A timer polls
 * the status function, and refreshChannels() rebuilds the channel and format lists when the
 * reported devices change, taking the selections from that copy. Programmatic changes to the
 * controls must not reach save(), so load() blocks their signals and the lists react only to the
 * operator's own choice.
 */
#include "settingsdialog/decklinksettingspage.h"

#include "inputs/decklink/decklinkruntime.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/addonruntimestatuswidget.h"
#include "settingsdialog/settingspagekit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace kelmar {

namespace {
// The tables here share one index with the page's control arrays and the status outputs: 0 is
// composite, 1 is fill, 2 is key. Reordering one table alone would attach names to the wrong
// controls. These names appear untranslated in the status lines.
constexpr const char* kKindNames[] = {"Composite", "Fill", "Key"};
// Text ids, looked up with trId() on each retranslation for the captions of the three check boxes.
constexpr const char* kKindTexts[] = {"network_video.composite", "network_video.fill", "network_video.key"};
constexpr const char* kKindObjects[] = {"deckLinkCompositeEnabled", "deckLinkFillEnabled", "deckLinkKeyEnabled"};
constexpr const char* kChannelObjects[] = {"deckLinkOutputChannel", "deckLinkFillChannel", "deckLinkKeyChannel"};
constexpr const char* kModeObjects[] = {"deckLinkOutputMode", "deckLinkFillMode", "deckLinkKeyMode"};

// The role is set on the label as it is created; word wrap is on by default here, so a caller that
// wants a single line turns it off again.
QLabel* roleLabel(QWidget* parent, const char* role)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    setSettingsRole(label, role);
    return label;
}

// Selects the item carrying the value; a value not offered is kept as an extra entry.
void selectOrKeep(QComboBox* combo, const QVariant& value, bool isNone)
{
    // Keeping an unlisted value matters because save() reads every combo: without the extra entry,
    // changing any other control while a device is unplugged would overwrite its saved channel.
    // With entries 0, 3 and 5 and a saved mode of 7, findData() gives -1, a fourth entry carrying
    // 7 is added and index 3 is selected.
    int index = combo->findData(value);
    if (index < 0 && !isNone) {
        combo->addItem(trId("decklink.saved_unavailable"), value);
        index = combo->count() - 1;
    }
    // When the value means "none", an index of -1 becomes 0, so callers must add their "nothing
    // chosen" entry first.
    combo->setCurrentIndex(std::max(index, 0));
}
} // namespace

// Returns the three functions the page works through. Each opens the settings file or queries the
// runtime anew when called, so the result holds no state of its own.
DeckLinkPageRuntime settingsFileDeckLinkRuntime()
{
    namespace K = SettingsKey;
    DeckLinkPageRuntime runtime;
    runtime.read = [] {
        const std::unique_ptr<QSettings> file = openSettingsFile();
        const auto flag = [&file](const char* key, bool fallback) { return file->value(QLatin1String(key), fallback).toBool(); };
        const auto text = [&file](const char* key) { return file->value(QLatin1String(key)).toString(); };
        // A missing or non-numeric value becomes 0, which the page treats as "no format chosen"
        // for an output and as automatic for the input.
        const auto mode = [&file](const char* key) { return file->value(QLatin1String(key), 0).toUInt(); };
        DeckLinkPageSettings settings;
        // With none of these keys in the file, input is on and composite is ticked, but output as
        // a whole is off, so the composite row stays greyed out until the operator enables output.
        settings.inputEnabled = flag(K::DeckLinkInputEnabled, true);
        settings.outputEnabled = flag(K::DeckLinkOutputEnabled, false);
        settings.compositeEnabled = flag(K::DeckLinkCompositeEnabled, true);
        settings.fillEnabled = flag(K::DeckLinkFillEnabled, false);
        settings.keyEnabled = flag(K::DeckLinkKeyEnabled, false);
        settings.outputChannel = text(K::DeckLinkOutputChannel);
        settings.fillChannel = text(K::DeckLinkFillChannel);
        settings.keyChannel = text(K::DeckLinkKeyChannel);
        settings.outputMode = mode(K::DeckLinkOutputMode);
        settings.fillMode = mode(K::DeckLinkFillMode);
        settings.keyMode = mode(K::DeckLinkKeyMode);
        // Only this exact word selects premultiplied; a missing or different value reads as
        // straight. The write function below stores the same two words.
        settings.fillPremultiplied = text(K::DeckLinkFillFormat) == QLatin1String("premultiplied");
        settings.inputMode = mode(K::DeckLinkInputMode);
        return settings;
    };
    // Writes the whole set of page values at once and reports whether the file took them. The
    // runtime is touched only after a successful write, so it does not run on settings that were
    // refused.
    runtime.write = [](const DeckLinkPageSettings& settings) {
        const std::unique_ptr<QSettings> file = openSettingsFile();
        // A refused write is taken back, so no later reader sees values the file lacks.
        if (!writeSettingsValues(
            *file, {{QLatin1String(K::DeckLinkInputEnabled), settings.inputEnabled},
                    {QLatin1String(K::DeckLinkOutputEnabled), settings.outputEnabled},
                    {QLatin1String(K::DeckLinkCompositeEnabled), settings.compositeEnabled},
                    {QLatin1String(K::DeckLinkFillEnabled), settings.fillEnabled},
                    {QLatin1String(K::DeckLinkKeyEnabled), settings.keyEnabled},
                    {QLatin1String(K::DeckLinkOutputChannel), settings.outputChannel},
                    {QLatin1String(K::DeckLinkFillChannel), settings.fillChannel},
                    {QLatin1String(K::DeckLinkKeyChannel), settings.keyChannel},
                    {QLatin1String(K::DeckLinkOutputMode), settings.outputMode},
                    {QLatin1String(K::DeckLinkFillMode), settings.fillMode},
                    {QLatin1String(K::DeckLinkKeyMode), settings.keyMode},
                    {QLatin1String(K::DeckLinkFillFormat),
                     settings.fillPremultiplied ? QStringLiteral("premultiplied") : QStringLiteral("straight")},
                    {QLatin1String(K::DeckLinkInputMode), settings.inputMode}}))
            return false;
        // The running runtime takes what the file now holds.
        applyDeckLinkSettings(readDeckLinkSettings());
        return true;
    };
    // Copies the runtime's report into the page's own types, so the page itself needs none of the
    // runtime's structures.
    runtime.status = [] {
        const ::DeckLinkRuntimeStatus reported = ::deckLinkRuntimeStatus();
        DeckLinkPageStatus status;
        // The state travels as a plain number; refreshChannels() compares it with 3 to decide
        // whether the no-devices notice is visible.
        status.state = int(reported.stateCode);
        status.detail = reported.addonMessage;
        status.error = reported.outputError;
        for (const DeckLinkChannelInfo& found : reported.channels) {
            DeckLinkPageChannel channel{found.uri, found.label, found.isInput, {}};
            for (const DeckLinkModeRecord& mode : found.modes)
                channel.modes.append({mode.modeId, deckLinkModeName(mode)});
            status.channels.append(channel);
        }
        // The runtime's output channels use the same composite, fill, key order as the page, so
        // the index carries over directly. The error text lands in the field the page shows in
        // place of the running state.
        for (int kind = 0; kind < 3; ++kind)
            status.outputs[kind] = {reported.outputChannels[kind].running, reported.outputChannels[kind].error};
        status.pairSynchronized = reported.fillKeySynchronized;
        status.pairDetail = reported.fillKeyMessage;
        return status;
    };
    return runtime;
}

// Creates the controls, fills and labels them, and only then connects them, so that setting up the
// page does not write to the settings file. The order of load() before retranslate() and both
// before the connections must be kept.
DeckLinkSettingsPage::DeckLinkSettingsPage(DeckLinkPageRuntime runtime_, const QString& addonPath, QWidget* parent,
                                           const QString& probePath)
    : QWidget(parent)
    , runtime(std::move(runtime_))
{
    setObjectName(QStringLiteral("deckLinkSettingsPage"));
    setSettingsRole(this, "page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    titleLabel = roleLabel(this, "pageTitle");
    titleLabel->setWordWrap(false);
    layout->addWidget(titleLabel);
    descriptionLabel = roleLabel(this, "description");
    layout->addWidget(descriptionLabel);

    QVBoxLayout* innerLayout = addScrolledContent(layout);
    QWidget* inner = innerLayout->parentWidget();

    // Created with the page as parent, but adding it to the inner layout moves it under the
    // scrolled content widget.
    runtimeStatus = new AddonRuntimeStatusWidget(AddonRuntimeKind::DeckLink, addonPath, this, probePath);
    innerLayout->addWidget(runtimeStatus);
    noDevicesNotice = roleLabel(inner, "status");
    noDevicesNotice->setObjectName(QStringLiteral("deckLinkNoDevices"));
    noDevicesNotice->setTextFormat(Qt::PlainText);
    innerLayout->addWidget(noDevicesNotice);
    outputCheck = new QCheckBox(inner);
    outputCheck->setObjectName(QStringLiteral("deckLinkOutputEnabled"));
    innerLayout->addWidget(outputCheck);
    for (int kind = 0; kind < 3; ++kind) {
        kindChecks[kind] = new QCheckBox(inner);
        kindChecks[kind]->setObjectName(QLatin1String(kKindObjects[kind]));
        innerLayout->addWidget(kindChecks[kind]);
        auto* form = new QFormLayout;
        channelLabels[kind] = new QLabel(inner);
        channelCombos[kind] = new QComboBox(inner);
        channelCombos[kind]->setObjectName(QLatin1String(kChannelObjects[kind]));
        // The width follows the minimum length of 24 characters instead of the longest entry, so a
        // long channel label does not widen the page.
        channelCombos[kind]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        channelCombos[kind]->setMinimumContentsLength(24);
        channelLabels[kind]->setBuddy(channelCombos[kind]);
        formatLabels[kind] = new QLabel(inner);
        formatCombos[kind] = new QComboBox(inner);
        formatCombos[kind]->setObjectName(QLatin1String(kModeObjects[kind]));
        formatLabels[kind]->setBuddy(formatCombos[kind]);
        form->addRow(channelLabels[kind], channelCombos[kind]);
        form->addRow(formatLabels[kind], formatCombos[kind]);
        innerLayout->addLayout(form);
    }
    auto* fillForm = new QFormLayout;
    fillFormatLabel = new QLabel(inner);
    fillFormatCombo = new QComboBox(inner);
    fillFormatCombo->setObjectName(QStringLiteral("deckLinkFillFormat"));
    // The order is relied on by load() and save(), where index 1 means premultiplied. These two
    // entries are not translated, so retranslate() leaves the list alone.
    fillFormatCombo->addItems({QStringLiteral("Straight"), QStringLiteral("Premultiplied")});
    fillFormatLabel->setBuddy(fillFormatCombo);
    fillForm->addRow(fillFormatLabel, fillFormatCombo);
    innerLayout->addLayout(fillForm);
    fillKeyHelp = roleLabel(inner, "description");
    innerLayout->addWidget(fillKeyHelp);
    inputCheck = new QCheckBox(inner);
    inputCheck->setObjectName(QStringLiteral("deckLinkInputEnabled"));
    innerLayout->addWidget(inputCheck);
    auto* inputForm = new QFormLayout;
    inputModeLabel = new QLabel(inner);
    inputModeCombo = new QComboBox(inner);
    inputModeCombo->setObjectName(QStringLiteral("deckLinkInputMode"));
    inputModeLabel->setBuddy(inputModeCombo);
    inputForm->addRow(inputModeLabel, inputModeCombo);
    innerLayout->addLayout(inputForm);
    inputHelp = roleLabel(inner, "description");
    innerLayout->addWidget(inputHelp);
    stateLabel = roleLabel(inner, "status");
    stateLabel->setObjectName(QStringLiteral("deckLinkState"));
    // The text includes messages reported by the runtime; as plain text, any markup characters in
    // them are shown literally.
    stateLabel->setTextFormat(Qt::PlainText);
    stateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    innerLayout->addWidget(stateLabel);
    innerLayout->addStretch();

    load();
    retranslate();
    for (int kind = 0; kind < 3; ++kind) {
        // toggled is also emitted when code changes the box, which is why load() blocks the check
        // boxes while it sets them.
        connect(kindChecks[kind], &QCheckBox::toggled, this, &DeckLinkSettingsPage::save);
        // activated is emitted only for the operator's choice, so refilling the list does not
        // save. The formats are rebuilt for the new channel before save() reads them; the old
        // format stays selected, as an extra entry if the new channel does not offer it.
        connect(channelCombos[kind], &QComboBox::activated, this, [this, kind] {
            refreshFormats(kind);
            save();
        });
        connect(formatCombos[kind], &QComboBox::activated, this, &DeckLinkSettingsPage::save);
    }
    connect(inputCheck, &QCheckBox::toggled, this, &DeckLinkSettingsPage::save);
    connect(outputCheck, &QCheckBox::toggled, this, &DeckLinkSettingsPage::save);
    // Unlike activated, this signal also fires when code changes the index, so load() has to block
    // this combo too.
    connect(fillFormatCombo, &QComboBox::currentIndexChanged, this, &DeckLinkSettingsPage::save);
    connect(inputModeCombo, &QComboBox::activated, this, &DeckLinkSettingsPage::save);
    timer = new QTimer(this);
    // Device changes and output states show up within about half a second, without the runtime
    // having to notify the page. The page owns the timer, so polling ends with it.
    timer->setInterval(500);
    connect(timer, &QTimer::timeout, this, &DeckLinkSettingsPage::refreshChannels);
    timer->start();
}

DeckLinkSettingsPage::~DeckLinkSettingsPage() = default;

// Rereads the settings and brings all controls in line without triggering save(). Without a read
// function the default-constructed settings are shown. It leaves saveFailed alone, so after a
// refused write the failure message survives the reload that save() performs.
void DeckLinkSettingsPage::load()
{
    settings = runtime.read ? runtime.read() : DeckLinkPageSettings{};
    QList<QPair<QObject*, bool>> blocked;
    // Remembers each object's previous blocking state, so the loop at the end restores that state
    // instead of unblocking unconditionally.
    const auto block = [&blocked](QObject* object) { blocked.append({object, object->blockSignals(true)}); };
    block(inputCheck);
    block(outputCheck);
    block(fillFormatCombo);
    inputCheck->setChecked(settings.inputEnabled);
    outputCheck->setChecked(settings.outputEnabled);
    fillFormatCombo->setCurrentIndex(settings.fillPremultiplied ? 1 : 0);
    const bool kinds[] = {settings.compositeEnabled, settings.fillEnabled, settings.keyEnabled};
    for (int kind = 0; kind < 3; ++kind) {
        block(kindChecks[kind]);
        kindChecks[kind]->setChecked(kinds[kind]);
    }
    // Clearing the signature alone would not force a rebuild when no channels are reported, since
    // an empty signature would match again. The emptied first combo covers that case, and
    // refreshChannels() then selects the newly read values.
    deviceSignature.clear();
    channelCombos[0]->clear();
    refreshChannels();
    updateEnabledState();
    for (const auto& [object, wasBlocked] : blocked)
        object->blockSignals(wasBlocked);
}

void DeckLinkSettingsPage::retranslate()
{
    runtimeStatus->updateStatusDisplay();
    titleLabel->setText(trId("decklink.title"));
    descriptionLabel->setText(trId("decklink.description"));
    inputCheck->setText(trId("decklink.enable_input"));
    outputCheck->setText(trId("decklink.enable_output"));
    // Captions are set before the accessible names, which are joined from the check box and label
    // texts and would otherwise keep the previous language.
    for (int kind = 0; kind < 3; ++kind) {
        kindChecks[kind]->setText(trId(kKindTexts[kind]));
        channelLabels[kind]->setText(trId("decklink.output_channel"));
        formatLabels[kind]->setText(trId("decklink.output_mode"));
        channelCombos[kind]->setAccessibleName(kindChecks[kind]->text() + QStringLiteral(" \u2014 ")
                                               + channelLabels[kind]->text());
        formatCombos[kind]->setAccessibleName(kindChecks[kind]->text() + QStringLiteral(" \u2014 ")
                                              + formatLabels[kind]->text());
    }
    fillFormatLabel->setText(trId("network_video.fill_format"));
    fillFormatCombo->setAccessibleName(fillFormatLabel->text());
    fillKeyHelp->setText(trId("decklink.fill_key_help"));
    inputModeLabel->setText(trId("decklink.input_mode"));
    inputModeCombo->setAccessibleName(inputModeLabel->text());
    inputHelp->setText(trId("decklink.input_help"));
    // The lists contain translated entries such as the "select channel" one, so they are rebuilt
    // even though the devices have not changed. The selections come back from the settings copy.
    deviceSignature.clear();
    channelCombos[0]->clear();
    refreshChannels();
}

// Runs on every timer tick and after loading, saving and retranslating. The lists are rebuilt only
// when needed, while the status text is renewed each time.
void DeckLinkSettingsPage::refreshChannels()
{
    const DeckLinkPageStatus status = runtime.status ? runtime.status() : DeckLinkPageStatus{};
    QStringList signature;
    for (const DeckLinkPageChannel& channel : status.channels) {
        // The signature sums up what the lists are made from. An input with id "a", label "b" and
        // modes 3 and 5 gives "ab1", "3", "5"; an output would end in 0. Comparing it spares the
        // lists a refill every half second, which would disturb an operator who is choosing from
        // one.
        signature << channel.id + channel.label + (channel.isInput ? QLatin1Char('1') : QLatin1Char('0'));
        for (const DeckLinkPageMode& mode : channel.modes)
            signature << QString::number(mode.id);
    }
    if (signature != deviceSignature || channelCombos[0]->count() == 0) {
        deviceSignature = signature;
        const QString saved[] = {settings.outputChannel, settings.fillChannel, settings.keyChannel};
        for (int kind = 0; kind < 3; ++kind) {
            QComboBox* combo = channelCombos[kind];
            const QSignalBlocker blocker(combo);
            combo->clear();
            combo->addItem(trId("decklink.select_channel"), QString());
            for (const DeckLinkPageChannel& channel : status.channels) {
                if (!channel.isInput)
                    combo->addItem(channel.label, channel.id);
            }
            selectOrKeep(combo, saved[kind], saved[kind].isEmpty());
            // Must follow the channel selection, because refreshFormats() reads the channel from
            // the combo's current entry.
            refreshFormats(kind);
        }
        const QSignalBlocker blocker(inputModeCombo);
        inputModeCombo->clear();
        inputModeCombo->addItem(trId("decklink.auto_mode"), 0u);
        // One input mode setting serves all inputs, so the list is the union of their modes, each
        // id once under the first name found. Inputs offering 3, 5 and 5, 8 give automatic, 3, 5,
        // 8.
        QSet<quint32> added;
        for (const DeckLinkPageChannel& channel : status.channels) {
            if (!channel.isInput)
                continue;
            for (const DeckLinkPageMode& mode : channel.modes) {
                if (!added.contains(mode.id)) {
                    added.insert(mode.id);
                    inputModeCombo->addItem(mode.name, mode.id);
                }
            }
        }
        selectOrKeep(inputModeCombo, settings.inputMode, settings.inputMode == 0);
    }

    noDevicesNotice->setText(trId("decklink.no_devices"));
    noDevicesNotice->setVisible(status.state == 3);

    QStringList lines;
    // Stays in the text through the timer's refreshes until a later save succeeds.
    if (saveFailed)
        lines << trId("settings.manage.failed");
    if (!status.detail.isEmpty())
        lines << status.detail;
    if (!status.error.isEmpty())
        lines << status.error;
    const bool enabled[] = {settings.compositeEnabled, settings.fillEnabled, settings.keyEnabled};
    if (settings.outputEnabled) {
        for (int kind = 0; kind < 3; ++kind) {
            if (!enabled[kind])
                continue;
            const DeckLinkPageOutputState& output = status.outputs[kind];
            // A reported text wins over the running flag, so an output that has an error shows it
            // even while running; without either, the output counts as starting.
            lines << QLatin1String(kKindNames[kind]) + QStringLiteral(": ")
                    + (!output.text.isEmpty()  ? output.text
                           : output.running ? trId("decklink.output_running")
                                            : trId("decklink.output_starting"));
        }
        // The pair line needs both outputs enabled and running. If they are not synchronized and
        // the runtime gives no reason, no line is added.
        if (settings.fillEnabled && settings.keyEnabled && status.outputs[1].running && status.outputs[2].running) {
            if (status.pairSynchronized)
                lines << trId("decklink.pair_synchronized");
            else if (!status.pairDetail.isEmpty())
                lines << trId("decklink.pair_unsynchronized") + QLatin1Char(' ') + status.pairDetail;
        }
    }
    // Reached only when nothing else was reported, for example with output switched off and no
    // messages.
    if (lines.isEmpty())
        lines << trId(status.channels.isEmpty() ? "decklink.no_devices" : "decklink.ready");
    setSettingsStatus(stateLabel, lines.join(QLatin1Char('\n')), saveFailed);
}

// Rebuilds the format list of one output from the modes of its selected channel. With no channel
// selected, or one that is not reported, only the "select format" entry remains, plus the saved
// format as an extra entry if there is one.
void DeckLinkSettingsPage::refreshFormats(int kind)
{
    QComboBox* combo = formatCombos[kind];
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItem(trId("decklink.select_format"), 0u);
    const DeckLinkPageStatus status = runtime.status ? runtime.status() : DeckLinkPageStatus{};
    const QString current = channelCombos[kind]->currentData().toString();
    for (const DeckLinkPageChannel& channel : status.channels) {
        if (channel.isInput || channel.id != current)
            continue;
        for (const DeckLinkPageMode& mode : channel.modes)
            combo->addItem(mode.name, mode.id);
    }
    const quint32 saved[] = {settings.outputMode, settings.fillMode, settings.keyMode};
    selectOrKeep(combo, saved[kind], saved[kind] == 0);
}

// Collects all controls into the settings copy, not only the one that changed, and writes them
// together. All combos must therefore hold their saved values at this point, which selectOrKeep()
// sees to.
void DeckLinkSettingsPage::save()
{
    settings.inputEnabled = inputCheck->isChecked();
    settings.outputEnabled = outputCheck->isChecked();
    settings.compositeEnabled = kindChecks[0]->isChecked();
    settings.fillEnabled = kindChecks[1]->isChecked();
    settings.keyEnabled = kindChecks[2]->isChecked();
    settings.fillPremultiplied = fillFormatCombo->currentIndex() == 1;
    settings.outputChannel = channelCombos[0]->currentData().toString();
    settings.fillChannel = channelCombos[1]->currentData().toString();
    settings.keyChannel = channelCombos[2]->currentData().toString();
    settings.outputMode = formatCombos[0]->currentData().toUInt();
    settings.fillMode = formatCombos[1]->currentData().toUInt();
    settings.keyMode = formatCombos[2]->currentData().toUInt();
    // Without a valid current entry the previous input mode is kept, so it is not replaced by 0,
    // which would mean automatic.
    if (inputModeCombo->currentIndex() >= 0 && inputModeCombo->currentData().isValid())
        settings.inputMode = inputModeCombo->currentData().toUInt();
    // A failed write must not leave the page showing values the file lacks.
    saveFailed = runtime.write && !runtime.write(settings);
    if (saveFailed)
        load();
    // Runs after a possible reload, so the enabled rows match the check boxes as they finally
    // stand. The refresh after it shows the result at once instead of at the next timer tick.
    updateEnabledState();
    refreshChannels();
}

// Works from the check boxes, not the settings copy. Switching output off greys out the kinds but
// keeps their ticks, so switching it on again restores the same rows. The input controls do not
// depend on it.
void DeckLinkSettingsPage::updateEnabledState()
{
    const bool output = outputCheck->isChecked();
    for (int kind = 0; kind < 3; ++kind) {
        kindChecks[kind]->setEnabled(output);
        const bool row = output && kindChecks[kind]->isChecked();
        channelCombos[kind]->setEnabled(row);
        formatCombos[kind]->setEnabled(row);
        channelLabels[kind]->setEnabled(row);
        formatLabels[kind]->setEnabled(row);
    }
    // The fill format matters only to the fill output, hence index 1 alone; with output on and
    // just composite and key ticked it stays disabled.
    fillFormatCombo->setEnabled(output && kindChecks[1]->isChecked());
    fillFormatLabel->setEnabled(fillFormatCombo->isEnabled());
}

} // namespace kelmar
