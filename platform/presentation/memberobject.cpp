/*
 * Finds a member by name in a table, runs it, and turns what it throws into a result code, with
 * exception text where translateFailure supplies it.
 */
#include "presentation/memberobject.h"

namespace kelmar::platform {

HResult MemberObject::invoke(const QString& member, std::uint16_t flags, const std::vector<ComVariant>& arguments,
                             ComVariant* result, ExceptionInfo* exception)
{
    const auto found = m_members.constFind(member);
    if (found == m_members.constEnd())
        return hr::unknownName;
    try {
        *result = (*found)(flags, arguments);
        return hr::ok;
    } catch (const ComFailure& failure) {
        // Only the code is passed on; the failure's own operation text is dropped, and
        // invokeDispatch words a new one.
        return failure.hr;
    } catch (...) {
        return translateFailure(exception);
    }
}

HResult MemberObject::translateFailure(ExceptionInfo* exception)
{
    try {
        // The bare throw raises the current exception again to sort it by type, so this must run
        // inside a catch handler; elsewhere it would end the program.
        throw;
    } catch (const std::exception& e) {
        exception->description = QString::fromUtf8(e.what());
    } catch (...) {
    }
    return hr::exception;
}

void MemberObject::property(const QString& name, std::function<ComVariant()> get)
{
    define(name, [name, get = std::move(get)](std::uint16_t flags, const std::vector<ComVariant>&) {
        if (!(flags & DispatchPropertyGet))
            throw ComFailure(hr::typeMismatch, QStringLiteral("IDispatch::Invoke(%1)").arg(name));
        return get();
    });
}

const ComVariant& argumentAt(const std::vector<ComVariant>& arguments, std::size_t index)
{
    if (index >= arguments.size())
        throw ComFailure(hr::badParamCount, QStringLiteral("argument %1").arg(index + 1));
    return arguments[index];
}

} // namespace kelmar::platform
