#include "switchers/switchersupport.h"

namespace kelmar {

// Also named in the switcher check texts of the catalogue; the catalogue test keeps them in step.
QString switcherSupportAddress()
{
    return QStringLiteral("switcher-reports@kelmar.example");
}

} // namespace kelmar
