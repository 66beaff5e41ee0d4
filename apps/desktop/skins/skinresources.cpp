/*
 * Registers the skin resources once per process; the macro must expand outside a namespace.
 */
#include "skins/skinresources.h"

#include <QtGlobal>

static void registerSkinResources() { Q_INIT_RESOURCE(skins); }

namespace kelmar {
void initSkinResources()
{
    static const bool registered = (registerSkinResources(), true);
    (void)registered;
}
} // namespace kelmar
