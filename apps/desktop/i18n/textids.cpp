/*
 * Serves a fixed array of text ids as a newly built QStringList in array order, and takes the
 * count from that same array, so the list and the count cannot disagree.
 */
#include "textids.h"

#include <iterator>

namespace {

const char* const kTextIds[] = {
    "application.description",
    "application.option.program_output_4k",
    "settings.language.load_failed",
    "settings.language.save_failed",
    "settings.language.unknown",
    "startup.gstreamer_runtime_missing",
    "window.controller.title",
    "window.player.title",
};

} // namespace

namespace kelmar {

QStringList allTextIds()
{
    QStringList ids;
    ids.reserve(int(std::size(kTextIds)));
    for (const char* id : kTextIds)
        ids.append(QLatin1String(id));
    return ids;
}

int textIdCount()
{
    return int(std::size(kTextIds));
}

} // namespace kelmar
