/*
 * Ties the NDI page's controls to a settings record and to the runtime's published state. A change
 * to a switch, the name or the fill format runs save, which writes the whole record and, if that
 * fails, reloads the controls from what is stored. A half-second timer separately polls the
 * runtime and rebuilds the status text. Output kinds share one index throughout, 0 composite, 1
 * fill, 2 key, 3 alpha, so the tables, the check boxes and the status slots must keep the same
 * order.
 */
#include "settingsdialog/networkvideosettingspage.h"

#include "inputs/network-video/networkvideoruntime.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/addonruntimestatuswidget.h"
#include "settingsdialog/settingspagekit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelmar {

namespace {
// Used untranslated at the start of each kind's status line.
constexpr const char* kKindNames[] = {"Composite", "Fill", "Key", "Alpha"};
constexpr const char* kKindObjects[] = {"networkVideoCompositeEnabled", "networkVideoFillEnabled",
                                        "networkVideoKeyEnabled", "networkVideoAlphaEnabled"};
// Translation keys for the check box captions, looked up again on every retranslate.
constexpr const char* kKindTexts[] = {"network_video.composite", "network_video.fill", "network_video.key",
                                      "network_video.alpha"};
} // namespace

NetworkVideoPageRuntime settingsFileNetworkVideoRuntime()
{
    NetworkVideoPageRuntime runtime;
    runtime.read = [] {
        const NetworkVideoSettings stored = readNetworkVideoSettings();
        // Filled by position, in the member order of NetworkVideoPageSettings. Most members are
        // bool, so two swapped values would still compile and end up behind the wrong switch.
        return NetworkVideoPageSettings{stored.outputEnabled, stored.inputEnabled,  stored.outputName,
                                        stored.compositeEnabled, stored.fillEnabled, stored.keyEnabled,
                                        stored.alphaEnabled,  stored.premultipliedFill};
    };
    // Maps the record back, again by position. The returned bool is what save uses to decide
    // between keeping the controls and reloading them.
    runtime.write = [](const NetworkVideoPageSettings& page) {
        return writeNetworkVideoSettings({page.outputEnabled, page.inputEnabled, page.outputName, page.compositeEnabled,
                                          page.fillEnabled, page.keyEnabled, page.alphaEnabled,
                                          page.fillPremultiplied});
    };
    runtime.status = [] {
        // One copy serves the whole call, so the slots, the source count and the error all come
        // from the same moment.
        const NetworkVideoStatus published = networkVideoRuntimeStatus();
        NetworkVideoPageStatus status;
        // The page's four slots set the bound, so the published outputs must hold at least as
        // many, in the same kind order.
        for (size_t kind = 0; kind < status.outputSlots.size(); ++kind) {
            const NetworkVideoOutputSlot& slot = published.outputs[kind];
            status.outputSlots[kind] = {slot.sending, slot.errorText, slot.name};
        }
        status.sources = int(published.sources.size());
        status.error = published.errorText;
        return status;
    };
    return runtime;
}

