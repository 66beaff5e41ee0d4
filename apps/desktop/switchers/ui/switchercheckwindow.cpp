/*
 * Shows the window in which an operator records a switcher check, judges its five steps, and saves
 * the report or mails it to the support desk. The controller owns the recording; the window writes
 * its inputs into it and rebuilds labels, button states and preview from it on a timer and after
 * changes. File and mail work runs as jobs on a background queue, whose completions update the
 * window. Sending is a chain: write the report, hand it to the mail composer, and fall back to a
 * mailto link when the composer neither finished nor was cancelled.
 */
#include "switchers/ui/switchercheckwindow.h"

#include "mail/mailcomposer.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/ui/filedialogs.h"
#include "runtime/uilanguage.h"
#include "switchers/switchercheck.h"
#include "switchers/switchercontroller.h"
#include "switchers/switchermodels.h"
#include "switchers/switcherreportmail.h"
#include "switchers/switchersupport.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <functional>
#include <memory>

namespace kelmar {
namespace {

// The one holder of the replaceable file chooser, created on first use and empty until
// setSwitcherReportFileChooser fills it.
SwitcherReportFileChooser& fileChooser()
{
    static SwitcherReportFileChooser chooser;
    return chooser;
}

constexpr int kRefreshIntervalMs = 500;
constexpr int kStepCount = 5;
// Positions in the step list, counted from 0. They have to move along if the order of the step
// keys and captions changes.
constexpr int kInputReceiveStep = 2;
constexpr int kFadeStep = 3;
// The index of "unavailable" in switcherCheckVerdicts(), where "not-tested" is 0, "worked" 1 and
// "failed" 2. The boxes are filled in that order.
constexpr int kUnavailableItem = 3;
// A pending mail job may wait for the operator for as long as the mail program is open; closing
// the window does not wait for it.
constexpr int kQueueExitWaitMs = 2000;

// Writes bytes to path in one piece; the error text on failure.
QString writeReportFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and puts it in place of the target only in commit(), so
    // a failed write leaves an earlier report at this path intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        // Read before the writing is cancelled, so the text belongs to the failed write.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

QString text(const char* id, const QString& argument)
{
    return fillPlaceholders(trId(id), {argument});
}

// The operator's switcher operation check: the recording itself lives in the controller, so the
// window can be closed and reopened over the same report.
class SwitcherCheckWindow : public QWidget {
public:
    SwitcherCheckWindow(SwitcherController* controller, UiLanguageManager* languageManager, QWidget* parent);
    ~SwitcherCheckWindow() override = default;

    void refreshState();
    void storeOperatorInput();
    void applyModelCapabilities();
    void retranslateUi();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void connectHandlers(UiLanguageManager* languageManager);
    void loadOperatorInput();
    void selectVerdict(int step, const QString& word);
    const SwitcherModel& currentModel(const QJsonObject& report) const;
    void saveReport();
    void emailReport();
    void startMail(const QJsonObject& report, const QString& path);
    void openMailLink(const QJsonObject& report, const QString& path);
    void openReportFolder();
    void queueJob(bool& busy, std::function<void()> work, std::function<void(const QString&)> completion);
    QPushButton* button(const char* objectName);

