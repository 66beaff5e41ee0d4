/*
 * Presents a LibreOffice process, running on its own Xvfb display and reached over a named UNO
 * pipe, as a tree of automation objects. startApplication starts the display, then the office, and
 * polls the pipe until a connection succeeds; activeApplication later opens a further connection
 * to the same process. Each connection has its own copy of the OfficeInstance, and the tree runs
 * from application to presentations to slides, with lambdas that hold the office and document
 * references they need. m_office records the running process and is read and changed under
 * m_mutex.
 */
#include "presentation/officebackend.h"

#include "presentation/officeprocess.h"
#include "presentation/officeuno.h"
#include "process/runningprocesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/drawing/GraphicExportFilter.hpp>
#include <com/sun/star/drawing/XDrawPage.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kelmar::platform {

using namespace office;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

const QString kOfficeProgram = QStringLiteral("/usr/lib/libreoffice/program/soffice.bin");
const QString kFundamentalRc = QStringLiteral("/usr/lib/libreoffice/program/fundamentalrc");
const QString kUnoRc = QStringLiteral("/usr/lib/libreoffice/program/unorc");
// The office asks to be started again once it has made a new profile.
constexpr int kRestartExitCode = 81;
constexpr int kConnectWaitMs = 60000;
constexpr int kStillRunning = -1000;

Reference<css::uno::XComponentContext> localContext()
{
    // One context serves the whole process, and the mutex keeps two threads from creating it at
    // once. URE_BOOTSTRAP has to be set before the bootstrap call that reads it. If that call
    // throws, context stays empty and the next caller tries again.
    static std::mutex mutex;
    static Reference<css::uno::XComponentContext> context;
    std::lock_guard lock(mutex);
    if (!context.is()) {
        // The runtime's own settings come from the office's fundamental ini, its services from its uno ini.
        qputenv("URE_BOOTSTRAP", QByteArray("vnd.sun.star.pathname:") + kFundamentalRc.toLocal8Bit());
        context = cppu::defaultBootstrap_InitialComponentContext(fileUrl(kUnoRc));
    }
    return context;
}

Reference<css::uno::XComponentContext> resolveOffice(const QString& pipeName)
{
    // Process 4321 resolves "uno:pipe,name=kelmar-4321;urp;StarOffice.ComponentContext", the name
    // also given to the office in --accept. While nothing listens on the pipe, resolve throws a
    // UNO exception; startApplication relies on that to poll.
    const Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(localContext());
    const Reference<css::uno::XInterface> remote = resolver->resolve(
        toOU(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(pipeName)));
    return Reference<css::uno::XComponentContext>(remote, UNO_QUERY_THROW);
}

Reference<css::frame::XDesktop2> desktopOf(const std::shared_ptr<OfficeInstance>& office)
{
    return css::frame::Desktop::create(office->context);
}

bool isPresentationDocument(const Reference<css::uno::XInterface>& component)
{
    // The plain query leaves info empty for a null component or one without XServiceInfo, so both
    // count as no presentation.
    const Reference<css::lang::XServiceInfo> info(component, UNO_QUERY);
    return info.is() && info->supportsService(OUString("com.sun.star.presentation.PresentationDocument"));
}

int openPresentationCount(const std::shared_ptr<OfficeInstance>& office)
{
    const Reference<css::container::XEnumeration> components =
        desktopOf(office)->getComponents()->createEnumeration();
    int count = 0;
    while (components->hasMoreElements()) {
        // Declared inside the loop so that an element that cannot be extracted leaves it empty,
        // not still holding the previous document, which would be counted twice.
        Reference<css::uno::XInterface> component;
        components->nextElement() >>= component;
        if (isPresentationDocument(component))
            ++count;
    }
    return count;
}

AutomationPtr makePageSetup(const Reference<css::drawing::XDrawPagesSupplier>& document)
{
    auto object = std::make_shared<UnoMemberObject>();
    // Takes the size from the first page, read afresh at each access. A page 25400 wide, in
    // hundredths of a millimetre, gives 25400 * 72 / 2540 = 720 points.
    const auto dimension = [document](const char* name) {
        const Reference<css::beans::XPropertySet> page(document->getDrawPages()->getByIndex(0), UNO_QUERY_THROW);
        sal_Int32 value = 0;
        page->getPropertyValue(OUString::createFromAscii(name)) >>= value;
        // 1/100 mm to points.
        return ComVariant(float(value) * 72.0f / 2540.0f);
    };
    object->property(QStringLiteral("SlideWidth"), [dimension] { return dimension("Width"); });
    object->property(QStringLiteral("SlideHeight"), [dimension] { return dimension("Height"); });
    return object;
}

