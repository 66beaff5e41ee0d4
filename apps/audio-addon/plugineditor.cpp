/*
 * Shows a plug-in's X11 editor in a window of the host and keeps its controls in step with the
 * running effect. The first open picks a supported UI, builds the window, the feature list and the
 * suil host, then starts the instance and sends it the current control values. From then on a
 * timer drives the UI's idle call and forwards changed control outputs, while edits in the UI
 * reach the effect through the suil write callback. Closing frees just the instance; window and
 * host stay for the next open. The effect is held by reference and must outlive the editor.
 */
#include "plugineditor.h"

#include "lv2plugin.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>

#include <QGuiApplication>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <vector>

#include <xcb/xcb.h>

namespace kelmar::addon {

struct PluginEditor::Impl {
    Lv2Effect& effect;
    SuilHost* host = nullptr;
    SuilInstance* instance = nullptr;
    std::unique_ptr<QWidget> window;
    QTimer idle;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    std::vector<float> shownOutputs;
    // The feature handle is this object, so a size the UI asks for lands on the host window. The
    // handle stays valid because Impl lives on the heap and does not move.
    LV2UI_Resize resize{this, [](LV2UI_Feature_Handle h, int width, int height) {
                            auto* self = static_cast<Impl*>(h);
                            if (self->window)
                                self->window->resize(width, height);
                            return 0;
                        }};
    LV2_Feature parentF{LV2_UI__parent, nullptr};
    LV2_Feature resizeF{LV2_UI__resize, &resize};
    LV2_Feature idleF{LV2_UI__idleInterface, nullptr};
    std::vector<const LV2_Feature*> features;

    explicit Impl(Lv2Effect& e) : effect(e) {}
    // The instance goes before the host that created it, and both before the window, which is
    // destroyed with the members after this body has run.
    ~Impl()
    {
        if (instance)
            suil_instance_free(instance);
        if (host)
            suil_host_free(host);
    }

    void tick()
    {
        // A non-zero answer means the UI has ended. The return is needed because close() has just
        // cleared the instance that the loop below would use.
        if (idleInterface && idleInterface->idle(suil_instance_get_handle(instance)) != 0) {
            close();
            return;
        }
        for (uint32_t p = 0; p < effect.portCount(); ++p) {
            if (!effect.isControlOutput(p))
                continue;
            const float v = effect.controlValue(p);
            // Only changed values are sent. Protocol 0 is the plain float form, so the size has to
            // be that of one float.
            if (shownOutputs[p] != v) {
                shownOutputs[p] = v;
                suil_instance_port_event(instance, p, sizeof v, 0, &v);
            }
        }
    }

    // Makes the controller's window own the editor (the window manager keeps it above and with it).
    void setOwner(quint64 owner)
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || owner == 0 || !window)
            return;
        const auto id = xcb_window_t(owner);
        xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                            XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &id);
        // xcb only queues the property change; without the flush it could sit in the buffer.
        xcb_flush(x11->connection());
    }

    // idleInterface keeps its old value here, which is why the timer stops first; open() assigns
    // it anew before the timer starts again.
    void close()
    {
        idle.stop();
        if (instance)
            suil_instance_free(instance);
        instance = nullptr;
        if (window)
            window->hide();
    }
};

PluginEditor::PluginEditor(Lv2Effect& effect, QObject* parent) : QObject(parent), d(std::make_unique<Impl>(effect))
{
    // About 30 idle calls a second (1000 / 33).
    d->idle.setInterval(33);
    connect(&d->idle, &QTimer::timeout, this, [this] { d->tick(); });
}

PluginEditor::~PluginEditor() = default;

