/*
 * Checks the table that describes each kind of playlist source and the lookups that lead to its
 * rows. A row is reached by its kind, by a source type alone, by an item or draft, or by the
 * prefix of an address. The tests pin the contents of the rows, then the order of the table, then
 * the lookups, so a changed row shows up apart from a changed rule. For items the source type
 * decides first, and the address prefix only separates the live inputs that share one type.
 */
#include "playlist/liveaudiouri.h"
#include "playlist/sourcekinds.h"

#include <QTest>

using namespace kelmar;

// The macro specialises a Qt template, so it has to stand at global scope, outside any namespace,
// and before the data tables use these types as columns.
Q_DECLARE_METATYPE(SourceKind)
Q_DECLARE_METATYPE(SourceOffline)
Q_DECLARE_METATYPE(SourceDeck)

namespace {
// Sets just the fields that the lookup depends on here; the rest of the record keeps its defaults.
PlaylistItemRecord itemOf(PlaylistSourceType type, PlaylistMediaType media, const QString &path)
{
    PlaylistItemRecord item;
    item.sourceType = type;
    item.mediaType = media;
    item.filePath = path;
    return item;
}
} // namespace

class SourceKindsTest : public QObject
{
    Q_OBJECT

private slots:
    void rowAnswers_data();
    void rowAnswers();
    void everySourceTypeHasItsRow();
    void itemsFindTheirRow_data();
    void itemsFindTheirRow();
    void addressFamilies_data();
    void addressFamilies();
};

void SourceKindsTest::rowAnswers_data()
{
    QTest::addColumn<SourceKind>("kind");
    QTest::addColumn<PlaylistSourceType>("type");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<PlaylistMediaType>("media");
    QTest::addColumn<PowerPointMode>("mode");
    QTest::addColumn<bool>("fileBacked");
    QTest::addColumn<bool>("convertible");
    QTest::addColumn<bool>("thumbnailed");
    QTest::addColumn<bool>("baseName");
    QTest::addColumn<SourceOffline>("offline");
    QTest::addColumn<SourceDeck>("deck");

    using T = PlaylistSourceType;
    using M = PlaylistMediaType;
    using O = SourceOffline;
    using D = SourceDeck;
    const auto none = PowerPointMode::None;
    // File and Still share their source type and differ only in media type. Unknown is the general
    // case for a file, whereas StillImage selects the other row.
    QTest::newRow("file") << SourceKind::File << T::File << QString() << M::Unknown << none << true << false
                          << true << false << O::PathCheck << D::MediaFile;
    QTest::newRow("still") << SourceKind::Still << T::File << QString() << M::StillImage << none << true
                           << false << true << false << O::PathCheck << D::MediaFile;
    // The one row with a PowerPoint mode other than None.
    QTest::newRow("presentation") << SourceKind::Presentation << T::PowerPoint << QString() << M::Presentation
                                  << PowerPointMode::Native << true << true << true << false << O::PathCheck
                                  << D::PowerPoint;
    // The one row named by base name; otherwise its flags match those of the presentation.
    QTest::newRow("pdf") << SourceKind::Pdf << T::Pdf << QString() << M::Pdf << none << true << true << true
                         << true << O::PathCheck << D::Pdf;
    // The four live kinds share the type Uvc. Camera has no prefix, which makes it the answer when
    // the path matches none of the other three.
    QTest::newRow("camera") << SourceKind::Camera << T::Uvc << QString() << M::Video << none << false << false
                            << false << false << O::InputReport << D::LiveInput;
    QTest::newRow("live audio") << SourceKind::LiveAudio << T::Uvc << QStringLiteral("live-audio://")
                                << M::Audio << none << false << false << false << false << O::InputReport
                                << D::LiveInput;
    QTest::newRow("network video") << SourceKind::NetworkVideo << T::Uvc << QStringLiteral("network-video://")
                                   << M::Video << none << false << false << false << false << O::InputReport
                                   << D::LiveInput;
    QTest::newRow("decklink") << SourceKind::DeckLink << T::Uvc << QStringLiteral("decklink://") << M::Video
                              << none << false << false << false << false << O::InputReport << D::LiveInput;
    // Nothing is allowed, yet it is handled as a path, as a held unknown value always was.
    QTest::newRow("unknown") << SourceKind::Unknown << T(-1) << QString() << M::Unknown << none << false
                             << false << true << false << O::PathCheck << D::None;
}