AutomationPtr makeSlides(const std::shared_ptr<OfficeInstance>& office,
                         const Reference<css::drawing::XDrawPagesSupplier>& document)
{
    auto object = std::make_shared<UnoMemberObject>();
    object->property(QStringLiteral("Count"),
                     [document] { return ComVariant(std::int32_t(document->getDrawPages()->getCount())); });
    object->define(QStringLiteral("Item"), [office, document](std::uint16_t, const std::vector<ComVariant>& args) {
        // Callers count slides from 1 and UNO counts pages from 0: with three slides, Item(3)
        // fetches page 2, while Item(0) and Item(4) throw.
        const int index = toInt32(argumentAt(args, 0));
        const Reference<css::drawing::XDrawPages> pages = document->getDrawPages();
        if (index < 1 || index > pages->getCount())
            throw std::runtime_error("The slide index is out of range.");
        Reference<css::uno::XInterface> page;
        pages->getByIndex(index - 1) >>= page;
        return ComVariant(makeSlide(office, page));
    });
    return object;
}

AutomationPtr makePresentation(const std::shared_ptr<OfficeInstance>& office,
                               const Reference<css::lang::XComponent>& component)
{
    auto object = std::make_shared<UnoMemberObject>();
    // The throwing query makes a component without draw pages fail here, while the object is
    // built, and not at a later read of Slides.
    const Reference<css::drawing::XDrawPagesSupplier> document(component, UNO_QUERY_THROW);
    object->property(QStringLiteral("Slides"), [office, document] { return ComVariant(makeSlides(office, document)); });
    object->property(QStringLiteral("PageSetup"), [document] { return ComVariant(makePageSetup(document)); });
    object->property(QStringLiteral("SlideShowSettings"),
                     [office, component] { return ComVariant(makeSlideShowSettings(office, component)); });
    object->define(QStringLiteral("Close"), [component](std::uint16_t, const std::vector<ComVariant>&) {
        // Passing true hands over ownership: a listener that vetoes the close becomes responsible
        // for closing the document later. A component without XCloseable can only be disposed.
        const Reference<css::util::XCloseable> closeable(component, UNO_QUERY);
        if (closeable.is())
            closeable->close(true);
        else
            component->dispose();
        return ComVariant();
    });
    return object;
}

AutomationPtr makePresentations(const std::shared_ptr<OfficeInstance>& office)
{
    auto object = std::make_shared<UnoMemberObject>();
    object->property(QStringLiteral("Count"), [office] { return ComVariant(std::int32_t(openPresentationCount(office))); });
    object->define(QStringLiteral("Open"), [office](std::uint16_t, const std::vector<ComVariant>& args) {
        // Arguments go by position: 0 is the path, 1 read-only, 3 with window; position 2 is not
        // looked at. With the path alone the document opens read-only and hidden. A flag that is
        // present but not Boolean or a 32-bit integer makes toBool throw.
        const QString path = QDir::fromNativeSeparators(argumentAt(args, 0).text());
        const bool readOnly = args.size() < 2 || toBool(args[1]);
        const bool withWindow = args.size() >= 4 && toBool(args[3]);
        const Reference<css::frame::XComponentLoader> loader(desktopOf(office), UNO_QUERY_THROW);
        const css::uno::Sequence<css::beans::PropertyValue> arguments = properties({
            property("ReadOnly", css::uno::Any(readOnly)), property("Hidden", css::uno::Any(!withWindow)),
            property("MacroExecutionMode", css::uno::Any(sal_Int16(0)))});
        const Reference<css::lang::XComponent> component =
            loader->loadComponentFromURL(fileUrl(path), OUString("_blank"), 0, arguments);
        // The loader also accepts other kinds of document, such as a text file. One of those is
        // disposed before the throw, or it would stay open in the office with nobody holding it.
        if (!component.is() || !isPresentationDocument(component)) {
            if (component.is())
                component->dispose();
            throw std::runtime_error("The file could not be opened as a presentation.");
        }
        return ComVariant(makePresentation(office, component));
    });
    return object;
}

