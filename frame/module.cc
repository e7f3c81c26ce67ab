// Load and unload of the library: the process-wide objects live here.

#include "frame/module.h"

namespace nvx {

ProcessObjects::ProcessObjects()
    : blockCache(CreateProcessCache()), settings(LoadSettingsFrom(SettingsFilePath())) {}

ProcessObjects::~ProcessObjects() {
  if (initialized.load()) blockCache->ClearAll();
}

ProcessObjects& Process() {
  static ProcessObjects objects;
  return objects;
}

namespace {
// Creates the process objects while the library loads, so the settings are
// read once at load and never by a later call.
[[maybe_unused]] const bool g_createdAtLoad = (Process(), true);
}  // namespace

}  // namespace nvx
