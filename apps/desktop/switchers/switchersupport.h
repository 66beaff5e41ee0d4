#pragma once

#include <QString>

namespace kelmar {

// The maker's support desk that receives switcher check reports.
QString switcherSupportAddress();

} // namespace kelmar
