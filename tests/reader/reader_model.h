// reader_model.h - a reference model of the reader's block logic and of the
// process-wide media cache, for reader_model_test.cc.
//
// Written from the reader's documented behaviour, step by step, and kept
// deliberately plain: no shortcut the production read path takes (blocks
// straight into the host's buffer, a cache asked once per block) appears
// here. Every Read fills the block buffer and copies out of it; every block
// read asks the cache first (media readers) and the store otherwise. The
// model owns a copy of the store's objects and records the block requests
// the store would see, so a test can compare both operation by operation.
//
// Where the library chose among allowed behaviours, the model makes the
// same choice (each is marked "chosen"): block sizes that are not positive
// (or leave no room for the 64 bytes of slack) are refused; a block buffer
// regrown after a shrink keeps only what fits; the size is not asked again
// while the remote open of a media reader is deferred (there is no file to
// ask about); a Seek that leaves the 64-bit range wraps; a failed block
// read empties the buffered range; a read that finds the file shorter than
// the size the cache recorded fails at the new end.

#ifndef NVX_TESTS_READER_READER_MODEL_H_
#define NVX_TESTS_READER_READER_MODEL_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nvx::testing::reader::model {

// The process-wide cache of media files. Files are keyed on their object
// name (the tests use one host and no key id, so the other two parts of the
// key are always equal).
class CacheModel {
 public:
  static constexpr size_t kMaxFiles = 50;
  static constexpr size_t kMaxBlocks = 30;

  // Set up once per process, by the first reader Open, with that reader's
  // block size.
  bool SetUp() const { return setUp_; }
  void Initialize(int32_t blockSize) {
    blockSize_ = blockSize;
    setUp_ = true;
  }

  // The size recorded by the first (oldest) registration of the file; 0
  // when none.
  int64_t SizeOf(const std::string& file) const {
    const Entry* entry = Find(file);
    return entry ? entry->size : 0;
  }

  // Registers the file: always a new entry at the end; a 51st drops the
  // oldest with its blocks.
  void Register(const std::string& file, int64_t size) {
    if (entries_.size() >= kMaxFiles) entries_.pop_front();
    entries_.push_back(Entry{file, size, {}});
  }

  // A hit: the first block of the file's list that starts at `offset` and
  // holds at least `size` bytes gives its first `size` bytes.
  bool Read(const std::string& file, int64_t offset, int32_t size, std::string* out) const {
    const Entry* entry = Find(file);
    if (!entry) return false;
    for (const Block& block : entry->blocks) {
      if (block.offset == offset && static_cast<int64_t>(block.bytes.size()) >= size) {
        *out = block.bytes.substr(0, static_cast<size_t>(size));
        return true;
      }
    }
    return false;
  }

  // Stores a block in its slot: blocks 0-3 in positions 0-3, the blocks
  // with index L-3 to L (L = size / block size) in positions 4-7, any other
  // appended behind the middle blocks while there are fewer than 30 in all,
  // else in place of the oldest middle block (position 8), moved to the end.
  // False when the file is not registered.
  bool Write(const std::string& file, int64_t offset, const std::string& bytes) {
    Entry* entry = Find(file);
    if (!entry) return false;
    const int64_t last = static_cast<int32_t>(entry->size / blockSize_);
    const int64_t index = static_cast<int32_t>(offset / blockSize_);
    std::vector<Block>& blocks = entry->blocks;
    while (blocks.size() <= 8) blocks.push_back(Block{});
    Block* slot = nullptr;
    if (index >= 0 && index <= 3) {
      slot = &blocks[static_cast<size_t>(index)];
    } else if (index >= last - 3 && index <= last) {
      slot = &blocks[static_cast<size_t>(index - last + 7)];
    } else if (blocks.size() < kMaxBlocks) {
      blocks.push_back(Block{});
      slot = &blocks.back();
    } else {
      Block oldest = blocks[8];
      blocks.erase(blocks.begin() + 8);
      blocks.push_back(oldest);
      slot = &blocks.back();
    }
    slot->offset = offset;
    slot->bytes = bytes;
    return true;
  }

 private:
  struct Block {
    int64_t offset = 0;
    std::string bytes;  // empty in an empty slot
  };
  struct Entry {
    std::string file;
    int64_t size = 0;
    std::vector<Block> blocks;
  };