    // Turns null by itself when the controller is destroyed, which is why the methods test it
    // before use.
    QPointer<SwitcherController> controller;
    BackgroundIoQueue* ioQueue = nullptr;
    QTimer refreshTimer;
    QLabel* statusLabel = nullptr;
    QLabel* connectionLabel = nullptr;
    QLabel* instructionsLabel = nullptr;
    QLabel* firmwareLabel = nullptr;
    QLabel* commentLabel = nullptr;
    QLabel* previewLabel = nullptr;
    QLabel* messageLabel = nullptr;
    QLineEdit* firmwareEdit = nullptr;
    QPlainTextEdit* commentEdit = nullptr;
    QPlainTextEdit* previewEdit = nullptr;
    std::array<QLabel*, kStepCount> stepLabels{};
    std::array<QComboBox*, kStepCount> resultBoxes{};
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* emailButton = nullptr;
    QPushButton* reportFolderButton = nullptr;
    QPushButton* closeButton = nullptr;
    QPushButton* retryButton = nullptr;
    // The last report that was written successfully by Save or Send; empty until then, which keeps
    // the folder button disabled.
    QString lastReportPath;
    // True while code, not the operator, changes the inputs. storeOperatorInput() then returns at
    // once, so half-filled fields do not reach the recording.
    bool loading = false;
    // One flag for each kind of job. Either of them disables Start, Save and Send, so a second job
    // cannot be started from the buttons meanwhile.
    bool saving = false;
    bool mailing = false;
};

SwitcherCheckWindow::SwitcherCheckWindow(SwitcherController* controller, UiLanguageManager* languageManager,
                                         QWidget* parent)
    : QWidget(parent, Qt::Window), controller(controller), ioQueue(new BackgroundIoQueue(this))
{
    ioQueue->setExitWaitLimit(kQueueExitWaitMs);
    setObjectName(QStringLiteral("switcherCheckWindow"));
    QFont larger = font();
    // Small fonts are raised to 12 points, so 9 becomes 12 and 14 stays. A font set in pixels
    // reports -1 and is left alone.
    if (larger.pointSizeF() > 0 && larger.pointSizeF() < 12) {
        larger.setPointSizeF(12);
        setFont(larger);
    }
    // Closing destroys the window, so the next opening builds a new one and fills it from the
    // controller's recording.
    setAttribute(Qt::WA_DeleteOnClose);

    // The widgets have to exist before the handlers are connected, and both before the first
    // refresh.
    buildLayout();
    connectHandlers(languageManager);
    refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&refreshTimer, &QTimer::timeout, this, &SwitcherCheckWindow::refreshState);
    refreshTimer.start();
    // This is the constructor's parameter, not the member of the same name. Without its controller
    // the window has nothing to show and closes.
    if (controller)
        connect(controller, &QObject::destroyed, this, &QWidget::close);

    // The stored inputs come first, then the texts, as the box items are still blank. The
    // capabilities follow, because they may replace a loaded verdict with "unavailable".
    loadOperatorInput();
    retranslateUi();
    applyModelCapabilities();
    refreshState();

    const QScreen* shown = screen();
    QSize available = shown ? shown->availableGeometry().size() : QSize(1000, 800);
    // Leaves room for the window frame. On an available area of 1366 x 768 this gives 1326 x 708,
    // and the window opens at 820 x 708.
    available -= QSize(40, 60);
    resize(available.boundedTo(QSize(820, 760)));
    setMinimumSize(440, 420);
}

// The caption is set later by retranslateUi(). A null name leaves the object name empty, as for
// the close button.
QPushButton* SwitcherCheckWindow::button(const char* objectName)
{
    auto* made = new QPushButton(this);
    if (objectName)
        made->setObjectName(QLatin1String(objectName));
    made->setMinimumHeight(32);
    return made;
}

// Only structure and object names are set here; the captions come from retranslateUi() so that a
// language change can replace them.
void SwitcherCheckWindow::buildLayout()
{
    auto* root = new QVBoxLayout(this);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("switcherCheckStatus"));
    statusLabel->setWordWrap(true);
    root->addWidget(statusLabel);

    auto* connectionRow = new QHBoxLayout;
    connectionLabel = new QLabel(this);
    connectionLabel->setObjectName(QStringLiteral("switcherCheckConnection"));
    connectionLabel->setWordWrap(true);
    retryButton = button("switcherCheckRetry");
    connectionRow->addWidget(connectionLabel, 1);
    connectionRow->addWidget(retryButton);
    root->addLayout(connectionRow);

