/*
 * Builds a log window that shows recent records as filtered text, and can save that text or open
 * the log folder. A timer and the filter controls all lead to one refresh, which takes a snapshot
 * of the records, filters it and replaces the text only when something changed. Saving hands the
 * writing to a background queue, whose completion callback reports the result in the window. The
 * window's signal handlers share one state object, and their connections end with the window.
 */
#include "widgets/logviewer.h"

#include "runtime/backgroundioqueue.h"
#include "runtime/logbridge.h"
#include "runtime/logger.h"
#include "runtime/ui/filedialogs.h"
#include "runtime/uilanguage.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace kelmar {
namespace {

constexpr int kRefreshIntervalMs = 500;

// A static inside the function is built on first use, so the chooser can be set or read at any
// time during start-up. An empty one means the normal file dialog.
LogSaveFileChooser& saveFileChooser()
{
    static LogSaveFileChooser chooser;
    return chooser;
}

// An empty result means no file was chosen; saveDisplayedLog then stops without a message.
QString askForSaveFile(QWidget* parent)
{
    const QString caption = trId("logs.save");
    const QString proposed = QStringLiteral("kelmar-log.txt");
    const QString filter = QStringLiteral("Text (*.txt)");
    if (const LogSaveFileChooser& chooser = saveFileChooser())
        return chooser(parent, caption, proposed, filter);
    return askForFileToSave(parent, caption, proposed, filter);
}

// State shared by the window's signal handlers through a shared_ptr. The widgets belong to the
// window, so the plain pointers are valid only while it exists; the handlers use the window as
// their context and are disconnected when it goes.
struct LogViewer {
    QWidget* window = nullptr;
    QPointer<QAction> showAction; // the menu may go before the window
    QPointer<QAction> debugAction;
    QLineEdit* search = nullptr;
    QComboBox* levelFilter = nullptr;
    QCheckBox* follow = nullptr;
    QPlainTextEdit* text = nullptr;
    QLabel* retention = nullptr;
    QLabel* status = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* folderButton = nullptr;
    // Either the caller's queue, which must then outlive the window, or one the window owns.
    BackgroundIoQueue* queue = nullptr;
    // The records last fetched. With follow off they stay frozen, while the filters still work on
    // them.
    QStringList latestSnapshot;
    // Together with renderedFilterKey, what the text was last made from; refreshLogView compares
    // both to skip needless work.
    QStringList renderedSnapshot;
    QString renderedFilterKey;
};

// Sets the texts that stay put between refreshes. The retention label is left out because
// refreshLogView writes it each time, and the status line keeps the language of its last message.
void retranslateLogViewer(LogViewer& v)
{
    if (v.showAction)
        v.showAction->setText(trId("logs.show"));
    if (v.debugAction)
        v.debugAction->setText(trId("logs.debug"));
    v.window->setWindowTitle(trId("logs.show"));
    v.search->setPlaceholderText(trId("logs.search"));
    v.search->setAccessibleName(trId("logs.search"));
    // The positions are the filterIndex values that filterLogLines tests, so the order here must
    // match it.
    v.levelFilter->setItemText(0, trId("logs.all"));
    v.levelFilter->setItemText(1, trId("logs.warnings"));
    v.levelFilter->setItemText(2, trId("logs.gstreamer_warnings"));
    v.follow->setText(trId("logs.follow"));
    v.saveButton->setText(trId("logs.save"));
    v.folderButton->setText(trId("logs.folder"));
}

void refreshLogView(LogViewer& v)
{
    // The timer keeps running while the window is hidden; this makes those ticks cost next to
    // nothing.
    if (!v.window->isVisible())
        return;
    const QString error = lastLogError();
    v.retention->setText(error.isEmpty() ? fillPlaceholders(trId("logs.retention"), {currentLogDirectory()})
                                         : fillPlaceholders(trId("logs.failed"), {error}));
    if (v.follow->isChecked())
        v.latestSnapshot = recentLogLines();
    // The index comes before the first colon, so different filters never give the same key: level
    // 1 with the search "2:a" gives "1:2:a".
    const QString filterKey = QString::number(v.levelFilter->currentIndex()) + QLatin1Char(':') + v.search->text();
    // Without this each tick would parse every record again, even with nothing new.
    if (v.latestSnapshot == v.renderedSnapshot && filterKey == v.renderedFilterKey)
        return;
    v.renderedSnapshot = v.latestSnapshot;
    v.renderedFilterKey = filterKey;
    const QString shown
        = filterLogLines(v.latestSnapshot, v.levelFilter->currentIndex(), v.search->text()).join(QLatin1Char('\n'));
    // New records that the filter hides leave the text as it is. Setting it again would lose the
    // operator's selection and scroll position.
    if (shown != v.text->toPlainText()) {
        v.text->setPlainText(shown);
        v.text->verticalScrollBar()->setValue(v.text->verticalScrollBar()->maximum());
    }
}

// Runs when the queued save is over, by which time the window may be gone, hence the guarded
// pointers. An error from the queue takes precedence over one from the writing, and a failure goes
// to the log even when no label is left to show it.
void finishLogSave(const QPointer<QPushButton>& button, const QPointer<QLabel>& status, const QString& path,
                   const std::shared_ptr<QString>& workError, const QString& queueError)
{
    if (button)
        button->setEnabled(true);
    const QString error = !queueError.isEmpty() ? queueError : *workError;
    if (!error.isEmpty())
        logRecord(QStringLiteral("ERROR"), QStringLiteral("LOGGER"), QStringLiteral("Export failed: ") + error);
    if (status)
        status->setText(error.isEmpty() ? fillPlaceholders(trId("logs.saved"), {path})
                                        : fillPlaceholders(trId("logs.failed"), {error}));
}

void saveDisplayedLog(LogViewer& v)
{
    // Taken before the chooser opens, so a refresh in the meantime cannot change what is saved. It
    // is the text on display, already filtered, not the whole log.
    const QString text = v.text->toPlainText();
    const QString path = askForSaveFile(v.window);
    if (path.isEmpty())
        return;
    // Carries the error from the writing step to the completion callback; it stays empty on
    // success.
    auto workError = std::make_shared<QString>();
    const QPointer<QLabel> status(v.status);
    const QPointer<QPushButton> button(v.saveButton);
    // Stays disabled until finishLogSave, so the button cannot start a second save during the
    // first.
    v.saveButton->setEnabled(false);
    // Both callbacks hold copies and guarded pointers, never the viewer, because they may run
    // after the window is gone.
    const bool queued = v.queue->enqueue(
        [text, path, workError] {
            const QByteArray bytes = text.toUtf8();
            // QSaveFile writes to a temporary file and replaces the target only on commit, so a
            // failed save leaves an earlier file as it was. The size check catches a short write.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                *workError = file.errorString();
        },
        [button, status, path, workError](const QString& queueError) {
            finishLogSave(button, status, path, workError, queueError);
        });
    // Nothing was queued, so the button is given back here.
    if (!queued)
        v.saveButton->setEnabled(true);
}

void openLogFolder(LogViewer& v)
{
    const QString folder = currentLogDirectory();
    // If the desktop cannot open the folder, the message at least shows its path.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        v.status->setText(fillPlaceholders(trId("logs.failed"), {folder}));
}

} // namespace

