#pragma once

#include <QStringList>

namespace kelmar {
// The registry of every catalogued text id; both catalogues hold exactly these.
QStringList allTextIds();
int textIdCount();
}