  const Entry* Find(const std::string& file) const {
    for (const Entry& entry : entries_)
      if (entry.file == file) return &entry;
    return nullptr;
  }
  Entry* Find(const std::string& file) {
    return const_cast<Entry*>(static_cast<const CacheModel*>(this)->Find(file));
  }

  bool setUp_ = false;
  int32_t blockSize_ = 0;
  std::deque<Entry> entries_;
};

// The store and the process: the objects, the cache, and what the store was
// asked.
struct World {
  std::map<std::string, std::string> objects;
  CacheModel cache;
  std::vector<std::pair<int64_t, uint32_t>> blockRequests;  // (offset, count) of each block read
  int remoteOpens = 0;                                      // files the store was asked to open
};

// One reader made by the exported factories (cache-eligible).
class ReaderModel {
 public:
  static constexpr int32_t kSlack = 64;

  explicit ReaderModel(int32_t blockSize) : blockSize_(blockSize) {}

  int64_t Position() const { return position_; }
  int64_t FileSize() const { return fileSize_; }

  int32_t Open(World& world, const std::string& object) {
    if (!world.cache.SetUp()) world.cache.Initialize(blockSize_);
    Close();
    object_ = object;
    if (HasMediaEnding(object)) media_ = true;  // never cleared
    fileSize_ = 0;
    if (media_) fileSize_ = world.cache.SizeOf(object_);
    if (fileSize_ == 0) {
      const int32_t opened = OpenRemote(world);
      if (opened <= 0) return opened;
    }
    return 1;
  }

  int32_t Close() {
    buffer_.clear();
    capacity_ = 0;
    bufferPending_ = true;
    hasFile_ = false;
    opened_ = false;
    return 1;
  }

  int32_t Seek(int64_t offset, int32_t origin) {
    // chosen: wrapping arithmetic where the sum leaves the 64-bit range
    if (origin == 1)
      position_ = Wrap(position_, offset);
    else if (origin == 2)
      position_ = Wrap(fileSize_, offset);
    else
      position_ = offset;
    return 1;
  }

  int32_t SetReadBlockSize(int32_t size) {
    // chosen: sizes the buffer arithmetic cannot take are refused
    if (size <= 0 || size > std::numeric_limits<int32_t>::max() - kSlack) return 1;
    if (size > blockSize_ && !bufferPending_) {
      capacity_ = size + kSlack;
      // chosen: after a shrink, keep only what the new buffer holds
      if (End() - start_ > capacity_) buffer_.resize(static_cast<size_t>(capacity_));
    }
    blockSize_ = size;
    return 1;
  }

  // Reads `count` bytes at the position into `out` (which has room for
  // every byte the read may deliver).
  int32_t Read(World& world, char* out, int32_t count) {
    if (count < 0) return -5;
    if (position_ < 0) return -6;
    if (bufferPending_) {
      capacity_ = blockSize_ + kSlack;
      start_ = 0;
      buffer_.clear();
      bufferPending_ = false;
    }
    int64_t n = count;
    if (Beyond(position_, n, fileSize_)) {
      // chosen: no size is asked for while no file is open remotely
      if (hasFile_) fileSize_ = static_cast<int64_t>(world.objects.at(object_).size());
      if (Beyond(position_, n, fileSize_)) {
        if (position_ >= fileSize_) return 0;
        n = fileSize_ - position_;
      }
    }
    const int64_t s = start_;
    const int64_t e = End();
    int64_t p = position_;
    if (s <= p && p + n <= e) {
      Copy(out, p - s, n);
      position_ = p + n;
      return static_cast<int32_t>(n);
    }
    int64_t missing = n;
    char* cursor = out;
    if (s <= p && p < e && e < p + n) {
      Copy(cursor, p - s, e - p);
      cursor += e - p;
      missing -= e - p;
      p = e;
    }
    int64_t tail = 0;
    if (p < s && s < p + n && p + n <= e) {
      tail = p + n - s;
      Copy(out + (n - tail), 0, tail);
      missing -= tail;
    }
    position_ = p;
    if (p % blockSize_ != 0 && missing > 0) {
      const int64_t aligned = (p / blockSize_) * blockSize_;
      const int32_t length = BlockLength(aligned);
      const int32_t got = ReadBlock(world, aligned, length);
      if (got <= 0) return got;
      if (start_ <= p && p + missing <= End()) {
        Copy(cursor, p - start_, missing);
        position_ = p + missing + tail;
        return static_cast<int32_t>(n);
      }
      if (start_ <= p && p < End() && End() < p + missing) {
        const int64_t head = End() - p;
        Copy(cursor, p - start_, head);
        cursor += head;
        missing -= head;
        p = End();
        position_ = p;
      }
    }
    while (missing > 0) {
      // chosen: a file found shorter than the size the cache recorded (by
      // the remote open of this very read) fails the read at its new end
      if (p >= fileSize_) {
        Fill(0, "");
        return 0;
      }
      const int32_t length = BlockLength(p);
      const int32_t got = ReadBlock(world, p, length);
      if (got <= 0) return got;
      const int64_t copied = std::min<int64_t>(missing, got);
      Copy(cursor, 0, copied);
      cursor += copied;
      p += copied;
      missing -= copied;
      position_ = p;
    }
    position_ = p + tail;
    return static_cast<int32_t>(n);
  }

