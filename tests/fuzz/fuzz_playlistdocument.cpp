// libFuzzer entry: on arbitrary bytes the playlist document reader must neither crash nor hang, must
// give what its tree road alone gives, and must read back whatever it accepts once written.

#include "playlist/playlistdocument.h"
#include "playlist/playlistdocumentreaders.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     static_cast<qsizetype>(size));
    QString error;
    const auto document = readPlaylistDocumentJson(bytes, &error, nullptr);
    QString treeError;
    auto tree = kelmar::readPlaylistDocumentJsonTree(bytes, &treeError, nullptr);
    if (document.has_value() != tree.has_value() || error != treeError)
        __builtin_trap();
    if (!document)
        return 0;
    // A document without an id gets a new one on every read.
    if (kelmar::readPlaylistDocumentJsonTree(bytes, nullptr, nullptr)->documentId != tree->documentId)
        tree->documentId = document->documentId;
    if (!(*document == *tree))
        __builtin_trap();
    // Whatever the reader accepts, the writer must turn back into the same document.
    const auto again = readPlaylistDocumentJson(writePlaylistDocumentJson(*document), &error, nullptr);
    if (!again || !(*again == *document))
        __builtin_trap();
    return 0;
}
