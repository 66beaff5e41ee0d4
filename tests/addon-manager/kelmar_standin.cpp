// Stands in for the controller in add-on manager tests, under the name "kelmar":
//   kelmar --hold    runs until it is signalled, so the manager has a copy to wait for
//   kelmar [args]    appends its arguments as one JSON array line to KELMAR_STANDIN_RECORD
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--hold")}) {
        ::pause();
        return 0;
    }
    QFile record(qEnvironmentVariable("KELMAR_STANDIN_RECORD"));
    if (record.fileName().isEmpty() || !record.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    record.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n');
    return 0;
}
