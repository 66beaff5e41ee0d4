#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kelmar::platform {

using HResult = std::int32_t;

// Result codes of the automation layer; the office backend maps its own failures onto them.
namespace hr {
constexpr HResult ok = 0;
constexpr HResult falseOk = 1;
constexpr HResult callRejected = HResult(0x80010001);
constexpr HResult retryLater = HResult(0x8001010A);
constexpr HResult changedMode = HResult(0x80010106);
constexpr HResult disconnected = HResult(0x80010108);
constexpr HResult serverDied = HResult(0x80010007);
constexpr HResult serverDiedDne = HResult(0x80010012);
constexpr HResult serverUnavailable = HResult(0x800706BA);
constexpr HResult callFailed = HResult(0x800706BE);
constexpr HResult callFailedDne = HResult(0x800706BF);
constexpr HResult objectNotConnected = HResult(0x800401FD);
constexpr HResult exception = HResult(0x80020009);
constexpr HResult unknownName = HResult(0x80020006);
constexpr HResult typeMismatch = HResult(0x80020005);
constexpr HResult badParamCount = HResult(0x8002000E);
constexpr HResult classString = HResult(0x800401F3);
constexpr HResult fail = HResult(0x80004005);
} // namespace hr

// The failure of one automation step: the code and "%1 (HRESULT=0x%2)%3" for the log, and what went
// wrong in the operator's words, without the code.
class ComFailure : public std::runtime_error {
public:
    ComFailure(HResult code, const QString& operation);
    HResult hr = 0;
    QString message;
    QString operatorText;
    // The message goes to the log as a warning (with what was being done), the words are returned.
    QString loggedForOperator(const char* doing) const;
};

// What an automation code means to the operator; the Open call is the one that reads the file.
QString operatorTextForHResult(HResult code, const QString& operation);

void checkHResult(HResult code, const QString& operation);
// Our own table of texts for the codes this layer produces; empty for any other.
QString systemErrorText(HResult code);

class AutomationObject;
using AutomationPtr = std::shared_ptr<AutomationObject>;

// One automation value: the type tags and values that the calls and conversions use.
class ComVariant {
public:
    enum Type : std::uint16_t {
        Empty = 0, I4 = 3, R4 = 4, R8 = 5, Bstr = 8, Dispatch = 9, Bool = 11, Unknown = 13,
        UI4 = 19, I8 = 20, UI8 = 21, Int = 22, UInt = 23
    };
    ComVariant() = default;
    ComVariant(std::int32_t value) : m_type(I4), m_int(value) {}
    ComVariant(float value) : m_type(R4), m_double(value) {}
    ComVariant(const QString& value) : m_type(Bstr), m_text(value) {}
    ComVariant(AutomationPtr object) : m_type(Dispatch), m_object(std::move(object)) {}
    static ComVariant ofType(Type type, std::int64_t integer);
    static ComVariant ofDouble(double value);
    static ComVariant ofBool(bool value);
    static ComVariant ofUnknown(AutomationPtr object);

    Type type() const { return m_type; }
    std::int64_t integer() const { return m_int; }
    double real() const { return m_double; }
    const QString& text() const { return m_text; }
    const AutomationPtr& object() const { return m_object; }

private:
    Type m_type = Empty;
    std::int64_t m_int = 0;
    double m_double = 0;
    QString m_text;
    AutomationPtr m_object;
};

enum DispatchFlags : std::uint16_t { DispatchMethod = 1, DispatchPropertyGet = 2, DispatchPropertyPut = 4 };

// What a failed member call tells beside its code.
struct ExceptionInfo {
    QString source;
    QString description;
};

// A late-bound object: members are named at each call. An implementation returns a code below 0 on
// failure (an exception of the member as hr::exception with ExceptionInfo filled).
class AutomationObject {
public:
    virtual ~AutomationObject() = default;
    // Arguments in declared order.
    virtual HResult invoke(const QString& member, std::uint16_t flags, const std::vector<ComVariant>& arguments,
                           ComVariant* result, ExceptionInfo* exception) = 0;
    // Whether the name is a member; a lookup failure is hr::unknownName.
    virtual bool hasMember(const QString& member) const = 0;
};

ComVariant invokeDispatch(const AutomationPtr& object, const QString& member, std::uint16_t flags,
                          const std::vector<ComVariant>& arguments);
ComVariant getDispatchProperty(const AutomationPtr& object, const QString& member);
ComVariant callDispatchMethod(const AutomationPtr& object, const QString& member,
                              const std::vector<ComVariant>& arguments = {});
void setDispatchProperty(const AutomationPtr& object, const QString& member, const ComVariant& value);

AutomationPtr toDispatch(const ComVariant& value);
bool toBool(const ComVariant& value);
std::int32_t toInt32(const ComVariant& value);
float toFloat(const ComVariant& value);
std::int64_t toHandleValue(const ComVariant& value);

bool isComCallBusy(const ComFailure& failure);
bool isComConnectionLost(HResult code);

// The thread's apartment: nothing to enter here, one object per connection as the callers expect.
struct ComApartment {
    bool initialized = true;
};

// The pause between busy retries and every other wait of this layer go through one clock and one
// sleep, which tests replace.
struct AutomationTiming {
    std::function<std::int64_t()> nowMs;        // steady clock, ms
    std::function<void(int ms)> sleepMs;
    std::function<void()> pumpMessages;         // the thread's messages; nothing to pump by default
};
AutomationTiming& automationTiming();
void resetAutomationTiming();
std::int64_t automationNowMs();
void automationSleepMs(int ms);
void pumpThreadMessages();

constexpr int kBusyRetryAttempts = 30;
constexpr int kBusyRetryPauseMs = 100;

template <typename Operation>
auto withBusyRetry(Operation&& operation) -> decltype(operation())
{
    for (int attempt = 0;; ++attempt) {
        try {
            return operation();
        } catch (const ComFailure& failure) {
            if (!isComCallBusy(failure) || attempt + 1 >= kBusyRetryAttempts)
                throw;
            pumpThreadMessages();
            automationSleepMs(kBusyRetryPauseMs);
        }
    }
}

} // namespace kelmar::platform