    // Instructions, inputs and preview scroll, while the status above and the message and buttons
    // below stay visible on a small screen.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    instructionsLabel = new QLabel(content);
    instructionsLabel->setWordWrap(true);
    instructionsLabel->setTextFormat(Qt::PlainText);
    column->addWidget(instructionsLabel);

    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    firmwareLabel = new QLabel(content);
    firmwareEdit = new QLineEdit(content);
    firmwareEdit->setObjectName(QStringLiteral("switcherCheckFirmware"));
    firmwareEdit->setMaxLength(kSwitcherCheckMaxFirmware);
    firmwareLabel->setBuddy(firmwareEdit);
    form->addRow(firmwareLabel, firmwareEdit);
    for (int i = 0; i < kStepCount; ++i) {
        stepLabels[i] = new QLabel(content);
        resultBoxes[i] = new QComboBox(content);
        resultBoxes[i]->setObjectName(QStringLiteral("switcherCheckResult%1").arg(i));
        // The item text stays blank until retranslateUi(). The verdict word is kept as item data,
        // so the report does not depend on the UI language.
        for (const SwitcherCheckVerdict& verdict : switcherCheckVerdicts())
            resultBoxes[i]->addItem(QString(), QString::fromLatin1(verdict.word));
        stepLabels[i]->setBuddy(resultBoxes[i]);
        form->addRow(stepLabels[i], resultBoxes[i]);
    }
    column->addLayout(form);

    commentLabel = new QLabel(content);
    commentEdit = new QPlainTextEdit(content);
    commentEdit->setObjectName(QStringLiteral("switcherCheckComment"));
    commentEdit->setMaximumHeight(100);
    commentEdit->setTabChangesFocus(true);
    commentLabel->setBuddy(commentEdit);
    column->addWidget(commentLabel);
    column->addWidget(commentEdit);
    previewLabel = new QLabel(content);
    previewEdit = new QPlainTextEdit(content);
    previewEdit->setObjectName(QStringLiteral("switcherCheckPreview"));
    previewEdit->setReadOnly(true);
    previewEdit->setMinimumHeight(140);
    previewEdit->setTabChangesFocus(true);
    column->addWidget(previewLabel);
    column->addWidget(previewEdit, 1);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("switcherCheckMessage"));
    messageLabel->setWordWrap(true);
    root->addWidget(messageLabel);

    auto* fileRow = new QHBoxLayout;
    saveButton = button("switcherCheckSave");
    emailButton = button("switcherCheckEmail");
    reportFolderButton = button("switcherCheckReportFolder");
    for (QPushButton* entry : {saveButton, emailButton, reportFolderButton})
        fileRow->addWidget(entry);
    root->addLayout(fileRow);
    auto* recordingRow = new QHBoxLayout;
    startButton = button("switcherCheckStart");
    stopButton = button("switcherCheckStop");
    closeButton = button(nullptr);
    for (QPushButton* entry : {startButton, stopButton, closeButton})
        recordingRow->addWidget(entry);
    root->addLayout(recordingRow);

    // Links neighbours pairwise, so a button added to the rows has to be added here too if it is
    // to keep its place in the Tab order.
    QWidget* order[] = {previewEdit, saveButton, emailButton, reportFolderButton, startButton, stopButton, closeButton};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void SwitcherCheckWindow::connectHandlers(UiLanguageManager* languageManager)
{
    connect(retryButton, &QPushButton::clicked, this, [this] {
        if (controller)
            controller->reconnect();
    });
    connect(startButton, &QPushButton::clicked, this, [this] {
        // A refused start leaves the inputs and any earlier report as they are and only shows the
        // hint.
        if (!controller || !controller->startCheckRecording()) {
            messageLabel->setText(trId("switcher.check.enable_first"));
            return;
        }
        // Clearing the fields emits change signals; with the flag set they are not stored one by
        // one into the new recording.
        loading = true;
        firmwareEdit->clear();
        commentEdit->clear();
        for (QComboBox* box : resultBoxes)
            box->setCurrentIndex(0);
        loading = false;
        // May set steps to "unavailable" for the model. It does not store them itself, so
        // storeOperatorInput() has to follow.
        applyModelCapabilities();
        storeOperatorInput();
        messageLabel->clear();
        refreshState();
    });
    connect(stopButton, &QPushButton::clicked, this, [this] {
        if (controller)
            controller->stopCheckRecording();
        refreshState();
    });
    connect(saveButton, &QPushButton::clicked, this, &SwitcherCheckWindow::saveReport);
    connect(emailButton, &QPushButton::clicked, this, &SwitcherCheckWindow::emailReport);
    connect(reportFolderButton, &QPushButton::clicked, this, &SwitcherCheckWindow::openReportFolder);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // Stores at each keystroke without a refresh; the preview catches up at the next timer tick,
    // at most about half a second later.
    connect(firmwareEdit, &QLineEdit::textChanged, this, &SwitcherCheckWindow::storeOperatorInput);
    connect(commentEdit, &QPlainTextEdit::textChanged, this, [this] {
        const QString comment = commentEdit->toPlainText();
        if (comment.size() > kSwitcherCheckMaxComment) {
            // Setting the shortened text would emit textChanged again and run this handler inside
            // itself.
            const QSignalBlocker blocker(commentEdit);
            const int position = commentEdit->textCursor().position();
            commentEdit->setPlainText(comment.left(kSwitcherCheckMaxComment));
            QTextCursor cursor = commentEdit->textCursor();
            // Replacing the text resets the cursor, so it is put back where it was, or at the end
            // if that place was cut off.
            cursor.setPosition(std::min(position, kSwitcherCheckMaxComment));
            commentEdit->setTextCursor(cursor);
        }
        storeOperatorInput();
    });
    for (QComboBox* box : resultBoxes) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            storeOperatorInput();
            refreshState();
        });
    }
    if (languageManager) {
        // Both calls are needed: retranslateUi() sets the fixed captions, refreshState() the
        // status and connection lines.
        connect(languageManager, &UiLanguageManager::languageChanged, this, [this] {
            retranslateUi();
            refreshState();
        });
    }
}

