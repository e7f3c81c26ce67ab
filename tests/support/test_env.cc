#include "tests/support/test_env.h"

#include "frame/host_string.h"
#include "frame/runtime.h"
#include "platform/platform.h"

namespace nvx::testing {

ScriptedServiceScope::ScriptedServiceScope(bool failCreation) {
  ResetProcessObjects();
  if (failCreation)
    SetServiceFactory([] { return nullptr; });
  else
    SetServiceFactory([this] { return &store; });
}

ScriptedServiceScope::~ScriptedServiceScope() {
  ResetProcessObjects();
  SetServiceFactory([] { return nullptr; });
}

LogCapture::LogCapture() {
  EnsureProcessObjects();
  if (NVX_LogManagerU* log = Log()) {
    id_ = log->AddCapture([this](uint32_t channel, const std::string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(Line{channel, text});
    });
  }
}

LogCapture::~LogCapture() {
  if (NVX_LogManagerU* log = Log(); log && id_ >= 0) log->RemoveCapture(id_);
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Failures() const {
  std::vector<std::string> out;
  for (const Line& line : Lines())
    if (line.channel == NVX_LogManagerU::kFailure) out.push_back(line.text);
  return out;
}

std::vector<std::string> LogCapture::Infos() const {
  std::vector<std::string> out;
  for (const Line& line : Lines())
    if (line.channel == NVX_LogManagerU::kInfo) out.push_back(line.text);
  return out;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

int LogCapture::Count(const std::string& text) const {
  int n = 0;
  for (const Line& line : Lines())
    if (line.text.find(text) != std::string::npos) ++n;
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

BSTR MakeBstr(const std::string& utf8) { return MakeBstr(platform::Utf8ToUtf16(utf8)); }

BSTR MakeBstr(std::u16string_view text) {
  const auto wide = ToHostText(text);
  return SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

std::u16string TextOf(const NvxWString& text) { return FromHostText(text.c_str(), text.size()); }

}  // namespace nvx::testing