// Builds all widgets first, then loads values, then sets texts, and connects the saving signals
// last. load and retranslate dereference nearly every widget, so a new control must be created
// before they run.
NetworkVideoSettingsPage::NetworkVideoSettingsPage(NetworkVideoPageRuntime runtime_, const QString& addonPath,
                                                   QWidget* parent, const QString& probePath)
    : QWidget(parent)
    , runtime(std::move(runtime_))
{
    setObjectName(QStringLiteral("networkVideoSettingsPage"));
    setSettingsRole(this, "page");
    auto* layout = new QVBoxLayout(this);
    titleLabel = new QLabel(QStringLiteral("NDI"), this);
    titleLabel->setObjectName(QStringLiteral("settingsPageTitle"));
    setSettingsRole(titleLabel, "pageTitle");
    layout->addWidget(titleLabel);
    descriptionLabel = new QLabel(this);
    descriptionLabel->setWordWrap(true);
    setSettingsRole(descriptionLabel, "description");
    layout->addWidget(descriptionLabel);

    QVBoxLayout* innerLayout = addScrolledContent(layout);
    QVBoxLayout* group = addSettingsGroup(innerLayout, "settings.group.ndi", false);
    // The group is a layout; the widget it is installed on becomes the parent of the controls
    // below.
    QWidget* box = group->parentWidget();

    runtimeStatus = new AddonRuntimeStatusWidget(AddonRuntimeKind::NetworkVideo, addonPath, this, probePath);
    group->addWidget(runtimeStatus);
    outputCheck = new QCheckBox(box);
    outputCheck->setObjectName(QStringLiteral("networkVideoOutputEnabled"));
    group->addWidget(outputCheck);
    auto* nameForm = new QFormLayout;
    outputNameLabel = new QLabel(box);
    setSettingsRole(outputNameLabel, "fieldLabel");
    outputNameEdit = new QLineEdit(box);
    outputNameEdit->setObjectName(QStringLiteral("networkVideoOutputName"));
    // The limit also applies to text set by load, so a longer stored name appears cut to 200
    // characters.
    outputNameEdit->setMaxLength(200);
    outputNameEdit->setPlaceholderText(QStringLiteral("KELMAR-NDI-OUTPPUT"));
    outputNameLabel->setBuddy(outputNameEdit);
    nameForm->addRow(outputNameLabel, outputNameEdit);
    group->addLayout(nameForm);
    outputVideoLabel = new QLabel(box);
    setSettingsRole(outputVideoLabel, "fieldLabel");
    group->addWidget(outputVideoLabel);
    for (int kind = 0; kind < 4; ++kind) {
        kindChecks[kind] = new QCheckBox(box);
        kindChecks[kind]->setObjectName(QLatin1String(kKindObjects[kind]));
        group->addWidget(kindChecks[kind]);
    }
    detailsButton = new QToolButton(box);
    detailsButton->setObjectName(QStringLiteral("networkVideoDetails"));
    detailsButton->setCheckable(true);
    detailsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Right arrow, unchecked button and hidden panel form the matching collapsed state; the
    // toggled handler below changes arrow and panel together.
    detailsButton->setArrowType(Qt::RightArrow);
    group->addWidget(detailsButton);
    detailsPanel = new QWidget(box);
    auto* detailsForm = new QFormLayout(detailsPanel);
    detailsForm->setContentsMargins(0, 0, 0, 0);
    fillFormatLabel = new QLabel(detailsPanel);
    setSettingsRole(fillFormatLabel, "fieldLabel");
    fillFormatCombo = new QComboBox(detailsPanel);
    fillFormatCombo->setObjectName(QStringLiteral("networkVideoFillFormat"));
    // The item order carries meaning: load and save treat index 1 as premultiplied and index 0 as
    // straight.
    fillFormatCombo->addItems({QStringLiteral("Straight"), QStringLiteral("Premultiplied")});
    fillFormatLabel->setBuddy(fillFormatCombo);
    detailsForm->addRow(fillFormatLabel, fillFormatCombo);
    detailsPanel->hide();
    group->addWidget(detailsPanel);
    helpLabel = new QLabel(box);
    helpLabel->setWordWrap(true);
    setSettingsRole(helpLabel, "description");
    group->addWidget(helpLabel);
    inputCheck = new QCheckBox(box);
    inputCheck->setObjectName(QStringLiteral("networkVideoInputEnabled"));
    group->addWidget(inputCheck);
    stateLabel = new QLabel(box);
    stateLabel->setObjectName(QStringLiteral("networkVideoState"));
    stateLabel->setWordWrap(true);
    stateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSettingsRole(stateLabel, "status");
    group->addWidget(stateLabel);
    group->addStretch();

    connect(detailsButton, &QToolButton::toggled, this, [this](bool checked) {
        detailsPanel->setVisible(checked);
        detailsButton->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
    });
    // Loading comes before retranslate because that ends in refreshState, which reads the check
    // boxes to choose its text.
    load();
    retranslate();
    connect(outputCheck, &QCheckBox::toggled, this, &NetworkVideoSettingsPage::save);
    connect(inputCheck, &QCheckBox::toggled, this, &NetworkVideoSettingsPage::save);
    // Fires on Return or when the field loses focus, so a name is not written to the file at every
    // keystroke.
    connect(outputNameEdit, &QLineEdit::editingFinished, this, &NetworkVideoSettingsPage::save);
    for (QCheckBox* check : kindChecks)
        connect(check, &QCheckBox::toggled, this, &NetworkVideoSettingsPage::save);
    connect(fillFormatCombo, &QComboBox::currentIndexChanged, this, &NetworkVideoSettingsPage::save);
    timer = new QTimer(this);
    // The status is a call to be polled, not a signal, so a state change shows up after about half
    // a second.
    timer->setInterval(500);
    connect(timer, &QTimer::timeout, this, &NetworkVideoSettingsPage::refreshState);
    timer->start();
}

NetworkVideoSettingsPage::~NetworkVideoSettingsPage() = default;

// Copies the stored record into the controls without triggering save. It leaves saveFailed alone,
// so the failure notice survives the reload that save does.
void NetworkVideoSettingsPage::load()
{
    // Without a read function the defaults apply: composite on, all other switches off, and an
    // empty name.
    const NetworkVideoPageSettings settings = runtime.read ? runtime.read() : NetworkVideoPageSettings{};
    QList<QPair<QObject*, bool>> blocked;
    // Remembers each object's earlier blocking state, so the end of load restores it instead of
    // unblocking objects that a caller had blocked. Without blocking, the first changed box would
    // save a mix of new and old control values.
    const auto block = [&blocked](QObject* object) { blocked.append({object, object->blockSignals(true)}); };
    block(outputCheck);
    block(inputCheck);
    block(outputNameEdit);
    outputCheck->setChecked(settings.outputEnabled);
    inputCheck->setChecked(settings.inputEnabled);
    outputNameEdit->setText(settings.outputName);
    const bool kinds[] = {settings.compositeEnabled, settings.fillEnabled, settings.keyEnabled, settings.alphaEnabled};
    for (int kind = 0; kind < 4; ++kind) {
        block(kindChecks[kind]);
        kindChecks[kind]->setChecked(kinds[kind]);
    }
    block(fillFormatCombo);
    fillFormatCombo->setCurrentIndex(settings.fillPremultiplied ? 1 : 0);
    // Needed here because the blocked signals cannot reach save, which otherwise updates the
    // enabled states.
    updateEnabledState();
    for (const auto& [object, wasBlocked] : blocked)
        object->blockSignals(wasBlocked);
}

