#include "services/serviceendpoints.h"

namespace kelmar {

// Both hosts are also named in catalogue texts; the catalogue test keeps them in step.
QString defaultTimeServerHost()
{
    return QStringLiteral("pool.ntp.org");
}

QString makerWebHost()
{
    return QStringLiteral("kelmar.example");
}

} // namespace kelmar
