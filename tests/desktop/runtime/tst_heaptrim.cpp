// Freed heap memory in the middle of a heap goes back to the system when the trimmer runs, a
// large block as soon as it is freed, and the trimmer's thread ends at once when it is destroyed.

#include "runtime/heaptrim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <cstring>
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

} // namespace

class TestHeapTrim : public QObject {
    Q_OBJECT

private slots:
    void largeBlocksGoBackWhenFreedEvenAfterALargerOne();
    void freedPagesInsideTheHeapGoBack();
    void destructionEndsTheThreadAtOnce();
};

// As a TAKE's frames are: a block freed once would otherwise make every later one of its size
// come from the heap and stay there when freed.
void TestHeapTrim::largeBlocksGoBackWhenFreedEvenAfterALargerOne()
{
#ifndef __GLIBC__
    QSKIP("the C library keeps no heap settings");
#endif
    QVERIFY(configureProcessHeaps());
    constexpr std::size_t kFrame = 24u << 20;
    char* first = static_cast<char*>(std::malloc(kFrame));
    QVERIFY(first);
    std::memset(first, 0x5a, kFrame);
    std::free(first);
    char* second = static_cast<char*>(std::malloc(kFrame - 4096));
    QVERIFY(second);
    std::memset(second, 0x5a, kFrame - 4096);
    const qint64 held = residentKb();
    QCOMPARE(static_cast<volatile char*>(second)[kFrame / 2], char(0x5a));
    std::free(second);
    const qint64 after = residentKb();
    QVERIFY2(held - after > 16 * 1024, qPrintable(QStringLiteral("RSS %1 kB with the block, %2 kB after its free").arg(held).arg(after)));
}

void TestHeapTrim::freedPagesInsideTheHeapGoBack()
{
#ifndef __GLIBC__
    QSKIP("the C library keeps no trim call");
#endif
    // 64 MB in small blocks, below the size the library maps on its own, with one block kept
    // above them so the heap's top cannot shrink by itself.
    constexpr int kBlocks = 16384;
    constexpr std::size_t kBlock = 4000;
    std::vector<void*> blocks(kBlocks);
    for (void*& block : blocks) {
        block = std::malloc(kBlock);
        QVERIFY(block);
        std::memset(block, 0x5a, kBlock);
    }
    void* guard = std::malloc(kBlock);
    std::memset(guard, 0x5a, kBlock);
    for (void* block : blocks)
        std::free(block);
    const qint64 before = residentKb();
    QVERIFY(before > 0);

    HeapTrimmer trimmer(std::chrono::milliseconds(20));
    QTRY_VERIFY_WITH_TIMEOUT(trimmer.trims() >= 1, 10000);
    const qint64 after = residentKb();
    std::free(guard);
    QVERIFY2(before - after > 40 * 1024, qPrintable(QStringLiteral("RSS %1 kB before the trim, %2 kB after").arg(before).arg(after)));
}

void TestHeapTrim::destructionEndsTheThreadAtOnce()
{
    QElapsedTimer clock;
    clock.start();
    {
        HeapTrimmer trimmer(std::chrono::hours(1));
        QCOMPARE(trimmer.trims(), 0u);
    }
    QVERIFY(clock.elapsed() < 5000);
}

QTEST_GUILESS_MAIN(TestHeapTrim)
#include "tst_heaptrim.moc"
