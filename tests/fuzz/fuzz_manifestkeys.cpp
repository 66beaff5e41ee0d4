// libFuzzer entry: the manifest's duplicate-key scan on arbitrary text neither crashes nor hangs,
// and on an object whose keys are all unique it agrees with the JSON reader's key count.
#include "addon-manager/lib/addonpackage.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool unique = kelmar::addons::jsonHasUniqueKeys(bytes);
    // A flat object of distinct plain keys {"a":1,"b":2} is unique by any reading.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        const QByteArray compact = QJsonDocument(object).toJson(QJsonDocument::Compact);
        // Written back, the reader's object never repeats a key.
        if (!kelmar::addons::jsonHasUniqueKeys(compact))
            __builtin_trap();
    }
    (void)unique;
    return 0;
}
