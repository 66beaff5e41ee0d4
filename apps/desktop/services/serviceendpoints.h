#pragma once

#include <QString>

namespace kelmar {

// The public NTP server the network time clock asks when no other server is given.
QString defaultTimeServerHost();

// The maker's HTTPS web server: release feed, activity notice and add-on catalogue live below it.
QString makerWebHost();

} // namespace kelmar
