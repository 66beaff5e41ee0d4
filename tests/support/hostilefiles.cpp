/*
 * Makes files that are awkward for a reader: a tiny PNG that inflates to a huge picture, pipes,
 * links and sparse files, and Matroska files with many tracks or very large frames. The media are
 * assembled in memory without an encoder, so the dimensions and counts they declare can be chosen
 * freely. The PNG is a row of checksummed chunks around a hand-written deflate stream. Matroska
 * elements are built from the inside out, because each one states its payload's size in front of
 * it.
 */
#include "support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <array>
#include <cerrno>
#include <cstring>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace kelmar::test {

namespace {

// The table is built once, on first use. The register starts as all ones and is inverted at the
// end, as PNG requires; an IEND chunk without data gives 0xae426082.
quint32 crc32(const QByteArray& data)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (const char byte : data)
        c = table[(c ^ quint8(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void appendBigEndian(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    // The length counts the data only, while the checksum covers the type and the data.
    appendBigEndian(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    png += typed;
    appendBigEndian(png, crc32(typed));
}

// Deflate bits go out least significant first; Huffman codes most significant first.
class BitWriter {
public:
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    void code(quint32 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    QByteArray take()
    {
        // Flushes a partly filled byte, its unused high bits zero. The state is not reset, so this
        // is to be called once, after the last code.
        if (m_used)
            m_out.append(char(m_current));
        return m_out;
    }

private:
    void bit(quint32 b)
    {
        // The first bit of a byte goes to its lowest position, so writing 1 and then seven zeros
        // gives 0x01.
        m_current |= quint8(b << m_used);
        if (++m_used == 8) {
            m_out.append(char(m_current));
            m_current = 0;
            m_used = 0;
        }
    }
    QByteArray m_out;
    quint8 m_current = 0;
    int m_used = 0;
};

// One fixed-Huffman block of `count` zero bytes: a literal, copies of 258 at distance 1, literals.
QByteArray zlibZeros(qint64 count)
{
    BitWriter w;
    w.bits(1, 1); // last block
    w.bits(1, 2); // fixed Huffman codes
    // Fixed codes: literals start at 0x30, so byte 0 is 0x30 itself. Length 258 is symbol 285, the
    // sixth of the eight-bit codes that begin at 0xc0 for symbol 280, and it takes no extra bits.
    // End of block is seven zero bits.
    constexpr quint32 kLiteralZero = 0x30, kLength258 = 0xc5, kEndOfBlock = 0;
    // A copy at distance 1 repeats the byte before it, so one literal has to come first; `count`
    // must be at least 1.
    w.code(kLiteralZero, 8);
    qint64 left = count - 1;
    // Each copy spends 13 bits on 258 bytes, about 159 to 1. For a count of 1000, 999 bytes are
    // left after the literal: three copies cover 774 and the loop below writes the other 225.
    for (; left >= 258; left -= 258) {
        w.code(kLength258, 8);
        w.code(0, 5); // distance 1
    }
    for (; left > 0; --left)
        w.code(kLiteralZero, 8);
    w.code(kEndOfBlock, 7);
    // Read as one big-endian number, the two zlib header bytes must be a multiple of 31: 0x7801 is
    // 30721, or 991 times 31.
    QByteArray stream("\x78\x01", 2);
    stream += w.take();
    // Adler-32 of zeros: the low sum stays 1, the high sum counts the bytes.
    appendBigEndian(stream, (quint32(count % 65521) << 16) | 1u);
    return stream;
}

} // namespace

bool writePngBomb(const QString& path, QSize size)
{
    // True when either side is zero or negative, so the data below holds at least one row and one
    // pixel.
    if (size.isEmpty())
        return false;
    QByteArray header;
    appendBigEndian(header, quint32(size.width()));
    appendBigEndian(header, quint32(size.height()));
    header.append("\x08\x00\x00\x00\x00", 5); // 8-bit grey, deflate, adaptive filters, no interlace
    // A picture of 30000 by 30000 inflates to 30000 * 30001 = 900,030,000 bytes from a file of
    // about 5.7 MB. The row arithmetic is 64-bit because larger sizes would overflow an int.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    // Each row is a filter byte (0, none) and one zero byte a pixel.
    appendChunk(png, "IDAT", zlibZeros(qint64(size.height()) * (qint64(size.width()) + 1)));
    appendChunk(png, "IEND", {});
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

// `error` must not be null. The pipe, link and folder cases fail if the path already exists,
// whereas the sparse file replaces what is there.
bool makeHostileFile(const QString& path, HostileFile kind, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    int result = 0;
    switch (kind) {
    case HostileFile::Fifo:
        // Only creates the pipe; a plain open for reading would block until a writer appears.
        result = ::mkfifo(native.constData(), 0600);
        break;
    case HostileFile::LinkToDevZero:
        result = ::symlink("/dev/zero", native.constData());
        break;
    case HostileFile::LinkToDevUrandom:
        result = ::symlink("/dev/urandom", native.constData());
        break;
    case HostileFile::DanglingLink:
        // symlink() does not check its target, so a link to nothing is created without an error.
        result = ::symlink("/nonexistent/kelmar-hostile-target", native.constData());
        break;
    case HostileFile::Folder:
        result = QDir().mkdir(path) ? 0 : -1;
        break;
    case HostileFile::SparseGiB: {
        QFile file(path);
        // A hole of 1 GiB costs no disk space.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(1) << 30)) {
            *error = file.errorString();
            return false;
        }
        // Returns directly because this case reports through QFile, not through the errno path
        // below.
        return true;
    }
    }
    if (result != 0)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return result == 0;
}

namespace {

// EBML: an element is its id, the size as a variable-length number, then its payload.
QByteArray ebmlSize(quint64 size)
{
    // A size of n bytes has 7n bits for the value, and all ones is reserved for "unknown", hence
    // the minus one: 126 fits one byte (0xfe), but 127 needs two (0x40 0x7f).
    int length = 1;
    while (length < 8 && size >= (quint64(1) << (7 * length)) - 1)
        ++length;
    QByteArray bytes(length, '\0');
    for (int i = length - 1; i >= 0; --i, size >>= 8)
        bytes[i] = char(size & 0xff);
    // The position of the first set bit tells the reader how many bytes the size takes: 300
    // becomes 0x41 0x2c.
    bytes[0] = char(quint8(bytes[0]) | (0x80 >> (length - 1)));
    return bytes;
}

QByteArray ebml(const QByteArray& id, const QByteArray& payload)
{
    return id + ebmlSize(quint64(payload.size())) + payload;
}

QByteArray ebmlUint(const QByteArray& id, quint64 value)
{
    QByteArray bytes;
    // Runs at least once, so zero still gets a payload of one byte; 1000000 becomes 0f 42 40.
    do {
        bytes.prepend(char(value & 0xff));
        value >>= 8;
    } while (value);
    return ebml(id, bytes);
}

QByteArray ebmlFloat(const QByteArray& id, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(8, '\0');
    // Shifting from the low end yields big-endian bytes whatever the host's own order.
    for (int i = 7; i >= 0; --i, bits >>= 8)
        bytes[i] = char(bits & 0xff);
    return ebml(id, bytes);
}

QByteArray ebmlText(const QByteArray& id, const QByteArray& text)
{
    return ebml(id, text);
}

// A Matroska file of the given tracks and blocks (each: track number, time in ms, payload).
QByteArray matroska(const QByteArray& trackEntries, const QList<std::tuple<int, int, QByteArray>>& blocks,
                    double durationMs)
{
    const QByteArray header = ebml("\x1a\x45\xdf\xa3",
                                   ebmlUint("\x42\x86", 1) + ebmlUint("\x42\xf7", 1) + ebmlUint("\x42\xf2", 4)
                                       + ebmlUint("\x42\xf3", 8) + ebmlText("\x42\x82", "matroska")
                                       + ebmlUint("\x42\x87", 4) + ebmlUint("\x42\x85", 2));
    // A scale of 1,000,000 nanoseconds makes one tick a millisecond, so the duration and block
    // times go in unconverted.
    const QByteArray info = ebml("\x15\x49\xa9\x66", ebmlUint("\x2a\xd7\xb1", 1000000)
                                                          + ebmlFloat("\x44\x89", durationMs)
                                                          + ebmlText("\x4d\x80", "kelmar-test")
                                                          + ebmlText("\x57\x41", "kelmar-test"));
    QByteArray simpleBlocks;
    for (const auto& [track, timeMs, payload] : blocks) {
        // Track numbers use the same variable-length coding as sizes. The time follows as a signed
        // 16-bit offset from the cluster, which starts at 0, so blocks must stay below 32768 ms.
        QByteArray block = ebmlSize(quint64(track));
        block.append(char((timeMs >> 8) & 0xff)).append(char(timeMs & 0xff)).append(char(0x80)); // a keyframe
        simpleBlocks += ebml("\xa3", block + payload);
    }
    const QByteArray cluster = ebml("\x1f\x43\xb6\x75", ebmlUint("\xe7", 0) + simpleBlocks);
    return header + ebml("\x18\x53\x80\x67", info + ebml("\x16\x54\xae\x6b", trackEntries) + cluster);
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void appendMarker(QByteArray& jpeg, quint8 marker, const QByteArray& segment)
{
    jpeg.append(char(0xff)).append(char(marker));
    // The length includes its own two bytes but not the marker: the 65-byte quantisation segment
    // is stated as 67.
    const int length = int(segment.size()) + 2;
    jpeg.append(char(length >> 8)).append(char(length & 0xff)).append(segment);
}

// A grey baseline JPEG: one component, Huffman tables that hold one code each ("0": no DC change,
// end of block), so each 8x8 block is two zero bits and the entropy data needs no byte stuffing.
QByteArray greyJpeg(QSize size)
{
    QByteArray jpeg("\xff\xd8", 2);
    appendMarker(jpeg, 0xdb, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    QByteArray frame;
    // Height goes before width, each in 16 bits, so neither side may exceed 65535.
    frame.append(char(8)).append(char(size.height() >> 8)).append(char(size.height() & 0xff));
    frame.append(char(size.width() >> 8)).append(char(size.width() & 0xff));
    frame.append(char(1)).append(char(1)).append(char(0x11)).append(char(0));
    appendMarker(jpeg, 0xc0, frame);
    QByteArray oneCode(16, '\0');
    oneCode[0] = 1; // one code of length 1
    // The first byte selects the table: 0x00 here for DC, 0x10 in the next segment for AC. Both
    // hold the single symbol 0.
    appendMarker(jpeg, 0xc4, QByteArray(1, '\x00') + oneCode + QByteArray(1, '\x00'));
    appendMarker(jpeg, 0xc4, QByteArray(1, '\x10') + oneCode + QByteArray(1, '\x00'));
    appendMarker(jpeg, 0xda, QByteArray("\x01\x01\x00\x00\x3f\x00", 6));
    // Partial blocks count as whole ones: 20 by 10 pixels make 3 * 2 = 6 blocks, 12 bits, 2 bytes.
    const qint64 blocks = qint64((size.width() + 7) / 8) * ((size.height() + 7) / 8);
    jpeg.append(QByteArray((blocks * 2 + 7) / 8, '\0'));
    jpeg.append("\xff\xd9", 2);
    return jpeg;
}

} // namespace

bool writeMatroskaOfManyStreams(const QString& path, int streams)
{
    QByteArray tracks;
    for (int track = 1; track <= streams; ++track) {
        const QByteArray audio = ebmlFloat("\xb5", 8000.0) + ebmlUint("\x9f", 1) + ebmlUint("\x62\x64", 16);
        tracks += ebml("\xae", ebmlUint("\xd7", quint64(track)) + ebmlUint("\x73\xc5", quint64(track))
                                   + ebmlUint("\x83", 2) + ebmlText("\x86", "A_PCM/INT/LIT") + ebml("\xe1", audio));
    }
    QList<std::tuple<int, int, QByteArray>> blocks;
    // Only track 1 gets blocks, fifty of them for one second; the other tracks are declared but
    // carry no data. `streams` must be at least 1 for track 1 to exist.
    for (int timeMs = 0; timeMs < 1000; timeMs += 20)
        blocks.append({1, timeMs, QByteArray(320, '\0')}); // 20 ms of 8 kHz 16-bit silence
    return writeBytes(path, matroska(tracks, blocks, 1000.0));
}

bool writeMotionJpegOfSize(const QString& path, QSize size)
{
    const QByteArray video = ebmlUint("\xb0", quint64(size.width())) + ebmlUint("\xba", quint64(size.height()));
    const QByteArray track = ebml("\xae", ebmlUint("\xd7", 1) + ebmlUint("\x73\xc5", 1) + ebmlUint("\x83", 1)
                                              + ebmlUint("\x23\xe3\x83", 40000000) + ebmlText("\x86", "V_MJPEG")
                                              + ebml("\xe0", video));
    // The same picture serves all three blocks, 40 ms apart to match the frame duration declared
    // above, which makes 120 ms in all. At 8000 by 8000 its entropy data takes only 250,000 bytes.
    const QByteArray frame = greyJpeg(size);
    return writeBytes(path, matroska(track, {{1, 0, frame}, {1, 40, frame}, {1, 80, frame}}, 120.0));
}

} // namespace kelmar::test
