// settings.h - process-wide settings read once from "nvxfsdk.ini".
//
// The file lives in the folder of the library's own file; all keys are read
// from section "S3". A missing file, section or key gives the default below.
// Settings are written once at load and only read afterwards, so any thread
// may read them without a lock.

#ifndef NVX_FRAME_SETTINGS_H_
#define NVX_FRAME_SETTINGS_H_

#include <cstdint>
#include <string>

namespace nvx {

struct Settings {
  int32_t amazonConnectType = 1;      // "AmazonConnectType": 1 = use AmazonServerURL
  char amazonServerUrl[260] = {};     // "AmazonServerURL", UTF-8
  int32_t amazonServerEndpoint = 0;   // "AmazonServerEndpoint"
  int32_t aliOssConnectType = 2;      // "AliOssConnectType"
  char aliOssServerUrl[260] = {};     // "AliOssServerURL", UTF-8
  int32_t aliOssServerEndpoint = 0;   // "AliOssServerEndpoint"
  int32_t readBlockSize = 131072;     // "ReadBlockSize"
  int32_t writeBlockSize = 5242880;   // "WriteBlockSize"
  int32_t connectionTimeOut = 30000;  // "ConnectionTimeOut"
  // "NameDerivationKey": HMAC key of the storage-name key derivation.
  char nameDerivationKey[260] = "lfagmau_dvgew_ynu";
};

// The settings loaded at start-up.
const Settings& GetSettings();

// Reads a settings file; defaults for whatever is missing.
Settings LoadSettingsFrom(const std::u16string& iniPath);

// Path of "nvxfsdk.ini" beside the library's own file; empty (defaults
// only) when the library cannot find its own file.
std::u16string SettingsFilePath();

namespace testing {
// Replaces the process settings (not thread-safe).
void ReplaceSettings(const Settings& settings);
}  // namespace testing

}  // namespace nvx

#endif  // NVX_FRAME_SETTINGS_H_
