// Factory of the storage service: one StorageService with this process's
// service settings (service_settings.h). Never throws: a service that cannot
// be made is null.
#include "WebStorageService.h"
#include "service/service_settings.h"
#include "service/storage_service.h"

extern "C" NVX_EXPORT WebStorageService* CreateWebStorageService() {
  try {
    return new nvx::service::StorageService(nvx::service::GetServiceSettings());
  } catch (...) {
    return nullptr;
  }
}
