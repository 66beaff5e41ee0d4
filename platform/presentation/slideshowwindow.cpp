/*
 * Talks to an X server over XCB to list windows, read their names and sizes, resize them and copy
 * their pixels. The constructor opens the connection and records whether the Composite and shared
 * memory extensions can be used; those two flags pick the capture path later. A capture takes the
 * window's off-screen pixmap where it can, fetches the image into a shared segment or inside a
 * plain reply, and then forces the alpha bytes to opaque. The connection, the reused segment and
 * the set of redirected windows live in Impl and last until the destructor. After a failed connect
 * the connection stays null and the public methods return empty results or false.
 */
#include "presentation/slideshowwindow.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace kelmar::platform {

// Connection state kept out of the header, so that users of the class need no XCB headers. Its
// helpers use the connection without testing it; the public methods check for null before they
// call them.
struct SlideShowDisplay::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    bool composite = false;
    bool shm = false;
    // One shared segment reused from capture to capture.
    int shmId = -1;
    std::uint8_t* shmData = nullptr;
    std::size_t shmSize = 0;
    xcb_shm_seg_t shmSeg = 0;
    // Windows already redirected on this connection, so that windowPixmap redirects and repaints
    // each one only once.
    std::set<xcb_window_t> redirected;

    // Waits for a server round trip on each call, as nothing is cached. The 0 asks the server to
    // create a missing atom, so XCB_ATOM_NONE comes back only when there was no reply.
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr);
        QByteArray value;
        if (reply && reply->type != XCB_ATOM_NONE)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply) * (reply->format / 8));
        free(reply);
        return value;
    }

    // Does nothing without a segment, so it can be called at any time. Clearing shmData and
    // shmSize makes the next ensureSegment allocate again.
    void releaseSegment()
    {
        if (shmData) {
            xcb_shm_detach(connection, shmSeg);
            shmdt(shmData);
            shmData = nullptr;
        }
        shmSize = 0;
    }

    // Makes shmData at least `size` bytes long and attached on both sides. The segment grows but
    // never shrinks: after a 1920x1080 capture (8294400 bytes), a 1280x720 one (3686400 bytes)
    // reuses it. When allocation fails the old segment is already gone, and shmData stays null.
    bool ensureSegment(std::size_t size)
    {
        if (shmData && shmSize >= size)
            return true;
        releaseSegment();
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        // Has to come before the removal mark: this attachment keeps the segment alive until the
        // server attaches, which Linux still permits by id after the mark.
        void* data = shmat(id, nullptr, 0);
        // Marked for removal at once: it goes when both sides have detached.
        shmctl(id, IPC_RMID, nullptr);
        // shmat reports failure as -1, not null. The segment was marked for removal before this
        // test, so a failed attach leaves nothing behind.
        if (data == reinterpret_cast<void*>(-1))
            return false;
        shmSeg = xcb_generate_id(connection);
        // Writable by the server: it puts the image there.
        xcb_void_cookie_t cookie = xcb_shm_attach_checked(connection, shmSeg, std::uint32_t(id), 0);
        // Waits for the server's answer. The fields below are set only after both sides are
        // attached, so releaseSegment never detaches a segment the server refused.
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            free(error);
            shmdt(data);
            return false;
        }
        shmId = id;
        shmData = static_cast<std::uint8_t*>(data);
        shmSize = size;
        return true;
    }

    // Clearing with the exposures flag set makes the server send expose events, and a width and
    // height of 0 reach to the window's edges. Clearing a window does not touch its children,
    // hence the recursion through the tree.
    void exposeTree(xcb_window_t window)
    {
        xcb_clear_area(connection, 1, window, 0, 0, 0, 0);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            exposeTree(children[i]);
        free(tree);
    }

    // The window's contents as a pixmap of its own, kept current by the server.
    xcb_pixmap_t windowPixmap(xcb_window_t window)
    {
        // A result of 0 means no pixmap, and the callers then read from the window itself.
        if (!composite)
            return 0;
        if (!redirected.count(window)) {
            xcb_composite_redirect_window(connection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            // The off-screen copy starts empty: the office paints it again on exposure.
            exposeTree(window);
            redirected.insert(window);
        }
        // Named afresh for each capture, since the server gives a redirected window a new pixmap
        // when its size changes and an old name would keep showing the old contents. The caller
        // must free the returned pixmap.
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_void_cookie_t cookie = xcb_composite_name_window_pixmap_checked(connection, window, pixmap);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            free(error);
            return 0;
        }
        return pixmap;
    }
};

