#pragma once

// Media files made with GStreamer at test time: H.264 MP4 clips with or without AAC sound, audio
// files (AAC, MP3 with an optional embedded cover, FLAC, float WAV), PNG and JPEG stills. Nothing
// generated is ever committed. The path is set as an element property, so any file name works.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace kelmar::test {

// Initialises GStreamer once for the test process.
void initTestGStreamer();

struct GeneratedClip {
    int width = 320;
    int height = 180;
    int frameRate = 25;
    qint64 durationMs = 1000;
    bool video = true;
    bool audio = true;
    quint32 rgb = 0x2060c0;                        // the picture's solid colour, 0xRRGGBB
    std::function<quint32(qint64 timeMs)> rgbAt;   // when set, the colour of the frame shown at timeMs
    // When set, paints each frame (RGBA8888 at the clip's size, black to start with): a frame number
    // drawn as blocks, a pattern that moves.
    std::function<void(qint64 frameIndex, QImage& frame)> paintFrame;
    double toneHz = 440.0;
    double toneVolume = 0.5;
    // When set, the sound's sample at each 48 kHz frame (both channels) instead of the tone.
    std::function<float(qint64 frame)> sampleAt;
    qint64 fragmentMs = 0; // when set, a fragmented MP4 with one fragment this long at a time
};

// An H.264 MP4 (with AAC when `audio` is set); without `video`, an AAC-only MP4 (.m4a).
bool writeClip(const QString& path, const GeneratedClip& clip, QString* error = nullptr);

// Overwrites everything after the header of a fragmented MP4's last fragment with noise: the file
// opens and plays until the demuxer reaches that fragment, which it reports as an error.
bool garbleLastFragment(const QString& path, QString* error = nullptr);

enum class AudioFormat { Aac, Mp3, Flac, FloatWav };

struct GeneratedAudio {
    AudioFormat format = AudioFormat::Mp3;
    qint64 durationMs = 1000;
    int rate = 48000;
    int channels = 2;
    double toneHz = 440.0;
    double toneVolume = 0.5;
    std::function<float(qint64 frame)> sampleAt;   // when set, every channel's sample at each frame
    QByteArray coverImage;                          // encoded picture, embedded as front cover (MP3)
};

bool writeAudio(const QString& path, const GeneratedAudio& audio, QString* error = nullptr);

// Twelve seconds of sound whose parser only estimates its length: an MP3 of variable bit rate read
// straight from the file, noise for six seconds and then silence, so the opening bit rate says
// nothing of the rest and the estimate falls seconds short.
GeneratedAudio loudThenQuietMp3();

// A still picture of one colour, "png" or "jpeg".
bool writeStill(const QString& path, int width, int height, quint32 rgb, const char* format = "png",
                QString* error = nullptr);

// Any picture, its alpha kept where the format has one (PNG).
bool writeImage(const QString& path, const QImage& image, QString* error = nullptr);

// A file name holding spaces, "#", "%" and non-ASCII letters, with the given suffix.
QString awkwardFileName(const QString& suffix);

// The usual media in a temporary folder, each made on first use and kept for the folder's life.
class GeneratedMediaFolder {
public:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // H.264 + AAC of a solid colour with a tone (the defaults of GeneratedClip).
    QString clip(QString* error = nullptr);
    QString videoOnlyClip(QString* error = nullptr);
    QString audioOnlyClip(QString* error = nullptr);
    QString still(QString* error = nullptr);
    // The default clip under awkwardFileName(".mp4").
    QString awkwardlyNamedClip(QString* error = nullptr);
    // Made once under the name given.
    QString make(const QString& name, const GeneratedClip& clip, QString* error = nullptr);

private:
    QTemporaryDir m_dir;
};

} // namespace kelmar::test
