// The pause point of the manager's test build: after the n-th change to the installation (n from
// KELMAR_TEST_PAUSE_AFTER) it writes KELMAR_TEST_PAUSE_MARKER and waits to be killed.
#include "addon-manager/lib/addontestpause.h"

#include <QByteArray>
#include <QFile>

#include <unistd.h>

namespace kelmar::addons {

void pauseAfterInstallationChange()
{
    static int changes = 0;
    static const int pauseAfter = qEnvironmentVariableIntValue("KELMAR_TEST_PAUSE_AFTER");
    if (++changes != pauseAfter)
        return;
    QFile marker(qEnvironmentVariable("KELMAR_TEST_PAUSE_MARKER"));
    if (marker.open(QIODevice::WriteOnly))
        marker.write(QByteArray::number(changes));
    marker.close();
    for (;;)
        ::pause();
}

} // namespace kelmar::addons
