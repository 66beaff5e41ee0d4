#pragma once

// UNO helpers shared by the office object model's files; never included outside this folder.

// The UNO headers' platform macros, set here rather than on the target so its sources keep the
// definitions the shared precompiled headers were made with.
#ifndef LINUX
#define LINUX 1
#endif
#ifndef UNX
#define UNX 1
#endif
#ifndef CPPU_ENV
#define CPPU_ENV gcc3
#endif

#include "presentation/memberobject.h"

#include <QString>
#include <QUrl>

#include <sys/types.h>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/uno/Sequence.hxx>
#include <rtl/ustring.hxx>

#include <initializer_list>

namespace kelmar::platform::office {

namespace css = ::com::sun::star;
using ::rtl::OUString;

inline css::uno::Sequence<css::beans::PropertyValue> properties(std::initializer_list<css::beans::PropertyValue> list)
{
    css::uno::Sequence<css::beans::PropertyValue> sequence(sal_Int32(list.size()));
    sal_Int32 i = 0;
    for (const css::beans::PropertyValue& p : list)
        sequence[i++] = p;
    return sequence;
}

inline OUString toOU(const QString& text)
{
    return OUString(reinterpret_cast<const sal_Unicode*>(text.utf16()), sal_Int32(text.size()));
}

inline QString toQ(const OUString& text)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getStr()), text.getLength());
}

inline OUString fileUrl(const QString& path)
{
    return toOU(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

inline css::beans::PropertyValue property(const char* name, const css::uno::Any& value)
{
    css::beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

// The member objects of the office model: UNO failures become the layer's codes, a bridge that
// went away the lost-connection code.
class UnoMemberObject : public MemberObject {
protected:
    HResult translateFailure(ExceptionInfo* exception) override
    {
        try {
            throw;
        } catch (const css::lang::DisposedException& e) {
            exception->description = toQ(e.Message);
            return hr::disconnected;
        } catch (const css::uno::Exception& e) {
            exception->description = toQ(e.Message);
            return hr::exception;
        } catch (const std::exception& e) {
            exception->description = QString::fromUtf8(e.what());
            return hr::exception;
        } catch (...) {
            return hr::exception;
        }
    }
};

struct OfficeInstance;

// The slide-show side of a loaded presentation ("SlideShowSettings"); in officeslideshow.cpp.
AutomationPtr makeSlideShowSettings(const std::shared_ptr<OfficeInstance>& office,
                                    const css::uno::Reference<css::uno::XInterface>& document);
// The application's "SlideShowWindows": the presentations whose show runs.
AutomationPtr makeSlideShowWindows(const std::shared_ptr<OfficeInstance>& office);
// A slide of a document ("Export", "SlideShowTransition", "Shapes").
AutomationPtr makeSlide(const std::shared_ptr<OfficeInstance>& office,
                        const css::uno::Reference<css::uno::XInterface>& page);

// One office this program started and the bridge to it.
struct OfficeInstance {
    pid_t processId = 0;
    pid_t xvfbProcessId = 0;
    QString display;
    QString pipeName;
    css::uno::Reference<css::uno::XComponentContext> context;
};

} // namespace kelmar::platform::office
