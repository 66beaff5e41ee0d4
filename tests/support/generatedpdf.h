#pragma once

// PDF documents written at test time with QPdfWriter; page labels and passwords are added with the
// qpdf tools (a test-only package), whose absence the suites report as a skip.

#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>

namespace kelmar::test {

struct GeneratedPdfPage {
    QSizeF points{960, 540};
    QColor colour = Qt::white; // the whole page is filled with it
};

bool writePdf(const QString& path, const QList<GeneratedPdfPage>& pages);
// `count` pages of one size, each filled with the colour of its place in `colours` (cycled).
bool writeSolidPdf(const QString& path, QSizeF points, int count, const QList<QColor>& colours = {Qt::white});

// Hostile documents written byte by byte: a page tree whose Pages node lists itself among its kids
// (the reader walks it for ever), and one page drawing `paths` stroked curves (slow to render).
bool writeSelfListingPageTreePdf(const QString& path);
bool writeHeavyPagePdf(const QString& path, int paths);

bool hasQpdf();
// Gives the pages lower-case Roman labels (i, ii, iii, ...), rewriting the file in place.
bool addRomanPageLabels(const QString& path, QString* error = nullptr);
// A copy of `source` at `target` that opens only with `password`.
bool encryptPdf(const QString& source, const QString& target, const QString& password, QString* error = nullptr);

} // namespace kelmar::test
