// bench_peers.h - the other programs the library is put beside: rclone,
// aws-cli, GDAL's virtual file system, curl's command line and the
// project's own webfile command, each run as a whole command and measured
// from outside (wall time, and the child's user + system CPU time).

#ifndef NVX_BENCH_BENCH_PEERS_H_
#define NVX_BENCH_BENCH_PEERS_H_

#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace bench {

// Runs `argv` with `environment` added (see RunProcess); its standard
// output goes to /dev/null unless `output` is given.
Measured MeasureCommand(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment,
                        std::string* output = nullptr);

// Measures `work`, done in this process: the CPU time is the whole
// process's (run nothing else meanwhile). `work` returns a problem, or an
// empty text when it succeeded.
Measured MeasureHere(const std::function<std::string()>& work);

// The environment aws-cli needs for the gateway `t` (keys, region, no
// metadata service, no user configuration).
std::vector<std::string> AwsEnvironment(const Target& t);

// Writes o.RcloneConfig(): remote "s3" for the gateway. False when it
// cannot be written.
bool WriteRcloneConfig(const Options& o);

// Peers that read the whole object `key` of `t` and drop the bytes:
// rclone (cat on the gateway, copyurl on nginx) and GDAL (/vsis3/ or
// /vsicurl/), plus `aws s3 cp ... -` on the gateway. Peers whose program is missing are left out.
std::vector<Side> SequentialReadPeers(const Options& o, const Target& t, const std::string& key,
                                      int64_t size);

// Peers that upload the local `file` as `key` of the gateway `t`:
// `aws s3 cp` and `rclone copyto`.
std::vector<Side> UploadPeers(const Options& o, const Target& t, const std::string& file,
                              const std::string& key);

// `webfile get NAME FILE` and `curl -o FILE URL` of the same object.
std::vector<Side> DownloadCommands(const Options& o, const Target& t, const std::string& key,
                                   const std::string& file);

// The aws-cli start-up cost: seconds of one `aws s3 cp` of a 1-byte file.
double AwsStartupSeconds(const Options& o, const Target& t, const std::string& scratchFile);

}  // namespace bench

#endif  // NVX_BENCH_BENCH_PEERS_H_
