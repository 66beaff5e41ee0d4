/*
 * Checks the rules a playlist document must meet and what the model does with good and bad ones.
 * The table-driven tests take a valid document or default settings, apply one small edit and
 * compare the verdict, and for documents the exact message too. Further tests cover the next free
 * item id, which depends on the counter, the items and the macro steps, and the decoding of live
 * audio addresses. The last two work on a real model and show that a refused change leaves its
 * contents alone, and which signals an accepted one sends.
 */
#include "playlistfixtures.h"

#include "playlist/liveaudiouri.h"
#include "playlist/playlistmodel.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace kelmar;

using DocumentEdit = std::function<void(PlaylistDocument &)>;
// Test columns are stored through Qt's meta-type system, which has to know the function type
// before addColumn() and QFETCH can carry it.
Q_DECLARE_METATYPE(DocumentEdit)

namespace {
QString liveAudio(const QByteArray &deviceId)
{
    return QStringLiteral("live-audio://")
        + QString::fromLatin1(deviceId.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Sets the source, media type, address and name together, as live audio is checked on all of them.
// The settings stay as they were, so a row can add an out point afterwards and break that rule
// alone.
void makeLiveAudio(PlaylistItemRecord &item)
{
    item.sourceType = PlaylistSourceType::Uvc;
    item.mediaType = PlaylistMediaType::Audio;
    item.filePath = liveAudio("{0.0.1.00000000}.{b3f8fa53-0004-438e-9003-51a46e139bfc}");
    item.displayName = QStringLiteral("Microphone");
}
} // namespace

class DocumentValidationTest : public QObject
{
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void nextItemId_data();
    void nextItemId();
    void liveAudioUri_data();
    void liveAudioUri();
    void settingsRule_data();
    void settingsRule();
    void powerPointRule_data();
    void powerPointRule();
    void sourceRule();
    void importReplacesTheModel();
    void setMacrosRaisesTheCounter();
};

void DocumentValidationTest::validation_data()
{
    QTest::addColumn<DocumentEdit>("edit");
    QTest::addColumn<QString>("message");
    // Taking a DocumentEdit turns each lambda into the column's type, which streaming a bare
    // lambda into the row would not do. An empty message marks a document that must pass.
    const auto row = [](const char *name, DocumentEdit edit, const QString &message) {
        QTest::newRow(name) << edit << message;
    };
    row("valid", [](auto &) {}, QString());
    row("braced document id", [](auto &d) { d.documentId = "{" + d.documentId.toUpper() + "}"; }, QString());
    // A nil UUID is well formed, yet it is refused as a document id.
    row("nil document id", [](auto &d) { d.documentId = "00000000-0000-0000-0000-000000000000"; },
        "Invalid playlist document ID.");
    row("bad macro", [](auto &d) { d.macros = {MacroDefinition()}; d.macros[0].id = "x"; },
        "Macro ID is invalid or duplicated: x.");
    // Three faults at once fix the order of the checks: the next id is reported before the
    // crossfade duration and the missing playlists.
    row("next id 0", [](auto &d) { d.nextItemId = 0; d.manualCrossfadeDurationMs = 1; d.playlists.clear(); },
        "The next playlist item ID must be positive.");
    // Item id 2^64 - 1 leaves no larger number for the next item, so the document is refused
    // although the id itself is not zero or duplicated.
    row("id exhausted", [](auto &d) { d.items[1].id = 18446744073709551615ULL; },
        "The playlist item ID range is exhausted.");
    row("crossfade 99", [](auto &d) { d.manualCrossfadeDurationMs = 99; }, "Invalid manual crossfade duration.");
    row("crossfade 60001", [](auto &d) { d.manualCrossfadeDurationMs = 60001; }, "Invalid manual crossfade duration.");
    row("no playlists", [](auto &d) { d.playlists.clear(); }, "The playlist document contains no playlists.");
    row("playlist 0", [](auto &d) { d.playlists[0].number = 0; }, "Playlist numbers must be positive.");
    // The copy has both a repeated number and a mode out of range, and the number must be reported
    // first.
    row("playlist twice", [](auto &d) { d.playlists.append(d.playlists[0]); d.playlists[1].mode = PlaylistMode(5); },
        "Playlist number 1 is duplicated.");
    row("playlist mode", [](auto &d) { d.playlists[0].mode = PlaylistMode(2); }, "Playlist 1 has an invalid mode.");
    row("active missing", [](auto &d) { d.activePlaylistNumber = 4; }, "The active playlist number does not exist.");
    row("item id 0", [](auto &d) { d.items[0].id = 0; }, "Playlist item ID 0 is invalid.");
    row("item id twice", [](auto &d) { d.items[1].id = 1; }, "Playlist item ID 1 is duplicated.");
    row("missing playlist", [](auto &d) { d.items[1].playlistNumber = 8; }, "Item ID 2 refers to missing playlist 8.");
    // Numbers within a playlist count up from 1, so a first item numbered 2 breaks the order.
    row("order starts at 2", [](auto &d) { d.items[0].number = 2; }, "Playlist 1 has an invalid item order at ID 1.");
    // The items now belong to playlists 1, 2 and 1, numbered 1, 1 and 2. This is valid because the
    // order is counted for each playlist separately, and its items need not stand together in the
    // list.
    row("interleaved playlists", [](auto &d) {
        PlaylistRecord second;
        second.number = 2;
        d.playlists.append(second);
        d.items[1].playlistNumber = 2;
        d.items[1].number = 1;
        PlaylistItemRecord third = d.items[0];
        third.id = 3;
        third.number = 2;
        d.items.append(third);
    }, QString());
    row("settings", [](auto &d) { d.items[0].settings.fadeOut.durationMs = 99; }, "Item ID 1 contains invalid settings.");
    row("color", [](auto &d) { d.items[0].color = PlaylistItemColor(5); },
        "Item ID 1 has an invalid display color.");
    row("powerpoint mode", [](auto &d) { d.items[0].powerPointMode = PowerPointMode::Native; },
        "Item ID 1 has an invalid PowerPoint mode.");
    row("media type", [](auto &d) { d.items[0].mediaType = PlaylistMediaType(6); },
        "Item ID 1 has an invalid media type.");
    row("source type", [](auto &d) { d.items[0].sourceType = PlaylistSourceType(4); },
        "Item ID 1 has an invalid source type.");
    // A path of nothing but blanks counts as missing.
    row("blank path", [](auto &d) { d.items[0].filePath = "   "; }, "File item ID 1 has no media file path.");
    // A live input has no end to cut at, so an out point makes the item invalid even though its
    // address and name are fine.
    row("live audio with out point", [](auto &d) {
        makeLiveAudio(d.items[0]);
        d.items[0].settings.outPointMs = 1000;
    }, "Live audio item ID 1 has invalid input details.");
    row("live audio as video", [](auto &d) {
        makeLiveAudio(d.items[0]);
        d.items[0].mediaType = PlaylistMediaType::Video;
    }, "Live audio item ID 1 has invalid input details.");
    row("live audio without id", [](auto &d) {
        makeLiveAudio(d.items[0]);
        d.items[0].filePath = "live-audio://";
    }, "Live audio item ID 1 has invalid input details.");
    row("live audio valid", [](auto &d) { makeLiveAudio(d.items[0]); }, QString());
    // The prefix is matched with its case, so this is an ordinary UVC item, and the out point that
    // live audio may not have is allowed.
    row("other case prefix is plain uvc", [](auto &d) {
        makeLiveAudio(d.items[0]);
        d.items[0].filePath = "LIVE-AUDIO://x";
        d.items[0].settings.outPointMs = 1000;
    }, QString());
    row("uvc without name", [](auto &d) {
        d.items[0].sourceType = PlaylistSourceType::Uvc;
        d.items[0].filePath = "decklink://0";
        d.items[0].displayName.clear();
    }, "UVC item ID 1 has no device path or display name.");
    // The target has to be the id of an item in the same document. The fixture has items 1 and 2,
    // so 2 passes and 7 in the next row does not.
    row("goto in place", [](auto &d) { d.items[0].settings.gotoTargetItemId = 2; }, QString());
    row("goto missing", [](auto &d) { d.items[0].settings.gotoTargetItemId = 7; },
        "Item ID 1 refers to missing GOTO target 7.");
}

void DocumentValidationTest::validation()
{
    QFETCH(DocumentEdit, edit);
    QFETCH(QString, message);
    PlaylistDocument doc = fixtures::document(2);
    edit(doc);
    // Starts with old text to show that a successful check clears the message instead of leaving
    // it as it was.
    QString error = QStringLiteral("stale");
    QCOMPARE(PlaylistModel::validateDocument(doc, &error), message.isEmpty());
    QCOMPARE(error, message);
}

// An expected 0 stands for no next id at all, which nextItemId() gets from value_or(0). Zero is
// free for this because it isn't a valid id.
void DocumentValidationTest::nextItemId_data()
{
    QTest::addColumn<DocumentEdit>("edit");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("counter above items") << DocumentEdit([](auto &d) { d.nextItemId = 3; }) << quint64(3);
    // The larger of the counter and the highest item id plus one wins: 5 against 9 + 1 gives 10.
    QTest::newRow("item 9 over 5") << DocumentEdit([](auto &d) {
        d.nextItemId = 5;
        d.items[1].id = 9;
    }) << quint64(10);
    const auto withStep = [](const QString &documentId, quint64 itemId, const QJsonObject &patch) {
        // Captures by value, since the function runs in the test itself, long after the arguments
        // given here are gone.
        return DocumentEdit([=](PlaylistDocument &d) {
            MacroDefinition macro;
            MacroStep step;
            // A null id stands for the document's own, which can be looked up only when the edit
            // runs on an actual document.
            step.documentId = documentId.isNull() ? d.documentId : documentId;
            step.itemId = itemId;
            step.settingsPatch = patch;
            macro.steps = {step};
            d.macros = {macro};
        });
    };
    // A macro step can name an item the document doesn't contain. Its id still counts, so 20 gives
    // 21 and a new item can't take the id the step refers to.
    QTest::newRow("step item 20") << withStep({}, 20, {}) << quint64(21);
    QTest::newRow("step goto text") << withStep({}, 0, {{"gotoTargetItemId", "40"}}) << quint64(41);
    // Ids are written as text in a settings patch. The JSON number 40 is passed over, and the
    // result stays at the counter's 3.
    QTest::newRow("step goto number ignored") << withStep({}, 0, {{"gotoTargetItemId", 40}}) << quint64(3);
    // Item ids in a step for another document say nothing about this one, so 20 is ignored.
    QTest::newRow("step of another document") << withStep(QUuid::createUuid().toString(), 20, {}) << quint64(3);
    // The same id with braces and capitals still means this document, so the two are compared as
    // UUIDs rather than as text.
    QTest::newRow("step document braced upper")
        << withStep(QStringLiteral("{%1}").arg(QString::fromLatin1(fixtures::kDocumentId).toUpper()), 20, {})
        << quint64(21);
    QTest::newRow("step item exhausted") << withStep({}, 18446744073709551615ULL, {}) << quint64(0);
    QTest::newRow("step goto exhausted") << withStep({}, 0, {{"gotoTargetItemId", "18446744073709551615"}})
                                         << quint64(0);
    // 2^64 - 2 is the highest id an item can have, because the next id, 2^64 - 1, still fits in 64
    // bits.
    QTest::newRow("largest id") << DocumentEdit([](auto &d) { d.items[1].id = 18446744073709551614ULL; })
                                << quint64(18446744073709551615ULL);
}

void DocumentValidationTest::nextItemId()
{
    QFETCH(DocumentEdit, edit);
    QFETCH(quint64, expected);
    PlaylistDocument doc = fixtures::document(2);
    edit(doc);
    QString error = QStringLiteral("stale");
    const auto next = PlaylistModel::resolveNextItemId(doc, &error);
    // The result is empty when the range is used up, and this turns it into the 0 used in the
    // table.
    QCOMPARE(next.value_or(0), expected);
    QCOMPARE(error, expected ? QString() : QStringLiteral("The playlist item ID range is exhausted."));
}

// An empty id means the address is refused. Besides the prefix, the text must be exactly what
// encoding the decoded id would give back.
void DocumentValidationTest::liveAudioUri_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("id");
    QTest::newRow("canonical") << liveAudio("mic-1") << "mic-1";
    QTest::newRow("utf-8") << liveAudio("マイク") << "マイク";
    // The bytes encode to -_8_Pg, which is proper URL-safe base64, but FB cannot start a UTF-8
    // sequence, so there is no id to return.
    QTest::newRow("url-safe chars") << liveAudio("\xfb\xff?>") << QString();
    // The canonical form leaves out the = signs, so an address that carries them is refused.
    QTest::newRow("padded") << liveAudio("ab") + "==" << QString();
    // The plus sign belongs to the standard base64 alphabet; the URL-safe one has a minus in its
    // place.
    QTest::newRow("plus sign") << "live-audio://a+b" << QString();
    QTest::newRow("empty") << "live-audio://" << QString();
    QTest::newRow("upper prefix") << "LIVE-AUDIO://" + liveAudio("mic").mid(13) << QString();
    // bWlj is "mic". The extra Z adds 6 bits, too few for another byte, so encoding the result
    // again would not give this text.
    QTest::newRow("not canonical") << "live-audio://bWljZ" << QString();
    QTest::newRow("other") << "network-video://x" << QString();
}

void DocumentValidationTest::liveAudioUri()
{
    QFETCH(QString, uri);
    QFETCH(QString, id);
    QCOMPARE(liveAudioDeviceIdFromUri(uri), id);
}

void DocumentValidationTest::settingsRule_data()
{
    QTest::addColumn<PlaylistItemSettings>("settings");
    QTest::addColumn<bool>("valid");
    // Starts each row from default settings, so the one change in the row decides the outcome.
    const auto with = [](auto change) {
        PlaylistItemSettings s;
        change(s);
        return s;
    };
    QTest::newRow("defaults") << PlaylistItemSettings() << true;
    // The out point must lie strictly after the in point: 5 and 5 is refused, 5 and 6 passes.
    QTest::newRow("out equals in") << with([](auto &s) { s.inPointMs = 5; s.outPointMs = 5; }) << false;
    QTest::newRow("out one after") << with([](auto &s) { s.inPointMs = 5; s.outPointMs = 6; }) << true;
    QTest::newRow("in negative") << with([](auto &s) { s.inPointMs = -1; }) << false;
    // The duration is checked even while the crossfade is switched off.
    QTest::newRow("disabled fade 99") << with([](auto &s) { s.endCrossfade.durationMs = 99; }) << false;
    QTest::newRow("fade 100") << with([](auto &s) { s.fadeIn.durationMs = 100; }) << true;
    QTest::newRow("fade 60000") << with([](auto &s) { s.fadeIn.durationMs = 60000; }) << true;
    QTest::newRow("fade 60001") << with([](auto &s) { s.fadeOut.durationMs = 60001; }) << false;
    QTest::newRow("repeat 9999") << with([](auto &s) { s.repeatCount = 9999; }) << true;
    QTest::newRow("repeat 10000") << with([](auto &s) { s.repeatCount = 10000; }) << false;
    QTest::newRow("repeat -1") << with([](auto &s) { s.repeatCount = -1; }) << false;
    QTest::newRow("repeat end 4") << with([](auto &s) { s.repeatEndMode = PlaylistRepeatEndMode(4); }) << false;
    // Volumes are in tenths of a decibel, so the range from -960 to 60 runs from -96.0 to +6.0 dB,
    // both ends included.
    QTest::newRow("volume -960") << with([](auto &s) { s.nominalVolumeTenthsDb = -960; }) << true;
    QTest::newRow("volume 60") << with([](auto &s) { s.nominalVolumeTenthsDb = 60; }) << true;
    QTest::newRow("volume -961") << with([](auto &s) { s.nominalVolumeTenthsDb = -961; }) << false;
    QTest::newRow("volume 61") << with([](auto &s) { s.nominalVolumeTenthsDb = 61; }) << false;
    QTest::newRow("eq 151") << with([](auto &s) { s.nominalEqLowTenthsDb = 151; }) << false;
    QTest::newRow("delay 7") << with([](auto &s) { s.nominalAudioDelayFrames = 7; }) << false;
    // The end mode is not part of this check, so even a value outside the enum passes.
    QTest::newRow("end mode 9") << with([](auto &s) { s.endMode = PlaylistEndMode(9); }) << true;
}

void DocumentValidationTest::settingsRule()
{
    QFETCH(PlaylistItemSettings, settings);
    QFETCH(bool, valid);
    QCOMPARE(isValidItemSettings(settings), valid);
    // One millisecond in a nested fade has to make the settings unequal, which shows that the
    // comparison reaches into the fades. It applies to the invalid rows as well.
    PlaylistItemSettings other = settings;
    other.fadeIn.durationMs += 1;
    QVERIFY(other != settings);
}

// The columns are plain ints, as the function under test takes ints, and so the last row can pass
// a mode of 4 without a cast.
void DocumentValidationTest::powerPointRule_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("media");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("fits");
    using enum PlaylistSourceType;
    using Media = PlaylistMediaType;
    using Ppt = PowerPointMode;
    QTest::newRow("pdf pdf none") << int(Pdf) << int(Media::Pdf) << int(Ppt::None) << true;
    QTest::newRow("file video none") << int(File) << int(Media::Video) << int(Ppt::None) << true;
    QTest::newRow("pptx native") << int(PowerPoint) << int(Media::Presentation)
                                 << int(Ppt::Native) << true;
    QTest::newRow("file video video") << int(File) << int(Media::Video) << int(Ppt::Video) << true;
    QTest::newRow("file still png") << int(File) << int(Media::StillImage) << int(Ppt::PngSequence)
                                    << true;
    QTest::newRow("pptx video none") << int(PowerPoint) << int(Media::Video)
                                     << int(Ppt::None) << true;
    // PDF media and a PDF source belong together. This row has the media without the source, and
    // the next one the source without the media.
    QTest::newRow("file pdf none") << int(File) << int(Media::Pdf) << int(Ppt::None) << false;
    QTest::newRow("pdf video none") << int(Pdf) << int(Media::Video) << int(Ppt::None) << false;
    QTest::newRow("file video native") << int(File) << int(Media::Video) << int(Ppt::Native) << false;
    QTest::newRow("pdf pdf video") << int(Pdf) << int(Media::Pdf) << int(Ppt::Video) << false;
    QTest::newRow("mode 4") << int(File) << int(Media::Video) << 4 << false;
}

