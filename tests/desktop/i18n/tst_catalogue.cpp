/*
 * Checks the program's two compiled text catalogues, English and Japanese, against the registry of
 * text ids. Two views of each catalogue are used: a small parser reads the raw .qm bytes to verify
 * how the file is built, and a QTranslator fetches the text of each registered id. The fetched
 * texts are loaded once before the tests and then shared, read only, by the checks on counts,
 * placeholders, line feeds, markup and exact wording. Many expectations are exact totals or sets,
 * so adding or rewording a text usually means updating a number or a list here too. The last tests
 * install a language for real and check that composed and nested texts resolve.
 */
#include "i18n/textids.h"
#include "runtime/uilanguage.h"
#include "services/serviceendpoints.h"
#include "switchers/switchersupport.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>
#include <QtEndian>
#include <QtTest>

#include <map>

using namespace kelmar;

namespace {

// The order matters: initTestCase and the file form rows take index 0 as English and index 1 as
// Japanese.
const char* const kCataloguePaths[] = {":/i18n/kelmar_en.qm", ":/i18n/kelmar_ja.qm"};

// One message of a compiled catalogue, as the file stores it.
struct QmMessage {
    // Holds the text id, not an English sentence: the catalogues are keyed by id, and
    // catalogueFileForm compares these values with the registry.
    QByteArray sourceText;
    QByteArray context;
    QByteArray comment;
    // A list because a message may store several translations, as plural forms do; the form test
    // demands exactly one.
    QStringList translations;
    // Counts fields whose tag the reader does not handle. They are skipped, not treated as an
    // error, and the test then requires 0.
    int unknownTags = 0;
};

// The result of one readQm call. A non-empty error means reading stopped early, and the other
// members then hold only what was read up to that point, so check it first.
struct QmFile {
    QString language;
    QList<QmMessage> messages;
    // Worked out from the length of the hash section alone; the entries themselves are not read.
    int hashEntries = 0;
    QString error;
};

// Reads the sections of a .qm file: language, hash table and messages.
QmFile readQm(const QString& path)
{
    QmFile qm;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qm.error = QStringLiteral("cannot open");
        return qm;
    }
    const QByteArray data = file.readAll();
    static const uchar magic[16] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                    0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
    // The size is tested first, so memcmp always has its 16 bytes even for an empty or very short
    // file.
    if (data.size() < 16 || memcmp(data.constData(), magic, 16) != 0) {
        qm.error = QStringLiteral("bad magic");
        return qm;
    }
    // Reads four bytes, highest first, at an offset into the whole file. It does no bounds check
    // of its own; for a section's length the loop condition below has already made sure the bytes
    // exist.
    const auto be32 = [&](qsizetype at) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(data.constData() + at));
    };
    qsizetype pos = 16;
    // A section is one tag byte, a four-byte length and the body, hence the 5. The first one has
    // its tag at 16, its length at 17 to 20 and its body from 21; with a length of 5 the next
    // section starts at 26. Fewer than five bytes left over end the loop without an error.
    while (pos + 5 <= data.size()) {
        const uchar tag = uchar(data.at(pos));
        const qsizetype length = be32(pos + 1);
        const qsizetype body = pos + 5;
        // Checked before any branch uses the body, so a length that points past the end of the
        // file is reported instead of silently giving a shorter body.
        if (body + length > data.size()) {
            qm.error = QStringLiteral("truncated section");
            return qm;
        }
        if (tag == 0xa7) {
            qm.language = QString::fromLatin1(data.mid(body, length));
        } else if (tag == 0x42) {
            // Each entry takes 8 bytes, a hash and an offset, so a section of 80 bytes means 10
            // entries.
            qm.hashEntries = int(length / 8);
        } else if (tag == 0x69) {
            QmMessage message;
            qsizetype at = body;
            // The messages follow each other without a count. Fields are collected into one
            // QmMessage until the end tag, so a message that lacks its end tag is never added to
            // the list.
            while (at < body + length) {
                const uchar field = uchar(data.at(at++));
                // The end tag has no length and no data. It must be handled before the size is
                // read, or the first bytes of the next message would be taken for a length.
                // Resetting the message keeps its fields out of the next one.
                if (field == 1) { // end of message
                    qm.messages.append(message);
                    message = QmMessage();
                    continue;
                }
                const qsizetype size = be32(at);
                at += 4;
                const QByteArray bytes = data.mid(at, size);
                at += size;
                if (field == 3) {
                    // The text is stored as 16-bit units, highest byte first: 6 bytes give 3
                    // QChars. The string starts uninitialized, which is fine because the loop sets
                    // all size / 2 positions.
                    QString text(size / 2, Qt::Uninitialized);
                    for (qsizetype i = 0; i < size / 2; ++i)
                        text[i] = QChar(qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData() + 2 * i)));
                    message.translations.append(text);
                } else if (field == 6) {
                    message.sourceText = bytes;
                } else if (field == 7) {
                    message.context = bytes;
                } else if (field == 8) {
                    message.comment = bytes;
                } else {
                    // The position has already moved past the field's data, so the unknown field
                    // is left behind and reading goes on with the next tag.
                    ++message.unknownTags;
                }
            }
        }
        // The next section is found from the declared length and not from where the message loop
        // stopped, so sections with other tags are stepped over without being understood.
        pos = body + length;
    }
    return qm;
}

// The text of every registry id in one catalogue, looked up the way the program does.
QHash<QString, QString> lookUpAll(const char* path)
{
    QTranslator translator;
    // A catalogue that cannot be loaded gives an empty hash, which the size comparison in
    // initTestCase turns into a failure.
    if (!translator.load(QString::fromLatin1(path)))
        return {};
    QHash<QString, QString> texts;
    // The translator is not installed, so each answer comes from this one file and no other
    // language can fill a gap. An id the file lacks is still inserted, with an empty text: the
    // sizes would match, and everyTextFollowsTheRules is what catches it.
    for (const QString& id : kelmar::allTextIds())
        texts.insert(id, translator.translate(nullptr, id.toLatin1().constData()));
    return texts;
}

