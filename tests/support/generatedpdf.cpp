#include "support/generatedpdf.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>

namespace kelmar::test {

namespace {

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

} // namespace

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
            writer.setPageSize(QPageSize(pages.at(i).points, QPageSize::Point));
            writer.newPage();
        }
        painter.fillRect(QRect(0, 0, writer.width(), writer.height()), pages.at(i).colour);
    }
    return painter.end();
}

bool writeSolidPdf(const QString& path, QSizeF points, int count, const QList<QColor>& colours)
{
    QList<GeneratedPdfPage> pages;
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
    const QByteArray catalog = "/Type /Catalog";
    const int at = text.indexOf(catalog);
    if (at < 0) {
        if (error)
            *error = QStringLiteral("no catalogue in the QDF file");
        return false;
    }
    text.insert(at + catalog.size(), "\n  /PageLabels << /Nums [ 0 << /S /r >> ] >>");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    const bool fixed = run(QStringLiteral("sh"),
                           {QStringLiteral("-c"), QStringLiteral("fix-qdf \"$1\" > \"$2\""), QStringLiteral("sh"), qdf, path},
                           error);
    QFile::remove(qdf);
    return fixed;
}

bool encryptPdf(const QString& source, const QString& target, const QString& password, QString* error)
{
    return run(QStringLiteral("qpdf"),
               {QStringLiteral("--encrypt"), password, password + QStringLiteral("-owner"), QStringLiteral("256"),
                QStringLiteral("--"), source, target},
               error);
}

} // namespace kelmar::test