void DocumentValidationTest::powerPointRule()
{
    QFETCH(int, source);
    QFETCH(int, media);
    QFETCH(int, mode);
    QFETCH(bool, fits);
    // The arguments go mode, source, media, unlike the columns. All three are ints, so the
    // compiler would not notice a swap.
    QCOMPARE(isValidPowerPointMode(mode, source, media), fits);
}

void DocumentValidationTest::sourceRule()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("clip.mp4");
    // The file must exist on disk before its QFileInfo is made; it may be empty, since nothing is
    // written to it.
    QFile touch(file);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();
    PlaylistItemDraft draft;
    draft.filePath = file;
    QVERIFY(isValidItemSource(draft, QFileInfo(file)));
    // The directory exists, but a media path has to lead to a file.
    draft.filePath = dir.path();
    QVERIFY(!isValidItemSource(draft, QFileInfo(dir.path())));

    PlaylistItemDraft live;
    live.sourceType = PlaylistSourceType::Uvc;
    live.filePath = liveAudio("mic");
    live.displayName = QStringLiteral("Mic");
    live.mediaType = PlaylistMediaType::Audio;
    // The address names no file on disk, so for live audio the QFileInfo must not decide the
    // outcome.
    QVERIFY(isValidItemSource(live, QFileInfo(live.filePath)));
    // Drafts follow the same rule as items in a document: live audio with an out point is refused.
    live.settings.outPointMs = 10;
    QVERIFY(!isValidItemSource(live, QFileInfo(live.filePath)));

    PlaylistItemDraft deck;
    deck.sourceType = PlaylistSourceType::Uvc;
    deck.filePath = QStringLiteral("decklink://1");
    deck.displayName = QStringLiteral("Deck");
    QVERIFY(isValidItemSource(deck, QFileInfo(deck.filePath)));
    // A capture device needs a display name along with its address.
    deck.displayName.clear();
    QVERIFY(!isValidItemSource(deck, QFileInfo(deck.filePath)));
    deck.sourceType = PlaylistSourceType(7);
    QVERIFY(!isValidItemSource(deck, QFileInfo(deck.filePath)));
}

