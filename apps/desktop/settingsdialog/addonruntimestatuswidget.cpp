/*
 * Runs a separate probe program for one add-on file and shows the word it answers, with a button
 * to check again and, where a runtime is missing or incompatible, one to download it. check()
 * starts the process, its output collects in m_output, and a finish or a failed start ends in
 * finishProbe(). Two members steer the handlers: a non-null m_probe means a check is running and
 * blocks a second one, and m_status stays "checking" until the first outcome is known, so whatever
 * comes later cannot overwrite it.
 */
#include "settingsdialog/addonruntimestatuswidget.h"

#include "runtime/installlayout.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/settingspagekit.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// The probe gets probeWord as its --kind argument; the other strings serve the display. A new
// AddonRuntimeKind needs its row at the position of its value: DeckLink is 2, so it reads the
// third row.
struct KindRow {
    const char* probeWord;
    const char* objectName;
    const char* runtimeName;
    const char* downloadUrl;
};

// Indexed by AddonRuntimeKind.
constexpr KindRow kKinds[] = {
    {"atem", "atemRuntimeStatus", "ATEM Switchers Software",
     "https://www.blackmagicdesign.com/support/family/atem-live-production-switchers"},
    {"network-video", "networkVideoRuntimeStatus", "NDI Runtime 6 (x64)", "https://ndi.video/tools/download/"},
    {"decklink", "deckLinkRuntimeStatus", "Blackmagic Desktop Video (x64)",
     "https://www.blackmagicdesign.com/support/family/capture-and-playback"},
};

// The words a probe may answer with; "checking" and "timeout" are the widget's own.
bool isProbeWord(const QString& word)
{
    // A word added here also needs an "addons.runtime.<word>" text, because updateStatusDisplay()
    // builds its key from the word.
    static const QStringList words{"ready", "missing", "incompatible", "addon_missing", "addon_error",
                                   "check_unavailable", "error"};
    return words.contains(word);
}

// False for a folder as well as for a path that does not exist.
bool isFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

AddonRuntimeStatusWidget::AddonRuntimeStatusWidget(AddonRuntimeKind kind, const QString& addonPath, QWidget* parent,
                                                   const QString& probePath)
    : QWidget(parent)
    , m_kind(kind)
    , m_addonPath(addonPath)
    , m_probePath(probePath.isEmpty()
                      ? kelmar::helperProgram(QStringLiteral("kelmar-addon-runtime-probe"))
                      : probePath)
    , m_status(QStringLiteral("checking"))
{
    const KindRow& row = kKinds[int(kind)];
    setObjectName(QLatin1String(row.objectName));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignTop);
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("addonRuntimeMessage"));
    setSettingsRole(m_messageLabel, "status");
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_detailsLabel = new QLabel(this);
    m_detailsLabel->setObjectName(QStringLiteral("addonRuntimeDetails"));
    setSettingsRole(m_detailsLabel, "description");
    m_detailsLabel->setWordWrap(true);
    m_detailsLabel->setTextFormat(Qt::PlainText);
    m_detailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_detailsLabel);
    auto* buttons = new QHBoxLayout;
    m_downloadButton = new QPushButton(this);
    m_downloadButton->setObjectName(QStringLiteral("addonRuntimeDownload"));
    m_retryButton = new QPushButton(this);
    m_retryButton->setObjectName(QStringLiteral("addonRuntimeRetry"));
    buttons->addWidget(m_downloadButton);
    buttons->addWidget(m_retryButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kProbeTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, [this] { onProbeTimeout(); });
    connect(m_retryButton, &QPushButton::clicked, this, [this] { check(); });
    connect(m_downloadButton, &QPushButton::clicked, this, [this] { openRuntimeDownload(); });

    updateStatusDisplay();
    // The first check waits for the event loop, so the constructor returns before a process is
    // started; with this as context the call is dropped if the widget is gone by then. Without the
    // add-on file the widget starts hidden, and a later check() shows it once the file is there.
    if (isFile(m_addonPath)) {
        QTimer::singleShot(0, this, [this] { check(); });
    } else {
        setVisible(false);
    }
}

// A probe still running is killed; it outlives the widget until it has ended, and none of the
// widget's handlers runs for it any more.
AddonRuntimeStatusWidget::~AddonRuntimeStatusWidget()
{
    if (!m_probe)
        return;
    QProcess* probe = m_probe;
    m_probe = nullptr;
    // Disconnected before the kill, because the signals it causes would otherwise reach a
    // half-destroyed widget.
    probe->disconnect(this);
    // As a child of this widget the process would be deleted with it, and the QProcess destructor
    // blocks until the program has ended.
    probe->setParent(QCoreApplication::instance());
    QObject::connect(probe, &QProcess::finished, probe, &QObject::deleteLater);
    // A kill may come too early for a probe that is still starting, so it is repeated once the
    // program runs.
    QObject::connect(probe, &QProcess::started, probe, &QProcess::kill);
    probe->kill();
    // A process that is not running will send no finished signal, so nothing else would delete it.
    if (probe->state() == QProcess::NotRunning)
        probe->deleteLater();
}

