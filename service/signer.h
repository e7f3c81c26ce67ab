// signer.h - request signatures: AWS Signature Version 4, the OSS header
// signature, and none for plain web.
//
// Signing is a pure function of the request and the time passed in: the
// transport signs every attempt again with the current time, and a signer
// first removes what an earlier Sign() added. Signers keep the secret key
// to themselves; nothing here logs, and nothing a signer exposes (besides
// the Authorization header it writes) carries the secret, the token or the
// signature. Never log the Authorization header or security-token headers.

#ifndef NVX_SERVICE_SIGNER_H_
#define NVX_SERVICE_SIGNER_H_

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "service/http_request.h"

namespace nvx::service {

class RequestSigner {
 public:
  virtual ~RequestSigner() = default;
  // Adds the signature headers to `request` for the time `now` (seconds
  // since the epoch, UTC). Call after every other header has been set.
  virtual void Sign(HttpRequest& request, std::time_t now) const = 0;
};

// Signature Version 4. Adds "x-amz-date", "x-amz-security-token" when
// `token` is not empty, "x-amz-content-sha256" when `service` is "s3"
// (payloadSha256, or the empty-body hash when that is empty), and
// "authorization". Every header of the request, plus host, is signed. The
// path is signed as it stands (already encoded once; S3 rules: no second
// encoding, no normalisation).
std::unique_ptr<RequestSigner> MakeSigV4Signer(std::string keyId, std::string secret,
                                               std::string token, std::string region,
                                               std::string service);

// OSS header signature. Adds "date" (RFC 1123, GMT), "x-oss-security-token"
// when `token` is not empty, and "authorization" = "OSS " keyId ":"
// base64(HMAC-SHA1(secret, OssStringToSign(request))).
std::unique_ptr<RequestSigner> MakeOssSigner(std::string keyId, std::string secret,
                                             std::string token);

// Plain web: adds nothing.
std::unique_ptr<RequestSigner> MakeNoSigner();

// --- Canonical forms, exposed for tests and for error diagnosis ----------
// (none of them holds a secret)

// "20150830T123600Z" and "Sun, 30 Aug 2015 12:36:00 GMT" forms of `now`.
std::string AmzDate(std::time_t now);
std::string HttpDate(std::time_t now);

// SigV4 canonical request of `request` as it stands: method, path, canonical
// query, canonical headers (all headers except "authorization", plus host),
// signed header list, payload hash. `signedHeaders` receives the list.
std::string SigV4CanonicalRequest(const HttpRequest& request, std::string* signedHeaders);

// "AWS4-HMAC-SHA256\n" amzDate "\n" scope "\n" hex(SHA-256(canonical)).
std::string SigV4StringToSign(std::string_view amzDate, std::string_view scope,
                              std::string_view canonicalRequest);

// VERB "\n" Content-MD5 "\n" Content-Type "\n" Date "\n"
// CanonicalizedOSSHeaders CanonicalizedResource: x-oss-* headers sorted,
// "name:value\n" each; resource "/bucket/key" (raw key), "/bucket/" for a
// bucket request, "/" without a bucket, then "?" and the OSS sub-resources
// of the query sorted by name ("name" or "name=value", raw values, "&").
std::string OssStringToSign(const HttpRequest& request);

// The OSS sub-resource names, which the canonical resource includes.
bool IsOssSubResource(std::string_view name);

}  // namespace nvx::service

#endif  // NVX_SERVICE_SIGNER_H_