AutomationPtr makeApplication(const std::shared_ptr<OfficeInstance>& office)
{
    auto object = std::make_shared<UnoMemberObject>();
    object->property(QStringLiteral("Name"), [office] {
        const Reference<css::lang::XServiceInfo> info(desktopOf(office), UNO_QUERY_THROW);
        return ComVariant(toQ(info->getImplementationName()));
    });
    object->property(QStringLiteral("Visible"), [] { return ComVariant::ofBool(false); });
    // ProcessId and Display come from the stored instance, so they still answer after the office
    // has gone; Name and the presentation count have to ask the office.
    object->property(QStringLiteral("ProcessId"), [office] { return ComVariant(std::int32_t(office->processId)); });
    object->property(QStringLiteral("Display"), [office] { return ComVariant(office->display); });
    object->property(QStringLiteral("Presentations"), [office] { return ComVariant(makePresentations(office)); });
    object->property(QStringLiteral("SlideShowWindows"), [office] { return ComVariant(makeSlideShowWindows(office)); });
    object->define(QStringLiteral("Quit"), [office](std::uint16_t, const std::vector<ComVariant>&) {
        try {
            desktopOf(office)->terminate();
        } catch (const css::lang::DisposedException&) {
            // The bridge goes down with the office: that is the quit.
        }
        return ComVariant();
    });
    return object;
}

// Keeps the record of one office process. Applications handed out hold copies of that record, so
// dropping or replacing it here leaves them unchanged.
class OfficeBackend : public PresentationBackend {
public:
    OfficeBackend()
    {
        // A write to an office that has just ended must fail with EPIPE, not end this program.
        std::signal(SIGPIPE, SIG_IGN);
        // An office left running when the program ends (a thumbnail thread that never released its
        // connection) goes with the program.
        std::atexit([] {
            if (OfficeBackend* backend = instance.load())
                backend->endAtExit();
        });
        instance.store(this);
    }

    static inline std::atomic<OfficeBackend*> instance{nullptr};

    void endAtExit()
    {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (lock.owns_lock() && m_office) {
            terminateProcess(m_office->processId);
            terminateProcess(m_office->xvfbProcessId);
        }
    }

    bool isAvailable() override
    {
        return QFileInfo(kOfficeProgram).isExecutable() && QFileInfo::exists(kFundamentalRc) &&
               !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    }

    AutomationPtr activeApplication() override
    {
        std::lock_guard lock(m_mutex);
        // Null means that no office is on record, that its process has gone, or that the
        // connection below failed; the caller cannot tell these apart. retire() changes nothing
        // unless a recorded process has ended.
        if (!m_office || !isProcessRunning(m_office->processId)) {
            retire();
            return nullptr;
        }
        try {
            // A bridge of this caller's own: no reference is shared between threads.
            auto office = std::make_shared<OfficeInstance>(*m_office);
            // Only the copy receives the context; process id, pipe name and display stay those of
            // the recorded office.
            office->context = resolveOffice(office->pipeName);
            return makeApplication(office);
        } catch (const css::uno::Exception&) {
            return nullptr;
        }
    }

