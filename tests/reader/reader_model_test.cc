// The reader against a reference model of its block logic and of the media
// cache (reader_model.h), operation by operation, over seeded random
// sequences on the scripted storage service: readers made and dropped,
// opens of media and plain names (and of a name the store lacks), seeks
// with every origin, reads of every size class (0, negative, small, about a
// block, many blocks, past the end, 2^31-1), block sizes grown and shrunk,
// closes, reopens, files pushed out of the cache by fifty others, objects
// rewritten under open readers. After every operation the test compares its
// result, each reader's position and size, every byte of the host's buffer
// (a guard zone past the request included: nothing is written beyond what
// a read delivers) and the exact list of block requests and remote opens
// the store saw. A mismatch is reported with its seed and the shortest
// sequence of operations found that still shows it.
//
// The test command runs a few thousand sequences. A longer run by hand:
//   export NVX_LOG_DESTINATION=none NVX_READER_MODEL_SEQUENCES=100000
//   build/tests/reader/reader_model_test
// (sequences per block size; NVX_READER_MODEL_SEED=N starts at seed N, so
// a reported seed runs alone with NVX_READER_MODEL_SEED=<seed>
// NVX_READER_MODEL_SEQUENCES=1 and --gtest_filter=*/<first block size>).
// Without NVX_LOG_DESTINATION=none the library's failure lines go to
// standard error, and a media file pushed out of the cache logs one for
// each block read: gigabytes over a long run. A mismatch is reported on
// standard output either way.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reader/reader_model.h"
#include "tests/reader/reader_test_support.h"
#include "tests/support/test_env.h"

namespace nvx::testing::reader {
namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();
constexpr int kSlots = 2;
constexpr size_t kGuard = 64;  // bytes past the delivered ones that must stay untouched
const std::array<int32_t, 7> kBlockSizes = {1, 2, 3, 16, 100, 1000, 131072};
// The name no object has until a rewrite creates it.
const std::string kMissing = "missing.mp4";

enum class Kind { kNew, kOpen, kClose, kSeek, kRead, kSetBlockSize, kPushOut, kRewrite };

struct Step {
  Kind kind = Kind::kRead;
  int slot = 0;
  int64_t value = 0;   // offset, count, block size, file count or new size
  int32_t extra = 0;   // origin, or the seed of rewritten content
  std::string object;  // open, rewrite
};

struct Sequence {
  uint64_t seed = 0;
  int32_t firstBlock = 0;
  std::vector<std::pair<std::string, int64_t>> objects;  // name, size
  std::vector<Step> steps;
};

std::string Describe(const Step& step) {
  std::ostringstream out;
  const std::string reader = "r" + std::to_string(step.slot);
  switch (step.kind) {
    case Kind::kNew: out << reader << " = new reader, block " << step.value; break;
    case Kind::kOpen: out << reader << ".Open(" << step.object << ")"; break;
    case Kind::kClose: out << reader << ".Close()"; break;
    case Kind::kSeek: out << reader << ".Seek(" << step.value << ", " << step.extra << ")"; break;
    case Kind::kRead: out << reader << ".Read(" << step.value << ")"; break;
    case Kind::kSetBlockSize: out << reader << ".SetReadBlockSize(" << step.value << ")"; break;
    case Kind::kPushOut: out << "open " << step.value << " other media files"; break;
    case Kind::kRewrite:
      out << "store " << step.object << " anew: " << step.value << " bytes (content " << step.extra
          << ")";
      break;
  }
  return out.str();
}

std::string Describe(const Sequence& sequence) {
  std::ostringstream out;
  out << "seed " << sequence.seed << ", first block size " << sequence.firstBlock << ", objects:";
  for (const auto& [name, size] : sequence.objects) out << " " << name << "=" << size;
  out << "\n";
  for (size_t i = 0; i < sequence.steps.size(); ++i)
    out << "  " << i << ": " << Describe(sequence.steps[i]) << "\n";
  return out.str();
}

std::string ObjectBytes(int64_t size, uint64_t seed) {
  return RandomBytes(static_cast<size_t>(size), seed);
}

// --- Running a sequence on the reader and on the model ---------------------

class Comparison {
 public:
  explicit Comparison(const Sequence& sequence) : sequence_(sequence) {
    int64_t largest = 0;
    for (size_t i = 0; i < sequence.objects.size(); ++i) {
      const auto& [name, size] = sequence.objects[i];
      Store(name, ObjectBytes(size, sequence.seed * 64 + static_cast<uint64_t>(i)));
      largest = std::max(largest, size);
    }
    for (const Step& step : sequence.steps)
      if (step.kind == Kind::kRewrite) largest = std::max(largest, step.value);
    largestObject_ = largest;
  }

