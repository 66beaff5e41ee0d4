// kelmar-pdf-worker: answers one question about one PDF document and ends.
//   kelmar-pdf-worker info <path>                          the page count, each page's label and size
//   kelmar-pdf-worker render <path> <page> <width> <height> the page rendered at that size
// The password comes on standard input; the reply leaves on standard output as one QDataStream
// record: the reply version, the QPdfDocument load error, then the answer.
#include "process/helpercommandline.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QPdfDocument>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

constexpr qint32 kReplyVersion = 1;
constexpr int kMaxListedPages = 1000;
// A page that asks for more than this is stopped by the allocator, not by the machine running out.
constexpr rlim_t kAddressSpaceLimit = rlim_t(4) << 30;

int usage()
{
    QFile err;
    if (err.open(stderr, QIODevice::WriteOnly))
        err.write("usage: kelmar-pdf-worker info <path> | render <path> <page> <width> <height>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The controller may be killed itself; a worker is never left spinning behind it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    setrlimit(RLIMIT_AS, &limit);

    const kelmar::platform::HelperCommandLine commandLine{
        "Usage: kelmar-pdf-worker info <path>\n"
        "       kelmar-pdf-worker render <path> <page> <width> <height>\n"
        "Opens or renders one PDF document for the KELMAR controller, which starts it and\n"
        "ends it when the work takes too long. The document's password is read from stdin.\n",
        {},
        true};
    if (const std::optional<int> answered = kelmar::platform::answerHelperCommandLine(commandLine, argc, argv))
        return *answered;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool info = args.size() == 3 && args.at(1) == QLatin1String("info");
    const bool render = args.size() == 6 && args.at(1) == QLatin1String("render");
    if (!info && !render)
        return usage();

    QFile in;
    QByteArray password;
    if (in.open(stdin, QIODevice::ReadOnly))
        password = in.readAll();

    QPdfDocument document;
    document.setPassword(QString::fromUtf8(password));
    QPdfDocument::Error error = document.load(args.at(2));
    if (error == QPdfDocument::Error::None && document.status() != QPdfDocument::Status::Ready)
        error = document.error() == QPdfDocument::Error::None ? QPdfDocument::Error::Unknown : document.error();

    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    out << kReplyVersion << qint32(error);
    if (error == QPdfDocument::Error::None && info) {
        const int count = document.pageCount();
        out << qint32(count);
        for (int page = 0; page < count && count <= kMaxListedPages; ++page)
            out << document.pageLabel(page) << document.pagePointSize(page);
    } else if (error == QPdfDocument::Error::None) {
        const int page = args.at(3).toInt();
        const QSize size(args.at(4).toInt(), args.at(5).toInt());
        QImage image = page >= 0 && page < document.pageCount() && !size.isEmpty() ? document.render(page, size)
                                                                                   : QImage();
        if (!image.isNull())
            image = image.convertToFormat(QImage::Format_ARGB32);
        out << qint32(image.width()) << qint32(image.height());
        if (!image.isNull())
            out << QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    }
    QFile stdoutFile;
    if (!stdoutFile.open(stdout, QIODevice::WriteOnly) || stdoutFile.write(reply) != reply.size())
        return 1;
    stdoutFile.flush();
    return 0;
}