    HResult startApplication(AutomationPtr* application, QString* error) override
    {
        // The lock is held for the whole start, including the wait for the connection, so a
        // concurrent activeApplication blocks until the outcome is known.
        std::lock_guard lock(m_mutex);
        retire();
        auto office = std::make_shared<OfficeInstance>();
        office->pipeName = officePipeName();
        // The display has to exist first, because its name goes into the office's environment
        // below.
        office->xvfbProcessId = spawnPrivateXvfb(1920, 1080, &office->display, error);
        if (!office->xvfbProcessId)
            return hr::fail;
        // A profile of its own: an office started on a profile another office holds hands its work
        // to that one instead of running itself.
        const QString profile = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                                    .filePath(QStringLiteral("office-profile/%1").arg(office->pipeName));
        QDir().mkpath(profile);
        const QStringList arguments{
            QStringLiteral("-env:UserInstallation=%1").arg(QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded)),
            QStringLiteral("--accept=pipe,name=%1;urp;").arg(office->pipeName), QStringLiteral("--norestore"),
            QStringLiteral("--nologo"), QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck")};
        const QStringList environment{QStringLiteral("DISPLAY=%1").arg(office->display),
                                      QStringLiteral("SAL_USE_VCLPLUGIN=gen"),
                                      // English texts: the show window is told by its title.
                                      QStringLiteral("LC_ALL=C.UTF-8"), QStringLiteral("LANGUAGE=en_US")};
        auto exitCode = std::make_shared<std::atomic<int>>(kStillRunning);
        // The office's display ends with it.
        const auto onExit = [xvfb = office->xvfbProcessId, exitCode, profile](int code) {
            exitCode->store(code);
            if (code != kRestartExitCode) {
                terminateProcess(xvfb);
                QDir(profile).removeRecursively();
            }
        };
        office->processId = spawnOfficeProcess(kOfficeProgram, arguments, environment, onExit);
        if (!office->processId) {
            // m_office is not set yet, so retire() could not find this display; it has to be ended
            // here.
            terminateProcess(office->xvfbProcessId);
            *error = QStringLiteral("The office program could not be started.");
            return hr::fail;
        }
        // Recorded before any connection exists, so that retire() can find the display if the
        // start fails.
        m_office = office;
        // Set once, so a restart of the office does not extend the 60 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
        QString lastError;
        while (std::chrono::steady_clock::now() < deadline) {
            if (exitCode->load() == kRestartExitCode) {
                // Reset before the new process is spawned; done afterwards, it could overwrite the
                // exit code of a process that ended at once. If the spawn returns 0, this round
                // still tries to connect, and the next one leaves the loop through the branch
                // below.
                exitCode->store(kStillRunning);
                office->processId = spawnOfficeProcess(kOfficeProgram, arguments, environment, onExit);
                m_office = office;
            } else if (exitCode->load() != kStillRunning || !office->processId) {
                lastError = QStringLiteral("The office program ended during its start.");
                break;
            }
            try {
                // The copy is made in each round, after a possible restart, so it carries the
                // current process id. m_office itself keeps no context, and every later caller
                // resolves its own.
                auto connected = std::make_shared<OfficeInstance>(*office);
                connected->context = resolveOffice(office->pipeName);
                *application = makeApplication(connected);
                return hr::ok;
            } catch (const css::uno::Exception& e) {
                // A failed attempt is normal while the office is still starting. The last message
                // is kept and becomes the error text if the deadline passes.
                lastError = toQ(e.Message);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        terminateProcess(office->processId);
        // Drops the record only if the process is already seen as ended. Otherwise the record
        // stays, and a later activeApplication or startApplication clears it once the process has
        // gone.
        retire();
        *error = lastError.isEmpty() ? QStringLiteral("The office did not accept a connection.") : lastError;
        return hr::serverUnavailable;
    }

    std::uint32_t applicationProcessId(const AutomationPtr& application) override
    {
        // A null application, or one without a ProcessId member, makes the property read throw and
        // ends as 0, so 0 means unknown.
        try {
            return std::uint32_t(toInt32(getDispatchProperty(application, QStringLiteral("ProcessId"))));
        } catch (const std::exception&) {
            return 0;
        }
    }

    std::set<std::uint32_t> processIds() override
    {
        QList<RunningProcessImage> found;
        std::set<std::uint32_t> ids;
        // The choice is by process name, not by m_office. An empty set can mean that no office
        // runs or that the listing failed; the check below leaves out listed processes that no
        // longer run.
        if (!listProcessesNamed(QStringLiteral("soffice.bin"), &found))
            return ids;
        for (const RunningProcessImage& p : found)
            if (isProcessRunning(pid_t(p.pid)))
                ids.insert(std::uint32_t(p.pid));
        return ids;
    }

private:
    // The office has gone (quit or died): its display goes with it.
    void retire()
    {
        // Call with m_mutex held: this does not lock, and std::mutex cannot be locked twice by one
        // thread. The display's id is known only through the record, so it is used before the
        // reset.
        if (m_office && !isProcessRunning(m_office->processId)) {
            terminateProcess(m_office->xvfbProcessId);
            m_office.reset();
        }
    }

    std::mutex m_mutex;
    std::shared_ptr<OfficeInstance> m_office;
};

} // namespace

std::shared_ptr<PresentationBackend> officePresentationBackend()
{
    // One backend per process, built at the first call. The pipe name depends only on the process
    // id, so a second backend would use the same pipe and profile directory.
    static const std::shared_ptr<PresentationBackend> backend = std::make_shared<OfficeBackend>();
    return backend;
}

QString officePipeName()
{
    return QStringLiteral("kelmar-%1").arg(getpid());
}

QString officeDisplayName(const AutomationPtr& application)
{
    // An empty name stands for a null application or one without a Display member.
    try {
        return getDispatchProperty(application, QStringLiteral("Display")).text();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace kelmar::platform
