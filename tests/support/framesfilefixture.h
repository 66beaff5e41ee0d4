#pragma once

#include "vcam/framesfile.h"

#include "shm/sharedmutex.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <vector>

// Frames files for the virtual camera suites: made in a temporary folder as the installer makes
// them, and a writer side that fills them through the controller's own slot code.
namespace kelmar::test {

inline QString makeFramesFile(const QString& folder, qint64 size = qint64(kelmar::vcam::kFileBytes),
                              const QString& name = QStringLiteral("frames-v2.bin"))
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size))
        return {};
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

inline std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// An NV12 picture of one luma and one chroma value.
inline std::vector<unsigned char> flatNv12(unsigned char y, unsigned char uv)
{
    std::vector<unsigned char> picture(kelmar::vcam::kPictureBytes, uv);
    std::fill(picture.begin(), picture.begin() + kelmar::vcam::kPictureWidth * kelmar::vcam::kPictureHeight, y);
    return picture;
}

struct FramesFileWriter {
    kelmar::vcam::Mapping mapping;

    bool open(const QString& path) { return mapping.open(local(path)); }
    // The header as a running controller keeps it, its heartbeat `ageMs` old.
    void publish(std::uint32_t generation, bool active, std::uint64_t ageMs = 0)
    {
        mapping.u32(kelmar::vcam::kMagicAt).store(kelmar::vcam::kMagic);
        mapping.u32(kelmar::vcam::kGenerationAt).store(generation);
        mapping.u32(kelmar::vcam::kActiveAt).store(active ? 1 : 0);
        mapping.u64(kelmar::vcam::kWriterHeartbeatAt).store(kelmar::platform::monotonicMilliseconds() - ageMs);
    }
    int write(std::uint64_t frameNumber, const std::vector<unsigned char>& picture, std::uint64_t ageMs = 0)
    {
        return kelmar::vcam::writeFrame(mapping, frameNumber, mapping.u32(kelmar::vcam::kGenerationAt).load(),
                                        kelmar::platform::monotonicMilliseconds() - ageMs, picture.data(),
                                        kelmar::vcam::kPictureWidth);
    }
    std::uint32_t u32(std::size_t at) const { return mapping.u32(at).load(); }
    std::uint64_t u64(std::size_t at) const { return mapping.u64(at).load(); }
};

} // namespace kelmar::test