  // Empty when every step matched; else what differed at which step.
  std::string Run() {
    for (size_t i = 0; i < sequence_.steps.size(); ++i) {
      std::string mismatch = Apply(sequence_.steps[i]);
      if (mismatch.empty()) mismatch = CompareState();
      if (!mismatch.empty())
        return "step " + std::to_string(i) + " (" + Describe(sequence_.steps[i]) + "): " + mismatch;
    }
    return {};
  }

 private:
  void Store(const std::string& name, std::string bytes) {
    service_.store.PutObject(kHost, name, bytes);
    world_.objects[name] = std::move(bytes);
  }

  static std::string Differ(const char* what, int64_t real, int64_t model) {
    if (real == model) return {};
    return std::string(what) + ": reader " + std::to_string(real) + ", model " +
           std::to_string(model);
  }

  std::string Apply(const Step& step) {
    ReaderPtr& real = readers_[step.slot];
    std::optional<model::ReaderModel>& model = models_[step.slot];
    const bool present = real != nullptr;
    switch (step.kind) {
      case Kind::kNew:
        real.reset();
        real = NewHostReader(static_cast<int32_t>(step.value));
        model.emplace(static_cast<int32_t>(step.value));
        return real ? "" : "no reader";
      case Kind::kOpen:
        if (!present) return {};
        return Differ("Open", real->Open(MakeBstr(Url(step.object))),
                      model->Open(world_, step.object));
      case Kind::kClose:
        if (!present) return {};
        return Differ("Close", real->Close(), model->Close());
      case Kind::kSeek:
        if (!present) return {};
        return Differ("Seek", real->Seek(step.value, step.extra),
                      model->Seek(step.value, step.extra));
      case Kind::kSetBlockSize:
        if (!present) return {};
        return Differ("SetReadBlockSize", real->SetReadBlockSize(static_cast<int32_t>(step.value)),
                      model->SetReadBlockSize(static_cast<int32_t>(step.value)));
      case Kind::kRead:
        if (!present) return {};
        return CompareRead(*real, *model, static_cast<int32_t>(step.value));
      case Kind::kPushOut:
        return PushOut(static_cast<int>(step.value));
      case Kind::kRewrite:
        Store(step.object, ObjectBytes(step.value, static_cast<uint64_t>(step.extra)));
        return {};
    }
    return "unknown step";
  }

  std::string CompareRead(nvxWebFileReader2& real, model::ReaderModel& model, int32_t count) {
    // Room for every byte any read can deliver, and the guard behind it.
    const size_t room =
        static_cast<size_t>(std::clamp<int64_t>(count, 0, largestObject_)) + kGuard;
    std::string byReader(room, '\0');
    for (size_t i = 0; i < room; ++i) byReader[i] = static_cast<char>(0xA5 ^ (i * 7));
    std::string byModel = byReader;
    const int32_t got = real.Read(byReader.data(), count);
    const int32_t expected = model.Read(world_, byModel.data(), count);
    if (std::string differ = Differ("Read", got, expected); !differ.empty()) return differ;
    if (byReader != byModel) {
      size_t at = 0;
      while (byReader[at] == byModel[at]) ++at;
      return "host buffer differs from byte " + std::to_string(at) + " on (read returned " +
             std::to_string(got) + ")";
    }
    return {};
  }