// Parses each record as a JSON object and formats it as one line. A record that does not parse has
// an empty level, so filters 1 and 2 drop it. A WARN from "GST/x" is dropped by filter 1 and kept
// by filter 2; an INFO record passes neither.
QStringList filterLogLines(const QStringList& records, int filterIndex, const QString& search)
{
    QStringList lines;
    for (const QString& record : records) {
        const QJsonObject object = QJsonDocument::fromJson(record.toUtf8()).object();
        const QString level = object.value(QStringLiteral("level")).toString();
        const QString source = object.value(QStringLiteral("source")).toString();
        const bool warning = level == QLatin1String("WARN") || level == QLatin1String("ERROR");
        // GStreamer's internals would drown the program's own warnings; they keep a filter of their own.
        const bool fromGStreamer = source.startsWith(QLatin1String("GST/"));
        if ((filterIndex == 1 && (!warning || fromGStreamer)) || (filterIndex == 2 && (!warning || !fromGStreamer)))
            continue;
        // One arg call with all four values replaces them in a single pass, so a "%1" inside a
        // message stays as it is.
        const QString line = QStringLiteral("%1 [%2] %3  %4")
                                 .arg(object.value(QStringLiteral("time")).toString(), level, source,
                                      object.value(QStringLiteral("message")).toString());
        // The search sees the finished line, time and level included: "[error]" finds the records
        // marked [ERROR]. An empty search matches every line.
        if (line.contains(search, Qt::CaseInsensitive))
            lines.append(line);
    }
    return lines;
}