// Returns the numbers in the order they appear, repeats included. "%1 %2%" gives 1, 2, because the
// last percent sign has no digit after it, and "%2 of %1" gives 2, 1.
QList<int> placeholderNumbers(const QString& text)
{
    // Takes all the digits that follow, so "%12" counts as placeholder 12 and not as placeholder 1
    // followed by a 2.
    static const QRegularExpression placeholder(QStringLiteral("%(\\d+)"));
    QList<int> numbers;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        numbers.append(it.next().captured(1).toInt());
    return numbers;
}

// Turns a plain list of literals into a set. An id written twice collapses into one, so a
// duplicate in the lists below goes unnoticed.
QSet<QString> idSet(std::initializer_list<const char*> ids)
{
    QSet<QString> set;
    for (const char* id : ids)
        set.insert(QString::fromLatin1(id));
    return set;
}

// The complete list of ids whose texts contain a line feed. The comparison is for equality: a text
// that gains a line feed must be added here, and one that loses its last must be removed.
const QSet<QString>& textsWithLineFeeds()
{
    static const QSet<QString> ids = idSet({"audio_fader.item_tooltip", "audio_fader.master_tooltip",
        "audio_fader.nominal_tooltip", "decklink.input_conflict_detail", "playlist.item.thumbnail_error",
        "playlist.item.tooltip", "playlist.view.tiles.tooltip", "program.warning.media_offline_device",
        "program.warning.standby_failed_retrying", "settings.accessibility.preview", "settings.addons.restart_question", "settings.gpu.current",
        "switcher.check.email_failed", "switcher.check.email_finished", "switcher.check.email_manual_attachment",
        "switcher.check.email_ready", "switcher.check.instructions", "switcher.check.saved", "vst.apply_failed"});
    return ids;
}

// The complete list of ids whose English and Japanese texts are identical, mostly abbreviations,
// product words and bare patterns. It is compared for equality, so a Japanese text left in English
// by accident shows up as an extra id, and a newly translated one as a missing id.
const QSet<QString>& textsEqualInBothLanguages()
{
    static const QSet<QString> ids = idSet({"common.goto", "decklink.title", "edit.goto_target.item",
        "info.source.uvc", "input.audio.live", "input.audio.offline", "media.pdf", "media.powerpoint",
        "menu.on_air.ToggleFtb", "playlist.context.map", "playlist.conversion.item_status",
        "playlist.item.end_crossfade", "playlist.item.fade_in", "playlist.item.fade_out", "playlist.item.in_label",
        "playlist.item.network_live", "playlist.item.out_label", "playlist.item.pdf_live", "playlist.item.points",
        "playlist.item.powerpoint_live", "playlist.item.repeat_finite", "playlist.item.repeat_infinite",
        "playlist.map.duration", "playlist.map.title", "playlist.map.total", "playlist.thumbnail.powerpoint.mp4",
        "playlist.thumbnail.powerpoint.png", "program.pdf.title", "program.powerpoint.title",
        "program.remaining.total_mode", "settings.appearance.skin.kelmar_clasic", "settings.bgm_player.title",
        "settings.group.atem", "settings.group.ndi", "settings.group.vst", "settings.gpu.title",
        "settings.output.none", "settings.shortcuts.OffAir",
        // The macro editor's names of ON AIR words and item settings, as they stood in both languages.
        "macro.details.crossfade", "macro.kind.take", "macro.operation.mute", "macro.operation.off_air", "macro.patch.end_crossfade",
        "macro.patch.end_mode", "macro.patch.eq_high", "macro.patch.eq_low", "macro.patch.eq_mid", "macro.patch.fade_in",
        "macro.patch.fade_out", "macro.patch.in_point", "macro.patch.out_point", "macro.patch.start_mode",
        "macro.transition.crossfade", "macro.transition.cut"});
    return ids;
}

} // namespace

