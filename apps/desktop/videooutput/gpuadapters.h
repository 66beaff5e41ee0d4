#pragma once

#include <QList>
#include <QString>

class QSettings;

namespace kelmar::gpu {
struct DrmRenderNode;
}

namespace kelmar {

struct GpuAdapterInfo {
    QString id;
    QString name;
    quint64 luid = 0;
};

struct GpuPreferences {
    QString adapterId; // empty: the adapter of the program output display
    bool softwareDecoding = false;
};

struct GpuAdapterSelection {
    QString id; // empty: no adapter found
    QString name;
    quint64 luid = 0;
    bool requestedAdapterMissing = false;
};

inline constexpr char kGpuActiveNameProperty[] = "gpu.activeName";
inline constexpr char kGpuActiveAdapterIdProperty[] = "gpu.activeAdapterId";
inline constexpr char kGpuActiveSoftwareDecodingProperty[] = "gpu.activeSoftwareDecoding";
inline constexpr char kGpuRequestedAdapterMissingProperty[] = "gpu.requestedAdapterMissing";

// Where no hardware GPU is listed, the display's own renderer stands in as the one adapter.
inline constexpr quint64 kDisplayRendererLuid = 1;
inline constexpr char kDisplayRendererAdapterId[] = "display:0";

// The hardware adapters as a list of render nodes gives them (ids count repeated cards).
QList<GpuAdapterInfo> gpuAdaptersFromRenderNodes(const QList<gpu::DrmRenderNode>& nodes);
// The LUID of a render node: its device number (major << 32 | minor).
quint64 renderNodeLuid(quint32 major, quint32 minor);
// The stand-in adapter for a display whose renderer is not one of the listed GPUs.
GpuAdapterInfo displayRendererAdapter(const QString& rendererName, bool software);

QList<GpuAdapterInfo> enumerateGpuAdapters();
GpuPreferences readGpuPreferences(QSettings& settings);
bool writeGpuPreferences(QSettings& settings, const GpuPreferences& preferences);
GpuPreferences startupGpuPreferences();
GpuAdapterSelection selectGpuAdapter(const QList<GpuAdapterInfo>& adapters, const QString& requestedId,
                                     quint64 displayAdapterLuid);
void rankHardwareDecoders(quint64 adapterLuid, bool softwareDecoding);
void publishActiveGpuSelection(const GpuAdapterSelection& selection, bool softwareDecoding);

} // namespace kelmar
