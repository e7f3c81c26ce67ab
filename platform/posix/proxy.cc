#include "platform/platform.h"

namespace nvx::platform {

// Linux has no system-wide proxy setting of its own; programs read the
// environment, which the caller does.
std::optional<SystemProxyConfig> SystemProxy() { return std::nullopt; }

}  // namespace nvx::platform
