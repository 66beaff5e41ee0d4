/*
 * Turns lists of colours into .pptx files. Each deck becomes flat OpenDocument XML in a temporary
 * folder, one headless office process converts them all, and the results are moved to the paths
 * the decks ask for. A deck's index is the only link between its source and its result (deck0.fodp
 * gives deck0.pptx), so the writing and collecting loops must number alike. The sources, the
 * output folder and the office's profile all live in the temporary folder and disappear with it.
 */
#include "support/generatedpresentation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace kelmar::test {

namespace {

// A fixed path instead of a PATH lookup, shared by the skip check and the conversion so that both
// mean the same installation. The skip check spells out the same folder twice more, so a change
// here must be made there too.
const QString kOffice = QStringLiteral("/usr/lib/libreoffice/program/soffice");

QString deckXml(const GeneratedDeck& deck)
{
    // Sizes come in hundredths of a millimetre, 1000 to the centimetre: 28000 becomes "28cm" and
    // 15750 becomes "15.75cm".
    const QString width = QStringLiteral("%1cm").arg(deck.widthMm100 / 1000.0);
    const QString height = QStringLiteral("%1cm").arg(deck.heightMm100 / 1000.0);
    QString styles;
    QString pages;
    for (int i = 0; i < deck.slides.size(); ++i) {
        // Gives "#rrggbb", the form draw:fill-color takes; any alpha is dropped.
        const QString colour = deck.slides[i].name(QColor::HexRgb);
        // Two styles a slide, numbered from 1: dpN fills the background and grN fills shapes
        // without an outline. The pages below refer to them by these names, so both strings must
        // use the same number.
        styles += QStringLiteral("<style:style style:name=\"dp%1\" style:family=\"drawing-page\">"
                                 "<style:drawing-page-properties draw:fill=\"solid\" draw:fill-color=\"%2\" "
                                 "draw:background-size=\"full\"/></style:style>"
                                 "<style:style style:name=\"gr%1\" style:family=\"graphic\">"
                                 "<style:graphic-properties draw:fill=\"solid\" draw:fill-color=\"%2\" "
                                 "draw:stroke=\"none\"/></style:style>")
                      .arg(i + 1)
                      .arg(colour);
        QString extra;
        // Only the first slide gets the nested groups. The inner one holds the media frame and a
        // rectangle, the outer one holds the inner group and a second rectangle. Both rectangles
        // use the slide's own colour, so they do not show against it. The .invalid domain is
        // reserved and never resolves.
        if (deck.onlineVideoInNestedGroup && i == 0)
            extra = QStringLiteral("<draw:g><draw:g><draw:frame svg:x=\"1cm\" svg:y=\"1cm\" svg:width=\"4cm\" "
                                   "svg:height=\"3cm\"><draw:plugin xlink:href=\"https://media.invalid/clip.mp4\" "
                                   "xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\" "
                                   "draw:mime-type=\"application/vnd.sun.star.media\"/></draw:frame>"
                                   "<draw:rect draw:style-name=\"gr%1\" svg:x=\"6cm\" svg:y=\"1cm\" svg:width=\"1cm\" "
                                   "svg:height=\"1cm\"/></draw:g>"
                                   "<draw:rect draw:style-name=\"gr%1\" svg:x=\"8cm\" svg:y=\"1cm\" svg:width=\"1cm\" "
                                   "svg:height=\"1cm\"/></draw:g>")
                        .arg(i + 1);
        // The rectangle covers the whole page in the background's colour, and `extra` follows it
        // so that the groups lie on top.
        pages += QStringLiteral("<draw:page draw:name=\"page%1\" draw:master-page-name=\"Default\" "
                                "draw:style-name=\"dp%1\"><draw:rect draw:style-name=\"gr%1\" svg:x=\"0cm\" "
                                "svg:y=\"0cm\" svg:width=\"%2\" svg:height=\"%3\"/>%4</draw:page>")
                     .arg(i + 1)
                     .arg(width, height, extra);
    }
    // Margins of zero let the rectangles reach the page's edges. The master page must keep the
    // name "Default", which every slide refers to. The four-argument arg() substitutes in a single
    // pass, so the text it inserts is not searched for placeholders again.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
               "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
               "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
               "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
               "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
               "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.3\" "
               "office:mimetype=\"application/vnd.oasis.opendocument.presentation\">"
               "<office:styles/><office:automatic-styles><style:page-layout style:name=\"PM1\"><style:page-layout-properties "
               "fo:margin-top=\"0cm\" fo:margin-bottom=\"0cm\" fo:margin-left=\"0cm\" fo:margin-right=\"0cm\" "
               "fo:page-width=\"%1\" fo:page-height=\"%2\" style:print-orientation=\"landscape\"/></style:page-layout>%3</office:automatic-styles>"
               "<office:master-styles><style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>"
               "</office:master-styles><office:body><office:presentation>%4</office:presentation></office:body>"
               "</office:document>")
        .arg(width, height, styles, pages);
}

} // namespace

