/*
 * Starts the DeckLink worker and then installs callbacks through two setter functions, so that
 * code which sends output frames or opens inputs can do so without knowing the DeckLink types.
 */
#include "maincontroller/maincontroller_p.h"

#include "inputs/decklink/decklinkoutput.h"
#include "inputs/decklink/decklinkreceiver.h"
#include "inputs/decklink/decklinkruntime.h"
#include "inputs/liveinputkinds.h"
#include "inputs/programoutputreadback.h"
#include "runtime/userinfo.h"

#include <system_error>

namespace kelmar {

// The DeckLink runtime and the places where the rest of the program reaches it: the program
// output readback and the capture sessions' DeckLink inputs. The runtime adds itself to the
// PROGRAM audio tap's receivers.
void MainController::Impl::startDeckLink()
{
    // A worker that cannot start is reported instead of ending the program's start, and the
    // callbacks below are installed all the same.
    try {
        deckLink = std::make_shared<kelmar::DeckLinkRuntime>();
    } catch (const std::system_error& error) {
        userInfo->showSystemError(TranslatableText::fromPlainText(
            QStringLiteral("DeckLink runtime worker could not start: %1").arg(QString::fromLocal8Bit(error.what()))));
    }
    ProgramOutputPort port;
    port.token = [] { return quint64(deckLinkOutputToken()); };
    port.mask = [] { return deckLinkRunningOutputMask(); };
    port.post = postDeckLinkFrame;
    port.report = reportDeckLinkOutputError;
    setDeckLinkOutputPort(std::move(port));

    // The current services are read, extended and written back, so entries set for other input
    // kinds are kept.
    LiveInputKindServices services = liveInputKindServices();
    services.isDeckLinkInputAvailable = [](const QString& uri, QString* error) {
        return isDeckLinkInputAvailable(uri, error);
    };
    // Connection and mode are left out of the key: two URIs for device 1, channel 2 both give
    // "1/2". An unreadable URI gives an empty key.
    services.deckLinkHardwareKey = [](const QString& uri) {
        DeckLinkSourceAddress address;
        return parseDeckLinkUri(uri, &address) ? QStringLiteral("%1/%2").arg(address.device).arg(address.channel)
                                               : QString();
    };
    services.createDeckLinkReceiver = [](const QString& uri, GstElement* source) -> std::shared_ptr<void> {
        return std::make_shared<kelmar::DeckLinkReceiver>(uri, source, false);
    };
    services.createDeckLinkAudioReceiver = [](const QString& uri, GstElement* source) -> std::shared_ptr<void> {
        return std::make_shared<kelmar::DeckLinkReceiver>(uri, source, true);
    };
    setLiveInputKindServices(std::move(services));
}

} // namespace kelmar
