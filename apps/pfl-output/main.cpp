/*
 * Either prints the list of sound devices or plays the shared ring on one device until playback
 * ends. For playback the controller's pidfd is opened first, then the ring is mapped and its
 * version checked, and then the playback loop gets both. The outcome is reported twice: in the
 * ring's state and result, and as the exit code.
 */
#include "pfl-output/devicelist.h"
#include "pfl-output/pflplayback.h"
#include "process/helpercommandline.h"
#include "shm/pflring.h"
#include "shm/sharedmemory.h"

#include <QCoreApplication>
#include <QStringList>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <memory>

namespace {

// The value 1 is absent here because the list mode returns it when the devices could not be asked.
enum ExitCode { Ended = 0, BadArguments = 2, NoParent = 3, NoMapping = 4, BadMapping = 5, PlaybackFailed = 6 };

// A decimal process id that parses completely, fits 32 bits and is not 0.
bool parseProcessId(const QString& text, pid_t* pid)
{
    if (text.isEmpty())
        return false;
    // toUInt() alone would also accept a sign or surrounding spaces.
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // The upper bound is that of the signed pid_t: 2147483648 still fits the unsigned value but is
    // refused.
    if (!ok || value == 0 || value > uint(std::numeric_limits<pid_t>::max()))
        return false;
    *pid = pid_t(value);
    return true;
}

int play(const QStringList& arguments)
{
    const QString& mappingName = arguments.at(0);
    const QString& device = arguments.at(1);
    pid_t parent = 0;
    if (device.isEmpty() || !parseProcessId(arguments.at(2), &parent))
        return BadArguments;
    // The descriptor stays bound to this process, even if its number is reused later. Each return
    // below has to close it.
    const int parentFd = int(syscall(SYS_pidfd_open, parent, 0)); // readable once the parent ends
    if (parentFd < 0)
        return NoParent;
    std::unique_ptr<kelmar::platform::SharedMemory> mapping;
    using Open = kelmar::platform::SharedMemory::OpenResult;
    const Open opened = kelmar::platform::SharedMemory::open(mappingName.toStdString(), kelmar::pfl::kRingBytes, &mapping);
    if (opened != Open::Opened) {
        close(parentFd);
        return opened == Open::Missing ? NoMapping : BadMapping;
    }
    // The view points into the mapping, which therefore has to live until the last store below.
    const kelmar::pfl::PflRingView ring(mapping->data());
    // Checked before other fields are used, since their offsets hold for this version only.
    if (ring.u32(kelmar::pfl::kVersionOffset).load() != kelmar::pfl::kRingVersion) {
        close(parentFd);
        return BadMapping;
    }
    ring.heartbeat().exchange(std::uint64_t(kelmar::pfl::steadyClockNs()));
    const std::uint32_t result = kelmar::pfl::runPflPlayback(ring, device.toStdString(), parentFd);
    close(parentFd);
    if (result == 0) {
        ring.state().exchange(kelmar::pfl::PflIdle);
        return Ended;
    }
    // The result goes in before the state, so a reader that sees PflFailed also finds its reason.
    ring.result().exchange(result);
    ring.state().exchange(kelmar::pfl::PflFailed);
    return PlaybackFailed;
}

} // namespace

constexpr char kUsage[] =
    "Usage: kelmar-pfl-output --list\n"
    "       kelmar-pfl-output <shared memory name> <device> <controller pid>\n"
    "Plays the PFL (pre-fade listen) audio of the KELMAR controller on a sound device. Started by the controller.\n";

int main(int argc, char* argv[])
{
    const kelmar::platform::HelperCommandLine commandLine{kUsage, {QCommandLineOption(QStringLiteral("list"))}, true};
    if (const std::optional<int> answered = kelmar::platform::answerHelperCommandLine(commandLine, argc, argv))
        return *answered;
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--list")}) {
        QByteArray json;
        // The JSON is written only on code 0; otherwise standard output stays empty.
        const int code = kelmar::pfl::listRenderDevices(&json);
        if (code == 0) {
            std::fwrite(json.constData(), 1, std::size_t(json.size()), stdout);
            std::fflush(stdout);
        }
        return code;
    }
    if (arguments.size() != 3)
        return BadArguments;
    return play(arguments);
}