int PluginEditor::open(quint64 owner, int x, int y)
{
    // Also the way back after the user closed the window: a QWidget is merely hidden by that, and
    // the instance lives on with its state.
    if (d->instance) {
        d->window->move(x, y);
        d->window->show();
        d->setOwner(owner);
        d->window->raise();
        return 1;
    }
    // X11 editors need an X display; without one there is nothing the host can show.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return -1;
    const LilvPlugin* plugin = d->effect.plugin();
    LilvWorld* world = d->effect.world();
    LilvNode* hostType = lilv_new_uri(world, LV2_UI__X11UI);
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    const LilvUI* chosen = nullptr;
    const LilvNode* chosenType = nullptr;
    LILV_FOREACH (uis, i, uis) {
        const LilvUI* ui = lilv_uis_get(uis, i);
        const LilvNode* type = nullptr;
        // Takes the first UI with a support quality above 0, without comparing it with later ones.
        if (lilv_ui_is_supported(ui, suil_ui_supported, hostType, &type) > 0) {
            chosen = ui;
            chosenType = type;
            break;
        }
    }
    if (!chosen) {
        lilv_uis_free(uis);
        lilv_node_free(hostType);
        return -1;
    }

    if (!d->window) {
        d->window = std::make_unique<QWidget>();
        d->window->setAttribute(Qt::WA_NativeWindow);
        d->window->setWindowTitle(QString::fromUtf8(lilv_node_as_string(lilv_plugin_get_name(plugin))));
        d->window->resize(400, 300);
    }
    d->window->move(x, y);

    // The parent feature carries the window id itself in the pointer, not the address of one;
    // winId() creates the native window if there is none yet.
    d->parentF.data = reinterpret_cast<void*>(d->window->winId());
    d->features.clear();
    for (const LV2_Feature* const* f = d->effect.features(); *f; ++f)
        d->features.push_back(*f);
    // These point into Impl, so they stay valid as long as the instance may use them. The list
    // must end in null.
    d->features.push_back(&d->parentF);
    d->features.push_back(&d->resizeF);
    d->features.push_back(&d->idleF);
    d->features.push_back(nullptr);

    if (!d->host)
        d->host = suil_host_new(
            [](SuilController controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
                auto* effect = static_cast<Lv2Effect*>(controller);
                // The controller pointer is the effect given to suil_instance_new. Writes in
                // another protocol or size are dropped, as they are not a single float.
                if (protocol == 0 && size == sizeof(float))
                    effect->setControlValue(port, *static_cast<const float*>(buffer));
            },
            [](SuilController controller, const char* symbol) {
                return static_cast<Lv2Effect*>(controller)->portIndex(symbol);
            },
            nullptr, nullptr);
    char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(chosen)), nullptr);
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(chosen)), nullptr);
    d->instance = suil_instance_new(d->host, &d->effect, LV2_UI__X11UI, lilv_node_as_uri(lilv_plugin_get_uri(plugin)),
                                    lilv_node_as_uri(lilv_ui_get_uri(chosen)), lilv_node_as_uri(chosenType), bundle,
                                    binary, d->features.data());
    lilv_free(binary);
    lilv_free(bundle);
    // Not earlier: chosen, chosenType and the URI strings passed to suil belong to this
    // collection.
    lilv_uis_free(uis);
    lilv_node_free(hostType);
    if (!d->instance)
        return -2;

    d->idleInterface = static_cast<const LV2UI_Idle_Interface*>(
        suil_instance_extension_data(d->instance, LV2_UI__idleInterface));
    // One slot for each port, since tick() indexes by port number. The loop then sends inputs as
    // well as outputs, so the editor opens with the values in force; later ticks send outputs
    // only.
    d->shownOutputs.assign(d->effect.portCount(), 0.0f);
    for (uint32_t p = 0; p < d->effect.portCount(); ++p) {
        if (!d->effect.isControlInput(p) && !d->effect.isControlOutput(p))
            continue;
        const float v = d->effect.controlValue(p);
        d->shownOutputs[p] = v;
        suil_instance_port_event(d->instance, p, sizeof v, 0, &v);
    }
    d->window->show();
    d->setOwner(owner);
    d->window->raise();
    d->idle.start();
    return 1;
}

} // namespace kelmar::addon
