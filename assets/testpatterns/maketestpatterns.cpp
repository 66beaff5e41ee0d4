// Writes the test patterns the program ships: stills at 1920 x 1080 and line-up tones, with the
// catalogue that lists them in the Tools menu's order.
//   kelmar-make-testpatterns <folder>      writes <folder>/catalog.json and <folder>/media/
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QString>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSampleRate = 48000;
constexpr double kToneHz = 1000.0;
// The line-up level: -18 dBFS.
const double kToneAmplitude = std::pow(10.0, -18.0 / 20.0);

QImage canvas(QColor fill)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

// 100/0/75/0 colour bars: white at full level, then the colours at 75 %, then black.
QImage colourBars()
{
    QImage image = canvas(Qt::black);
    const int v = 191;
    const QColor bars[] = {{255, 255, 255}, {v, v, 0}, {0, v, v}, {0, v, 0}, {v, 0, v}, {v, 0, 0}, {0, 0, v}, {0, 0, 0}};
    QPainter painter(&image);
    for (int i = 0; i < 8; ++i)
        painter.fillRect(QRect(i * kWidth / 8, 0, (i + 1) * kWidth / 8 - i * kWidth / 8, kHeight), bars[i]);
    return image;
}

// Eleven grey steps from black to white in tenths of the range.
QImage greySteps()
{
    QImage image = canvas(Qt::black);
    QPainter painter(&image);
    for (int i = 0; i < 11; ++i) {
        const int level = int(std::lround(255.0 * i / 10));
        painter.fillRect(QRect(i * kWidth / 11, 0, (i + 1) * kWidth / 11 - i * kWidth / 11, kHeight),
                         QColor(level, level, level));
    }
    return image;
}

// A 16 x 9 grid of squares with its centre cross and circle, and the action-safe (93 %) and
// graphics-safe (90 %) areas.
QImage crosshatch()
{
    QImage image = canvas(Qt::black);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(191, 191, 191), 2));
    for (int x = 0; x <= kWidth; x += 120)
        painter.drawLine(x, 0, x, kHeight);
    for (int y = 0; y <= kHeight; y += 120)
        painter.drawLine(0, y, kWidth, y);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 4));
    painter.drawLine(kWidth / 2 - 60, kHeight / 2, kWidth / 2 + 60, kHeight / 2);
    painter.drawLine(kWidth / 2, kHeight / 2 - 60, kWidth / 2, kHeight / 2 + 60);
    painter.drawEllipse(QPointF(kWidth / 2.0, kHeight / 2.0), kHeight * 0.45, kHeight * 0.45);
    for (double safe : {0.93, 0.90}) {
        const double w = kWidth * safe, h = kHeight * safe;
        painter.setPen(QPen(safe > 0.92 ? QColor(255, 255, 0) : QColor(0, 255, 255), 3));
        painter.drawRect(QRectF((kWidth - w) / 2, (kHeight - h) / 2, w, h));
    }
    return image;
}

// 16-bit stereo PCM at 48 kHz; sample(frame, channel) gives -1..1.
QByteArray wave(int seconds, const std::function<double(int, int)>& sample)
{
    const int frames = seconds * kSampleRate;
    const quint32 dataBytes = quint32(frames) * 4;
    QByteArray out;
    auto u32 = [&out](quint32 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](quint16 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 2); };
    out.append("RIFF");
    u32(36 + dataBytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(kSampleRate);
    u32(kSampleRate * 4);
    u16(4);
    u16(16);
    out.append("data");
    u32(dataBytes);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < 2; ++c)
            u16(quint16(qint16(std::lround(32767.0 * sample(f, c)))));
    }
    return out;
}

double tone(int frame)
{
    return kToneAmplitude * std::sin(2 * M_PI * kToneHz * frame / kSampleRate);
}

// The left channel falls silent for 250 ms every 3 s, so the channels can be told apart; both
// edges fall on a zero crossing of the tone.
double identTone(int frame, int channel)
{
    const bool gap = channel == 0 && frame % (3 * kSampleRate) < kSampleRate / 4;
    return gap ? 0.0 : tone(frame);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: kelmar-make-testpatterns <folder>\n", stderr);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("media"))) {
        std::fprintf(stderr, "kelmar-make-testpatterns: cannot make %s/media\n", argv[1]);
        return 1;
    }
    struct Still {
        const char* name;
        QImage (*draw)();
    };
    const Still stills[] = {{"colour-bars-75-1080p.png", colourBars},
                            {"grey-steps-1080p.png", greySteps},
                            {"crosshatch-1080p.png", crosshatch},
                            {"black-1080p.png", [] { return canvas(Qt::black); }}};
    QJsonArray catalog;
    for (const Still& still : stills) {
        const QString path = folder.filePath(QStringLiteral("media/") + QLatin1String(still.name));
        if (!still.draw().save(path, "PNG")) {
            std::fprintf(stderr, "kelmar-make-testpatterns: cannot write %s\n", qPrintable(path));
            return 1;
        }
        catalog.append(QLatin1String(still.name));
    }
    const std::pair<const char*, QByteArray> tones[] = {
        {"tone-1khz-18dbfs.wav", wave(10, [](int f, int) { return tone(f); })},
        {"tone-1khz-18dbfs-ebu-ident.wav", wave(12, identTone)}};
    for (const auto& [name, bytes] : tones) {
        if (!writeFile(folder.filePath(QStringLiteral("media/") + QLatin1String(name)), bytes)) {
            std::fprintf(stderr, "kelmar-make-testpatterns: cannot write %s\n", name);
            return 1;
        }
        catalog.append(QLatin1String(name));
    }
    return writeFile(folder.filePath(QStringLiteral("catalog.json")), QJsonDocument(catalog).toJson()) ? 0 : 1;
}
