#include "support/hostilefiles.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace kelmar::test {

namespace {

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
        if (m_used)
            m_out.append(char(m_current));
        return m_out;
    }

private:
    void bit(quint32 b)
    {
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
    constexpr quint32 kLiteralZero = 0x30, kLength258 = 0xc5, kEndOfBlock = 0;
    w.code(kLiteralZero, 8);
    qint64 left = count - 1;
    for (; left >= 258; left -= 258) {
        w.code(kLength258, 8);
        w.code(0, 5); // distance 1
    }
    for (; left > 0; --left)
        w.code(kLiteralZero, 8);
    w.code(kEndOfBlock, 7);
    QByteArray stream("\x78\x01", 2);
    stream += w.take();
    // Adler-32 of zeros: the low sum stays 1, the high sum counts the bytes.
    appendBigEndian(stream, (quint32(count % 65521) << 16) | 1u);
    return stream;
}

} // namespace

bool writePngBomb(const QString& path, QSize size)
{
    if (size.isEmpty())
        return false;
    QByteArray header;
    appendBigEndian(header, quint32(size.width()));
    appendBigEndian(header, quint32(size.height()));
    header.append("\x08\x00\x00\x00\x00", 5); // 8-bit grey, deflate, adaptive filters, no interlace
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    // Each row is a filter byte (0, none) and one zero byte a pixel.
    appendChunk(png, "IDAT", zlibZeros(qint64(size.height()) * (qint64(size.width()) + 1)));
    appendChunk(png, "IEND", {});
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

bool makeHostileFile(const QString& path, HostileFile kind, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    int result = 0;
    switch (kind) {
    case HostileFile::Fifo:
        result = ::mkfifo(native.constData(), 0600);
        break;
    case HostileFile::LinkToDevZero:
        result = ::symlink("/dev/zero", native.constData());
        break;
    case HostileFile::LinkToDevUrandom:
        result = ::symlink("/dev/urandom", native.constData());
        break;
    case HostileFile::DanglingLink:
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
        return true;
    }
    }
    if (result != 0)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return result == 0;
}

} // namespace kelmar::test