void NetworkVideoSettingsPage::retranslate()
{
    retranslateSettingsGroupTitles(this);
    runtimeStatus->updateStatusDisplay();
    descriptionLabel->setText(trId("network_video.description"));
    outputCheck->setText(trId("network_video.enable_output"));
    inputCheck->setText(trId("network_video.enable_input"));
    outputNameLabel->setText(trId("network_video.source_name"));
    outputNameEdit->setAccessibleName(outputNameLabel->text());
    outputVideoLabel->setText(trId("network_video.outputs"));
    for (int kind = 0; kind < 4; ++kind)
        kindChecks[kind]->setText(trId(kKindTexts[kind]));
    detailsButton->setText(trId("network_video.details"));
    fillFormatLabel->setText(trId("network_video.fill_format"));
    fillFormatCombo->setAccessibleName(fillFormatLabel->text());
    helpLabel->setText(trId("network_video.alpha_help"));
    // The status text is assembled from translated parts, so it has to be rebuilt in the new
    // language.
    refreshState();
}

// Collects all the controls into one record, whichever of them changed, and writes it. A page
// without a write function counts as saved.
void NetworkVideoSettingsPage::save()
{
    NetworkVideoPageSettings settings;
    settings.outputEnabled = outputCheck->isChecked();
    settings.inputEnabled = inputCheck->isChecked();
    settings.outputName = outputNameEdit->text();
    settings.compositeEnabled = kindChecks[0]->isChecked();
    settings.fillEnabled = kindChecks[1]->isChecked();
    settings.keyEnabled = kindChecks[2]->isChecked();
    settings.alphaEnabled = kindChecks[3]->isChecked();
    settings.fillPremultiplied = fillFormatCombo->currentIndex() == 1;
    // A failed write must not leave the page showing values the file lacks.
    saveFailed = runtime.write && !runtime.write(settings);
    // The flag stays set until a later save succeeds, so the timer's refreshes keep showing the
    // failure.
    if (saveFailed)
        load();
    // Runs after a possible reload, so the enabled states match the values finally shown.
    updateEnabledState();
    refreshState();
}

void NetworkVideoSettingsPage::updateEnabledState()
{
    const bool output = outputCheck->isChecked();
    // Disabling keeps the check marks, so switching output off and on again brings back the same
    // selection.
    for (QCheckBox* check : kindChecks)
        check->setEnabled(output);
    // The format concerns the fill output alone: with output on but Fill unchecked, the combo
    // stays disabled.
    fillFormatCombo->setEnabled(output && kindChecks[1]->isChecked());
    fillFormatLabel->setEnabled(fillFormatCombo->isEnabled());
    // Hidden while composite is the only kind chosen; the output switch plays no part.
    helpLabel->setVisible(kindChecks[1]->isChecked() || kindChecks[2]->isChecked() || kindChecks[3]->isChecked());
}

// Builds the status from the controls, which decide the lines shown, and the runtime, which
// supplies their content.
void NetworkVideoSettingsPage::refreshState()
{
    const NetworkVideoPageStatus status = runtime.status ? runtime.status() : NetworkVideoPageStatus{};
    QString text;
    if (!outputCheck->isChecked()) {
        text = trId("network_video.output_disabled");
    } else {
        for (int kind = 0; kind < 4; ++kind) {
            if (!kindChecks[kind]->isChecked())
                continue;
            const NetworkVideoPageOutputSlot& slot = status.outputSlots[kind];
            // Puts a break between lines but not before the first, which also keeps the text empty
            // when no kind is checked.
            if (!text.isEmpty())
                text += QLatin1Char('\n');
            text += QLatin1String(kKindNames[kind]) + QStringLiteral(": ");
            // An error takes precedence over the running flag; a slot with neither is reported as
            // starting. A running composite slot named "Studio" gives "Composite: ", the running
            // text, then " — Studio".
            if (!slot.error.isEmpty())
                text += trId("network_video.output_error") + QLatin1Char(' ') + slot.error;
            else
                text += trId(slot.running ? "network_video.output_running" : "network_video.output_starting");
            if (!slot.sourceName.isEmpty())
                text += QStringLiteral(" \u2014 ") + slot.sourceName;
        }
        // Output is on, but all four kinds are unchecked.
        if (text.isEmpty())
            text = trId("network_video.no_outputs");
    }
    if (inputCheck->isChecked())
        text += QLatin1Char('\n') + fillPlaceholders(trId("network_video.sources_found"), {QString::number(status.sources)});
    if (!status.error.isEmpty())
        text += QLatin1Char('\n') + status.error;
    // The failure goes in front of the live state instead of replacing it.
    if (saveFailed)
        text = trId("settings.manage.failed") + QLatin1Char('\n') + text;
    setSettingsStatus(stateLabel, text, saveFailed);
}

} // namespace kelmar
