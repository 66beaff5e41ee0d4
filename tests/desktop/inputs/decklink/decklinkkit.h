#pragma once

// The stand-in add-on as the DeckLink tests use it: chosen through the real loading path, its
// controls and records reached through a handle of the tests' own.
#include "fakedecklink.h"

#include <QLibrary>
#include <QtGlobal>

namespace decklinktest {

inline QLibrary& fakeLibrary()
{
    static QLibrary library(QStringLiteral(KELMAR_FAKE_DECKLINK_ADDON));
    return library;
}

// The stand-in add-on becomes the one the program loads.
inline void useFakeAddon()
{
    qputenv("KELMAR_DECKLINK_ADDON_FILE", KELMAR_FAKE_DECKLINK_ADDON);
    qputenv("KELMAR_DECKLINK_ALLOW_TEST_ADDON", "1");
}

// Changes one control of the running add-on ("channels", "input", "fail", "context", "count");
// null restores its environment variable.
inline void setFake(const char* key, const char* value)
{
    static const auto set = reinterpret_cast<FakeDeckLinkSet>(fakeLibrary().resolve("kelmar_fake_decklink_set"));
    set(key, value);
}

inline int fakeCount(const char* what)
{
    static const auto count = reinterpret_cast<FakeDeckLinkCount>(fakeLibrary().resolve("kelmar_fake_decklink_count"));
    return count(what);
}

inline FakeDeckLinkOutputRecord fakeOutput(qint64 device, quint32 channel)
{
    static const auto output = reinterpret_cast<FakeDeckLinkOutput>(fakeLibrary().resolve("kelmar_fake_decklink_output"));
    FakeDeckLinkOutputRecord record{};
    output(device, channel, &record);
    return record;
}

inline void resetFake()
{
    for (const char* key : {"channels", "input", "fail", "context", "count"})
        setFake(key, nullptr);
    static const auto reset = reinterpret_cast<void (*)()>(fakeLibrary().resolve("kelmar_fake_decklink_reset_outputs"));
    reset();
}

} // namespace decklinktest