  // Opens `count` media files the cache has not seen with a reader each, so
  // that the oldest registrations leave the cache.
  std::string PushOut(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "other-" + std::to_string(others_++) + ".mp4";
      Store(name, ObjectBytes(1 + others_ % 5, static_cast<uint64_t>(others_)));
      ReaderPtr real = NewHostReader(sequence_.firstBlock);
      model::ReaderModel model(sequence_.firstBlock);
      if (std::string differ =
              Differ("Open of another file", real->Open(MakeBstr(Url(name))), model.Open(world_, name));
          !differ.empty())
        return differ;
    }
    return {};
  }

  std::string CompareState() {
    for (int slot = 0; slot < kSlots; ++slot) {
      if (!readers_[slot]) continue;
      const std::string which = "r" + std::to_string(slot) + " ";
      if (std::string differ = Differ((which + "GetPosition").c_str(),
                                      readers_[slot]->GetPosition(), models_[slot]->Position());
          !differ.empty())
        return differ;
      if (std::string differ = Differ((which + "GetFileSize").c_str(),
                                      readers_[slot]->GetFileSize(0), models_[slot]->FileSize());
          !differ.empty())
        return differ;
    }
    if (std::string differ = Differ("remote opens", service_.store.Calls(Op::kCreateWebFile),
                                    world_.remoteOpens);
        !differ.empty())
      return differ;
    const auto requests = service_.store.Reads();
    if (requests != world_.blockRequests) {
      std::ostringstream out;
      out << "block requests differ (offset+count), reader:";
      for (size_t i = checkedRequests_; i < requests.size(); ++i)
        out << " " << requests[i].first << "+" << requests[i].second;
      out << "; model:";
      for (size_t i = checkedRequests_; i < world_.blockRequests.size(); ++i)
        out << " " << world_.blockRequests[i].first << "+" << world_.blockRequests[i].second;
      return out.str();
    }
    checkedRequests_ = requests.size();
    return {};
  }

  const Sequence& sequence_;
  ScriptedServiceScope service_;
  model::World world_;
  int64_t largestObject_ = 0;
  int others_ = 0;
  size_t checkedRequests_ = 0;
  // After the service scope: readers close before the service goes.
  std::array<ReaderPtr, kSlots> readers_;
  std::array<std::optional<model::ReaderModel>, kSlots> models_;
};

std::string RunSequence(const Sequence& sequence) { return Comparison(sequence).Run(); }

// Drops steps while the sequence still fails: halves, then quarters, down
// to single steps, for a bounded number of runs.
Sequence Minimise(Sequence failing) {
  int runs = 600;
  for (size_t chunk = std::max<size_t>(1, failing.steps.size() / 2); chunk >= 1 && runs > 0;
       chunk /= 2) {
    for (size_t at = 0; at < failing.steps.size() && runs > 0;) {
      Sequence shorter = failing;
      const size_t end = std::min(at + chunk, shorter.steps.size());
      shorter.steps.erase(shorter.steps.begin() + static_cast<ptrdiff_t>(at),
                          shorter.steps.begin() + static_cast<ptrdiff_t>(end));
      --runs;
      if (!RunSequence(shorter).empty())
        failing = std::move(shorter);
      else
        at += chunk;
    }
    if (chunk == 1) break;
  }
  return failing;
}

// --- Random sequences --------------------------------------------------------

class Generator {
 public:
  Generator(uint64_t seed, int32_t firstBlock)
      : random_(seed * 1000003 + static_cast<uint64_t>(firstBlock)) {
    sequence_.seed = seed;
    sequence_.firstBlock = firstBlock;
  }

  Sequence Make() {
    const int32_t block = sequence_.firstBlock;
    for (const char* name : {"a.mp4", "b.m4s", "c.bin", "D.MP4", "e.mp4"}) {
      sequence_.objects.emplace_back(name, FileSize(block));
      sizes_[name] = sequence_.objects.back().second;
    }
    sizes_[kMissing] = 0;
    Add(Step{Kind::kNew, 0, block, 0, {}});
    blocks_[0] = block;
    AddOpen(0);
    const int64_t length = Uniform(10, 100);
    while (static_cast<int64_t>(sequence_.steps.size()) < length) AddRandomStep();
    return sequence_;
  }

