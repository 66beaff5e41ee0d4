#pragma once

// The media files the media suites import and thumbnail, generated on first use into a folder of
// the suite's own. Names say what each file is.

#include "support/generatedmedia.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>

namespace kelmar::test {

inline QByteArray pngBytes(int width, int height, QColor colour)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// How many of the spied signals name the item first.
inline int countFor(const QSignalSpy& spy, quint64 itemId)
{
    int count = 0;
    for (const QList<QVariant>& args : spy)
        count += args.at(0).toULongLong() == itemId;
    return count;
}

// A grey level that tells the frame time: 0 at 0 ms, rising 1 a 5 ms, 255 from 1275 ms on.
inline int greyForTimeMs(qint64 timeMs)
{
    return int(std::min<qint64>(255, timeMs / 5));
}

class MediaFixtures {
public:
    // The fixture's path, generated the first time it is asked for; empty (and a message) on failure.
    QString path(const QString& name)
    {
        const QString file = m_dir.filePath(name);
        if (m_made.contains(name) || !generators().contains(name))
            return file;
        QString error;
        if (!generators().value(name)(file, &error)) {
            qWarning("fixture %s: %s", qPrintable(name), qPrintable(error));
            return {};
        }
        m_made.insert(name, true);
        return file;
    }
    QString folder() const { return m_dir.path(); }

private:
    using Generator = std::function<bool(const QString&, QString*)>;

    static GeneratedClip clip(qint64 durationMs, bool audio)
    {
        GeneratedClip c;
        c.durationMs = durationMs;
        c.audio = audio;
        return c;
    }

    static GeneratedClip greyClip(qint64 durationMs)
    {
        GeneratedClip c;
        c.width = 160;
        c.height = 90;
        c.frameRate = 10;
        c.durationMs = durationMs;
        c.audio = false;
        c.rgbAt = [](qint64 timeMs) {
            const quint32 g = quint32(greyForTimeMs(timeMs));
            return (g << 16) | (g << 8) | g;
        };
        return c;
    }

    static GeneratedAudio audio(AudioFormat format, qint64 durationMs = 1000)
    {
        GeneratedAudio a;
        a.format = format;
        a.durationMs = durationMs;
        return a;
    }

    static Generator bytes(QByteArray content)
    {
        return [content](const QString& file, QString*) {
            QFile out(file);
            return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
        };
    }

    static QHash<QString, Generator> generators()
    {
        static const QHash<QString, Generator> table = [] {
            QHash<QString, Generator> t;
            const auto clipFile = [](GeneratedClip c) {
                return [c](const QString& file, QString* error) { return writeClip(file, c, error); };
            };
            const auto audioFile = [](GeneratedAudio a) {
                return [a](const QString& file, QString* error) { return writeAudio(file, a, error); };
            };
            t.insert("clip.mp4", clipFile(clip(1000, true)));
            t.insert("video-only.mp4", clipFile(clip(1000, false)));
            GeneratedClip twoFrames = clip(66, false);
            twoFrames.frameRate = 30;
            t.insert("two-frames.mp4", clipFile(twoFrames));
            GeneratedClip full = clip(400, false);
            full.width = 1920;
            full.height = 1080;
            full.rgb = 0x20c040;
            t.insert("full-hd.mp4", clipFile(full));
            GeneratedClip square = clip(400, false);
            square.width = 320;
            square.height = 240;
            square.rgb = 0xc02020;
            t.insert("four-three.mp4", clipFile(square));
            t.insert("grey-0.5s.mp4", clipFile(greyClip(500)));
            t.insert("grey-5s.mp4", clipFile(greyClip(5000)));
            t.insert("grey-60s.mp4", clipFile(greyClip(60000)));
            t.insert("tone.m4a", audioFile(audio(AudioFormat::Aac)));
            t.insert("tone.mp3", audioFile(audio(AudioFormat::Mp3)));
            GeneratedAudio covered = audio(AudioFormat::Mp3);
            covered.coverImage = pngBytes(64, 64, QColor(0xe0, 0x20, 0x20));
            t.insert("cover.mp3", audioFile(covered));
            GeneratedAudio wide = audio(AudioFormat::Mp3);
            wide.coverImage = pngBytes(12000, 100, QColor(0xe0, 0x20, 0x20));
            t.insert("wide-cover.mp3", audioFile(wide));
            t.insert("tone.flac", audioFile(audio(AudioFormat::Flac)));
            GeneratedAudio broken = audio(AudioFormat::FloatWav);
            broken.channels = 1;
            broken.sampleAt = [](qint64 frame) {
                return frame % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            };
            t.insert("nan.wav", audioFile(broken));
            GeneratedAudio silent = audio(AudioFormat::FloatWav);
            silent.channels = 1;
            silent.sampleAt = [](qint64) { return 0.0f; };
            t.insert("silence.wav", audioFile(silent));
            GeneratedAudio offset = audio(AudioFormat::FloatWav);
            offset.channels = 1;
            offset.sampleAt = [](qint64) { return 0.5f; };
            t.insert("half-up.wav", audioFile(offset));
            t.insert("still.png", [](const QString& file, QString* error) {
                return writeStill(file, 320, 180, 0x3080f0, "png", error);
            });
            t.insert("still.jpg", [](const QString& file, QString* error) {
                return writeStill(file, 320, 180, 0x3080f0, "jpeg", error);
            });
            t.insert("photo.jpg", [](const QString& file, QString* error) {
                return writeStill(file, 4000, 3000, 0xf0c030, "jpeg", error);
            });
            QByteArray noise(64 * 1024, Qt::Uninitialized);
            QRandomGenerator generator(19);
            for (char& c : noise)
                c = char(generator.bounded(256));
            t.insert("random.mp4", bytes(noise));
            // A portrait page: on a 16:9 canvas it stands between black bars, white behind its content.
            t.insert("handout.pdf", [](const QString& file, QString*) {
                QPdfWriter writer(file);
                writer.setPageSize(QPageSize(QSizeF(540, 960), QPageSize::Point));
                writer.setPageMargins(QMarginsF(0, 0, 0, 0));
                QPainter painter(&writer);
                const QRect page(0, 0, writer.width(), writer.height());
                painter.fillRect(page.adjusted(0, page.height() / 4, 0, -page.height() / 4), QColor(0x20, 0x50, 0xd0));
                return painter.end();
            });
            t.insert("empty.mp4", bytes({}));
            t.insert("broken.png", bytes(noise.left(4096)));
            t.insert("half.mp4", [](const QString& file, QString* error) {
                if (!writeClip(file + ".whole", clip(1000, true), error))
                    return false;
                QFile whole(file + ".whole");
                if (!whole.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray content = whole.readAll();
                return bytes(content.left(content.size() / 2))(file, error);
            });
            return t;
        }();
        return table;
    }

    QTemporaryDir m_dir;
    QHash<QString, bool> m_made;
};

} // namespace kelmar::test
