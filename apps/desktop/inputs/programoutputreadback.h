#pragma once

#include "gl/readbacklayer.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

typedef struct _GstGLContext GstGLContext;

namespace kelmar {

struct ProgramFrameView;

// What an external program output gives the readback: its token (the settings generation it runs
// under, 0 while nothing runs), which pictures it needs, where pixels go and where errors go.
// The NDI and DeckLink libraries hand theirs over at start-up; until then nothing runs.
struct ProgramOutputPort {
    std::function<quint64()> token;
    // Bit 0 the composite; bits 1 to 3 (fill, key, alpha) need the transparent program.
    std::function<quint32()> mask;
    // BGRA rows, top-down and tightly packed; a picture not needed is empty.
    std::function<void(QByteArray composite, QByteArray fill, int width, int height, quint64 token, qint64 timestamp)>
        post;
    std::function<void(const QString& message)> report;
};

void setNetworkVideoOutputPort(ProgramOutputPort port);
void setDeckLinkOutputPort(ProgramOutputPort port);

// One output's GPU readback: three slots in rotation, copies read back a frame or more later and
// never waited for, the newest handed on. Runs on the compositor's GL thread only.
struct ProgramOutputReadback {
    struct Slot {
        qint64 timestamp = 0;
        quint64 token = 0;      // 0: free
        quint64 sequence = 0;
        qint64 copyTime = 0;    // steady clock, ns
    };

    std::function<ProgramOutputPort()> port;
    std::unique_ptr<kelmar::gl::ReadbackLayer> layer;
    std::function<qint64()> steadyNs;
    QString allocationFailed;
    QString readbackFailed;
    GstGLContext* device = nullptr;   // the GL context of the last allocation
    std::array<Slot, 3> ring;
    int width = 0;
    int height = 0;
    quint32 allocatedMask = 0;
    quint64 nextSequence = 0;
    quint64 lastHandedOn = 0;

    // One frame: drain what is ready, then copy this frame into a free slot.
    void send(const ProgramFrameView& view);
    void releaseResources();
};

std::unique_ptr<ProgramOutputReadback> createNetworkVideoReadback();
std::unique_ptr<ProgramOutputReadback> createDeckLinkReadback();
void destroyNetworkVideoReadback(std::unique_ptr<ProgramOutputReadback> readback);
void destroyDeckLinkReadback(std::unique_ptr<ProgramOutputReadback> readback);
void sendNetworkVideoFrame(ProgramOutputReadback& readback, const ProgramFrameView& view);
void sendDeckLinkFrame(ProgramOutputReadback& readback, const ProgramFrameView& view);

// The two readbacks as compositor frame hooks, DeckLink's first as the compositor calls them; each
// hook owns its readback, whose GL objects go on the GL thread when the last hook copy goes.
std::vector<std::function<void(const ProgramFrameView&)>> createProgramOutputReadbackHooks();

// A readback over a given layer, port and clock, for tests.
std::unique_ptr<ProgramOutputReadback> createProgramOutputReadback(std::function<ProgramOutputPort()> port,
                                                                   std::unique_ptr<kelmar::gl::ReadbackLayer> layer,
                                                                   const char* outputName,
                                                                   std::function<qint64()> steadyNs = {});

} // namespace kelmar