void DocumentValidationTest::importReplacesTheModel()
{
    PlaylistModel model;
    QSignalSpy reset(&model, &PlaylistModel::modelReset);
    QStringList order;
    // Three handlers write to one list, so the order of the signals can be checked as well as
    // their number. Sender and receiver share a thread, so the handlers run at once, in the order
    // of emission.
    connect(&model, &PlaylistModel::bulkUndoAvailableChanged, this, [&](bool) { order << "undo"; });
    connect(&model, &PlaylistModel::modelReset, this, [&] { order << "reset"; });
    connect(&model, &PlaylistModel::macrosChanged, this, [&] { order << "macros"; });

    PlaylistDocument bad = fixtures::document(2);
    bad.items[0].settings.gotoTargetItemId = 99;
    QString error;
    QVERIFY(!model.importDocument(bad, &error));
    QCOMPARE(error, QStringLiteral("Item ID 1 refers to missing GOTO target 99."));
    QVERIFY(!model.item(1));
    // The refused import must leave no item behind and send none of the three signals.
    QVERIFY(order.isEmpty());

    PlaylistDocument doc = fixtures::document(2);
    // The counter is lower than the ids in use. The import accepts this and raises it to 3, one
    // above item 2, rather than refusing the document.
    doc.nextItemId = 1;
    QVERIFY(model.importDocument(doc, &error, nullptr));
    QVERIFY(error.isEmpty());
    QCOMPARE(order, QStringList({"undo", "reset", "macros"}));
    QCOMPARE(model.item(2)->filePath, QStringLiteral("/media/clip2.mp4"));
    QCOMPARE(model.documentId(), doc.documentId);
    const PlaylistDocument snapshot = model.document();
    QCOMPARE(snapshot.nextItemId, quint64(3));
    // Brings the source in line with the raised counter, so that the whole documents can be
    // compared: everything else must come back unchanged.
    doc.nextItemId = 3;
    QVERIFY(snapshot == doc);
}

