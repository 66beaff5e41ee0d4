#include "maincontroller/maincontroller_p.h"

#include "audio/programoutputreceivers.h"
#include "inputs/liveinputkinds.h"
#include "inputs/network-video/networkvideooutput.h"
#include "inputs/network-video/networkvideoreceiver.h"
#include "inputs/network-video/networkvideoruntime.h"
#include "inputs/programoutputreadback.h"

namespace kelmar {

// The NDI runtime and the places where the rest of the program reaches it: the PROGRAM audio tap,
// the program output readback and the capture sessions' NDI inputs.
void MainController::Impl::startNetworkVideo()
{
    networkVideo = std::make_shared<kelmar::NetworkVideoRuntime>();
    kelmar::setNetworkVideoProgramAudioReceiver(&kelmar::NetworkVideoRuntime::pushProgramAudio);
    ProgramOutputPort port;
    port.token = [] { return quint64(networkVideoRuntimeState().outputToken.load()); };
    port.mask = [] { return quint32(networkVideoRuntimeState().activeOutputMask.load()); };
    port.post = postNetworkVideoFrame;
    port.report = reportNetworkVideoOutputError;
    setNetworkVideoOutputPort(std::move(port));

    LiveInputKindServices services = liveInputKindServices();
    services.checkNetworkVideoInputAllowed = checkNetworkVideoInputAllowed;
    services.createNetworkVideoReceiver = [](const QString& uri, GstElement* source) -> std::shared_ptr<void> {
        return std::make_shared<kelmar::NetworkVideoReceiver>(uri, source, false);
    };
    services.createNetworkVideoAudioReceiver = [](const QString& uri, GstElement* source) -> std::shared_ptr<void> {
        return std::make_shared<kelmar::NetworkVideoReceiver>(uri, source, true);
    };
    setLiveInputKindServices(std::move(services));
}

} // namespace kelmar