void SwitcherCheckWindow::selectVerdict(int step, const QString& word)
{
    // findData() gives -1 for an unknown or empty word, and the box then falls back to item 0,
    // "not-tested".
    const int found = resultBoxes[step]->findData(word, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    resultBoxes[step]->setCurrentIndex(found > 0 ? found : 0);
}

void SwitcherCheckWindow::loadOperatorInput()
{
    // Read through the report, the same form that is saved. Without a controller the empty object
    // clears the fields and sets the boxes to "not-tested".
    const QJsonObject report = controller ? writeSwitcherCheckReport(controller->checkRecording()) : QJsonObject();
    loading = true;
    firmwareEdit->setText(report.value(QStringLiteral("firmwareReportedByUser")).toString());
    commentEdit->setPlainText(report.value(QStringLiteral("operatorComment")).toString());
    const QJsonObject results = report.value(QStringLiteral("operatorResults")).toObject();
    for (int i = 0; i < kStepCount; ++i)
        selectVerdict(i, results.value(switcherCheckStepKeys().at(i)).toString());
    loading = false;
}

// An existing report names its own model, which counts even if another one has been selected in
// the settings since. With an empty report the controller is used, so callers have to check it
// first.
const SwitcherModel& SwitcherCheckWindow::currentModel(const QJsonObject& report) const
{
    if (report.isEmpty())
        return switcherModelById(controller->settings().rolandModelId);
    return switcherModelById(switcherModelIdForKey(report.value(QStringLiteral("model")).toString()));
}

void SwitcherCheckWindow::storeOperatorInput()
{
    // An empty startedAt means that no recording was begun, so there is nothing to attach the
    // inputs to. A stopped recording still takes them, and the operator can complete the verdicts
    // afterwards.
    if (loading || !controller || controller->checkRecording().startedAt.isEmpty())
        return;
    QJsonObject results;
    for (int i = 0; i < kStepCount; ++i)
        results.insert(switcherCheckStepKeys().at(i), resultBoxes[i]->currentData().toString());
    setSwitcherCheckOperatorInput(controller->checkRecording(), firmwareEdit->text(), results,
                                  commentEdit->toPlainText());
}

// Steps the model cannot do are fixed to "unavailable"; the verdicts of the others are not
// touched. Runs when the window opens and after a new recording starts.
void SwitcherCheckWindow::applyModelCapabilities()
{
    if (!controller)
        return;
    const SwitcherModel& model = currentModel(writeSwitcherCheckReport(controller->checkRecording()));
    // Changing the index would otherwise store the inputs and, through the box handler, do so
    // between the two steps.
    loading = true;
    for (const auto& [step, capable] : {std::pair{kInputReceiveStep, model.inputReceive}, std::pair{kFadeStep, model.fade}}) {
        resultBoxes[step]->setEnabled(capable);
        if (!capable)
            resultBoxes[step]->setCurrentIndex(kUnavailableItem);
    }
    loading = false;
}

// Derives the labels, the enabled states and the preview from the controller and the job flags
// alone, so it can be called at any time and as often as needed.
void SwitcherCheckWindow::refreshState()
{
    if (!controller)
        return;
    const SwitcherCheckSession& session = controller->checkRecording();
    const QJsonObject report = writeSwitcherCheckReport(session);
    const SwitcherControlSettings settings = controller->settings();
    const SwitcherModel& model = currentModel(report);

    statusLabel->setText(QLatin1String(model.displayName) + QStringLiteral(" / ") + switcherTransportName(model.transport)
                         + QLatin1Char('\n')
                         + trId(session.recording ? "switcher.check.recording" : "switcher.check.stopped"));
    connectionLabel->setText(trId(controller->isConnectionReady() ? "settings.switcher.connection.ready"
                                                                  : "settings.switcher.connection.no_connection")
                             + QStringLiteral(" / ") + controller->connectionDetail());

    // Started stays true after Stop, recording does not. Inputs and Save depend on the first; Send
    // also waits for the recording to end.
    const bool started = !session.startedAt.isEmpty();
    const bool recording = session.recording;
    // The check covers the Roland integration only, so Start and Retry are off while ATEM is
    // enabled.
    const bool roland = settings.rolandEnabled && !settings.atemEnabled;
    const bool busy = saving || mailing;
    startButton->setEnabled(!recording && !busy && roland);
    retryButton->setEnabled(roland);
    stopButton->setEnabled(recording);
    saveButton->setEnabled(started && !busy);
    emailButton->setEnabled(started && !recording && !busy);
    reportFolderButton->setEnabled(!lastReportPath.isEmpty());
    firmwareEdit->setEnabled(started);
    commentEdit->setEnabled(started);
    for (int i = 0; i < kStepCount; ++i)
        resultBoxes[i]->setEnabled(started);
    // Has to follow the loop, which enabled all five boxes alike, and takes back the steps the
    // model does not support.
    resultBoxes[kInputReceiveStep]->setEnabled(started && model.inputReceive);
    resultBoxes[kFadeStep]->setEnabled(started && model.fade);

    // An unchanged report leaves the preview, its scroll position and its selection alone.
    const QString preview = report.isEmpty() ? QString() : QString::fromUtf8(switcherReportBytes(report));
    if (preview != previewEdit->toPlainText())
        previewEdit->setPlainText(preview);
}

void SwitcherCheckWindow::retranslateUi()
{
    setWindowTitle(trId("switcher.check.title"));
    instructionsLabel->setText(trId("switcher.check.instructions"));
    firmwareLabel->setText(trId("switcher.check.firmware"));
    for (int i = 0; i < kStepCount; ++i) {
        stepLabels[i]->setText(trId(switcherCheckStepTextIds().at(i)));
        resultBoxes[i]->setAccessibleName(stepLabels[i]->text());
        // Only the visible texts change; selection and item data stay, so a language change does
        // not alter the stored verdicts.
        for (int item = 0; item < int(switcherCheckVerdicts().size()); ++item)
            resultBoxes[i]->setItemText(item, trId(switcherCheckVerdicts().at(item).textId));
    }
    commentLabel->setText(trId("switcher.check.comment"));
    commentEdit->setAccessibleName(commentLabel->text());
    previewLabel->setText(trId("switcher.check.preview"));
    previewEdit->setAccessibleName(previewLabel->text());
    startButton->setText(trId("switcher.check.start"));
    stopButton->setText(trId("switcher.check.stop"));
    saveButton->setText(trId("switcher.check.save"));
    closeButton->setText(trId("switcher.check.close"));
    emailButton->setText(trId("switcher.check.email"));
    emailButton->setToolTip(trId("switcher.check.email_help"));
    reportFolderButton->setText(trId("switcher.check.folder"));
    retryButton->setText(trId("switcher.check.retry"));
}

void SwitcherCheckWindow::closeEvent(QCloseEvent* event)
{
    // The recording ends with the window, but its data stays in the controller and is shown again
    // on the next opening.
    if (controller)
        controller->stopCheckRecording();
    QWidget::closeEvent(event);
}

void SwitcherCheckWindow::saveReport()
{
    if (!controller)
        return;
    // Brings the report up to date with the fields before it is built in the next line.
    storeOperatorInput();
    const QJsonObject report = writeSwitcherCheckReport(controller->checkRecording());
    if (report.isEmpty())
        return;
    // The report is built before the dialog opens, so whatever is recorded while the operator
    // picks a name is not in the file.
    const QString path = chooseSwitcherReportFile(this, switcherReportSaveName(report, QDateTime::currentDateTime()));
    if (path.isEmpty())
        return;
    const QByteArray bytes = switcherReportBytes(report);
    saving = true;
    refreshState();
    // Shared by the job, which writes the error, and the completion, which reads it; it lives on
    // after this method has returned.
    auto jobError = std::make_shared<QString>();
    queueJob(saving, [path, bytes, jobError] { *jobError = writeReportFile(path, bytes); },
             [this, path, jobError](const QString& queueError) {
                 saving = false;
                 // An error of the queue itself comes first, since the job's own result means
                 // nothing if the job did not run properly.
                 const QString error = queueError.isEmpty() ? *jobError : queueError;
                 if (error.isEmpty()) {
                     lastReportPath = path;
                     messageLabel->setText(text("switcher.check.saved", path));
                 } else {
                     messageLabel->setText(text("switcher.check.save_failed", error));
                 }
                 refreshState();
             });
}

void SwitcherCheckWindow::emailReport()
{
    // Repeats the conditions of the button, whose state may be up to one refresh old.
    if (!controller || controller->checkRecording().recording || saving || mailing)
        return;
    storeOperatorInput();
    const QJsonObject report = writeSwitcherCheckReport(controller->checkRecording());
    if (report.isEmpty())
        return;
    const QString folder = switcherReportFolder();
    if (folder.isEmpty()) {
        messageLabel->setText(trId("switcher.check.no_report_folder"));
        return;
    }
    const QString path = QDir(folder).filePath(switcherReportSendName(report, QDateTime::currentDateTime()));
    // The bytes are made here, so the job works on copies and does not touch the controller or the
    // widgets.
    const QByteArray bytes = switcherReportBytes(report);
    // Set before the job is queued and kept through the writing and composing steps, so Send stays
    // disabled between the two.
    mailing = true;
    messageLabel->setText(trId("switcher.check.preparing_email"));
    refreshState();
    auto jobError = std::make_shared<QString>();
    queueJob(
        mailing, [folder, path, bytes, jobError] {
            // Succeeds if the folder already exists. On failure the folder's path serves as the
            // error text.
            if (!QDir().mkpath(folder)) {
                *jobError = QDir::toNativeSeparators(folder);
                return;
            }
            *jobError = writeReportFile(path, bytes);
        },
        [this, report, path, jobError](const QString& queueError) {
            const QString error = queueError.isEmpty() ? *jobError : queueError;
            if (!error.isEmpty()) {
                mailing = false;
                messageLabel->setText(text("switcher.check.save_failed", error));
                refreshState();
                return;
            }
            // The file is on disk from here on, so the folder button works even if the mail step
            // fails.
            lastReportPath = path;
            messageLabel->setText(text("switcher.check.email_ready", path));
            refreshState();
            // The mailing flag is still set here and is released by the completion in startMail().
            startMail(report, path);
        });
}

void SwitcherCheckWindow::startMail(const QJsonObject& report, const QString& path)
{
    // This mail includes the operator comment and carries the file as an attachment, unlike the
    // link used as the fallback.
    const mail::MailDraft draft{switcherSupportAddress(), buildMailSubject(report), buildMailBody(report, path, true),
                                path};
    // Starts as Failed, so a job that did not get to run leads to the link and not to a success
    // message.
    auto outcome = std::make_shared<mail::MailComposeOutcome>(mail::MailComposeOutcome::Failed);
    queueJob(
        mailing, [draft, outcome] { *outcome = mail::currentMailComposer()->compose(draft, nullptr); },
        [this, report, path, outcome](const QString& queueError) {
            mailing = false;
            // Cancelling is the operator's decision and ends the matter, with no link opened. Any
            // other outcome but Finished goes on to openMailLink().
            if (queueError.isEmpty() && *outcome == mail::MailComposeOutcome::Cancelled) {
                messageLabel->setText(text("switcher.check.email_cancelled", path));
            } else if (queueError.isEmpty() && *outcome == mail::MailComposeOutcome::Finished) {
                messageLabel->setText(text("switcher.check.email_finished", path));
            } else {
                openMailLink(report, path);
                return;
            }
            refreshState();
        });
}

// The mailto link, on the queue: the desktop's own answer is the start of its helper, so only the
// helper's exit tells whether a mail program took the link.
void SwitcherCheckWindow::openMailLink(const QJsonObject& report, const QString& path)
{
    // The encoded form keeps the percent signs that buildMailtoUrl() put in, so line breaks and
    // special characters in the body survive.
    const QString link = QString::fromUtf8(buildMailtoUrl(report, path).toEncoded());
    auto opened = std::make_shared<bool>(false);
    queueJob(
        mailing,
        [link, opened] {
            QString detail;
            *opened = mail::currentMailLinkOpener()->open(link, &detail);
            if (!*opened)
                qWarning().noquote() << "Switcher check: no mail program took the report link:" << detail;
        },
        [this, path, opened](const QString& queueError) {
            mailing = false;
            // The link carries only subject and body, so even on success the message gives the
            // path of the file for the operator to attach by hand.
            messageLabel->setText(text(queueError.isEmpty() && *opened ? "switcher.check.email_manual_attachment"
                                                                       : "switcher.check.email_failed",
                                       path));
            refreshState();
        });
}

// A queue that takes no more work (the program is closing) releases the busy flag at once.
void SwitcherCheckWindow::queueJob(bool& busy, std::function<void()> work, std::function<void(const QString&)> completion)
{
    if (!ioQueue->enqueue(std::move(work), std::move(completion))) {
        busy = false;
        refreshState();
    }
}

void SwitcherCheckWindow::openReportFolder()
{
    if (lastReportPath.isEmpty())
        return;
    // Opens the folder that holds the report, not the JSON file itself, which could start some
    // other program.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(lastReportPath).absolutePath());
    if (!QDesktopServices::openUrl(folder))
        messageLabel->setText(text("switcher.check.folder_failed", lastReportPath));
}

} // namespace

