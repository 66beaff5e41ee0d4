// Runs the PFL output client in a process of its own: switches PFL on with the given program and
// device, prints the program's process id once it plays, then runs until it is killed.

#include "edit/editpflfeed.h"
#include "edit/editpfloutput.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    auto feed = std::make_shared<kelmar::EditPflFeed>();
    kelmar::EditPflOutput output(feed, nullptr, QString::fromLocal8Bit(argv[1]));
    output.setOutputDevice(QString::fromLocal8Bit(argv[2]));
    QObject::connect(&output, &kelmar::EditPflOutput::stateChanged, &app, [&output] {
        static bool told = false;
        if (output.isActive() && !told) {
            told = true;
            std::printf("%lld\n", static_cast<long long>(output.processId()));
            std::fflush(stdout);
        }
    });
    output.setEnabled(true);
    return app.exec();
}