void SourceKindsTest::rowAnswers()
{
    QFETCH(SourceKind, kind);
    const SourceKindRow &row = sourceKindRow(kind);
    QCOMPARE(row.kind, kind);
    // QTEST compares the value with the column of that name in the current data row.
    QTEST(row.sourceType, "type");
    QTEST(QString::fromLatin1(row.uriPrefix), "prefix");
    QTEST(row.mediaType, "media");
    QTEST(row.powerPointMode, "mode");
    QTEST(row.fileBacked, "fileBacked");
    QTEST(row.convertible, "convertible");
    QTEST(row.thumbnailed, "thumbnailed");
    QTEST(row.namedByBaseName, "baseName");
    QTEST(row.offline, "offline");
    QTEST(row.deck, "deck");
    // These helpers must agree with the columns they summarise, so that a caller may use either.
    QCOMPARE(row.playsAsFile(), row.deck == SourceDeck::MediaFile);
    QCOMPARE(row.playsLive(), row.deck == SourceDeck::LiveInput);
    QCOMPARE(row.hasUriPrefix(), !QString::fromLatin1(row.uriPrefix).isEmpty());
    // The deck plays what the item carries: the deck kinds are the source type values.
    if (row.deck != SourceDeck::None)
        QCOMPARE(qint32(row.deck), playlistEnumValue(row.sourceType));
    // Unknown has a source type outside the enum and no deck, so there is no valid item to build
    // from it.
    if (kind == SourceKind::Unknown)
        return;
    // An item added as the kind is of the kind, with a mode the document rules accept.
    PlaylistItemDraft draft;
    // The text after the prefix plays no part in finding the kind. The prefix does, since without
    // it a live audio, network or DeckLink draft would be taken for a camera.
    draft.filePath = QString::fromLatin1(row.uriPrefix) + QStringLiteral("bmFtZQ");
    applySourceKind(draft, kind);
    QCOMPARE(draft.sourceType, row.sourceType);
    QCOMPARE(draft.mediaType, row.mediaType);
    QCOMPARE(draft.powerPointMode, row.powerPointMode);
    // Closes the circle: what applySourceKind writes has to lead the lookup back to the same row.
    QCOMPARE(sourceKind(draft).kind, kind);
    QVERIFY(isValidPowerPointMode(draft.powerPointMode, draft.sourceType, draft.mediaType));
}

void SourceKindsTest::everySourceTypeHasItsRow()
{
    const qsizetype rows = qsizetype(sourceKindRows().size());
    // Unknown is the last kind and the values start at 0, so the table needs exactly Unknown + 1
    // rows, in enum order. A new kind without a row, or a row in the wrong place, fails here.
    QCOMPARE(rows, qsizetype(SourceKind::Unknown) + 1);
    for (qsizetype i = 0; i < rows; ++i)
        QCOMPARE(qsizetype(sourceKindRows()[i].kind), i);

    for (qint32 value = 0; value <= kPlaylistEnumLast<PlaylistSourceType>; ++value) {
        const auto type = *playlistEnumFromValue<PlaylistSourceType>(value);
        // With a type alone there is no address to read, so the answer must be a row without a
        // prefix; Uvc, for instance, gives the camera row and not one of the addressed inputs.
        const SourceKindRow &row = sourceKind(type);
        QVERIFY2(row.kind != SourceKind::Unknown, qPrintable(QString::number(value)));
        QCOMPARE(row.sourceType, type);
        QVERIFY(!row.hasUriPrefix());
    }
    // Values just below and just above the enum, and one far beyond it, all end at the Unknown row
    // instead of indexing past the table.
    for (const qint32 value : {-1, kPlaylistEnumLast<PlaylistSourceType> + 1, 1000})
        QCOMPARE(sourceKind(PlaylistSourceType(value)).kind, SourceKind::Unknown);
}