 private:
  int64_t Uniform(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random_);
  }
  bool OneIn(int64_t n) { return Uniform(1, n) == 1; }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<size_t>(Uniform(0, static_cast<int64_t>(from.size()) - 1))];
  }

  // Small files around the block size: empty, a byte, a block and its
  // neighbours, up to 40 blocks (the cache's head, tail and rotating middle
  // slots), at most a few blocks of 128 KiB.
  int64_t FileSize(int32_t block) {
    const int64_t maxBlocks = std::max<int64_t>(1, std::min<int64_t>(40, 400000 / block));
    switch (Uniform(0, 6)) {
      case 0: return Uniform(0, 1);
      case 1: return std::max<int64_t>(0, block + Uniform(-1, 1));
      case 2: return Uniform(0, 3 * block);
      default: return Uniform(1, maxBlocks) * block + Uniform(-1, 1) * Uniform(0, block - 1) +
                      (OneIn(2) ? 0 : Uniform(0, block - 1));
    }
  }

  void Add(const Step& step) { sequence_.steps.push_back(step); }

  void AddOpen(int slot) {
    static const std::vector<std::string> kNames = {"a.mp4", "b.m4s", "c.bin", "D.MP4", "e.mp4",
                                                    kMissing};
    // Mostly one media file, so that readers meet in the cache.
    std::string name = OneIn(2) ? "a.mp4" : Pick(kNames);
    if (name == kMissing && !OneIn(4)) name = "a.mp4";
    opened_[slot] = name;
    Add(Step{Kind::kOpen, slot, 0, 0, name});
  }

  int64_t Size(int slot) { return opened_[slot].empty() ? 0 : sizes_[opened_[slot]]; }

  int64_t Count(int slot) {
    const int64_t block = blocks_[slot];
    const int64_t size = Size(slot);
    switch (Uniform(0, 9)) {
      case 0: return OneIn(3) ? 0 : (OneIn(2) ? -1 : std::numeric_limits<int32_t>::min());
      case 1:
      case 2: return Uniform(1, std::max<int64_t>(1, block / 2));
      case 3:
      case 4: return OneIn(3) ? std::max<int64_t>(1, block + Uniform(-1, 1)) : block;
      case 5:
      case 6: return std::min<int64_t>(Uniform(2, 6) * block + Uniform(0, block), size + block + 1);
      case 7: return size + Uniform(0, 3);
      case 8: return kMaxCount;
      default: return Uniform(1, 3 * block);
    }
  }

  Step Seek(int slot) {
    const int64_t block = blocks_[slot];
    const int64_t size = Size(slot);
    int32_t origin = static_cast<int32_t>(Uniform(0, 3));
    int64_t offset = 0;
    if (origin == 1) {
      offset = OneIn(3) ? Uniform(-2, 2) : Uniform(-2 * block, 2 * block);
    } else if (origin == 2) {
      offset = OneIn(3) ? Uniform(0, 2) : -Uniform(0, size + 2);
    } else {
      if (origin == 3) origin = static_cast<int32_t>(Pick(std::vector<int64_t>{3, 7, -1}));
      switch (Uniform(0, 5)) {
        case 0: offset = Uniform(0, size + 2); break;
        case 1: offset = size - Uniform(0, 1); break;
        case 2: offset = OneIn(2) ? -1 : std::numeric_limits<int64_t>::max() - Uniform(0, 3); break;
        default:
          offset = Uniform(0, size / block + 1) * block + (OneIn(3) ? Uniform(-1, 1) : 0);
          break;
      }
    }
    return Step{Kind::kSeek, slot, offset, origin, {}};
  }

  int64_t BlockSize(int slot) {
    const int64_t now = blocks_[slot];
    switch (Uniform(0, 5)) {
      case 0: return OneIn(2) ? 0 : -1;  // refused
      case 1: return now * 2;
      case 2: return std::max<int64_t>(1, now / 2);
      case 3: return std::max<int64_t>(1, now + Uniform(-1, 1));
      default: return kBlockSizes[static_cast<size_t>(Uniform(0, static_cast<int64_t>(kBlockSizes.size()) - 1))];
    }
  }

  void AddRandomStep() {
    const int slot = static_cast<int>(Uniform(0, kSlots - 1));
    if (blocks_[slot] == 0) {  // no reader in that slot yet
      const int32_t block = OneIn(2) ? sequence_.firstBlock
                                     : kBlockSizes[static_cast<size_t>(Uniform(0, 5))];
      Add(Step{Kind::kNew, slot, block, 0, {}});
      blocks_[slot] = block;
      opened_[slot].clear();
      return;
    }
    const int64_t kind = Uniform(0, 99);
    if (kind < 40) {
      Add(Step{Kind::kRead, slot, Count(slot), 0, {}});
    } else if (kind < 65) {
      Add(Seek(slot));
    } else if (kind < 75) {
      AddOpen(slot);
    } else if (kind < 80) {
      Add(Step{Kind::kClose, slot, 0, 0, {}});
    } else if (kind < 88) {
      const int64_t size = BlockSize(slot);
      if (size > 0) blocks_[slot] = size;
      Add(Step{Kind::kSetBlockSize, slot, size, 0, {}});
    } else if (kind < 92) {
      const int32_t block = kBlockSizes[static_cast<size_t>(Uniform(0, static_cast<int64_t>(kBlockSizes.size()) - 1))];
      Add(Step{Kind::kNew, slot, block, 0, {}});
      blocks_[slot] = block;
      opened_[slot].clear();
    } else if (kind < 96) {
      Add(Step{Kind::kPushOut, 0, OneIn(2) ? 50 : Uniform(1, 49), 0, {}});
    } else {
      static const std::vector<std::string> kNames = {"a.mp4", "b.m4s", "c.bin", kMissing};
      const std::string name = Pick(kNames);
      const int64_t size = FileSize(sequence_.firstBlock);
      sizes_[name] = size;
      Add(Step{Kind::kRewrite, 0, size, static_cast<int32_t>(Uniform(1, 1 << 30)), name});
    }
  }

  std::mt19937_64 random_;
  Sequence sequence_;
  std::array<int64_t, kSlots> blocks_{};  // 0: no reader yet
  std::array<std::string, kSlots> opened_;
  std::map<std::string, int64_t> sizes_;
};

