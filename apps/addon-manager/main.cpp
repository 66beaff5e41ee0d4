// kelmar-addon-manager: applies queued add-on jobs once the controllers of the installation have
// ended, and takes over a restart from the controller. Past its command line it writes nothing to
// the console; what it reports is its exit code and the files of the state folder.
#include "addon-manager/lib/addonjob.h"
#include "addon-manager/lib/addonrestartmode.h"
#include "addon-manager/lib/addonstate.h"
#include "process/helpercommandline.h"
#include "runtime/installlayout.h"
#include "runtime/productprofile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

using namespace kelmar;


namespace {

using kelmar::addons::RestartRequest;

// The one console text: the controller starts this program, a person only asks what it is.
constexpr char kUsage[] =
    "Usage: kelmar-addon-manager --apply <job file> --parent-pid <pid>\n"
    "       kelmar-addon-manager --resume-all --parent-pid <pid>\n"
    "       kelmar-addon-manager --restart --parent-pid <pid> --pending-ids=<ids> [--ready-event=<name>]\n"
    "                            -- <controller arguments>\n"
    "Applies the queued KELMAR add-on jobs once the controller has ended. Started by the controller.\n";

enum class Form { None, Apply, Resume, Restart };

bool parseParentPid(const QString& text, qint64* pid)
{
    bool ok = false;
    *pid = text.toLongLong(&ok, 10);
    return ok && *pid >= 0;
}

Form matchForm(const QStringList& a, RestartRequest* restart)
{
    if (a.size() == 5 && a[1] == QLatin1String("--apply") && a[3] == QLatin1String("--parent-pid"))
        return Form::Apply;
    if (a.size() == 4 && a[1] == QLatin1String("--resume-all") && a[2] == QLatin1String("--parent-pid"))
        return Form::Resume;
    if (a.size() >= 6 && a[1] == QLatin1String("--restart") && a[2] == QLatin1String("--parent-pid")
        && a[4].startsWith(QLatin1String("--pending-ids="))) {
        const bool readyEvent = a.size() >= 7 && a[5].startsWith(QLatin1String("--ready-event="));
        const qsizetype separator = readyEvent ? 6 : 5;
        if (a[separator] != QLatin1String("--"))
            return Form::None;
        restart->hasReadyEvent = readyEvent;
        if (readyEvent)
            restart->readyEvent = a[5].mid(14);
        restart->pendingIds = a[4].mid(14).split(u',', Qt::SkipEmptyParts);
        restart->controllerArguments = a.mid(separator + 1);
        return Form::Restart;
    }
    return Form::None;
}

void appendManagerError(const QString& jobFilePath, const QString& error)
{
    QFile log(QFileInfo(jobFilePath).absolutePath() + QStringLiteral("/manager-error.log"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        log.write((jobFilePath + QStringLiteral(": ") + error + u'\n').toUtf8());
}

} // namespace

int main(int argc, char** argv)
{
    // The options of the three forms; which form the arguments make is checked below, word by word.
    const kelmar::platform::HelperCommandLine commandLine{
        kUsage,
        {QCommandLineOption(QStringLiteral("apply"), QString(), QStringLiteral("job file")),
         QCommandLineOption(QStringLiteral("resume-all")), QCommandLineOption(QStringLiteral("restart")),
         QCommandLineOption(QStringLiteral("parent-pid"), QString(), QStringLiteral("pid")),
         QCommandLineOption(QStringLiteral("pending-ids"), QString(), QStringLiteral("ids")),
         QCommandLineOption(QStringLiteral("ready-event"), QString(), QStringLiteral("name"))}};
    if (const std::optional<int> answered = kelmar::platform::answerHelperCommandLine(commandLine, argc, argv))
        return *answered;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString());
    // Installed, the manager lives among the helpers; its installation is the controller's folder.
    const QString root = kelmar::controllerFolderFor(QCoreApplication::applicationDirPath());
    QCoreApplication::setApplicationName(productProfileName(root));

    const QStringList arguments = QCoreApplication::arguments();
    RestartRequest restart;
    const Form form = matchForm(arguments, &restart);
    if (form == Form::None)
        return 2;
    qint64 parentPid = 0;
    if (!parseParentPid(arguments[form == Form::Apply ? 4 : 3], &parentPid))
        return 2;
    if (form == Form::Restart) {
        restart.parentPid = parentPid;
        return kelmar::addons::runAddonRestartMode(root, restart);
    }

    QStringList jobs;
    if (form == Form::Apply) {
        jobs.append(arguments[2]);
    } else {
        for (const QString& id : kelmar::addons::knownAddonIds()) {
            const QString path = addonManagerStateDirectory(root) + u'/' + id + QLatin1String(kelmar::addons::kJobFileSuffix);
            if (QFileInfo::exists(path))
                jobs.append(path);
        }
    }
    int exitCode = 0;
    for (const QString& job : std::as_const(jobs)) {
        QString error;
        const int result = kelmar::addons::runAddonJobFile(job, parentPid, &error);
        if (result != 0) {
            appendManagerError(job, error);
            exitCode = result;
        }
    }
    return exitCode;
}
