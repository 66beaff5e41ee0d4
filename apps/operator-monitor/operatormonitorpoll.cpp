/*
 * Takes presentation data and pictures from two shared memory blocks and hands them to the widget,
 * one non-blocking step per call of pollSharedMemory. A step first checks that the controller
 * lives, then reads the info block, applies the silence limits and reads the frame block. Each
 * block is copied under its mutex and the copy is used only if the block still has its full size
 * afterwards. What must last between steps, such as open handles, last sequences and times, is
 * kept in OperatorMonitorPoll.
 */
#include "operatormonitorpoll.h"

#include "operatormonitorwidget.h"

#include <QJsonDocument>

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace kelmar {

using kelmar::platform::SharedMemory;
using kelmar::platform::SharedMutex;

namespace {

// A 24-byte header plus 1920 x 1080 pixels of 4 bytes: 24 + 8294400.
constexpr std::size_t kFrameBlockBytes = 8294424;
constexpr std::size_t kInfoBlockBytes = 16400;
// The text starts at byte 12, so the longest one ends at 16396, inside the info block.
constexpr std::uint32_t kMaxMessageBytes = 16384;
constexpr std::uint64_t kFreshMs = 1500;
constexpr std::uint64_t kBlankMs = 1500;
constexpr std::uint64_t kGiveUpMs = 5000;

// Copies bytes, so the offset needs no alignment. There is no bounds check: the caller keeps
// offset and size inside the block and holds its mutex.
template <typename T> T read(const SharedMemory& memory, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(memory.data()) + offset, sizeof value);
    return value;
}

// A block another process shrank is let go and refused on reopening until it has its size again;
// what was taken from it since the cut is dropped. Said once until the block is read again.
void refuse(OperatorMonitorPoll& poll, const std::string& name, const char* why, bool* refused)
{
    if (!*refused) {
        std::fprintf(poll.messages, "kelmar-operator-monitor: %s %s; it is not read until it has its size again\n",
                     name.c_str(), why);
        std::fflush(poll.messages);
    }
    *refused = true;
}

bool isWhole(const std::unique_ptr<SharedMemory>& memory, const std::unique_ptr<SharedMutex>& mutex)
{
    return memory && mutex && memory->isWhole() && mutex->isWhole();
}

// Opens what is not open yet; a missing or short object is tried again at the next step.
void openBlock(OperatorMonitorPoll& poll, const std::string& name, std::size_t size,
               std::unique_ptr<SharedMemory>* memory, std::unique_ptr<SharedMutex>* mutex, bool* refused)
{
    // Memory and mutex are dropped together even if only one was cut, so a fresh pair is opened.
    if ((*memory && !(*memory)->isWhole()) || (*mutex && !(*mutex)->isWhole())) {
        refuse(poll, name, "was shrunk by another process", refused);
        memory->reset();
        mutex->reset();
    }
    if (!*memory && SharedMemory::openReadOnly(name, size, memory) == SharedMemory::OpenResult::Refused)
        refuse(poll, name, "is too short or not this user's", refused);
    if (!*mutex)
        SharedMutex::open(name + "-mutex", mutex);
}

bool parentEnded(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes this a query that never holds up the window.
    const int result = ::poll(&p, 1, 0);
    return result != 0; // readable (ended) or the wait failed
}

} // namespace