 private:
  static bool HasMediaEnding(std::string name) {
    const size_t query = name.find('?');
    if (query != std::string::npos && query > 0) name.resize(query);
    if (name.size() < 4) return false;
    const std::string ending = name.substr(name.size() - 4);
    return ending == ".mp4" || ending == ".m4s";
  }

  // position + count > size, for a count of 0 or more, as numbers (no sum
  // is formed where it would leave the 64-bit range).
  static bool Beyond(int64_t position, int64_t count, int64_t size) {
    return position > std::numeric_limits<int64_t>::max() - count || position + count > size;
  }

  static int64_t Wrap(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
  }

  int64_t End() const { return start_ + static_cast<int64_t>(buffer_.size()); }

  int32_t BlockLength(int64_t offset) const {
    return offset + blockSize_ > fileSize_ ? static_cast<int32_t>(fileSize_ - offset) : blockSize_;
  }

  void Copy(char* to, int64_t from, int64_t count) const {
    if (count > 0) std::memcpy(to, buffer_.data() + from, static_cast<size_t>(count));
  }

  // The remote open: client, file, size, and for a media reader the
  // registration with the cache.
  int32_t OpenRemote(World& world) {
    if (opened_) return 1;
    ++world.remoteOpens;
    auto object = world.objects.find(object_);
    if (object == world.objects.end()) return -51;  // the store has no such file
    hasFile_ = true;
    fileSize_ = static_cast<int64_t>(object->second.size());
    if (media_) world.cache.Register(object_, fileSize_);
    opened_ = true;
    return 1;
  }

  // One block into the block buffer: from the cache when it holds it (media
  // readers), else from the store, offered to the cache afterwards. The
  // buffer then holds exactly what the block read filled.
  int32_t ReadBlock(World& world, int64_t offset, int32_t size) {
    std::string bytes;
    if (media_ && world.cache.Read(object_, offset, size, &bytes)) {
      Fill(offset, bytes);
      return size;
    }
    const int32_t opened = OpenRemote(world);
    if (opened <= 0) {
      Fill(0, "");
      return opened;
    }
    world.blockRequests.emplace_back(offset, static_cast<uint32_t>(size));
    const std::string& file = world.objects.at(object_);
    if (offset >= static_cast<int64_t>(file.size())) {
      Fill(0, "");
      return 0;
    }
    bytes = file.substr(static_cast<size_t>(offset), static_cast<size_t>(size));
    if (media_) world.cache.Write(object_, offset, bytes);
    Fill(offset, bytes);
    return static_cast<int32_t>(bytes.size());
  }

  void Fill(int64_t offset, std::string bytes) {
    start_ = offset;
    buffer_ = std::move(bytes);
  }

  int32_t blockSize_;
  int64_t position_ = 0;
  int64_t fileSize_ = 0;
  std::string object_;
  // The file's bytes from start_ on, as many as buffer_ holds (never more
  // than capacity_).
  std::string buffer_;
  int64_t start_ = 0;
  int32_t capacity_ = 0;
  bool bufferPending_ = true;
  bool hasFile_ = false;
  bool opened_ = false;
  bool media_ = false;
};

}  // namespace nvx::testing::reader::model

#endif  // NVX_TESTS_READER_READER_MODEL_H_
