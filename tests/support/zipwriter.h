#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kelmar::test {

// One archive entry, with the knobs a crafted archive needs: sizes, flags and attributes that lie.
struct ZipEntry {
    QByteArray name;
    QByteArray data;
    bool deflate = true;
    // Flag bit 3: zero CRC and sizes in the local header, the real ones in a descriptor after the data.
    bool dataDescriptor = false;
    quint16 flags = 0;
    quint32 externalAttributes = 0;
    std::optional<quint32> declaredSize;
    std::optional<quint32> declaredCompressedSize;
};

// Writes ZIP archives over zlib; the stock zip tool makes the well-formed ones.
class ZipWriter {
public:
    ZipEntry& addFile(const QByteArray& name, const QByteArray& data, bool deflate = true);
    ZipEntry& addDirectory(const QByteArray& name);
    QByteArray comment;
    // Stated in the end record in place of the real count.
    std::optional<quint16> declaredEntryCount;
    QByteArray build() const;
    bool write(const QString& path) const;

private:
    QList<ZipEntry> m_entries;
};

// The parts of an add-on package, valid as they stand; tests spoil one part at a time.
struct AddonPackageLayout {
    explicit AddonPackageLayout(const QString& id = QStringLiteral("kelmar-atem-addon"),
                              const QString& version = QStringLiteral("1.0.0"));
    QJsonObject manifest;
    QByteArray readme = "# Add-on\n";
    // Package paths ("payload/...", "licenses/...") to contents.
    QList<QPair<QByteArray, QByteArray>> files;
    // Declares licenses/<name> as an agreement document with the digest of its contents.
    void addAgreement(const QByteArray& name, const QByteArray& text);
    void setPayload(const QByteArray& relativePath, const QByteArray& contents);
    void addFile(const QByteArray& path, const QByteArray& contents) { files.append(qMakePair(path, contents)); }
    ZipWriter writer() const;
    bool write(const QString& path) const { return writer().write(path); }
};

QString sha256Of(const QByteArray& bytes);

} // namespace kelmar::test
