/*
 * Lists the PulseAudio server's sinks and its default sink over a connection made for the call.
 * Two queries run one after the other, and their callbacks fill one local list through the data
 * pointer. The caller's list is emptied first and gets the result when both queries have
 * succeeded, so a partial answer does not reach it.
 */
#include "audio/pulseoutputdevices.h"

#include "audio/pulseconnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>

namespace kelmar::platform {

namespace {

void onServerInfo(pa_context*, const pa_server_info* info, void* data)
{
    auto* list = static_cast<PulseOutputDeviceList*>(data);
    if (info && info->default_sink_name)
        list->defaultId = QString::fromUtf8(info->default_sink_name);
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    // After the last sink PulseAudio calls once more with eol set and no sink to read.
    if (eol || !info || !info->name)
        return;
    auto* list = static_cast<PulseOutputDeviceList*>(data);
    PulseOutputDevice device;
    device.id = QString::fromUtf8(info->name);
    device.name = info->description && *info->description ? QString::fromUtf8(info->description) : device.id;
    list->devices.append(device);
}

} // namespace

PulseListResult listPulseOutputDevices(PulseOutputDeviceList* list, int timeoutMs)
{
    *list = {};
    PulseConnection connection;
    if (!connection.isValid())
        return PulseListResult::NoMainLoop;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // One budget covers connecting and both queries: of 3000 ms with 1200 spent, the next wait
    // gets 1800.
    const auto left = [&] {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        return std::max(0, timeoutMs - int(spent));
    };
    std::string error;
    if (!connection.connect("kelmar device list", timeoutMs, &error))
        return PulseListResult::Unreachable;
    PulseOutputDeviceList found;
    const bool ok = connection.wait(pa_context_get_server_info(connection.context(), onServerInfo, &found), left()) &&
                    connection.wait(pa_context_get_sink_info_list(connection.context(), onSinkInfo, &found), left());
    if (!ok)
        return PulseListResult::Unreachable;
    *list = found;
    return PulseListResult::Listed;
}

} // namespace kelmar::platform