std::optional<std::uint32_t> parseProcessId(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // The digit test also turns away forms that toUInt accepts, such as a leading sign or spaces
    // around the number.
    if (!ok || value == 0 || text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    return std::uint32_t(value);
}

OperatorMonitorStep pollSharedMemory(OperatorMonitorPoll& poll, OperatorMonitorWidget& widget, std::uint64_t now)
{
    if (parentEnded(poll.parentFd))
        return OperatorMonitorStep::ParentEnded;

    openBlock(poll, poll.infoName, kInfoBlockBytes, &poll.infoMemory, &poll.infoMutex, &poll.infoRefused);
    QByteArray message;
    // If the writer holds the mutex, the info block is left for the next step.
    if (poll.infoMemory && poll.infoMutex && kelmar::platform::isHeld(poll.infoMutex->tryLock())) {
        const std::uint64_t sequence = read<std::uint64_t>(*poll.infoMemory, 0);
        const std::uint32_t length = read<std::uint32_t>(*poll.infoMemory, 8);
        // The new sequence is held aside until the block proves whole, so a message dropped
        // because of a cut is read again later.
        std::uint64_t taken = poll.lastInfoSequence;
        // The length comes from another process and is bounded before it sizes the copy.
        if (sequence != poll.lastInfoSequence && length <= kMaxMessageBytes) {
            message = QByteArray(static_cast<const char*>(poll.infoMemory->data()) + 12, qsizetype(length));
            taken = sequence;
        }
        poll.infoMutex->unlock();
        if (isWhole(poll.infoMemory, poll.infoMutex)) {
            poll.lastInfoSequence = taken;
            poll.infoRefused = false;
        } else {
            message.clear();
        }
    }
    // Parsing happens after the unlock, so the writer does not wait for it. Text that is not a
    // JSON object leaves the current presentation in place.
    if (!message.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(message);
        if (document.isObject()) {
            widget.presentation = document.object();
            const QJsonValue title = widget.presentation.value(QStringLiteral("title"));
            widget.setWindowTitle(title.isString() ? title.toString() : poll.commandLineTitle);
            widget.update();
        }
    }

    widget.applyScreenSelection();

    // Time since a picture was last accepted: above 1500 ms the old one is cleared, above 5000 ms
    // the step reports NoFrames.
    if (now - poll.lastFrameTick > kGiveUpMs)
        return OperatorMonitorStep::NoFrames;
    if (now - poll.lastFrameTick > kBlankMs && !widget.picture.isNull()) {
        widget.picture = QImage();
        widget.update();
    }

    openBlock(poll, poll.baseName, kFrameBlockBytes, &poll.frameMemory, &poll.frameMutex, &poll.frameRefused);
    if (!poll.frameMemory || !poll.frameMutex || !kelmar::platform::isHeld(poll.frameMutex->tryLock()))
        return OperatorMonitorStep::Continue;
    const std::uint64_t sequence = read<std::uint64_t>(*poll.frameMemory, 0);
    const std::uint64_t tick = read<std::uint64_t>(*poll.frameMemory, 8);
    const std::uint32_t width = read<std::uint32_t>(*poll.frameMemory, 16);
    const std::uint32_t height = read<std::uint32_t>(*poll.frameMemory, 20);
    // A writer tick later than now counts as too old: the unsigned difference is huge.
    QImage picture;
    // The size limits keep the pixel copy inside the block; 1920 x 1080 fills it exactly. Sequence
    // 0 is never shown, and a frame must be less than 1500 ms old.
    if (sequence != 0 && sequence != poll.lastFrameSequence && now - tick < kFreshMs && width >= 1 && width <= 1920
        && height >= 1 && height <= 1080) {
        // This image only points into the shared block, with rows packed without padding, so the
        // deep copy must be made before the unlock.
        const QImage view(static_cast<const uchar*>(poll.frameMemory->data()) + 24, int(width), int(height),
                          qsizetype(width) * 4, QImage::Format_RGB32);
        picture = view.copy();
    }
    poll.frameMutex->unlock();
    if (!isWhole(poll.frameMemory, poll.frameMutex))
        picture = QImage(); // cut while it was copied: the next step lets the block go
    else
        poll.frameRefused = false;
    if (!picture.isNull()) {
        widget.picture = picture;
        // Printed with the first picture only, and flushed at once so a reader on a pipe is not
        // left waiting.
        if (poll.lastFrameSequence == 0) {
            std::fputs("OPERATOR_MONITOR_READY\n", poll.out);
            std::fflush(poll.out);
        }
        poll.lastFrameSequence = sequence;
        // Set only for accepted pictures, so repeated or stale frames do not put off the silence
        // limits.
        poll.lastFrameTick = now;
        ++poll.framesShown;
        widget.update();
    }

    // At most one line a second, and none from a step that returned early for want of the frame
    // block or its mutex. A cleared picture reports size 0 0.
    if (poll.diagnostics && now - poll.lastStatisticsTick >= 1000) {
        std::fprintf(poll.out, "OPERATOR_MONITOR_STATS %llu %llu %llu %d %d\n", static_cast<unsigned long long>(now),
                     static_cast<unsigned long long>(poll.framesShown),
                     static_cast<unsigned long long>(poll.lastFrameSequence), widget.picture.width(),
                     widget.picture.height());
        std::fflush(poll.out);
        poll.lastStatisticsTick = now;
    }
    return OperatorMonitorStep::Continue;
}

} // namespace kelmar
