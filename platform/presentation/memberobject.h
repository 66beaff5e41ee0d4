#pragma once

#include "presentation/automation.h"

#include <QHash>

#include <functional>

namespace kelmar::platform {

// An automation object made of a table of members; each member handles its own flags and
// arguments and throws a ComFailure (or any std::exception, an exception of the member) to fail.
class MemberObject : public AutomationObject {
public:
    using Member = std::function<ComVariant(std::uint16_t flags, const std::vector<ComVariant>& arguments)>;

    HResult invoke(const QString& member, std::uint16_t flags, const std::vector<ComVariant>& arguments,
                   ComVariant* result, ExceptionInfo* exception) override;
    bool hasMember(const QString& member) const override { return m_members.contains(member); }

    void define(const QString& name, Member member) { m_members.insert(name, std::move(member)); }
    // A read-only property.
    void property(const QString& name, std::function<ComVariant()> get);

protected:
    // Turns a failure of the backend behind a member into its code; the default knows only ours.
    virtual HResult translateFailure(ExceptionInfo* exception);

private:
    QHash<QString, Member> m_members;
};

// The argument at index as the type a member expects; a missing one is hr::badParamCount.
const ComVariant& argumentAt(const std::vector<ComVariant>& arguments, std::size_t index);

} // namespace kelmar::platform
