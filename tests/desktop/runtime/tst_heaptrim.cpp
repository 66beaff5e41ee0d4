// With the controller's heap settings, memory a show frees goes back to the system as it is freed,
// without a trim: frame-sized blocks are mapped on their own even after large ones were freed
// before (the C library's own threshold would have moved up and put them into a heap).

#include "runtime/heaptrim.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace kelmar;

namespace {

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void* touched(std::size_t size)
{
    void* block = std::malloc(size);
    if (block)
        std::memset(block, 0x5a, size);
    return block;
}

} // namespace

class TestHeapTrim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifndef __GLIBC__
        QSKIP("the heap settings are the GNU C library's");
#endif
        configureProcessHeaps();
    }

    // Frames of a TAKE's pipelines, each followed by a small block that outlives them, as the
    // streaming threads leave them: freed, the frames leave nothing resident behind.
    void freedFramesGoBackWithoutATrim_data()
    {
        QTest::addColumn<bool>("onAThread");
        QTest::newRow("main thread") << false;
        QTest::newRow("a streaming thread's heap") << true;
    }
    void freedFramesGoBackWithoutATrim()
    {
        QFETCH(bool, onAThread);
        constexpr int kFrames = 96;
        constexpr std::size_t kFrame = 1920 * 1080 * 3 / 2; // one I420 full-HD frame, about 3 MB
        std::vector<void*> kept;
        qint64 before = 0, full = 0, after = 0;
        auto show = [&] {
            // A larger block freed first: it would raise the library's own threshold above frame size.
            std::free(touched(2 * kFrame));
            before = residentKb();
            std::vector<void*> frames;
            for (int i = 0; i < kFrames; ++i) {
                frames.push_back(touched(kFrame));
                kept.push_back(touched(64));
            }
            full = residentKb();
            for (void* frame : frames)
                std::free(frame);
            after = residentKb();
        };
        if (onAThread)
            std::thread(show).join();
        else
            show();
        for (void* block : kept)
            std::free(block);
        QVERIFY(full - before > 200 * 1024); // the frames were resident
        QVERIFY2(after - before < 16 * 1024,
                 qPrintable(QStringLiteral("RSS %1 kB before the frames, %2 kB with them, %3 kB once freed")
                                .arg(before)
                                .arg(full)
                                .arg(after)));
    }
};

QTEST_GUILESS_MAIN(TestHeapTrim)
#include "tst_heaptrim.moc"