// --- The test ----------------------------------------------------------------

int64_t EnvironmentNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoll(text, nullptr, 10);
}

class ReaderModelTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(ReaderModelTest, RandomSequencesMatchTheModel) {
  const int32_t firstBlock = GetParam();
  // Large blocks cost more per sequence; fewer of them keep the run short.
  const int64_t defaults = firstBlock >= 65536 ? 10 : firstBlock >= 1000 ? 100 : 300;
  const int64_t count = EnvironmentNumber("NVX_READER_MODEL_SEQUENCES", defaults);
  const uint64_t first = static_cast<uint64_t>(EnvironmentNumber("NVX_READER_MODEL_SEED", 1));
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t seed = first + static_cast<uint64_t>(i);
    const Sequence sequence = Generator(seed, firstBlock).Make();
    if (RunSequence(sequence).empty()) continue;
    const Sequence shortest = Minimise(sequence);
    FAIL() << "the reader differs from the model with seed " << seed << " (" << sequence.steps.size()
           << " steps, shortened to " << shortest.steps.size() << "):\n"
           << RunSequence(shortest) << "\n"
           << Describe(shortest);
  }
}

INSTANTIATE_TEST_SUITE_P(FirstBlockSizes, ReaderModelTest, ::testing::ValuesIn(kBlockSizes),
                         [](const ::testing::TestParamInfo<int32_t>& block) {
                           return "Block" + std::to_string(block.param);
                         });

}  // namespace
}  // namespace nvx::testing::reader