void DocumentValidationTest::setMacrosRaisesTheCounter()
{
    PlaylistModel model;
    QVERIFY(model.importDocument(fixtures::document(1)));
    QSignalSpy changed(&model, &PlaylistModel::macrosChanged);
    MacroDefinition macro;
    MacroStep step;
    // Upper case checks that the model, too, recognises its own id whatever the case of its
    // letters.
    step.documentId = model.documentId().toUpper();
    step.itemId = 30;
    macro.steps = {step};
    QString error;
    QVERIFY(model.setMacros({macro}, &error));
    QCOMPARE(changed.size(), 1);
    // The step refers to item 30, so the counter moves to 31 although the model holds a single
    // item.
    QCOMPARE(model.document().nextItemId, quint64(31));
    // Setting the same macros again succeeds but changes nothing, so the signal count stays at 1.
    QVERIFY(model.setMacros({macro}, &error));
    QCOMPARE(changed.size(), 1);
    macro.id = QStringLiteral("bad");
    QVERIFY(!model.setMacros({macro}, &error));
    QCOMPARE(error, QStringLiteral("Macro ID is invalid or duplicated: bad."));
    // The refused list must not replace the macro stored earlier.
    QCOMPARE(model.macros().size(), 1);
}

QTEST_GUILESS_MAIN(DocumentValidationTest)
#include "tst_documentvalidation.moc"
