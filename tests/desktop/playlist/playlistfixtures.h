/*
 * Builds playlist documents in two forms, as JSON trees and as C++ values. The JSON helpers nest
 * settings, items, steps and a macro into one small document, and withChange alters a single path
 * in it and returns the bytes, so a test can vary one member and leave the rest valid. The value
 * builders give either a plain playlist of a chosen length or a large document that mixes item
 * kinds and settings. Every call builds afresh, so one test's edits can't reach another.
 */
#pragma once

// Small documents and JSON edits shared by the playlist tests.

#include "playlist/macrodefinition.h"
#include "playlist/playlistdocument.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

using namespace kelmar;

namespace fixtures {

// The JSON step and the JSON document both use this id, so the step refers to the document that
// contains it.
inline constexpr char kDocumentId[] = "6f1c2a4e-8d3b-4c59-9e7a-1b2c3d4e5f60";
inline constexpr char kMacroId[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr char kStepId[] = "11111111-2222-4333-8444-555555555555";

// Holds only part of the settings. Members such as the repeat count or the equaliser values are
// absent, and a test that needs one can add it with withChange.
inline QJsonObject settingsJson()
{
    return QJsonObject{
        {"inPointMs", 0},
        {"outPointMs", QJsonValue::Null},
        {"startMode", "pause"},
        {"endMode", "pause"},
        {"fadeIn", QJsonObject{{"enabled", false}, {"durationMs", 1000}}},
        {"fadeOut", QJsonObject{{"enabled", false}, {"durationMs", 1000}}},
        {"nominalVolumeTenthsDb", 0},
    };
}

// Ids are written as strings, because a 64-bit number above 2^53 can't be held exactly in a
// double.
inline QJsonObject itemJson(const QString &id, const QString &path = QStringLiteral("/media/a.mp4"))
{
    return QJsonObject{{"id", id},
                       {"filePath", path},
                       {"displayName", "a.mp4"},
                       {"sourceType", "file"},
                       {"mediaType", "video"},
                       {"settings", settingsJson()}};
}

// Item "1" exists in documentJson, so changing or removing that item there also affects what this
// step points to.
inline QJsonObject stepJson()
{
    return QJsonObject{{"id", kStepId},
                       {"enabled", true},
                       {"type", "cue"},
                       {"itemId", "1"},
                       {"documentId", kDocumentId},
                       {"label", ""},
                       {"scheduledAt", QJsonValue::Null},
                       {"durationMs", 1000},
                       {"requireReady", false},
                       {"crossfade", false},
                       {"crossfadeDurationMs", 1000},
                       {"settingsPatch", QJsonObject()},
                       {"operation", ""},
                       {"value", 0}};
}

inline QJsonObject macroJson()
{
    return QJsonObject{{"version", 1},
                       {"id", kMacroId},
                       {"name", "Opening"},
                       {"steps", QJsonArray{stepJson()}}};
}

// Two playlists, three items and one macro: every member the reader looks at is present.
inline QJsonObject documentJson()
{
    // The highest item id is 3, so nextItemId is 4; a test that adds an item with a higher id has
    // to raise it too. The second playlist leaves out the mode and crossfade members that the
    // first one has.
    return QJsonObject{
        {"format", "kelmar-playlist"},
        {"version", 1},
        {"nextItemId", "4"},
        {"documentId", kDocumentId},
        {"macros", QJsonArray{macroJson()}},
        {"manualCrossfadeDurationMs", 1000},
        {"activePlaylistNumber", 1},
        {"playlists",
         QJsonArray{QJsonObject{{"number", 1},
                                {"name", "Main"},
                                {"mode", "standard"},
                                {"manualCrossfadeEnabled", false},
                                {"items", QJsonArray{itemJson("1"), itemJson("2")}}},
                    QJsonObject{{"number", 2},
                                {"name", "Music"},
                                {"items", QJsonArray{itemJson("3")}}}}},
    };
}

// Sets (or, with an undefined value, removes) the member at a path such as
// "playlists/0/items/1/settings/startMode".
inline QJsonValue setAt(const QJsonValue &node, QStringList parts, const QJsonValue &value)
{
    // Takes one path part per level. The list is passed by value, so each call shortens its own
    // copy, and it must not be empty on entry.
    const QString head = parts.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        // The index has to exist in the array already. A part that isn't a number becomes 0 and so
        // selects the first element.
        const int index = head.toInt();
        if (parts.isEmpty()) {
            if (value.isUndefined())
                array.removeAt(index);
            else
                array[index] = value;
        } else {
            // QJsonArray and QJsonObject hand out copies, so the changed child has to be stored
            // back at each level or the edit is lost.
            array[index] = setAt(array.at(index), parts, value);
        }
        return array;
    }
    // A missing node turns into an empty object here, so a path can create its own parents:
    // setting "a/b" in an empty object gives a holding b.
    QJsonObject object = node.toObject();
    if (parts.isEmpty()) {
        if (value.isUndefined())
            object.remove(head);
        else
            object.insert(head, value);
    } else {
        // Removing below a parent that doesn't exist still inserts that parent, as an empty
        // object.
        object.insert(head, setAt(object.value(head), parts, value));
    }
    return object;
}

// An empty path gives the document unchanged. It needs the check because splitting an empty string
// yields one empty part, which would add a member with an empty name.
inline QByteArray withChange(const QString &path, const QJsonValue &value)
{
    QJsonObject root = documentJson();
    if (!path.isEmpty())
        root = setAt(root, path.split(QLatin1Char('/')), value).toObject();
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A default QJsonValue is null, which setAt would store as a value. Only Undefined makes it remove
// the member.
inline QJsonValue removed()
{
    return QJsonValue(QJsonValue::Undefined);
}

// A valid document value: one playlist with n file items.
inline kelmar::PlaylistDocument document(int itemCount = 2)
{
    PlaylistDocument doc;
    doc.documentId = QString::fromLatin1(kDocumentId);
    PlaylistRecord playlist;
    playlist.number = 1;
    playlist.name = QStringLiteral("Main");
    doc.playlists.append(playlist);
    for (int i = 0; i < itemCount; ++i) {
        PlaylistItemRecord item;
        // Ids and row numbers both start at 1 and are equal here, so a test that must tell them
        // apart needs other data.
        item.id = quint64(i + 1);
        item.number = i + 1;
        item.playlistNumber = 1;
        item.filePath = QStringLiteral("/media/clip%1.mp4").arg(i + 1);
        item.displayName = QStringLiteral("clip%1.mp4").arg(i + 1);
        item.mediaType = PlaylistMediaType::Video;
        doc.items.append(item);
    }
    // One above the last id, so two items give 3 and an empty document gives 1.
    doc.nextItemId = quint64(itemCount + 1);
    return doc;
}

// 128 playlists, 10000 items of every kind and 20 macros, every field away from its default.
inline kelmar::PlaylistDocument documentAtTheLimits()
{
    PlaylistDocument doc;
    doc.documentId = QString::fromLatin1(fixtures::kDocumentId);
    doc.activePlaylistNumber = 77;
    doc.manualCrossfadeDurationMs = 60000;
    for (int p = 0; p < 128; ++p) {
        PlaylistRecord playlist;
        // Numbers go 1, 4, 7 up to 382, so code that confuses a playlist's number with its index
        // shows up.
        playlist.number = p * 3 + 1;
        playlist.name = QStringLiteral("Playlist %1 ✓").arg(p);
        playlist.mode = p % 5 == 0 ? PlaylistMode::Bgm : PlaylistMode::Standard;
        playlist.manualCrossfadeEnabled = p % 2;
        doc.playlists.append(playlist);
    }
    // Has to be the number of an existing playlist; index 42 has number 42 * 3 + 1 = 127.
    doc.activePlaylistNumber = doc.playlists.at(42).number;
    // Counts rows per playlist number. A missing entry starts at 0, so each playlist's items are
    // numbered from 1 without gaps.
    QHash<int, int> rows;
    for (int i = 0; i < 10000; ++i) {
        PlaylistItemRecord item;
        // Ids are 1, 8, 15 up to 69994, unique but not consecutive.
        item.id = quint64(i) * 7 + 1;
        // Deals the items out in turn. 10000 = 78 * 128 + 16, so the first 16 playlists get 79
        // items and the others 78.
        item.playlistNumber = doc.playlists.at(i % 128).number;
        item.number = ++rows[item.playlistNumber];
        item.displayName = QStringLiteral("Item %1").arg(i);
        item.color = PlaylistItemColor(i % 5);
        item.separatorBelow = i % 3 == 0;
        switch (i % 6) {
        case 0:
            item.filePath = QStringLiteral("/media/clip%1.mp4").arg(i);
            item.mediaType = PlaylistMediaType::Video;
            // Only multiples of 6 get here, so this test alternates between the two modes.
            item.powerPointMode = i % 12 == 0 ? PowerPointMode::Video : PowerPointMode::None;
            break;
        case 1:
            item.filePath = QStringLiteral("/media/slides%1.pptx").arg(i);
            item.sourceType = PlaylistSourceType::PowerPoint;
            item.mediaType = PlaylistMediaType::Presentation;
            // Here i is 1, 7, 13, 19 and so on, whose remainders by 4 are 1, 3, 1, 3, so both
            // modes occur equally often.
            item.powerPointMode = i % 4 == 1 ? PowerPointMode::Native : PowerPointMode::None;
            break;
        case 2:
            item.filePath = QStringLiteral("/media/doc%1.pdf").arg(i);
            item.sourceType = PlaylistSourceType::Pdf;
            item.mediaType = PlaylistMediaType::Pdf;
            break;
        case 3:
            // The URL-safe alphabet without padding keeps slash, plus and equals signs out of the
            // part after the scheme.
            item.filePath = QStringLiteral("live-audio://") + QString::fromLatin1(
                QByteArray("device-").append(QByteArray::number(i)).toBase64(
                    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            item.sourceType = PlaylistSourceType::Uvc;
            item.mediaType = PlaylistMediaType::Audio;
            break;
        case 4:
            item.filePath = QStringLiteral("/media/still%1.png").arg(i);
            item.mediaType = PlaylistMediaType::StillImage;
            item.powerPointMode = PowerPointMode::PngSequence;
            break;
        default:
            item.filePath = QStringLiteral("network-video://studio-%1").arg(i);
            item.sourceType = PlaylistSourceType::Uvc;
            item.mediaType = PlaylistMediaType::Video;
            break;
        }
        PlaylistItemSettings &s = item.settings;
        // Uvc items stay at in point 0 and get no out point. Of the others, every i divisible by 4
        // gets one 5 seconds after its in point: i = 8 gives 80 and 5080.
        s.inPointMs = item.sourceType == PlaylistSourceType::Uvc ? 0 : i * 10;
        if (i % 4 == 0 && item.sourceType != PlaylistSourceType::Uvc)
            s.outPointMs = s.inPointMs + 5000;
        // The casts here and below need a modulus that matches the enum's values; if an enum
        // changes, its modulus has to follow.
        s.startMode = PlaylistStartMode(i % 2);
        s.endMode = PlaylistEndMode(i % 5);
        // Fade-in lengths run from 100 to 599 ms and fade-out lengths from 60000 down to 59301 ms.
        s.fadeIn = {i % 2 == 0, 100 + i % 500};
        s.fadeOut = {i % 3 == 0, 60000 - i % 700};
        s.endCrossfade = {i % 7 == 0, 1000 + i};
        // Id 1 belongs to the item made for i = 0, so the target exists.
        s.gotoTargetItemId = i % 9 == 0 ? 1 : 0;
        s.repeatCount = i % 10000;
        s.repeatEndMode = PlaylistRepeatEndMode(i % 4);
        // Runs from -960 to 60, which is -96.0 to +6.0 dB. The low and middle equaliser values
        // below cover -150 to 150 in opposite directions.
        s.nominalVolumeTenthsDb = -960 + i % 1021;
        s.nominalAudioDelayFrames = i % 7;
        s.nominalEqLowTenthsDb = -150 + i % 301;
        s.nominalEqMidTenthsDb = 150 - i % 301;
        s.nominalEqHighTenthsDb = i % 151;
        doc.items.append(item);
    }
    // Documents list items playlist by playlist, in row order.
    std::stable_sort(doc.items.begin(), doc.items.end(),
                     [](const PlaylistItemRecord &a, const PlaylistItemRecord &b) {
                         // Compares the playlist number alone. The sort is stable and rows were
                         // numbered in creation order, so each playlist's items stay in row order.
                         return a.playlistNumber < b.playlistNumber;
                     });
    for (int m = 0; m < 20; ++m) {
        MacroDefinition macro;
        macro.name = QStringLiteral("Macro %1").arg(m);
        for (int k = 0; k < 9; ++k) {
            MacroStep step;
            step.type = static_cast<MacroStepType>(k);
            step.enabled = k % 2;
            // Each of the 180 steps names a different existing item; the last one is 179 * 7 + 1 =
            // 1254.
            step.itemId = quint64(m * 9 + k) * 7 + 1;
            step.documentId = k == 8 ? QString() : doc.documentId;
            step.label = QStringLiteral("step %1").arg(k);
            // Milliseconds and an offset of nine hours are set so that a round trip which loses
            // either one is noticed.
            if (k == 2)
                step.scheduledAt = QDateTime(QDate(2026, 5, 1), QTime(9, 30, 0, 125), Qt::OffsetFromUTC, 9 * 3600);
            // Counts down from 604800000 ms, which is exactly seven days.
            step.durationMs = 604800000 - k;
            step.crossfade = k == 1;
            step.crossfadeDurationMs = 100 + k;
            if (k == 4)
                step.settingsPatch = QJsonObject{{"gotoTargetItemId", "70008"}, {"endMode", "goto"}};
            if (k == 5) {
                step.operation = QStringLiteral("playbackRate");
                // 1.25 is exact in binary, so it can be compared for equality after a round trip
                // through text.
                step.value = 1.25;
            }
            if (k == 6)
                step.operation = QStringLiteral("offAir");
            macro.steps.append(step);
        }
        doc.macros.append(macro);
    }
    // Must lie above every item id, the highest being 69994. It also lies above the 70008 named in
    // the macro patches.
    doc.nextItemId = 70009;
    return doc;
}

} // namespace fixtures
