#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>

namespace kelmar::test {

// Busy loops in processes of their own, as other work on a shared machine: `count` of them at the
// given nice level; stopped when this goes.
struct CpuHogs {
    CpuHogs(int count, int niceLevel)
    {
        for (int i = 0; i < count; ++i) {
            hogs.push_back(std::make_unique<QProcess>());
            // A bench that crashes or exits early takes its hogs with it.
            hogs.back()->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            hogs.back()->start(QStringLiteral("nice"), {QStringLiteral("-n"), QString::number(niceLevel),
                                                        QStringLiteral("sh"), QStringLiteral("-c"),
                                                        QStringLiteral("while :; do :; done")});
        }
        for (auto& hog : hogs)
            hog->waitForStarted();
    }
    ~CpuHogs()
    {
        for (auto& hog : hogs) {
            hog->kill();
            hog->waitForFinished();
        }
    }
    std::size_t size() const { return hogs.size(); }

    std::vector<std::unique_ptr<QProcess>> hogs;
};

} // namespace kelmar::test