// Ids the program carries beyond the base vocabulary: the notices for dropped stored bindings,
// the item that keeps a stored time zone the system does not list, the notice of a run whose
// log goes to the error output, the refusals of switcher fields the profile rules would drop, the
// settings import that names what it refused, the close of a notice that stays until closed, and
// the BGM meter's name, the GPU group's title and the add-on restart's answers, once English
// literals; and the macro editor's texts, once pairs of literals in its code.
const QSet<QString> kAddedIds = {QStringLiteral("midi.stored_invalid"), QStringLiteral("settings.shortcuts.stored_invalid"),
                                 QStringLiteral("settings.time.unavailable_zone"), QStringLiteral("startup.log_unavailable"),
                                 QStringLiteral("settings.switcher.invalid_host"),
                                 QStringLiteral("settings.switcher.invalid_serial_port"),
                                 QStringLiteral("startup.display_sleep_not_prevented"), QStringLiteral("startup.unclean_end"),
                                 QStringLiteral("logs.gstreamer_warnings"),
                                 QStringLiteral("program.warning.media_offline_device"),
                                 QStringLiteral("program.warning.standby_not_ready"),
                                 QStringLiteral("program.bgm.fade_needs_bgm_fader"),
                                 QStringLiteral("program.bgm.fade_needs_controls"),
                                 QStringLiteral("program.bgm.fade_not_playing"),
                                 QStringLiteral("session.save_failed"), QStringLiteral("session.save_restored"),
                                 QStringLiteral("session.unreadable_set_aside"), QStringLiteral("settings.file_not_used"),
                                 QStringLiteral("settings.save_failed"), QStringLiteral("settings.save_restored"),
                                 QStringLiteral("startup.profile_in_use"), QStringLiteral("media.import.not_regular_file"),
                                 QStringLiteral("program.warning.standby_failed_retrying"),
                                 QStringLiteral("media.too_many_streams"), QStringLiteral("media.video_too_large"),
                                 QStringLiteral("settings.import.refused"), QStringLiteral("info.action.close"),
                                 QStringLiteral("program.bgm.meter.accessible"), QStringLiteral("settings.gpu.title"),
                                 QStringLiteral("program.warning.document_navigation_failed"),
                                 QStringLiteral("program.warning.dsk_end_goto_failed"),
                                 QStringLiteral("program.warning.dsk_no_goto_target"),
                                 QStringLiteral("program.warning.dsk_no_next_item"),
                                 QStringLiteral("program.warning.dsk_pause_failed"),
                                 QStringLiteral("program.warning.dsk_play_failed"),
                                 QStringLiteral("program.warning.dsk_playback_failed"),
                                 QStringLiteral("program.warning.end_goto_failed"),
                                 QStringLiteral("program.warning.no_powerpoint_on_air"),
                                 QStringLiteral("program.warning.still_restore_failed"),
                                 QStringLiteral("settings.addons.restart_no"),
                                 QStringLiteral("settings.addons.restart_yes"),
                                 QStringLiteral("macro.column.details"),
                                 QStringLiteral("macro.column.enabled"),
                                 QStringLiteral("macro.column.number"),
                                 QStringLiteral("macro.column.state"),
                                 QStringLiteral("macro.column.target"),
                                 QStringLiteral("macro.details.crossfade"),
                                 QStringLiteral("macro.details.ready_required"),
                                 QStringLiteral("macro.details.settings_count"),
                                 QStringLiteral("macro.editor.add_files"),
                                 QStringLiteral("macro.editor.add_step"),
                                 QStringLiteral("macro.editor.add_timed_operation"),
                                 QStringLiteral("macro.editor.copy_suffix"),
                                 QStringLiteral("macro.editor.cue_at_time"),
                                 QStringLiteral("macro.editor.delete"),
                                 QStringLiteral("macro.editor.duplicate"),
                                 QStringLiteral("macro.editor.execution_date_time"),
                                 QStringLiteral("macro.editor.execution_log"),
                                 QStringLiteral("macro.editor.execution_steps"),
                                 QStringLiteral("macro.editor.macro_name"),
                                 QStringLiteral("macro.editor.move_down"),
                                 QStringLiteral("macro.editor.move_up"),
                                 QStringLiteral("macro.editor.name_required"),
                                 QStringLiteral("macro.editor.new"),
                                 QStringLiteral("macro.editor.new_name"),
                                 QStringLiteral("macro.editor.on_air_at_time"),
                                 QStringLiteral("macro.editor.playlist_items"),
                                 QStringLiteral("macro.editor.preflight"),
                                 QStringLiteral("macro.editor.preflight_clean"),
                                 QStringLiteral("macro.editor.preflight_issues"),
                                 QStringLiteral("macro.editor.resume"),
                                 QStringLiteral("macro.editor.run"),
                                 QStringLiteral("macro.editor.save"),
                                 QStringLiteral("macro.editor.schedule_step"),
                                 QStringLiteral("macro.editor.search_items"),
                                 QStringLiteral("macro.editor.select_macro"),
                                 QStringLiteral("macro.editor.select_target"),
                                 QStringLiteral("macro.editor.source_items"),
                                 QStringLiteral("macro.editor.source_playlist"),
                                 QStringLiteral("macro.editor.step_type_to_add"),
                                 QStringLiteral("macro.editor.steps"),
                                 QStringLiteral("macro.editor.title"),
                                 QStringLiteral("macro.kind.cue"),
                                 QStringLiteral("macro.kind.delay"),
                                 QStringLiteral("macro.kind.item_settings"),
                                 QStringLiteral("macro.kind.manual_wait"),
                                 QStringLiteral("macro.kind.note"),
                                 QStringLiteral("macro.kind.runtime_setting"),
                                 QStringLiteral("macro.kind.take"),
                                 QStringLiteral("macro.kind.transport"),
                                 QStringLiteral("macro.kind.wait_until"),
                                 QStringLiteral("macro.operation.item_volume"),
                                 QStringLiteral("macro.operation.master_volume"),
                                 QStringLiteral("macro.operation.mute"),
                                 QStringLiteral("macro.operation.off_air"),
                                 QStringLiteral("macro.operation.pause"),
                                 QStringLiteral("macro.operation.play"),
                                 QStringLiteral("macro.operation.playback_rate"),
                                 QStringLiteral("macro.patch.applied"),
                                 QStringLiteral("macro.patch.apply_note"),
                                 QStringLiteral("macro.patch.apply_now"),
                                 QStringLiteral("macro.patch.end_crossfade"),
                                 QStringLiteral("macro.patch.end_crossfade_duration"),
                                 QStringLiteral("macro.patch.end_mode"),
                                 QStringLiteral("macro.patch.eq_high"),
                                 QStringLiteral("macro.patch.eq_low"),
                                 QStringLiteral("macro.patch.eq_mid"),
                                 QStringLiteral("macro.patch.fade_in"),
                                 QStringLiteral("macro.patch.fade_in_duration"),
                                 QStringLiteral("macro.patch.fade_out"),
                                 QStringLiteral("macro.patch.fade_out_duration"),
                                 QStringLiteral("macro.patch.frames"),
                                 QStringLiteral("macro.patch.goto_target"),
                                 QStringLiteral("macro.patch.hint"),
                                 QStringLiteral("macro.patch.in_point"),
                                 QStringLiteral("macro.patch.infinite"),
                                 QStringLiteral("macro.patch.nominal_audio_delay"),
                                 QStringLiteral("macro.patch.nominal_volume"),
                                 QStringLiteral("macro.patch.other_document"),
                                 QStringLiteral("macro.patch.out_point"),
                                 QStringLiteral("macro.patch.repeat_count"),
                                 QStringLiteral("macro.patch.repeat_end_mode"),
                                 QStringLiteral("macro.patch.start_mode"),
                                 QStringLiteral("macro.patch.unset"),
                                 QStringLiteral("macro.run.clock"),
                                 QStringLiteral("macro.run.local_clock"),
                                 QStringLiteral("macro.run.next_schedule"),
                                 QStringLiteral("macro.run.no_schedule"),
                                 QStringLiteral("macro.run.status"),
                                 QStringLiteral("macro.state.completed"),
                                 QStringLiteral("macro.state.disabled"),
                                 QStringLiteral("macro.state.done"),
                                 QStringLiteral("macro.state.error"),
                                 QStringLiteral("macro.state.paused"),
                                 QStringLiteral("macro.state.running"),
                                 QStringLiteral("macro.state.stopped"),
                                 QStringLiteral("macro.state.waiting"),
                                 QStringLiteral("macro.step.action"),
                                 QStringLiteral("macro.step.date_time"),
                                 QStringLiteral("macro.step.description"),
                                 QStringLiteral("macro.step.details"),
                                 QStringLiteral("macro.step.manual_wait_hint"),
                                 QStringLiteral("macro.step.next_day_hint"),
                                 QStringLiteral("macro.step.none_selected"),
                                 QStringLiteral("macro.step.operation"),
                                 QStringLiteral("macro.step.other_document"),
                                 QStringLiteral("macro.step.require_ready"),
                                 QStringLiteral("macro.step.target_item"),
                                 QStringLiteral("macro.step.time_zone"),
                                 QStringLiteral("macro.step.transition"),
                                 QStringLiteral("macro.step.transition_duration"),
                                 QStringLiteral("macro.step.value"),
                                 QStringLiteral("macro.step.volume"),
                                 QStringLiteral("macro.step.wait_duration"),
                                 QStringLiteral("macro.target.missing"),
                                 QStringLiteral("macro.target.none"),
                                 QStringLiteral("macro.target.playlist"),
                                 QStringLiteral("macro.transition.crossfade"),
                                 QStringLiteral("macro.transition.cut")};

