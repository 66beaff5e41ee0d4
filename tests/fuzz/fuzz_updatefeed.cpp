// libFuzzer entry: the update feed parser on arbitrary bytes neither crashes nor hangs, and a feed
// it accepts names versions it can parse.
#include "services/updatechecker.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    kelmar::UpdateFeed feed;
    if (!kelmar::UpdateChecker::parseFeed(bytes, &feed))
        return 0;
    for (const kelmar::UpdateRelease& release : feed.releases) {
        if (!kelmar::UpdateChecker::parseSemanticVersion(release.version))
            __builtin_trap();
    }
    if (feed.stable.isEmpty() && feed.preview.isEmpty())
        __builtin_trap();
    return 0;
}
