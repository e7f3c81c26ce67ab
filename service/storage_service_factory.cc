// Factory of the storage service. Until the network service lands, no
// service can be created.
#include "WebStorageService.h"

extern "C" NVX_EXPORT WebStorageService* CreateWebStorageService() { return nullptr; }