void showSwitcherCheckWindow(SwitcherController* controller, UiLanguageManager* languageManager, QWidget* parent)
{
    if (!controller)
        return;
    // An open window is found by its object name among the parent's children and is brought
    // forward, so one parent has one check window. Without a parent there is nothing to search,
    // and a new window is made.
    QWidget* window = parent ? parent->findChild<QWidget*>(QStringLiteral("switcherCheckWindow")) : nullptr;
    if (!window)
        window = new SwitcherCheckWindow(controller, languageManager, parent);
    window->show();
    window->raise();
    window->activateWindow();
}

void setSwitcherReportFileChooser(SwitcherReportFileChooser chooser)
{
    // Replaces the chooser for later calls; an empty one brings back the normal file dialog.
    fileChooser() = std::move(chooser);
}

QString chooseSwitcherReportFile(QWidget* parent, const QString& proposedName)
{
    const QString caption = trId("switcher.check.save");
    const QString filter = QStringLiteral("JSON (*.json)");
    // A chooser that was set answers in place of the dialog, with the same caption, name and
    // filter. Either way saveReport() takes an empty path as a cancelled choice.
    if (const SwitcherReportFileChooser& chooser = fileChooser())
        return chooser(parent, caption, proposedName, filter);
    return askForFileToSave(parent, caption, proposedName, filter);
}

} // namespace kelmar
