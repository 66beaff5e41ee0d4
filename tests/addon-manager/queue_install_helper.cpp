// A program of the user's that queues an add-on install the way the controller does, then keeps
// running until its standard input closes, so the manager it started has a parent to wait for:
//   kelmar-queue-install <installation folder> <package>
// Writes "queued" or "failed: <message>" on a line of its standard output.
#include "addon-manager/lib/addonpackage.h"
#include "addon-manager/lib/addonqueue.h"
#include "addon-manager/lib/addonrecords.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    QString error;
    kelmar::addons::AddonPackage package;
    const bool queued = kelmar::addons::readAddonPackage(arguments[2], &package, &error)
        && kelmar::addons::queueAddonInstall(arguments[1], arguments[2], QString(), QString(), QString(),
                                             kelmar::addons::buildAddonConsentRecord(package), &error);
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 2;
    out.write(queued ? QByteArray("queued\n") : "failed: " + error.toUtf8() + '\n');
    out.flush();
    QFile in;
    if (in.open(stdin, QIODevice::ReadOnly))
        in.readAll();
    return queued ? 0 : 1;
}