// Passing an empty function brings the normal dialog back.
void setLogSaveFileChooser(LogSaveFileChooser chooser)
{
    saveFileChooser() = std::move(chooser);
}

void installLogViewer(QMenu* menu, QWidget* parent, UiLanguageManager* languageManager, BackgroundIoQueue* queue)
{
    auto v = std::make_shared<LogViewer>();
    v->showAction = menu->addAction(QString());
    v->showAction->setObjectName(QStringLiteral("showLogAction"));
    v->debugAction = menu->addAction(QString());
    v->debugAction->setObjectName(QStringLiteral("debugModeAction"));
    v->debugAction->setCheckable(true);
    // Set before toggled is connected, so showing the current state does not call setDebugMode.
    v->debugAction->setChecked(isDebugModeEnabled());

    // Qt::Window makes it a window of its own although the parent still owns it. Closing it only
    // hides it, so the action can show it again.
    v->window = new QWidget(parent, Qt::Window);
    v->window->setObjectName(QStringLiteral("logViewer"));
    v->window->resize(1000, 550);
    auto* layout = new QVBoxLayout(v->window);
    auto* top = new QHBoxLayout;
    v->search = new QLineEdit(v->window);
    v->search->setObjectName(QStringLiteral("logSearch"));
    v->levelFilter = new QComboBox(v->window);
    v->levelFilter->setObjectName(QStringLiteral("logLevelFilter"));
    // Three empty entries hold the places that retranslateLogViewer fills by index.
    v->levelFilter->addItems({QString(), QString(), QString()});
    v->follow = new QCheckBox(v->window);
    v->follow->setObjectName(QStringLiteral("logFollow"));
    v->follow->setChecked(true);
    top->addWidget(v->search, 1);
    top->addWidget(v->levelFilter);
    top->addWidget(v->follow);
    layout->addLayout(top);
    v->text = new QPlainTextEdit(v->window);
    v->text->setObjectName(QStringLiteral("logText"));
    v->text->setReadOnly(true);
    v->text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond this many lines the text edit drops the oldest ones from the top.
    v->text->setMaximumBlockCount(kRecentLogLineLimit);
    layout->addWidget(v->text);
    v->retention = new QLabel(v->window);
    v->retention->setObjectName(QStringLiteral("logRetention"));
    v->retention->setWordWrap(true);
    v->retention->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(v->retention);
    v->status = new QLabel(v->window);
    v->status->setObjectName(QStringLiteral("logStatus"));
    v->status->setWordWrap(true);
    layout->addWidget(v->status);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    v->saveButton = new QPushButton(v->window);
    v->saveButton->setObjectName(QStringLiteral("logSave"));
    v->folderButton = new QPushButton(v->window);
    v->folderButton->setObjectName(QStringLiteral("logFolder"));
    bottom->addWidget(v->saveButton);
    bottom->addWidget(v->folderButton);
    layout->addLayout(bottom);

    v->queue = queue ? queue : new BackgroundIoQueue(v->window);

    auto* timer = new QTimer(v->window);
    timer->setInterval(kRefreshIntervalMs);
    const auto refresh = [v] { refreshLogView(*v); };
    QObject::connect(timer, &QTimer::timeout, v->window, refresh);
    QObject::connect(v->search, &QLineEdit::textChanged, v->window, refresh);
    QObject::connect(v->levelFilter, &QComboBox::currentIndexChanged, v->window, refresh);
    QObject::connect(v->follow, &QCheckBox::toggled, v->window, refresh);
    // The window must be shown before the refresh, which does nothing while it is hidden.
    QObject::connect(v->showAction, &QAction::triggered, v->window, [v] {
        v->window->show();
        v->window->raise();
        v->window->activateWindow();
        refreshLogView(*v);
    });
    QObject::connect(v->debugAction, &QAction::toggled, v->window, [](bool on) { setDebugMode(on); });
    QObject::connect(v->saveButton, &QPushButton::clicked, v->window, [v] { saveDisplayedLog(*v); });
    QObject::connect(v->folderButton, &QPushButton::clicked, v->window, [v] { openLogFolder(*v); });
    // Needs all the widgets and actions above, which have no texts until now.
    retranslateLogViewer(*v);
    if (languageManager)
        QObject::connect(languageManager, &UiLanguageManager::languageChanged, v->window,
                         [v] { retranslateLogViewer(*v); });
    timer->start();
}

} // namespace kelmar