QString presentationSkipReason()
{
    if (!QFileInfo(kOffice).isExecutable() || !QFileInfo(QStringLiteral("/usr/lib/libreoffice/program/soffice.bin")).exists())
        return QStringLiteral("LibreOffice Impress is not installed (package libreoffice-impress)");
    // The launcher can be present without the presentation module, so its library is looked for
    // separately.
    if (!QFileInfo::exists(QStringLiteral("/usr/lib/libreoffice/program/libsdlo.so")))
        return QStringLiteral("LibreOffice Impress is not installed (package libreoffice-impress)");
    // The conversion in writePresentations() runs headless, so the virtual display matters for
    // running the office, not for writing the files.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return QStringLiteral("Xvfb is not installed; the office has no display to run on");
    return {};
}

// `error` must not be null: the failure paths write to it unchecked. Decks placed before a failing
// one stay where they were put.
bool writePresentations(const QList<GeneratedDeck>& decks, QString* error)
{
    QTemporaryDir work;
    if (!work.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    QStringList sources;
    for (int i = 0; i < decks.size(); ++i) {
        const QString source = work.filePath(QStringLiteral("deck%1.fodp").arg(i));
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(deckXml(decks[i]).toUtf8()) < 0) {
            *error = QStringLiteral("could not write %1").arg(source);
            return false;
        }
        sources << source;
    }
    const QString out = work.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    QProcess office;
    office.setProgram(kOffice);
    // A profile of its own keeps this run apart from an office the user has open and from that
    // user's settings; the option takes a URL, not a plain path. The text after "pptx:" names the
    // export filter.
    office.setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--norestore"),
                                    QStringLiteral("-env:UserInstallation=%1")
                                        .arg(QUrl::fromLocalFile(work.filePath(QStringLiteral("profile"))).toString()),
                                    QStringLiteral("--convert-to"), QStringLiteral("pptx:Impress MS PowerPoint 2007 XML"),
                                    QStringLiteral("--outdir"), out} +
                        sources);
    office.setProcessChannelMode(QProcess::MergedChannels);
    office.start();
    // Three minutes for all decks together, not for each one.
    if (!office.waitForFinished(180000)) {
        office.kill();
        // Waits for the killed process to end before the temporary folder is removed on return.
        office.waitForFinished();
        *error = QStringLiteral("the office did not convert the decks in time");
        return false;
    }
    for (int i = 0; i < decks.size(); ++i) {
        const QString written = QDir(out).filePath(QStringLiteral("deck%1.pptx").arg(i));
        // Neither rename() nor copy() replaces an existing file, so an old result has to go first.
        QFile::remove(decks[i].path);
        QDir().mkpath(QFileInfo(decks[i].path).absolutePath());
        // The exit code is not consulted: a deck counts as converted when its file can be moved or
        // copied. Otherwise the message carries what the office printed, both channels merged.
        if (!QFile::rename(written, decks[i].path) && !QFile::copy(written, decks[i].path)) {
            *error = QStringLiteral("the office wrote no %1: %2").arg(decks[i].path, QString::fromLocal8Bit(office.readAll()));
            return false;
        }
    }
    return true;
}

} // namespace kelmar::test
