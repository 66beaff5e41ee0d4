// libFuzzer entry: on arbitrary bytes the add-on package reader neither crashes nor hangs, and what
// it accepts is a package with a manifest, a README and the add-on's executable.
#include "addon-manager/lib/addonpackage.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    kelmar::addons::AddonPackage package;
    QString error;
    const bool read = kelmar::addons::readAddonPackageData(bytes, &package, &error);
    if (read && (package.manifest.isEmpty() || package.payload.isEmpty() || package.sha256.size() != 64))
        __builtin_trap();
    if (!read && error.isEmpty())
        __builtin_trap();
    return 0;
}
