// A library named like the secret provider that lacks its export.

#include "NVX_WebFileReader.h"

extern "C" NVX_EXPORT int NotTheSecretProvider() { return 0; }