void SourceKindsTest::itemsFindTheirRow_data()
{
    QTest::addColumn<PlaylistSourceType>("type");
    QTest::addColumn<PlaylistMediaType>("media");
    QTest::addColumn<QString>("path");
    QTest::addColumn<SourceKind>("kind");

    using T = PlaylistSourceType;
    using M = PlaylistMediaType;
    // The address is built by the program's own function, so the lookup is tried on the form that
    // function really produces.
    const QString audio = liveAudioUriFromDeviceId(QStringLiteral("hw:1"));
    QTest::newRow("video file") << T::File << M::Video << QStringLiteral("/m/a.mp4") << SourceKind::File;
    // A file whose media type is not known yet still counts as a plain file.
    QTest::newRow("file not analysed") << T::File << M::Unknown << QStringLiteral("/m/a") << SourceKind::File;
    QTest::newRow("still file") << T::File << M::StillImage << QStringLiteral("/m/a.png") << SourceKind::Still;
    QTest::newRow("presentation") << T::PowerPoint << M::Presentation << QStringLiteral("/d/a.pptx")
                                  << SourceKind::Presentation;
    QTest::newRow("pdf") << T::Pdf << M::Pdf << QStringLiteral("/d/a.pdf") << SourceKind::Pdf;
    QTest::newRow("camera") << T::Uvc << M::Video << QStringLiteral("/dev/video0") << SourceKind::Camera;
    QTest::newRow("live audio") << T::Uvc << M::Audio << audio << SourceKind::LiveAudio;
    QTest::newRow("network video") << T::Uvc << M::Video << QStringLiteral("network-video://U3R1ZGlv")
                                   << SourceKind::NetworkVideo;
    QTest::newRow("decklink") << T::Uvc << M::Video << QStringLiteral("decklink://1/0/0/0")
                              << SourceKind::DeckLink;
    // The type decides first: an address in a file item's path does not make it a live input.
    QTest::newRow("file with an address") << T::File << M::Video << audio << SourceKind::File;
    // StillImage has a meaning only for files: on a Uvc item it is ignored and the path, having no
    // known prefix, gives Camera.
    QTest::newRow("still camera") << T::Uvc << M::StillImage << QStringLiteral("/dev/video0")
                                  << SourceKind::Camera;
    // A type value without a row stays Unknown even though the path carries a live audio prefix.
    QTest::newRow("unknown type") << T(7) << M::Video << audio << SourceKind::Unknown;
}

void SourceKindsTest::itemsFindTheirRow()
{
    QFETCH(PlaylistSourceType, type);
    QFETCH(PlaylistMediaType, media);
    QFETCH(QString, path);
    QFETCH(SourceKind, kind);
    // Records and drafts go through separate overloads, which must give the same answer for the
    // same three fields.
    QCOMPARE(sourceKind(itemOf(type, media, path)).kind, kind);
    PlaylistItemDraft draft;
    draft.sourceType = type;
    draft.mediaType = media;
    draft.filePath = path;
    QCOMPARE(sourceKind(draft).kind, kind);
}

void SourceKindsTest::addressFamilies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("family"); // a SourceKind, or -1 for none

    QTest::newRow("live audio") << QStringLiteral("live-audio://aHc6MQ") << int(SourceKind::LiveAudio);
    // The bare prefix is enough; whether a usable address follows it is not judged here.
    QTest::newRow("network video") << QStringLiteral("network-video://") << int(SourceKind::NetworkVideo);
    QTest::newRow("decklink") << QStringLiteral("decklink://0/1/2/0") << int(SourceKind::DeckLink);
    // The match is case-sensitive, must begin at the first character and needs the whole prefix:
    // the row with one slash missing finds nothing.
    QTest::newRow("prefix case") << QStringLiteral("DeckLink://0/1/2/0") << -1;
    QTest::newRow("prefix inside") << QStringLiteral("/m/live-audio://x") << -1;
    QTest::newRow("short of the prefix") << QStringLiteral("live-audio:/") << -1;
    QTest::newRow("path") << QStringLiteral("/dev/video0") << -1;
    // Several rows have an empty prefix, and any text begins with an empty string. Those rows must
    // be passed over, or this text and plain paths would match one of them.
    QTest::newRow("empty") << QString() << -1;
}

void SourceKindsTest::addressFamilies()
{
    QFETCH(QString, text);
    QFETCH(int, family);
    // This lookup answers null when no prefix fits, unlike sourceKind, which always gives a row
    // and uses Unknown for the purpose.
    const SourceKindRow *row = sourceKindForUri(text);
    QCOMPARE(row ? int(row->kind) : -1, family);
    // The live-input rules read the same table.
    QCOMPARE(isLiveInputPseudoUrl(text), family >= 0);
    // The three narrower checks exclude one another: at most one is true for a text, and none when
    // the family is -1.
    QCOMPARE(isLiveAudioUri(text), family == int(SourceKind::LiveAudio));
    QCOMPARE(isNetworkVideoUri(text), family == int(SourceKind::NetworkVideo));
    QCOMPARE(isDeckLinkUri(text), family == int(SourceKind::DeckLink));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(SourceKindsTest)
#include "tst_sourcekinds.moc"
