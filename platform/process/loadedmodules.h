#pragma once

#include <QList>
#include <QString>

namespace kelmar::platform {

struct LoadedModule {
    QString name; // file name
    QString path; // full path as the loader knows it
};

// Every object the dynamic loader has mapped into this process, the program first. On failure
// returns false with the system error number.
bool listLoadedModules(QList<LoadedModule>* modules, int* errorCode);

// The path the kernel resolves for an open file descriptor (symbolic links followed). On failure
// returns false with the system error number.
bool openFilePath(int fileDescriptor, QString* path, int* errorCode);

} // namespace kelmar::platform
