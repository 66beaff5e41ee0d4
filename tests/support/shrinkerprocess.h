#pragma once

#include <QProcess>
#include <QStringList>

// The second process of the shrink suites (kelmar-test-shrinker): it cuts each file short and gives
// it its size back, over and over, while it runs, and leaves them whole when it is stopped.
namespace kelmar::test {

class ShrinkerProcess {
public:
    struct Target {
        QString path; // a shared memory object is "/dev/shm" + its name
        qint64 shortSize = 0;
        qint64 fullSize = 0;
    };

    ~ShrinkerProcess() { stop(); }

    // True once it has made its first cut.
    bool start(const QList<Target>& targets)
    {
        QStringList arguments;
        for (const Target& target : targets)
            arguments << target.path << QString::number(target.shortSize) << QString::number(target.fullSize);
        m_process.start(QStringLiteral(KELMAR_TEST_BINARY_DIR "/tests/bin/kelmar-test-shrinker"), arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        return m_process.readLine().trimmed() == "SHRINKING";
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Ends it; every file has its full size again afterwards.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
};

} // namespace kelmar::test
