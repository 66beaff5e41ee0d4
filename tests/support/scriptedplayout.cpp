/*
 * Binds handlers for macro operations and records what arrives, so a test can inspect it and
 * decide the outcome. Cue, take and transport calls become one Request type and pass through
 * request(), which logs them, runs the test's hook and then follows the scripted answer. Results
 * travel back through the macroRequestFinished signal, either inside the call or when the test
 * calls answer(). Item settings change the model, while runtime settings and cancels are just
 * recorded.
 */
#include "support/scriptedplayout.h"

#include "operations/controlleroperations.h"
#include "playlist/macrovalidation.h"
#include "playlist/playlistmodel.h"

namespace kelmar::test {

ScriptedPlayout::ScriptedPlayout(ControllerOperations* operations, PlaylistModel* model, QObject* parent)
    : QObject(parent), m_model(model)
{
    operations->bind<qulonglong, qulonglong>(
        ControllerOperations::MacroCue, this, [this](qulonglong requestId, qulonglong itemId) {
            return request({ControllerOperations::MacroCue, requestId, itemId, false, false, 0, {}});
        });
    operations->bind<qulonglong, qulonglong, bool, bool, qint64>(
        ControllerOperations::MacroTake, this,
        [this](qulonglong requestId, qulonglong itemId, bool requireReady, bool crossfade, qint64 durationMs) {
            return request({ControllerOperations::MacroTake, requestId, itemId, requireReady, crossfade,
                            durationMs, {}});
        });
    operations->bind<qulonglong, QString>(
        ControllerOperations::MacroTransport, this, [this](qulonglong requestId, const QString& operation) {
            return request({ControllerOperations::MacroTransport, requestId, 0, false, false, 0, operation});
        });
    // Only counts; requests still waiting get no answer from a cancel.
    operations->bind<>(ControllerOperations::CancelMacroRequests, this, [this] { ++m_cancelCount; });
    operations->bind<qulonglong, QJsonObject>(
        ControllerOperations::MacroItemSettings, this, [this](qulonglong itemId, const QJsonObject& patch) {
            // The patch goes to a copy, and the model is set only if it applies. A destroyed
            // model, an unknown item or a rejected patch returns false and leaves the settings as
            // they were.
            const auto item = m_model ? m_model->item(itemId) : std::nullopt;
            PlaylistItemSettings patched;
            return item && applyItemSettingsPatch(item->settings, patch, &patched, nullptr)
                && m_model->setItemSettings(itemId, patched);
        });
    operations->bind<QString, double>(
        ControllerOperations::MacroRuntimeSetting, this, [this](const QString& operation, double value) {
            // Recorded before the scripted result is returned, so refused values show up too.
            m_runtimeSettings.append({operation, value});
            return m_runtimeAccepted;
        });
}

bool ScriptedPlayout::request(const Request& request)
{
    // Logged before the hook runs, so lastRequestId() already names this request there, and
    // refused requests are listed as well.
    m_requests.append(request);
    if (m_duringRequest)
        m_duringRequest(request);
    // Read after the hook, which may therefore call setAnswer() to choose the outcome of this very
    // request.
    switch (m_answer) {
    case Answer::Later:
        return true;
    case Answer::InsideSuccess:
        // The signal is emitted before the invocation returns true, so the caller sees the result
        // before the acceptance.
        answer(request.requestId, true);
        return true;
    case Answer::InsideFailure:
        answer(request.requestId, false, m_failureDetail);
        return true;
    case Answer::Refuse:
        return false;
    }
    return false;
}

void ScriptedPlayout::answer(qulonglong requestId, bool success, const QString& detail)
{
    emit macroRequestFinished(requestId, success, detail);
}

} // namespace kelmar::test
