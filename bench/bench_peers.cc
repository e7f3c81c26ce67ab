// bench_peers.cc - peer command lines and their measurement.

#include "bench/bench_peers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/bench_os.h"

namespace bench {
namespace {

// "http://HOST:PORT..." -> "HOST:PORT" (GDAL wants the endpoint so).
std::string HostAndPort(const std::string& url) {
  // Finds the scheme separator. Without one, the whole text is taken to start with the host.
  const size_t start = url.find("://");
  const size_t from = start == std::string::npos ? 0 : start + 3;
  return url.substr(from, url.find('/', from) - from);
}

// Builds a Side that runs and measures the command each time it is called. argv and environment
// are moved into the lambda, so the Side owns its copies and can run once per pass after this
// function returns.
Side CommandSide(std::string name, std::vector<std::string> argv,
                 std::vector<std::string> environment) {
  return Side{std::move(name), [argv = std::move(argv), environment = std::move(environment)] {
                return MeasureCommand(argv, environment);
              }};
}

// GDAL's own variables for the gateway `t` (plain http, path-style).
std::vector<std::string> GdalEnvironment(const Target& t) {
  // These two settings apply to every target. The S3 block below is added only when the target
  // carries S3 credentials.
  std::vector<std::string> env = {"GDAL_DISABLE_READDIR_ON_OPEN=EMPTY_DIR", "CPL_DEBUG=OFF"};
  if (t.s3) {
    // Points GDAL at the gateway's host and port over plain http, with path-style addressing and
    // the target's keys. The two file variables set to /dev/null keep any user AWS configuration
    // out of the run.
    env.insert(env.end(), {"AWS_S3_ENDPOINT=" + HostAndPort(t.s3Url), "AWS_HTTPS=NO",
                           "AWS_VIRTUAL_HOSTING=FALSE", "AWS_ACCESS_KEY_ID=" + t.s3->keyId,
                           "AWS_SECRET_ACCESS_KEY=" + t.s3->secret, "AWS_REGION=" + t.s3->region,
                           "AWS_NO_SIGN_REQUEST=NO", "AWS_CONFIG_FILE=/dev/null",
                           "AWS_SHARED_CREDENTIALS_FILE=/dev/null"});
  }
  return env;
}

// rclone reads AWS_CA_BUNDLE and, given one, refuses its own http transport;
// the servers here speak plain http, so no bundle is passed on.
const std::vector<std::string> kRcloneEnvironment = {"AWS_CA_BUNDLE="};

std::string RcloneRemote(const Target& t, const std::string& key) {
  // "s3:" names the remote section that WriteRcloneConfig writes, so that config must exist before
  // these commands run. For bucket "b" and key "x/y.bin" the result is "s3:b/x/y.bin".
  return "s3:" + t.s3Bucket + "/" + key;
}

}  // namespace

Measured MeasureCommand(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment, std::string* output) {
  // Only the children's CPU counter is differenced, so the figure covers the child process and not
  // this one.
  const CpuTimes before = ReadCpuTimes();
  Stopwatch clock;
  const int rc = RunProcess(argv, environment, output);
  Measured m;
  m.seconds = clock.Seconds();
  m.cpuSeconds = ReadCpuTimes().children - before.children;
  // A nonzero exit code marks the measurement as failed with a negative time. The CPU seconds are
  // still filled in.
  if (rc != 0) {
    m.seconds = -1;
    m.problem = argv.front() + " exited " + std::to_string(rc);
  }
  return m;
}

Measured MeasureHere(const std::function<std::string()>& work) {
  const CpuTimes before = ReadCpuTimes();
  Stopwatch clock;
  Measured m;
  m.problem = work();
  // Failed work gets a negative time so that success checks reject it. The CPU difference is kept
  // either way.
  m.seconds = m.problem.empty() ? clock.Seconds() : -1;
  m.cpuSeconds = ReadCpuTimes().self - before.self;
  return m;
}

std::vector<std::string> AwsEnvironment(const Target& t) {
  // The keys and region come from the target's S3 credentials. The /dev/null configuration files
  // and the disabled metadata service keep the CLI from picking up settings or credentials from
  // elsewhere, and the empty AWS_PAGER keeps its output out of a pager.
  return {"AWS_ACCESS_KEY_ID=" + t.s3->keyId,
          "AWS_SECRET_ACCESS_KEY=" + t.s3->secret,
          "AWS_DEFAULT_REGION=" + t.s3->region,
          "AWS_EC2_METADATA_DISABLED=true",
          "AWS_CONFIG_FILE=/dev/null",
          "AWS_SHARED_CREDENTIALS_FILE=/dev/null",
          "AWS_PAGER="};
}

bool WriteRcloneConfig(const Options& o) {
  // Truncates any earlier config. Without S3 options the file is left empty, and that still
  // returns true.
  std::ofstream out(o.RcloneConfig(), std::ios::trunc);
  if (o.HasS3()) {
    out << "[s3]\ntype = s3\nprovider = Ceph\naccess_key_id = " << o.s3KeyId
        << "\nsecret_access_key = " << o.s3Secret << "\nendpoint = " << o.s3Url
        << "\nregion = " << o.s3Region << "\nforce_path_style = true\nno_check_bucket = true\n\n";
  }
  out.close();
  // Restricted to owner read and write once closed, as the file holds the secret key.
  std::filesystem::permissions(o.RcloneConfig(), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
  // The stream state after close tells whether the open and every write succeeded.
  return static_cast<bool>(out);
}

std::vector<Side> SequentialReadPeers(const Options& o, const Target& t, const std::string& key,
                                      int64_t size) {
  std::vector<Side> peers;
  // rclone's http remote lists the folder before it reads a file, which a
  // web server without folder listings refuses: there, copyurl streams it.
  if (ProgramAvailable(o.rclone)) {
    // With S3 the object is read by name through the "s3" remote. Otherwise the raw URL is
    // streamed to standard output, which MeasureCommand discards.
    peers.push_back(
        t.s3 ? CommandSide("rclone cat",
                           {o.rclone, "--config", o.RcloneConfig(), "cat", RcloneRemote(t, key)},
                           kRcloneEnvironment)
             : CommandSide("rclone copyurl",
                           {o.rclone, "--config", o.RcloneConfig(), "copyurl", "--stdout",
                            t.RawUrl(key)},
                           kRcloneEnvironment));
  }
  if (t.s3 && ProgramAvailable(o.aws)) {
    // "-" as the destination sends the object to standard output, which is discarded as well.
    peers.push_back(CommandSide("aws s3 cp -",
                                {o.aws, "--endpoint-url", t.s3Url, "s3", "cp",
                                 "s3://" + t.s3Bucket + "/" + key, "-", "--no-progress"},
                                AwsEnvironment(t)));
  }
  // The GDAL peer needs both a configured script path and an available Python interpreter.
  if (!o.gdalScript.empty() && ProgramAvailable(o.python)) {
    const std::string path =
        t.s3 ? "/vsis3/" + t.s3Bucket + "/" + key : "/vsicurl/" + t.RawUrl(key);
    const std::vector<std::string> argv = {o.python, o.gdalScript, path};
    const std::vector<std::string> env = GdalEnvironment(t);
    // argv, env and size are captured by value because the Side runs after this function has
    // returned.
    peers.push_back(Side{t.s3 ? "GDAL /vsis3/" : "GDAL /vsicurl/", [argv, env, size] {
                           std::string printed;
                           Measured m = MeasureCommand(argv, env, &printed);
                           // The script's output is parsed as a leading integer and must equal the
                           // object size. strtoll stops at the first non-digit, so a trailing
                           // newline does no harm. A mismatch turns a clean exit into a failure
                           // whose problem shows the printed text.
                           if (m.Ok() && std::strtoll(printed.c_str(), nullptr, 10) != size) {
                             m.seconds = -1;
                             m.problem = "GDAL read " + printed;
                           }
                           return m;
                         }});
  }
  return peers;
}

std::vector<Side> UploadPeers(const Options& o, const Target& t, const std::string& file,
                              const std::string& key) {
  std::vector<Side> peers;
  if (ProgramAvailable(o.aws)) {
    // Both peers write the same destination key, so each pass overwrites the previous upload.
    peers.push_back(CommandSide("aws s3 cp",
                                {o.aws, "--endpoint-url", t.s3Url, "s3", "cp", file,
                                 "s3://" + t.s3Bucket + "/" + key, "--no-progress",
                                 "--only-show-errors"},
                                AwsEnvironment(t)));
  }
  if (ProgramAvailable(o.rclone)) {
    peers.push_back(CommandSide(
        "rclone copyto",
        {o.rclone, "--config", o.RcloneConfig(), "copyto", file, RcloneRemote(t, key)},
        kRcloneEnvironment));
  }
  return peers;
}

std::vector<Side> DownloadCommands(const Options& o, const Target& t, const std::string& key,
                                   const std::string& file) {
  std::vector<Side> sides;
  // webfile is added whenever a path is configured, without the availability check the other
  // programs get.
  if (!o.webfile.empty()) {
    sides.push_back(
        CommandSide("webfile get", {o.webfile, "get", t.LibraryName(key), file}, {}));
  }
  if (ProgramAvailable(o.curl)) {
    // -sSf keeps curl quiet except for errors and turns HTTP errors into a nonzero exit, which
    // MeasureCommand reports as a failure.
    std::vector<std::string> argv = {o.curl, "-sSf", "-o", file};
    if (t.s3) {
      // For S3 targets curl signs the request itself with SigV4, using the target's region and
      // keys. The extra header carries kEmptyPayloadHash.
      argv.insert(argv.end(), {"--aws-sigv4", "aws:amz:" + t.s3->region + ":s3", "--user",
                               t.s3->keyId + ":" + t.s3->secret, "-H", kEmptyPayloadHash});
    }
    // The URL goes last, after any signing options.
    argv.push_back(t.RawUrl(key));
    sides.push_back(CommandSide("curl -o", argv, {}));
  }
  return sides;
}

double AwsStartupSeconds(const Options& o, const Target& t, const std::string& scratchFile) {
  // With a one-byte file the transfer time is negligible, so the measured time is mostly the CLI
  // starting up plus one request.
  WriteFile(scratchFile, std::vector<char>(1, 'x'));
  const Measured m = MeasureCommand({o.aws, "--endpoint-url", t.s3Url, "s3", "cp", scratchFile,
                                     "s3://" + t.s3Bucket + "/bench-aws-tiny.bin", "--no-progress",
                                     "--only-show-errors"},
                                    AwsEnvironment(t));
  // The scratch file is removed whatever the result. The uploaded object bench-aws-tiny.bin is
  // left in place, and Uploads deletes it.
  std::filesystem::remove(scratchFile);
  // This is negative when the upload failed, as MeasureCommand sets it.
  return m.seconds;
}

}  // namespace bench
