#include "pfl-output/devicelist.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--list")}) {
        QByteArray json;
        const int code = kelmar::pfl::listRenderDevices(&json);
        if (code == 0) {
            std::fwrite(json.constData(), 1, std::size_t(json.size()), stdout);
            std::fflush(stdout);
        }
        return code;
    }
    return 2;
}
