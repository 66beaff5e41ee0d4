// libFuzzer entry: the playlist document reader on arbitrary bytes must neither crash nor hang.

#include "playlist/playlistdocument.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     static_cast<qsizetype>(size));
    QString error;
    const auto document = readPlaylistDocumentJson(bytes, &error, nullptr);
    // Whatever the reader accepts, the writer must turn back into the same document.
    if (document) {
        const auto again = readPlaylistDocumentJson(writePlaylistDocumentJson(*document), &error, nullptr);
        if (!again || !(*again == *document))
            __builtin_trap();
    }
    return 0;
}
