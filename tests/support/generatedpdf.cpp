/*
 * Produces PDF files for tests by three routes: pages painted through QPdfWriter, documents put
 * together object by object as raw bytes, and files altered by the qpdf command-line tools.
 * Painted documents end in one page loop, raw ones in one function that works out the
 * cross-reference table, and tool calls in one helper that turns a process result into a bool. The
 * tool route needs programs installed on the machine, so hasQpdf() is to be asked before labels or
 * encryption are used.
 */
#include "support/generatedpdf.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>

namespace kelmar::test {

namespace {

// Blocks for up to 30 seconds. False covers a program that would not start, a timeout, a crash and
// any exit code but 0 and 3.
bool run(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.start(program, arguments);
    // qpdf exits with 3 for warnings only.
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
        (process.exitCode() == 0 || process.exitCode() == 3))
        return true;
    if (error)
        *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
    return false;
}

// The objects numbered from 1, with a cross-reference table and trailer whose root is object 1.
bool writeRawPdf(const QString& path, const QList<QByteArray>& objects)
{
    // Each entry of `objects` is a bare body, and references inside it must match its place in the
    // list: "2 0 R" means the second entry.
    QByteArray pdf("%PDF-1.4\n");
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number. The first
        // object follows the nine-byte header and gets offset 9.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count is one more than the objects because entry 0, the head of the free list, is
    // included. Every entry must be exactly 20 bytes, hence the zero padding and the space before
    // the newline: offset 9 becomes "0000000009 00000 n ".
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size();
}

} // namespace

bool writeSelfListingPageTreePdf(const QString& path)
{
    // Object 2 comes first among its own kids, so a depth-first walk enters it again before it
    // gets to the page in object 3.
    return writeRawPdf(path, {"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 960 540] >>"});
}

bool writeHeavyPagePdf(const QString& path, int paths)
{
    QByteArray content("0.5 w\n");
    content.reserve(qsizetype(paths) * 48);
    for (int i = 0; i < paths; ++i) {
        // Scatters the curves over the page: curve 30 starts at 1110 % 960 = 150 and 1590 % 540 =
        // 510. Start points repeat only after 8640 curves.
        const int x = (i * 37) % 960, y = (i * 53) % 540;
        content += QByteArray::number(x) + ' ' + QByteArray::number(y) + " m " + QByteArray::number(x + 40) + ' ' +
                   QByteArray::number(540 - y) + ' ' + QByteArray::number(960 - x) + ' ' + QByteArray::number(y) +
                   ' ' + QByteArray::number((x + 200) % 960) + " 270 c S\n";
    }
    // qCompress writes a four-byte length before the zlib stream a FlateDecode filter reads.
    const QByteArray packed = qCompress(content, 6).mid(4);
    // /Length counts the compressed bytes alone, without the newline in front of endstream.
    return writeRawPdf(path, {"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 960 540] /Contents 4 0 R >>",
                              "<< /Length " + QByteArray::number(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
                                  packed + "\nendstream"});
}

bool writePdf(const QString& path, const QList<GeneratedPdfPage>& pages)
{
    if (pages.isEmpty())
        return false;
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(pages.first().points, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            // The size has to be set before newPage(), since it applies to the page that is about
            // to begin.
            writer.setPageSize(QPageSize(pages.at(i).points, QPageSize::Point));
            writer.newPage();
        }
        painter.fillRect(QRect(0, 0, writer.width(), writer.height()), pages.at(i).colour);
    }
    // end() returns false for a painter that never became active, so a writer that could not start
    // is reported here.
    return painter.end();
}

bool writeSolidPdf(const QString& path, QSizeF points, int count, const QList<QColor>& colours)
{
    QList<GeneratedPdfPage> pages;
    // With three colours, page index 4 takes colour 1. A count of zero leaves the list empty,
    // which writePdf() refuses.
    for (int i = 0; i < count; ++i)
        pages.append({points, colours.isEmpty() ? QColor(Qt::white) : colours.at(i % colours.size())});
    return writePdf(path, pages);
}

bool hasQpdf()
{
    return !QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("fix-qdf")).isEmpty();
}

bool addRomanPageLabels(const QString& path, QString* error)
{
    // The file in QDF form is plain text: the labels go into the catalogue, fix-qdf mends the offsets.
    const QString qdf = path + QStringLiteral(".qdf");
    if (!run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), path, qdf},
             error))
        return false;
    QFile file(qdf);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    // The search relies on the exact spacing qpdf writes in QDF form.
    const QByteArray catalog = "/Type /Catalog";
    const int at = text.indexOf(catalog);
    if (at < 0) {
        if (error)
            *error = QStringLiteral("no catalogue in the QDF file");
        return false;
    }
    // The entry lands inside the catalogue dictionary. Its 0 is the page index where the numbering
    // style starts, so one entry covers the whole document.
    text.insert(at + catalog.size(), "\n  /PageLabels << /Nums [ 0 << /S /r >> ] >>");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    // A shell is needed for the redirection. The paths travel as $1 and $2, with "sh" filling $0,
    // so spaces or quotes in them are never parsed as shell text.
    const bool fixed = run(QStringLiteral("sh"),
                           {QStringLiteral("-c"), QStringLiteral("fix-qdf \"$1\" > \"$2\""), QStringLiteral("sh"), qdf, path},
                           error);
    QFile::remove(qdf);
    return fixed;
}

bool encryptPdf(const QString& source, const QString& target, const QString& password, QString* error)
{
    // The owner password is derived from the user's so that the two differ; "--" closes the
    // encryption options before the file names.
    return run(QStringLiteral("qpdf"),
               {QStringLiteral("--encrypt"), password, password + QStringLiteral("-owner"), QStringLiteral("256"),
                QStringLiteral("--"), source, target},
               error);
}

} // namespace kelmar::test