namespace {

// Alpha sits at offset 3 of each four-byte pixel: for two pixels (8 bytes), offsets 3 and 7 are
// set.
void makeOpaque(std::uint8_t* bgra, std::size_t bytes)
{
    // The server leaves the fourth byte undefined; the compositor reads it as alpha.
    for (std::size_t i = 3; i < bytes; i += 4)
        bgra[i] = 255;
}

} // namespace

// The class is matched in any letter case and anywhere in the string, while the title has to start
// with the exact prefix, case included. Either match is enough.
bool isSlideShowWindowClass(const QString& className, const QString& title)
{
    const QString lower = className.toLower();
    return lower.contains(QLatin1String("screenclass")) || lower.contains(QLatin1String("slideshow")) ||
           lower.contains(QLatin1String("pptframeclass")) || title.startsWith(QLatin1String("Presenting: "));
}

SlideShowDisplay::SlideShowDisplay(const QString& displayName) : d(std::make_unique<Impl>())
{
    int screenNumber = 0;
    d->connection = xcb_connect(displayName.toLocal8Bit().constData(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for and the
    // object still has to be disconnected. The null pointer is what isOpen and the other methods
    // test.
    if (xcb_connection_has_error(d->connection)) {
        xcb_disconnect(d->connection);
        d->connection = nullptr;
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(d->connection));
    // Steps to the screen named in the display string: for ":1.0" screenNumber is 0 and the first
    // screen is used.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    d->root = it.data->root;
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(d->connection, &xcb_composite_id);
    if (composite && composite->present) {
        xcb_composite_query_version_reply_t* version = xcb_composite_query_version_reply(
            d->connection, xcb_composite_query_version(d->connection, 0, 2), nullptr);
        // Naming a window's pixmap needs Composite 0.2 or later, so 0.1 leaves the flag off while
        // 0.2 and 1.0 turn it on.
        d->composite = version && (version->major_version > 0 || version->minor_version >= 2);
        free(version);
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(d->connection, &xcb_shm_id);
    d->shm = shm && shm->present;
}

SlideShowDisplay::~SlideShowDisplay()
{
    if (!d->connection)
        return;
    // Must precede the disconnect, because the detach request is sent over the connection.
    d->releaseSegment();
    xcb_disconnect(d->connection);
}

bool SlideShowDisplay::isOpen() const
{
    return d->connection != nullptr;
}

std::set<SlideShowWindowId> SlideShowDisplay::processWindows(std::uint32_t processId)
{
    std::set<SlideShowWindowId> windows;
    if (!d->connection)
        return windows;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(d->connection, xcb_query_tree(d->connection, d->root), nullptr);
    if (!tree)
        return windows;
    const xcb_atom_t pidAtom = d->atom("_NET_WM_PID");
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (processId != 0) {
            const QByteArray pid = d->property(children[i], pidAtom, XCB_ATOM_CARDINAL);
            if (pid.size() == 4) {
                std::uint32_t value = 0;
                std::memcpy(&value, pid.constData(), 4);
                if (value != processId)
                    continue;
            }
        }
        windows.insert(children[i]);
    }
    free(tree);
    return windows;
}

QString SlideShowDisplay::windowClassName(SlideShowWindowId window)
{
    if (!d->connection)
        return {};
    QByteArray value = d->property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // WM_CLASS holds two strings, each ended by a zero byte. "a\0b\0" becomes "a b" once the zeros
    // are spaces and the end is trimmed.
    value.replace('\0', ' ');
    return QString::fromLatin1(value.trimmed()).left(256);
}

QString SlideShowDisplay::windowTitle(SlideShowWindowId window)
{
    if (!d->connection)
        return {};
    QByteArray value = d->property(window, d->atom("_NET_WM_NAME"), d->atom("UTF8_STRING"));
    // Older clients set only WM_NAME, so it serves when the UTF-8 title is missing or empty.
    if (value.isEmpty())
        value = d->property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return QString::fromUtf8(value);
}

bool SlideShowDisplay::isSlideShowWindow(SlideShowWindowId window)
{
    return isSlideShowWindowClass(windowClassName(window), windowTitle(window));
}

// Asks for the attributes just to see whether the server knows the id. The answer holds for that
// moment only; the window may go before the next request, so later replies still need their own
// checks.
bool SlideShowDisplay::exists(SlideShowWindowId window)
{
    if (!d->connection || window == 0)
        return false;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(d->connection, xcb_get_window_attributes(d->connection, window), nullptr);
    const bool found = reply != nullptr;
    free(reply);
    return found;
}

bool SlideShowDisplay::isViewable(SlideShowWindowId window)
{
    if (!d->connection)
        return false;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(d->connection, xcb_get_window_attributes(d->connection, window), nullptr);
    // Viewable means that the window and all its ancestors are mapped; a mapped window inside an
    // unmapped parent does not count.
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return viewable;
}

bool SlideShowDisplay::clientSize(SlideShowWindowId window, int* width, int* height)
{
    if (!d->connection)
        return false;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(d->connection, xcb_get_geometry(d->connection, window), nullptr);
    if (!geometry)
        return false;
    *width = geometry->width;
    *height = geometry->height;
    free(geometry);
    return true;
}

bool SlideShowDisplay::resize(SlideShowWindowId window, int width, int height)
{
    if (!d->connection)
        return false;
    const std::uint32_t values[] = {std::uint32_t(width), std::uint32_t(height)};
    xcb_void_cookie_t cookie = xcb_configure_window_checked(
        d->connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    // Waiting for the check also flushes the request. The pointer is compared with null after the
    // free but not read through.
    xcb_generic_error_t* error = xcb_request_check(d->connection, cookie);
    free(error);
    return error == nullptr;
}

// Both output pointers must be valid. `pixels` is assigned only after the reply has passed its
// checks, which is how a failure leaves the previous frame in place.
bool SlideShowDisplay::capture(SlideShowWindowId window, int width, int height, std::vector<std::uint8_t>* pixels,
                               QString* error)
{
    if (!d->shm)
        return captureWithoutSharedMemory(window, width, height, pixels, error);
    if (!exists(window) || width < 1 || height < 1) {
        *error = QStringLiteral("The PowerPoint slide-show window is no longer available.");
        return false;
    }
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    if (!d->ensureSegment(bytes)) {
        *error = QStringLiteral("Could not allocate the PowerPoint capture image.");
        return false;
    }
    const xcb_pixmap_t pixmap = d->windowPixmap(window);
    const xcb_drawable_t source = pixmap ? pixmap : window;
    xcb_generic_error_t* failure = nullptr;
    // Waiting for this reply is what makes shmData readable: the server has finished writing the
    // image by the time it answers.
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        d->connection,
        xcb_shm_get_image(d->connection, source, 0, 0, std::uint16_t(width), std::uint16_t(height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, d->shmSeg, 0),
        &failure);
    free(failure);
    if (pixmap)
        xcb_free_pixmap(d->connection, pixmap);
    // There is no reply when the server refuses the request, for instance when the area reaches
    // beyond the window. Shallower images may use fewer than four bytes per pixel and would not
    // fill the BGRA layout.
    if (!reply || reply->depth < 24) {
        free(reply);
        *error = QStringLiteral("PowerPoint window capture failed.");
        return false;
    }
    free(reply);
    pixels->assign(d->shmData, d->shmData + bytes);
    makeOpaque(pixels->data(), bytes);
    return true;
}

bool SlideShowDisplay::captureWithoutSharedMemory(SlideShowWindowId window, int width, int height,
                                                  std::vector<std::uint8_t>* pixels, QString* error)
{
    if (!exists(window) || width < 1 || height < 1) {
        *error = QStringLiteral("The PowerPoint slide-show window is no longer available.");
        return false;
    }
    const xcb_pixmap_t pixmap = d->windowPixmap(window);
    const xcb_drawable_t source = pixmap ? pixmap : window;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        d->connection,
        xcb_get_image(d->connection, XCB_IMAGE_FORMAT_Z_PIXMAP, source, 0, 0, std::uint16_t(width),
                      std::uint16_t(height), ~0u),
        nullptr);
    if (pixmap)
        xcb_free_pixmap(d->connection, pixmap);
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    // Here the pixels travel in the reply, so their length can be tested directly. A 1920x1080
    // image at two bytes per pixel brings 4147200 bytes, short of the 8294400 needed, and is
    // refused before the copy could run past its end.
    if (!reply || std::size_t(xcb_get_image_data_length(reply)) < bytes) {
        free(reply);
        *error = QStringLiteral("PowerPoint window capture failed.");
        return false;
    }
    const std::uint8_t* data = xcb_get_image_data(reply);
    pixels->assign(data, data + bytes);
    free(reply);
    makeOpaque(pixels->data(), bytes);
    return true;
}

} // namespace kelmar::platform
