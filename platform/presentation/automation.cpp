/*
 * Turns late-bound calls on automation objects into typed C++ results or exceptions. A member name
 * and its ComVariant arguments go through invokeDispatch, which returns a ComVariant or throws;
 * converters such as toInt32 then read that value by its type tag and throw on a tag they do not
 * take. ComFailure keeps the code beside two texts made from it, one for the log and one for the
 * operator, and isComCallBusy reads the code to decide on a retry. Clock, sleep and message pump
 * sit in one AutomationTiming shared by the whole process.
 */
#include "presentation/automation.h"

#include <QDebug>
#include <QHash>

#include <chrono>
#include <thread>

namespace kelmar::platform {

namespace {

QString formatMessage(HResult code, const QString& operation)
{
    const QString text = systemErrorText(code);
    const QString suffix = text.isEmpty() ? QString() : QStringLiteral(": %1").arg(text);
    // The unsigned cast prints the bit pattern, not a signed number: 0x80010001 on
    // IDispatch::Invoke(Open) gives "IDispatch::Invoke(Open) (HRESULT=0x80010001): Call was
    // rejected by callee." A code without a text ends at the bracket.
    return QStringLiteral("%1 (HRESULT=0x%2)%3")
        .arg(operation)
        .arg(std::uint32_t(code), 8, 16, QLatin1Char('0'))
        .arg(suffix);
}

AutomationTiming defaultTiming()
{
    return {[] {
                return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
            },
            [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }, [] {}};
}

} // namespace

ComFailure::ComFailure(HResult code, const QString& operation)
    : std::runtime_error(operation.toStdString()), hr(code), message(formatMessage(code, operation)),
      operatorText(operatorTextForHResult(code, operation))
{
}

QString ComFailure::loggedForOperator(const char* doing) const
{
    qWarning().noquote() << "PowerPoint" << doing << "failed:" << message;
    return operatorText;
}

QString operatorTextForHResult(HResult code, const QString& operation)
{
    // HResult is signed, so 0x80010001 arrives as -2147418111; the cast makes it equal to the
    // unsigned case labels.
    switch (std::uint32_t(code)) {
    case 0x80010001u:
    case 0x8001010Au:
        return QStringLiteral("The presentation program is busy. Try again in a moment.");
    case 0x80010108u:
    case 0x80010007u:
    case 0x80010012u:
    case 0x800706BAu:
    case 0x800706BEu:
    case 0x800706BFu:
    case 0x800401FDu:
        return QStringLiteral("The presentation program stopped answering.");
    case 0x800401F3u:
        return QStringLiteral("No presentation program is installed.");
    case 0x80020006u:
    case 0x80020005u:
    case 0x8002000Eu:
        return QStringLiteral("The presentation program does not offer this step.");
    // The prefix has to match what invokeDispatch builds, closing bracket included, so a member
    // whose name merely begins with Open is not taken for it. Description text added after the
    // bracket does not disturb the test.
    case 0x80020009u:
        // The one call that reads the file: its exception is the file's fault.
        if (operation.startsWith(QLatin1String("IDispatch::Invoke(Open)")))
            return QStringLiteral("The file could not be read: it is damaged or is not a presentation.");
        return QStringLiteral("The presentation program refused the step.");
    default:
        return QStringLiteral("The presentation program reported an error.");
    }
}

void checkHResult(HResult code, const QString& operation)
{
    if (code < 0)
        throw ComFailure(code, operation);
}

QString systemErrorText(HResult code)
{
    static const QHash<std::uint32_t, QString> texts = {
        {0x80010001u, QStringLiteral("Call was rejected by callee.")},
        {0x8001010Au, QStringLiteral("The message filter indicated that the application is busy.")},
        {0x80010106u, QStringLiteral("Cannot change thread mode after it is set.")},
        {0x80010108u, QStringLiteral("The object invoked has disconnected from its clients.")},
        {0x80010007u, QStringLiteral("The callee (server [not server application]) is not available and disappeared.")},
        {0x80010012u, QStringLiteral("The server died and the call did not execute.")},
        {0x800706BAu, QStringLiteral("The RPC server is unavailable.")},
        {0x800706BEu, QStringLiteral("The remote procedure call failed.")},
        {0x800706BFu, QStringLiteral("The remote procedure call failed and did not execute.")},
        {0x800401FDu, QStringLiteral("Object is not connected to server")},
        {0x80020009u, QStringLiteral("Exception occurred.")},
        {0x80020006u, QStringLiteral("Unknown name.")},
        {0x80020005u, QStringLiteral("Type mismatch.")},
        {0x8002000Eu, QStringLiteral("Invalid number of parameters.")},
        {0x800401F3u, QStringLiteral("Invalid class string")},
        {0x80004005u, QStringLiteral("Unspecified error")},
    };
    // An unlisted code yields a null string, on which formatMessage leaves out the suffix.
    return texts.value(std::uint32_t(code));
}

// Gives an integer a tag the constructors cannot, such as UI4 or I8. Tag and value are not checked
// against each other.
ComVariant ComVariant::ofType(Type type, std::int64_t integer)
{
    ComVariant v;
    v.m_type = type;
    v.m_int = integer;
    return v;
}

ComVariant ComVariant::ofDouble(double value)
{
    ComVariant v;
    v.m_type = R8;
    v.m_double = value;
    return v;
}

ComVariant ComVariant::ofBool(bool value)
{
    // True is stored as -1, the COM value with all bits set; toBool tests only for non-zero.
    return ofType(Bool, value ? -1 : 0);
}

ComVariant ComVariant::ofUnknown(AutomationPtr object)
{
    ComVariant v(std::move(object));
    v.m_type = Unknown;
    return v;
}

// A null object raises a plain std::runtime_error, which withBusyRetry does not catch. A missing
// member and a negative result code raise ComFailure, so only these carry a code to judge.
ComVariant invokeDispatch(const AutomationPtr& object, const QString& member, std::uint16_t flags,
                          const std::vector<ComVariant>& arguments)
{
    if (!object)
        throw std::runtime_error("COM object is null");
    // Every call looks its name up again, as a late-bound caller does.
    if (!object->hasMember(member))
        throw ComFailure(hr::unknownName, QStringLiteral("IDispatch::GetIDsOfNames(%1)").arg(member));
    ComVariant result;
    ExceptionInfo exception;
    const HResult code = object->invoke(member, flags, arguments, &result, &exception);
    // The member name comes first because operatorTextForHResult matches on it; the description
    // wins over the source when both are filled.
    QString operation = QStringLiteral("IDispatch::Invoke(%1)").arg(member);
    if (!exception.description.isEmpty())
        operation += QStringLiteral(": %1").arg(exception.description);
    else if (!exception.source.isEmpty())
        operation += QStringLiteral(": %1").arg(exception.source);
    if (code < 0)
        throw ComFailure(code, operation);
    return result;
}

ComVariant getDispatchProperty(const AutomationPtr& object, const QString& member)
{
    return invokeDispatch(object, member, DispatchPropertyGet, {});
}

ComVariant callDispatchMethod(const AutomationPtr& object, const QString& member,
                              const std::vector<ComVariant>& arguments)
{
    return invokeDispatch(object, member, DispatchMethod, arguments);
}

void setDispatchProperty(const AutomationPtr& object, const QString& member, const ComVariant& value)
{
    invokeDispatch(object, member, DispatchPropertyPut, {value});
}

AutomationPtr toDispatch(const ComVariant& value)
{
    // An object tag with a null pointer is refused too, so the caller never receives null.
    if ((value.type() == ComVariant::Dispatch || value.type() == ComVariant::Unknown) && value.object())
        return value.object();
    throw std::runtime_error("COM result is not an automation object");
}

namespace {

// The 64-bit tags stay out, so toInt32 and toBool throw on I8 instead of cutting the value.
bool isInt32Type(ComVariant::Type type)
{
    return type == ComVariant::I4 || type == ComVariant::UI4 || type == ComVariant::Int || type == ComVariant::UInt;
}

} // namespace

bool toBool(const ComVariant& value)
{
    if (value.type() == ComVariant::Bool)
        return std::int16_t(value.integer()) != 0;
    if (isInt32Type(value.type()))
        return std::int32_t(value.integer()) != 0;
    throw std::runtime_error("COM result is not a Boolean");
}

std::int32_t toInt32(const ComVariant& value)
{
    // Keeps the low 32 bits: a UI4 of 4294967295 comes back as -1.
    if (isInt32Type(value.type()))
        return std::int32_t(std::uint32_t(value.integer()));
    throw std::runtime_error("COM result is not a 32-bit integer");
}

float toFloat(const ComVariant& value)
{
    switch (value.type()) {
    case ComVariant::I4:
        return float(std::int32_t(value.integer()));
    case ComVariant::R4:
    case ComVariant::R8:
        return float(value.real());
    default:
        throw std::runtime_error("COM result is not a floating-point value");
    }
}

std::int64_t toHandleValue(const ComVariant& value)
{
    // The tag decides how the upper half is filled: the bits 0xFFFFFFFF give -1 as I4 but
    // 4294967295 as UI4.
    switch (value.type()) {
    case ComVariant::I4:
    case ComVariant::Int:
        return std::int32_t(value.integer());
    case ComVariant::UI4:
    case ComVariant::UInt:
        return std::uint32_t(value.integer());
    case ComVariant::I8:
    case ComVariant::UI8:
        return value.integer();
    default:
        throw std::runtime_error("COM result is not an integer handle");
    }
}

bool isComCallBusy(const ComFailure& failure)
{
    // withBusyRetry repeats a step only for these two codes: at most 30 attempts with 29 pauses of
    // 100 ms between them, about 2.9 s of waiting.
    return failure.hr == hr::callRejected || failure.hr == hr::retryLater;
}

bool isComConnectionLost(HResult code)
{
    // These are the same seven codes that operatorTextForHResult words as having stopped
    // answering; the two lists have to change together.
    switch (code) {
    case hr::disconnected:
    case hr::serverDied:
    case hr::serverDiedDne:
    case hr::serverUnavailable:
    case hr::callFailed:
    case hr::callFailedDne:
    case hr::objectNotConnected:
        return true;
    default:
        return false;
    }
}

AutomationTiming& automationTiming()
{
    static AutomationTiming timing = defaultTiming();
    return timing;
}

void resetAutomationTiming()
{
    automationTiming() = defaultTiming();
}

std::int64_t automationNowMs()
{
    return automationTiming().nowMs();
}

void automationSleepMs(int ms)
{
    automationTiming().sleepMs(ms);
}

void pumpThreadMessages()
{
    // pumpMessages may be left empty, and calling an empty std::function throws. nowMs and sleepMs
    // are called unchecked, so a replacement must set both.
    if (automationTiming().pumpMessages)
        automationTiming().pumpMessages();
}

} // namespace kelmar::platform