// initTestCase loads both catalogues and the other slots only read them. Most checks walk all the
// ids of the registry; the ones with _data functions check chosen texts row by row.
class CatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The lookups are done once here and kept, since several tests go through all the texts.
        m_english = lookUpAll(kCataloguePaths[0]);
        m_japanese = lookUpAll(kCataloguePaths[1]);
        // The keys are the distinct registry ids, so this fails both when the catalogue could not
        // be loaded and when the registry repeats an id.
        QCOMPARE(m_english.size(), kelmar::textIdCount());
        QCOMPARE(m_japanese.size(), kelmar::textIdCount());
    }

    void registryHoldsEveryIdOnce()
    {
        const QStringList all = kelmar::allTextIds();
        // 1207 is the fixed base vocabulary. A new id belongs in kAddedIds, which raises the
        // expected total by itself; the base number stays as it is.
        QCOMPARE(kelmar::textIdCount(), 1207 + int(kAddedIds.size()));
        QCOMPARE(all.size(), kelmar::textIdCount());
        // Putting the ids in a set drops repeats, so an id registered twice makes the set smaller
        // than the count.
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), kelmar::textIdCount());
        QStringList ids;
        for (const QString& id : all) {
            if (!kAddedIds.contains(id))
                ids.append(id);
        }
        // Together with the checks above this shows that the whole of kAddedIds is registered: the
        // total is 1207 plus their number with no repeats, so exactly 1207 can remain only if
        // every added id was found and taken out.
        QCOMPARE(ids.size(), 1207);

        // The rest of the test describes the shape of the base ids in numbers, by component count
        // and by area, so a renamed or swapped id is noticed even when the total stays the same.
        std::map<int, int> byComponents;
        QHash<QString, int> byArea;
        int upperCamel = 0;
        static const QRegularExpression plainComponent(QStringLiteral("^[a-z0-9_]+$"));
        static const QRegularExpression actionName(QStringLiteral("^[A-Z][A-Za-z0-9]*$"));
        for (const QString& id : ids) {
            const QStringList components = id.split(QLatin1Char('.'));
            ++byComponents[int(components.size())];
            // The dot is kept in the key so that it reads as a prefix. "menu.on_air.ToggleFtb"
            // adds one under 3 components and one under "menu.".
            ++byArea[components.first() + QLatin1Char('.')];
            for (qsizetype i = 0; i < components.size(); ++i) {
                const QString& c = components.at(i);
                if (plainComponent.match(c).hasMatch())
                    continue;
                // Capitals are allowed only in the last component and only under these prefixes,
                // where it is an action name: "settings.shortcuts.OffAir" is counted here. For
                // "midi." the id must also have just two components, so a deeper midi id cannot
                // use this exception.
                if (i == components.size() - 1 && actionName.match(c).hasMatch()
                    && (id.startsWith("settings.shortcuts.") || id.startsWith("menu.on_air.")
                        || (id.startsWith("midi.") && components.size() == 2))) {
                    ++upperCamel;
                    continue;
                }
                // What is neither plain nor an action name must be a hyphenated component of a
                // "midi.mode." id; anything else fails and prints the id.
                QVERIFY2(id.startsWith("midi.mode.") && c.contains(QLatin1Char('-')), qPrintable(id));
            }
        }
        QCOMPARE(upperCamel, 71);
        // The four counts add up to the base total: 281 + 809 + 107 + 10 = 1207. Moving an id to
        // another depth changes two of them.
        QCOMPARE(byComponents, (std::map<int, int>{{2, 281}, {3, 809}, {4, 107}, {5, 10}}));
        const QHash<QString, int> areas = {{"settings.", 306}, {"playlist.", 160}, {"program.", 149},
            {"edit.", 134}, {"midi.", 56}, {"switcher.", 50}, {"menu.", 37}, {"decklink.", 30}, {"vst.", 28},
            {"input.", 25}, {"network_video.", 22}, {"powerpoint.", 22}, {"pdf.", 19}, {"operator_timer.", 18},
            {"common.", 14}, {"operator_monitor.", 14}, {"addons.", 12}, {"audio.", 12}, {"logs.", 11},
            {"info.", 10}, {"test_patterns.", 10}, {"audio_fader.", 9}, {"media.", 8}, {"file_dialog.", 6},
            {"about.", 5}, {"clock.", 5}, {"image.", 5}, {"startup.", 5}, {"system_load.", 5}, {"uvc.", 4},
            {"virtual_camera.", 4}, {"item.", 3}, {"range_markers.", 3}, {"application.", 2}, {"window.", 2},
            {"audio_meter.", 1}, {"test_pattern.", 1}};
        // The area counts also add up to 1207. Both sides are complete maps, so an area that is
        // new or has vanished fails as well as a wrong count.
        QCOMPARE(byArea, areas);
    }

    void catalogueFileForm_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QString(kCataloguePaths[0]) << QString("en_US");
        QTest::newRow("Japanese") << QString(kCataloguePaths[1]) << QString("ja_JP");
    }
    void catalogueFileForm()
    {
        // Works on the raw file through readQm and not through QTranslator, because a lookup
        // cannot show surplus messages, stored comments or the language tag.
        QFETCH(QString, path);
        QFETCH(QString, language);
        const QmFile qm = readQm(path);
        QVERIFY2(qm.error.isEmpty(), qPrintable(qm.error));
        QCOMPARE(qm.language, language);
        QCOMPARE(int(qm.messages.size()), kelmar::textIdCount());
        // One hash entry for each message: an entry is what a lookup finds a message by.
        QCOMPARE(qm.hashEntries, qm.messages.size());
        QSet<QString> ids;
        for (const QmMessage& message : qm.messages) {
            const QString id = QString::fromUtf8(message.sourceText);
            // Duplicates are caught here, with the id printed, because the set comparison at the
            // end could not see them.
            QVERIFY2(!ids.contains(id), qPrintable(id));
            ids.insert(id);
            // The context must be empty since lookUpAll asks for each id without one; a message
            // filed under a context would not match that query.
            QVERIFY2(message.context.isEmpty(), qPrintable(id));
            QVERIFY2(message.comment.isEmpty(), qPrintable(id));
            // Exactly one translation means no plural forms and no message left without a text.
            QCOMPARE(message.translations.size(), 1);
            QCOMPARE(message.unknownTags, 0);
        }
        const QStringList registry = kelmar::allTextIds();
        // Equality of the two sets covers both directions: no registered id is missing from the
        // file, and the file holds no id that the registry does not know.
        QCOMPARE(ids, QSet<QString>(registry.begin(), registry.end()));
    }

    void everyTextFollowsTheRules()
    {
        // Finds the start of a tag or an entity. "<b>" and "&amp;" match; "a < b" does not, as a
        // blank follows the sign, and "&File" does not, as it has no semicolon.
        static const QRegularExpression markup(QStringLiteral("<[A-Za-z/!]|&#?[A-Za-z0-9]+;"));
        // An ampersand directly before a visible character, as in "&File". "R & D" does not match
        // because a blank follows the sign.
        static const QRegularExpression mnemonic(QStringLiteral("&[^\\s&]"));
        int withArguments = 0;
        QSet<QString> withLineFeeds, equal;
        for (const QString& id : kelmar::allTextIds()) {
            const QString en = m_english.value(id);
            const QString ja = m_japanese.value(id);
            for (const QString& text : {en, ja}) {
                QVERIFY2(!text.isEmpty(), qPrintable(id));
                // A text equal to its own id would look the same on screen as an id that was not
                // found, since trId shows the id in that case.
                QVERIFY2(text != id, qPrintable(id));
                QVERIFY2(!markup.match(text).hasMatch(), qPrintable(id));
                const QList<int> numbers = placeholderNumbers(text);
                // Placeholders must appear as 1, 2, 3 and so on from left to right, without gaps
                // or repeats. "%1 %2" passes; "%2 %1" fails at its first placeholder, and "%1 %3"
                // at its second.
                for (qsizetype i = 0; i < numbers.size(); ++i)
                    QVERIFY2(numbers.at(i) == i + 1, qPrintable(id + ": " + text));
                QVERIFY2(numbers.size() <= 6, qPrintable(id));
                // With the placeholders taken out, a percent sign that remains is meant literally.
                // "%1 %2%" leaves " %", which only the two ids named below may do.
                const QString rest = QString(text).remove(QRegularExpression(QStringLiteral("%\\d")));
                if (rest.contains(QLatin1Char('%')))
                    QVERIFY2(id == "playlist.conversion.item_status" || id == "system_load.description", qPrintable(id));
                // Menu titles and actions are where the toolkit reads an ampersand as a mnemonic.
                if (id.startsWith("menu.") && id != "menu.file" && id != "menu.view" && id != "menu.help")
                    QVERIFY2(!mnemonic.match(text).hasMatch(), qPrintable(id));
            }
            // Both lists already run 1, 2, 3, so this comes down to both languages taking the same
            // number of arguments. An argument with no placeholder in one language would be lost
            // there.
            QCOMPARE(placeholderNumbers(ja), placeholderNumbers(en));
            // Because the counts are equal, looking for a line feed in the English text alone is
            // enough further down.
            QVERIFY2(ja.count(QLatin1Char('\n')) == en.count(QLatin1Char('\n')), qPrintable(id));
            // Counts ids, not placeholders: "playlist.item.tooltip" has six and adds one. English
            // is enough, as the Japanese text was just found to have the same ones.
            if (!placeholderNumbers(en).isEmpty())
                ++withArguments;
            if (en.contains(QLatin1Char('\n')))
                withLineFeeds.insert(id);
            if (en == ja)
                equal.insert(id);
        }
        // With "startup.log_unavailable", "startup.display_sleep_not_prevented", "session.unreadable_set_aside",
        // "settings.save_failed", "settings.save_restored", "startup.profile_in_use",
        // "program.warning.standby_failed_retrying", "media.too_many_streams", "media.video_too_large" and
        // "settings.import.refused", and eleven texts of the macro editor.
        QCOMPARE(withArguments, 166);
        // Shows that the limit of six used above is really reached, by this text.
        QCOMPARE(placeholderNumbers(m_english.value("playlist.item.tooltip")).size(), 6);
        QCOMPARE(withLineFeeds, textsWithLineFeeds());
        QCOMPARE(equal, textsEqualInBothLanguages());
    }

    void theProgramIsNamed()
    {
        int english = 0, japanese = 0;
        for (const QString& id : kelmar::allTextIds()) {
            // Adding a bool counts texts, not occurrences, so a text naming the program twice adds
            // one. The search is case-sensitive: an id such as
            // "settings.appearance.skin.kelmar_clasic" plays no part, only the text does.
            english += m_english.value(id).contains("KELMAR");
            japanese += m_japanese.value(id).contains("KELMAR");
        }
        // With the macro editor's title.
        QCOMPARE(english, 45);
        QCOMPARE(japanese, 37);
    }

    void formOfTexts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("japanese"); // empty: a Japanese text of its own
        // A null Japanese text becomes an empty string in the row, which formOfTexts reads as
        // "must only differ from the English". The literals pass through fromUtf8, as they contain
        // characters such as "∞" and Japanese script.
        const auto row = [](const char* id, const char* en, const char* ja) {
            QTest::newRow(id) << QString::fromLatin1(id) << QString::fromUtf8(en)
                              << (ja ? QString::fromUtf8(ja) : QString());
        };
        // The last percent sign is part of the text, not a placeholder: with "Clip" and 42 it
        // reads "Clip 42%", as a later test confirms.
        row("playlist.conversion.item_status", "%1 %2%", "%1 %2%");
        row("playlist.item.points", "In %1  Out %2", "In %1  Out %2");
        row("playlist.item.modes", "Start %1  End %2  Nominal Volume %3", nullptr);
        row("edit.goto_target.item", "P%1-%2  %3", "P%1-%2  %3");
        row("playlist.item.repeat_finite", "(%1/%2)-%3", "(%1/%2)-%3");
        row("playlist.item.repeat_infinite", "(%1/∞)", "(%1/∞)");
        row("playlist.item.tooltip", "Item number: %1\nPlaylist number: %2\n%3\nType: %4\n%5\n%6", nullptr);
        row("midi.received", "Received: %1 / Ch %2 / #%3 / Value %4", nullptr);
        row("edit.audio_level.accessible", "Post-nominal L %1 dB / R %2 dB%3", nullptr);
        row("settings.shortcuts.SelectItem", "Select item %1", nullptr);
        row("settings.shortcuts.ActivatePlaylist", "Activate playlist %1", nullptr);
        // The two languages place the mnemonic differently: English marks a letter inside the
        // word, Japanese adds the same letter in brackets after it. The letter is the same, so the
        // keyboard shortcut is too.
        row("menu.file", "&File", "ファイル(&F)");
        row("menu.view", "&View", "表示(&V)");
        row("menu.help", "&Help", "ヘルプ(&H)");
        // The line feed at the start is part of the text, so it begins a new line when it is
        // appended to another text.
        row("playlist.item.thumbnail_error", "\nThumbnail: %1", "\nサムネイル: %1");
        // Texts joined to others bring their own spacing: the English one begins with a blank,
        // while the Japanese one has none and uses full-width brackets. Trimming either in the
        // catalogue changes the joined result.
        row("audio.clipping_suffix", " (clipping)", "（クリッピング）");
        row("operator_timer.minutes", " min", " 分");
        row("operator_timer.seconds", " sec", " 秒");
        row("playlist.item.color_suffix", " Color: %1.", " 色: %1。");
        row("playlist.item.state_suffix", " State: %1.", " 状態: %1。");
        row("playlist.item.separator_below_suffix", " Separator below.", " 下に区切り線あり。");
        row("playlist.item.fade_in", " + FI", " + FI");
        row("playlist.item.fade_out", " + FO", " + FO");
        row("playlist.item.end_crossfade", " + CF", " + CF");
        // The blank at the end separates the prefix from the name that follows it, so it must not
        // be trimmed away.
        row("settings.addons.agreement_tab", "Agreement: ", "同意対象: ");
        row("settings.addons.notice_tab", "Notice: ", "通知: ");
        row("switcher.trial.suffix", " — trial", "（試験対応）");
        row("settings.category.time_language", "Language & Time", nullptr);
    }
    void formOfTexts()
    {
        QFETCH(QString, id);
        QFETCH(QString, english);
        QFETCH(QString, japanese);
        QCOMPARE(m_english.value(id), english);
        // An empty expected text stands for a row given nullptr: the Japanese wording is then left
        // open, but it may not simply repeat the English.
        if (!japanese.isEmpty())
            QCOMPARE(m_japanese.value(id), japanese);
        else
            QVERIFY(m_japanese.value(id) != english);
    }

    void twoBlankGroupsKeepTheirForm()
    {
        // The two double blanks separate the three groups, start, end and nominal volume.
        // QString::count includes overlapping matches, so a run of three blanks in one place
        // counts as two and would fail here too.
        QCOMPARE(m_japanese.value("playlist.item.modes").count(QStringLiteral("  ")), 2);
    }

    void englishTextsOfTheRuntime_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("english");
        // From here on each row pairs an id with its full English text, and the id doubles as the
        // row name, so a failure names the text directly.
        QTest::newRow("application.description") << QString("application.description") << QString::fromUtf8("Media playout application for Linux");
        QTest::newRow("application.option.program_output_4k") << QString("application.option.program_output_4k") << QString::fromUtf8("Switch ON AIR GPU output to 3840x2160.");
        QTest::newRow("window.controller.title") << QString("window.controller.title") << QString::fromUtf8("KELMAR Controller");
        QTest::newRow("window.player.title") << QString("window.player.title") << QString::fromUtf8("KELMAR Player");
        QTest::newRow("startup.gstreamer_runtime_missing") << QString("startup.gstreamer_runtime_missing") << QString::fromUtf8("The GStreamer runtime could not be found.");
        QTest::newRow("settings.addons.title") << QString("settings.addons.title") << QString::fromUtf8("Add-ons");
        // The expected text keeps its "%1", because the stored texts are compared as they are,
        // before any argument is filled in.
        QTest::newRow("settings.addons.restart_failed") << QString("settings.addons.restart_failed") << QString::fromUtf8("Could not complete the add-on restart: %1");
        QTest::newRow("settings.addons.startup_resuming") << QString("settings.addons.startup_resuming") << QString::fromUtf8("KELMAR will start automatically after the add-on operation finishes. Close this notice and wait.");
        QTest::newRow("settings.language.unknown") << QString("settings.language.unknown") << QString::fromUtf8("Unknown display language.");
        QTest::newRow("settings.language.load_failed") << QString("settings.language.load_failed") << QString::fromUtf8("Could not load the language pack: %1");
        QTest::newRow("settings.language.save_failed") << QString("settings.language.save_failed") << QString::fromUtf8("The language was changed for this session, but the preference could not be saved.");
        QTest::newRow("logs.show") << QString("logs.show") << QString::fromUtf8("Show Log");
        QTest::newRow("logs.debug") << QString("logs.debug") << QString::fromUtf8("Debug Mode");
        QTest::newRow("logs.search") << QString("logs.search") << QString::fromUtf8("Search logs");
        QTest::newRow("logs.all") << QString("logs.all") << QString::fromUtf8("All");
        QTest::newRow("logs.warnings") << QString("logs.warnings") << QString::fromUtf8("Warnings / Errors");
        QTest::newRow("logs.follow") << QString("logs.follow") << QString::fromUtf8("Live update");
        QTest::newRow("logs.save") << QString("logs.save") << QString::fromUtf8("Save Displayed Log");
        QTest::newRow("logs.folder") << QString("logs.folder") << QString::fromUtf8("Open Log Folder");
        // Only "%1" is filled in at run time. The 2,000 records and the 10 files of 10 MB are
        // fixed words, so a change of those limits in the program must be followed here and in the
        // catalogues. The multiplication sign needs the UTF-8 conversion.
        QTest::newRow("logs.retention") << QString("logs.retention") << QString::fromUtf8("Latest 2,000 records shown. Automatic logs: %1 (10 MB × 10 files).");
        QTest::newRow("logs.saved") << QString("logs.saved") << QString::fromUtf8("Saved: %1");
        QTest::newRow("logs.failed") << QString("logs.failed") << QString::fromUtf8("Log save/open failed: %1");
        QTest::newRow("info.severity.success") << QString("info.severity.success") << QString::fromUtf8("SUCCESS");
        QTest::newRow("info.severity.warning") << QString("info.severity.warning") << QString::fromUtf8("WARNING");
        QTest::newRow("info.severity.error") << QString("info.severity.error") << QString::fromUtf8("ERROR");
        QTest::newRow("info.source.system") << QString("info.source.system") << QString::fromUtf8("SYSTEM");
        QTest::newRow("info.source.playlist") << QString("info.source.playlist") << QString::fromUtf8("PLAYLIST");
        QTest::newRow("info.source.program") << QString("info.source.program") << QString::fromUtf8("ON AIR");
        QTest::newRow("info.source.edit") << QString("info.source.edit") << QString::fromUtf8("EDIT");
        QTest::newRow("info.source.uvc") << QString("info.source.uvc") << QString::fromUtf8("UVC");
        QTest::newRow("info.accessible.summary") << QString("info.accessible.summary") << QString::fromUtf8("User information: %1, %2, %3");
        QTest::newRow("info.action.audio_settings") << QString("info.action.audio_settings") << QString::fromUtf8("Open audio device settings");
        QTest::newRow("edit.pfl.same_device_confirm") << QString("edit.pfl.same_device_confirm") << QString::fromUtf8("PFL audio will be sent to the on-air output. Are you sure you want to play it?");
        QTest::newRow("audio_fader.master_name") << QString("audio_fader.master_name") << QString::fromUtf8("ON AIR master volume fader");
        QTest::newRow("audio_fader.master_description") << QString("audio_fader.master_description") << QString::fromUtf8("ON AIR master volume: %1 dB. Up/Down changes it by 1 dB, Page Up/Down by 5 dB, and double-click resets it to 0 dB.");
        QTest::newRow("audio_fader.master_tooltip") << QString("audio_fader.master_tooltip") << QString::fromUtf8("ON AIR master volume: %1 dB\nDouble-click to reset to 0 dB");
        QTest::newRow("audio_fader.item_name") << QString("audio_fader.item_name") << QString::fromUtf8("Current item volume fader");
        QTest::newRow("audio_fader.item_description") << QString("audio_fader.item_description") << QString::fromUtf8("Current item volume: %1 dB. This value is not carried over to the next item. Up/Down changes it by 1 dB, Page Up/Down by 5 dB, and double-click resets it to 0 dB.");
        // Holds two line feeds. The id therefore stands in textsWithLineFeeds, and the Japanese
        // text needs two as well.
        QTest::newRow("audio_fader.item_tooltip") << QString("audio_fader.item_tooltip") << QString::fromUtf8("Current item volume: %1 dB\nNot carried over to the next item\nDouble-click to reset to 0 dB");
        QTest::newRow("audio_fader.nominal_name") << QString("audio_fader.nominal_name") << QString::fromUtf8("Selected item nominal volume fader");
        QTest::newRow("audio_fader.nominal_description") << QString("audio_fader.nominal_description") << QString::fromUtf8("Selected item's nominal volume: %1 dB. This becomes the ITEM reference level when ON AIR starts. Up/Down changes it by 1 dB, Page Up/Down by 5 dB, and double-click resets it to 0 dB.");
        QTest::newRow("audio_fader.nominal_tooltip") << QString("audio_fader.nominal_tooltip") << QString::fromUtf8("Selected item's nominal volume: %1 dB\nITEM reference level at ON AIR start\nDouble-click to reset to 0 dB");
        QTest::newRow("audio_meter.stereo_accessible") << QString("audio_meter.stereo_accessible") << QString::fromUtf8("Stereo audio level meter");
        QTest::newRow("range_markers.none") << QString("range_markers.none") << QString::fromUtf8("In and Out markers are not set");
        QTest::newRow("range_markers.in_only") << QString("range_markers.in_only") << QString::fromUtf8("In marker: %1 ms; Out marker: not set; timeline before In is inactive");
        QTest::newRow("range_markers.both") << QString("range_markers.both") << QString::fromUtf8("In marker: %1 ms; Out marker: %2 ms; timeline before In and after Out is inactive");
        QTest::newRow("settings.appearance.skin.hardware") << QString("settings.appearance.skin.hardware") << QString::fromUtf8("Studio Hardware");
        QTest::newRow("settings.appearance.skin.material_dark") << QString("settings.appearance.skin.material_dark") << QString::fromUtf8("Material Dark");
        QTest::newRow("settings.appearance.skin.kelmar_clasic") << QString("settings.appearance.skin.kelmar_clasic") << QString::fromUtf8("KELMAR Clasic");
        QTest::newRow("settings.appearance.current_skin") << QString("settings.appearance.current_skin") << QString::fromUtf8("Current skin: %1");
        QTest::newRow("settings.appearance.apply_failed") << QString("settings.appearance.apply_failed") << QString::fromUtf8("Skin could not be applied: %1");
        QTest::newRow("settings.appearance.save_failed") << QString("settings.appearance.save_failed") << QString::fromUtf8("Applied for this session, but the preference could not be saved: %1");
    }
    void englishTextsOfTheRuntime()
    {
        QFETCH(QString, id);
        QFETCH(QString, english);
        QCOMPARE(m_english.value(id), english);
    }

    void addressesMatchTheEndpoints_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("address");
        // The expected addresses come from the functions the program provides and are not written
        // out here, so a changed endpoint with an old address left in a text is noticed.
        QTest::newRow("NTP server") << QString("playlist.current_time.ntp_tooltip") << kelmar::defaultTimeServerHost();
        QTest::newRow("activity notice") << QString("settings.privacy.activity_description") << kelmar::makerWebHost();
        for (const char* id : {"switcher.check.email_failed", "switcher.check.email_help",
                               "switcher.check.email_manual_attachment", "switcher.check.email_ready",
                               "switcher.check.instructions"})
            QTest::newRow(id) << QString::fromLatin1(id) << kelmar::switcherSupportAddress();
    }
    void addressesMatchTheEndpoints()
    {
        QFETCH(QString, id);
        QFETCH(QString, address);
        // Every string contains the empty string, so with an empty address the two checks below
        // would pass without testing anything.
        QVERIFY(!address.isEmpty());
        QVERIFY2(m_english.value(id).contains(address), qPrintable(m_english.value(id)));
        QVERIFY2(m_japanese.value(id).contains(address), qPrintable(m_japanese.value(id)));
    }

    void installedCatalogueResolvesTexts_data()
    {
        QTest::addColumn<kelmar::UiLanguage>("language");
        QTest::addColumn<QString>("clippingEnd");
        QTest::addColumn<QString>("fileTitle");
        // The expected ending has a blank before the bracket in English and none in Japanese,
        // which comes from the suffix texts themselves, not from the sentence they are put into.
        QTest::newRow("English") << kelmar::UiLanguage::English << QString(" dB (clipping)") << QString("&File");
        QTest::newRow("Japanese") << kelmar::UiLanguage::Japanese << QString::fromUtf8("dB（クリッピング）")
                                  << QString::fromUtf8("ファイル(&F)");
    }
    void installedCatalogueResolvesTexts()
    {
        QFETCH(kelmar::UiLanguage, language);
        QFETCH(QString, clippingEnd);
        QFETCH(QString, fileTitle);
        kelmar::test::ScopedSettingsFile settings;
        // Unlike the lookups in initTestCase, this installs the language in the running
        // application, so trId and TranslatableText are tested the way the program uses them.
        kelmar::UiLanguageManager manager(QCoreApplication::instance());
        QVERIFY(manager.setLanguage(language));

        // Expected in both rows, as this pattern is the same in the two languages. The arguments
        // fill "%1" and "%2", and the lone percent sign stays: "Clip 42%".
        QCOMPARE(TranslatableText("playlist.conversion.item_status").arg("Clip").arg(42).toString(),
                 QString("Clip 42%"));
        // A translated text serves as an argument of another. In English the result is
        // "Post-nominal L -6.0 dB / R -7.5 dB (clipping)", and both parts must come from the same
        // language for the ending to match.
        const QString level = TranslatableText("edit.audio_level.accessible")
                                  .arg("-6.0").arg("-7.5").arg(kelmar::trId("audio.clipping_suffix")).toString();
        QVERIFY2(level.endsWith(clippingEnd), qPrintable(level));
        QCOMPARE(kelmar::trId("menu.file"), fileTitle);
        for (const char* id : {"menu.file", "menu.view", "menu.help"}) {
            const QString title = kelmar::trId(id);
            QCOMPARE(title.count(QLatin1Char('&')), 1);
            // id[5] is the first letter after "menu.", so "menu.file" expects F, "menu.view" V and
            // "menu.help" H. The check holds for "&File" and for the Japanese form with the letter
            // in brackets.
            QCOMPARE(title.at(title.indexOf(QLatin1Char('&')) + 1), QChar::fromLatin1(id[5]).toUpper());
        }
        // A composed id resolves like a written one; an unknown action name shows as prefix and name.
        const QByteArray composed = QByteArray("settings.shortcuts.") + "SelectItem";
        if (language == kelmar::UiLanguage::English)
            QCOMPARE(TranslatableText(composed.constData()).arg(3).toString(), QString("Select item 3"));
        // Covers Japanese too, where the exact wording is not checked: an id that did not resolve
        // would come back unchanged.
        QVERIFY(kelmar::trId(composed.constData()) != QString::fromLatin1(composed));
        QCOMPARE(kelmar::trId("menu.on_air.NoSuchAction"), QString("menu.on_air.NoSuchAction"));
    }

private:
    // Text by id, filled by initTestCase and only read afterwards. value() gives an empty string
    // for an unknown id, so a mistyped id in a test row shows up as a mismatch and not as a crash.
    QHash<QString, QString> m_english;
    QHash<QString, QString> m_japanese;
};

// A QCoreApplication is enough, since these tests only read resources and translate text and
// create no widgets; they run without a display.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
