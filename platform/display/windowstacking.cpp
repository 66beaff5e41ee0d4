/*
 * Reads and changes a window's "above" state by the EWMH rules, on Qt's own X connection. A
 * request first checks whether the state already fits and whether a running window manager
 * supports it. It then sends the manager a message and polls the window's state property until it
 * shows the wish or the time is up. The reads are blocking round trips to the X server.
 */
#include "display/windowstacking.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <cstring>

namespace kelmar::platform {

namespace {

constexpr int kConfirmWaitMs = 500;

// The connection belongs to Qt and must not be closed here. Null without a QGuiApplication or on a
// platform other than X11.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 asks the server to create an unknown name, so XCB_ATOM_NONE here means that the
    // request itself failed.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// The values of a 32-bit property, at most 1024.
bool readValues(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                std::vector<std::uint32_t>* values)
{
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
    if (!reply)
        return false;
    // A property that is not set comes back with no type, so it counts as a failed read and not as
    // an empty list.
    const bool ok = reply->format == 32 && reply->type == type;
    if (ok) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes give three values.
        values->assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return ok;
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window)
{
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const xcb_window_t root = reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return root;
}

// A window manager that says it follows EWMH and names the state among those it supports.
bool managerSupportsAbove(xcb_connection_t* c, xcb_window_t root, xcb_atom_t above)
{
    std::vector<std::uint32_t> check;
    if (!readValues(c, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, &check) || check.empty())
        return false;
    // The window named by the root must carry the same property, pointing to itself.
    std::vector<std::uint32_t> confirm;
    if (!readValues(c, check.front(), atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, &confirm)
        || confirm.empty() || confirm.front() != check.front())
        return false; // a check window left behind by a manager that has gone
    std::vector<std::uint32_t> supported;
    return readValues(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, &supported) && contains(supported, above);
}

} // namespace

bool isWindowAbove(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    std::vector<std::uint32_t> state;
    return readValues(c, xcb_window_t(window), atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, &state)
        && contains(state, atom(c, "_NET_WM_STATE_ABOVE"));
}

bool requestWindowAbove(WId window, bool above)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    // A window without a readable state counts as not above, so asking to stop succeeds here
    // without a message.
    if (isWindowAbove(window) == above)
        return true;
    const xcb_window_t root = rootOf(c, xcb_window_t(window));
    const xcb_atom_t aboveAtom = atom(c, "_NET_WM_STATE_ABOVE");
    if (root == XCB_WINDOW_NONE || aboveAtom == XCB_ATOM_NONE || !managerSupportsAbove(c, root, aboveAtom))
        return false;

    xcb_client_message_event_t event;
    // Zeroed so that the unused fields do not send stray memory to the server.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom(c, "_NET_WM_STATE");
    event.data.data32[0] = above ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
    event.data.data32[1] = aboveAtom;
    event.data.data32[2] = 0;
    event.data.data32[3] = 1; // from a normal application
    // The message goes to the root window with the substructure masks, which is where a window
    // manager listens for requests about other clients' windows.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);

    // The manager answers by rewriting the state property; the caller shows the state it reads.
    QElapsedTimer waited;
    waited.start();
    // Looks about every 5 ms for up to 500 ms and blocks the calling thread meanwhile. A manager
    // that answers later than that is reported as not following.
    while (waited.elapsed() < kConfirmWaitMs) {
        if (isWindowAbove(window) == above)
            return true;
        QThread::msleep(5);
    }
    return false;
}

} // namespace kelmar::platform