// Does nothing while a probe runs. The add-on file is looked up again on each call, since it can
// come or go while the widget lives.
void AddonRuntimeStatusWidget::check()
{
    if (m_probe)
        return;
    if (!isFile(m_addonPath)) {
        setStatus(QStringLiteral("addon_missing"), QString());
        setVisible(false);
        return;
    }
    setVisible(true);
    if (!isFile(m_probePath)) {
        setStatus(QStringLiteral("check_unavailable"), QString());
        return;
    }
    m_probe = new QProcess(this);
    m_probe->setProgram(m_probePath);
    // Passed as a list, so a path with spaces needs no quoting.
    m_probe->setArguments({QStringLiteral("--kind"), QLatin1String(kKinds[int(m_kind)].probeWord),
                           QStringLiteral("--addon-file"), m_addonPath});
    connect(m_probe, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) { onProbeError(error); });
    connect(m_probe, &QProcess::readyReadStandardOutput, this, [this] { onProbeOutput(); });
    connect(m_probe, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus exitStatus) { onProbeFinished(exitCode, exitStatus); });
    m_output.clear();
    // State and timer are set before start(), because a failed start can be reported from inside
    // that call: finishProbe() then stops the timer and clears m_probe. Nothing after start() may
    // use m_probe.
    setStatus(QStringLiteral("checking"), QString());
    m_timeout.start();
    m_probe->start(QIODevice::ReadWrite);
}

void AddonRuntimeStatusWidget::onProbeOutput()
{
    if (!m_probe)
        return;
    m_output.append(m_probe->readAllStandardOutput());
    // Exactly 16384 bytes are still accepted, one more ends the probe. The status check keeps late
    // output from turning a "timeout" into an "error".
    if (m_output.size() > kMaxProbeOutputBytes && m_status == QLatin1String("checking")) {
        setStatus(QStringLiteral("error"), QString());
        m_probe->kill();
    }
}

// Only the status changes here. The kill leads to the finished signal, which cleans up, so the
// retry button stays disabled until the program has ended.
void AddonRuntimeStatusWidget::onProbeTimeout()
{
    if (!m_probe)
        return;
    setStatus(QStringLiteral("timeout"), QString());
    m_probe->kill();
}

// A crash or a kill is followed by finished, which does the cleanup. A failed start is not, so it
// has to be ended here.
void AddonRuntimeStatusWidget::onProbeError(int error)
{
    if (error != QProcess::FailedToStart)
        return;
    setStatus(QStringLiteral("check_unavailable"), QString());
    finishProbe();
}

void AddonRuntimeStatusWidget::onProbeFinished(int exitCode, int exitStatus)
{
    if (!m_probe)
        return;
    if (m_status == QLatin1String("checking")) {
        // Picks up what arrived after the last readyRead. Output that is not a JSON object yields
        // an empty word and so ends as "error".
        m_output.append(m_probe->readAllStandardOutput());
        const QJsonObject verdict = QJsonDocument::fromJson(m_output).object();
        const QString word = verdict.value(QLatin1String("status")).toString();
        // The answer {"status":"missing"} with exit code 0 gives "missing"; the same answer with
        // exit code 1 or after a crash gives "error".
        if (exitStatus == QProcess::NormalExit && exitCode == 0 && m_output.size() <= kMaxProbeOutputBytes
            && isProbeWord(word))
            setStatus(word, verdict.value(QLatin1String("detail")).toString().left(kMaxDetailCharacters));
        else
            setStatus(QStringLiteral("error"), QString());
    }
    finishProbe();
}

void AddonRuntimeStatusWidget::finishProbe()
{
    m_timeout.stop();
    if (m_probe) {
        m_probe->disconnect(this);
        // Deleted later, because this runs inside a signal of that same process.
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    // setStatus() drew the widget while m_probe was still set; this second pass enables the retry
    // button.
    updateStatusDisplay();
}

void AddonRuntimeStatusWidget::setStatus(const QString& status, const QString& detail)
{
    m_status = status;
    m_detail = detail;
    updateStatusDisplay();
}

void AddonRuntimeStatusWidget::updateStatusDisplay()
{
    // The status "timeout" gives the key "addons.runtime.timeout". The array is a named local so
    // that its data outlives the trId() call.
    const QByteArray key = "addons.runtime." + m_status.toLatin1();
    m_messageLabel->setText(fillPlaceholders(trId(key.constData()), {runtimeName()}));
    m_detailsLabel->setText(m_detail);
    m_detailsLabel->setVisible(!m_detail.isEmpty());
    m_downloadButton->setText(trId("addons.runtime.download"));
    m_downloadButton->setAccessibleDescription(runtimeName());
    m_downloadButton->setToolTip(runtimeDownloadUrl().toString());
    m_downloadButton->setVisible(m_status == QLatin1String("missing") || m_status == QLatin1String("incompatible"));
    m_retryButton->setText(trId("addons.runtime.retry"));
    m_retryButton->setEnabled(!m_probe);
    setProperty("runtimeState", m_status);
}

void AddonRuntimeStatusWidget::openRuntimeDownload()
{
    const QUrl url = runtimeDownloadUrl();
    if (QDesktopServices::openUrl(url))
        return;
    // With no browser to open, the address goes into the selectable details label for copying. It
    // replaces the probe's detail until the next check; the status stays.
    m_detail = trId("addons.runtime.browser_failed") + QLatin1Char('\n') + url.toString();
    updateStatusDisplay();
}

QUrl AddonRuntimeStatusWidget::runtimeDownloadUrl() const
{
    return QUrl(QLatin1String(kKinds[int(m_kind)].downloadUrl));
}

QString AddonRuntimeStatusWidget::runtimeName() const
{
    return QLatin1String(kKinds[int(m_kind)].runtimeName);
}

} // namespace kelmar
