#include "qv/store/git_pack_writer.h"

#include <fmt/format.h>
#include <mbedtls/sha1.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPackIdSize = 20;
// Bytes gathered before a write to the file.
constexpr std::size_t kPackWriteChunk = 1 << 20;
// zlib takes at most this many bytes per call.
constexpr std::size_t kZlibChunk = 1 << 30;
// Objects up to this size are compressed with a window of this size and a quarter of the default
// match table, which costs less to clear for each object; its 4,096 symbols still make such an
// object one block (one set of Huffman trees), as a smaller table would not.
constexpr std::size_t kSmallPackObject = 4096;
constexpr int kSmallPackWindowBits = 12;
constexpr int kSmallPackMemLevel = 6;
// zlib's default for the others.
constexpr int kLargePackMemLevel = 8;

using PackDigest = std::array<std::uint8_t, kPackIdSize>;

class PackSha1 {
 public:
  PackSha1() {
    mbedtls_sha1_init(&context_);
    mbedtls_sha1_starts_ret(&context_);
  }
  ~PackSha1() { mbedtls_sha1_free(&context_); }
  PackSha1(const PackSha1&) = delete;
  PackSha1& operator=(const PackSha1&) = delete;

  void update(std::string_view bytes) {
    mbedtls_sha1_update_ret(&context_, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
  }
  PackDigest finish() {
    PackDigest digest;
    mbedtls_sha1_finish_ret(&context_, digest.data());
    return digest;
  }

 private:
  mbedtls_sha1_context context_;
};

std::string_view digest_bytes(const PackDigest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

void put_u32_be(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(bytes, 4);
}

void put_u64_be(std::string& out, std::uint64_t v) {
  put_u32_be(out, static_cast<std::uint32_t>(v >> 32));
  put_u32_be(out, static_cast<std::uint32_t>(v));
}

TempFile create_pack_temp(const fs::path& dir, std::string_view prefix, std::string_view what) {
  try {
    // Git keeps packs read-only: they are never changed in place.
    return TempFile::create_in(dir, 0444, prefix);
  } catch (const IoError& e) {
    throw PathOperationError(fmt::format("create {} in", what), dir, e);
  }
}

// A temporary file written through a buffer, keeping the SHA-1 of what was written. `what` names
// the file in errors ("the pack file").
class ChecksummedFile {
 public:
  ChecksummedFile(const fs::path& dir, std::string_view prefix, std::string_view what)
      : temp_(create_pack_temp(dir, prefix, what)), what_(what) {
    buffer_.reserve(kPackWriteChunk);
  }

  // Once in place the file keeps the writers' mark, with its flock, until the caller clears it.
  void keep_mark_when_placed() { temp_.keep_mark_when_placed(); }

  std::uint64_t position() const { return written_ + buffer_.size(); }
  void put(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kPackWriteChunk) flush();
  }
  // Appends the checksum of everything written and returns it.
  PackDigest put_checksum() {
    flush();
    const PackDigest digest = sha_.finish();
    write(digest_bytes(digest));
    return digest;
  }
  // Flushes the file to stable storage and moves it to `target`, keeping a file already there.
  // Returns the file now at `target`, still open; `placed` says whether it is this one.
  File persist(const fs::path& target, bool* placed = nullptr) {
    try {
      return persist_hash_named_temp_file(std::move(temp_), target, placed);
    } catch (const IoError& e) {
      throw PathOperationError(fmt::format("move {} into place at", what_), target, e);
    }
  }

 private:
  void flush() {
    sha_.update(buffer_);
    write(buffer_);
    buffer_.clear();
  }
  void write(std::string_view bytes) {
    try {
      write_all(temp_.file(), bytes);
    } catch (const IoError& e) {
      throw PathOperationError(fmt::format("write {}", what_), temp_.path(), e);
    }
    written_ += bytes.size();
  }

  TempFile temp_;
  std::string_view what_;
  std::string buffer_;
  PackSha1 sha_;
  std::uint64_t written_ = 0;
};

int pack_type_code(GitObjectType type) {
  switch (type) {
    case GitObjectType::Commit:
      return 1;
    case GitObjectType::Tree:
      return 2;
    case GitObjectType::Blob:
      return 3;
    case GitObjectType::Tag:
      return 4;
  }
  return 0;
}

struct PackIndexEntry {
  PackDigest id;
  std::uint32_t crc;
  std::uint64_t offset;
};

// A zlib compressor set up once and reset for every object: setting one up costs far more than
// compressing a small object. Packs of a transaction stand in for the loose objects Git would
// write, so they are compressed at Git's level for loose objects, the fastest.
class PackCompressor {
 public:
  PackCompressor(int window_bits, int mem_level) {
    if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, window_bits, mem_level,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      throw Error("Cannot set up the compression of a pack");
    }
  }
  ~PackCompressor() { deflateEnd(&stream_); }
  PackCompressor(const PackCompressor&) = delete;
  PackCompressor& operator=(const PackCompressor&) = delete;

  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
};

}  // namespace

struct GitPackWriter::State {
  fs::path dir;
  std::uint32_t count;
  ChecksummedFile pack;
  std::vector<PackIndexEntry> entries;
  std::optional<PackCompressor> small_compressor;
  std::optional<PackCompressor> large_compressor;
  std::string compressed;

  State(const fs::path& pack_dir, std::uint32_t object_count)
      : dir(pack_dir), count(object_count), pack(pack_dir, "tmp_pack_", "the pack file") {
    pack.keep_mark_when_placed();
    entries.reserve(count);
    std::string header = "PACK";
    put_u32_be(header, 2);
    put_u32_be(header, count);
    pack.put(header);
  }

  // Compresses `data` into `compressed`, also when it is larger than zlib takes in one call.
  void compress(std::string_view data) {
    std::optional<PackCompressor>& compressor =
        data.size() <= kSmallPackObject ? small_compressor : large_compressor;
    if (!compressor) {
      if (data.size() <= kSmallPackObject) {
        compressor.emplace(kSmallPackWindowBits, kSmallPackMemLevel);
      } else {
        compressor.emplace(MAX_WBITS, kLargePackMemLevel);
      }
    }
    z_stream& zlib = compressor->stream();
    if (deflateReset(&zlib) != Z_OK) throw Error("Cannot compress an object of a pack");
    compressed.clear();
    std::size_t done = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      const std::size_t chunk = std::min(data.size() - done, kZlibChunk);
      zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + done));
      zlib.avail_in = static_cast<uInt>(chunk);
      done += chunk;
      const int flush = done == data.size() ? Z_FINISH : Z_NO_FLUSH;
      do {
        const std::size_t room =
            std::min<std::size_t>(deflateBound(&zlib, zlib.avail_in) + 64, kZlibChunk);
        const std::size_t before = compressed.size();
        compressed.resize(before + room);
        zlib.next_out = reinterpret_cast<Bytef*>(compressed.data() + before);
        zlib.avail_out = static_cast<uInt>(room);
        status = deflate(&zlib, flush);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
          throw Error("Cannot compress an object of a pack");
        }
        compressed.resize(before + room - zlib.avail_out);
      } while (zlib.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
  }
};

GitPackWriter::GitPackWriter(const fs::path& pack_dir, std::uint32_t object_count)
    : state_(std::make_unique<State>(pack_dir, object_count)) {}

GitPackWriter::~GitPackWriter() = default;

void GitPackWriter::add(ByteView id, GitObjectType type, std::string_view data) {
  State& s = *state_;
  QV_ASSERT(id.size() == kPackIdSize, "Git object ids are 20 bytes");
  QV_ASSERT(s.entries.size() < s.count, "more objects than announced for the pack");
  PackIndexEntry& entry = s.entries.emplace_back();
  std::memcpy(entry.id.data(), id.data(), kPackIdSize);
  entry.offset = s.pack.position();

  char header[16];
  std::size_t header_size = 0;
  std::uint64_t size = data.size();
  auto byte = static_cast<unsigned char>((pack_type_code(type) << 4) | (size & 0x0f));
  size >>= 4;
  while (size != 0) {
    header[header_size++] = static_cast<char>(byte | 0x80);
    byte = static_cast<unsigned char>(size & 0x7f);
    size >>= 7;
  }
  header[header_size++] = static_cast<char>(byte);

  s.compress(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header), static_cast<uInt>(header_size));
  for (std::size_t done = 0; done < s.compressed.size(); done += kZlibChunk) {
    const std::size_t chunk = std::min(s.compressed.size() - done, kZlibChunk);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(s.compressed.data() + done),
                static_cast<uInt>(chunk));
  }
  entry.crc = static_cast<std::uint32_t>(crc);
  s.pack.put(std::string_view(header, header_size));
  s.pack.put(s.compressed);
}

std::string GitPackWriter::finish() {
  State& s = *state_;
  QV_ASSERT(s.entries.size() == s.count, "fewer objects than announced for the pack");
  const PackDigest checksum = s.pack.put_checksum();

  std::vector<PackIndexEntry>& entries = s.entries;
  std::sort(entries.begin(), entries.end(),
            [](const PackIndexEntry& a, const PackIndexEntry& b) { return a.id < b.id; });
  QV_ASSERT(std::adjacent_find(entries.begin(), entries.end(),
                               [](const PackIndexEntry& a, const PackIndexEntry& b) {
                                 return a.id == b.id;
                               }) == entries.end(),
            "an object was added to the pack twice");

  ChecksummedFile index(s.dir, "tmp_idx_", "the pack index");
  std::string out = "\377tOc";
  put_u32_be(out, 2);
  std::size_t next = 0;
  for (unsigned first = 0; first < 256; ++first) {
    while (next < entries.size() && entries[next].id[0] <= first) ++next;
    put_u32_be(out, static_cast<std::uint32_t>(next));
  }
  index.put(out);
  for (const PackIndexEntry& e : entries) index.put(digest_bytes(e.id));
  out.clear();
  for (const PackIndexEntry& e : entries) put_u32_be(out, e.crc);
  index.put(out);
  out.clear();
  std::string large;
  std::uint32_t large_count = 0;
  for (const PackIndexEntry& e : entries) {
    if (e.offset < 0x80000000u) {
      put_u32_be(out, static_cast<std::uint32_t>(e.offset));
    } else {
      put_u32_be(out, 0x80000000u | large_count++);
      put_u64_be(large, e.offset);
    }
  }
  index.put(out);
  index.put(large);
  index.put(digest_bytes(checksum));
  index.put_checksum();

  const std::string hex = hex_encode(ByteView(checksum.data(), checksum.size()));
  const fs::path pack_path = s.dir / ("pack-" + hex + ".pack");
  const fs::path index_path = s.dir / ("pack-" + hex + ".idx");
  // Marked, and held, until the index is in place: a marked pack without its index that nobody
  // holds is what a killed writer of ours leaves, and another process's sweep removes it
  // (git_repo.h).
  bool pack_placed = false;
  const File pack = s.pack.persist(pack_path, &pack_placed);
  bool index_placed = false;
  const File placed_index = index.persist(index_path, &index_placed);
  // Removed all the same (a writer of an older kind, or by hand): the index would name objects
  // that are nowhere, so it goes again and nothing may refer to them.
  struct stat st {};
  if (::stat(pack_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    struct stat ours {};
    if (index_placed && ::fstat(placed_index.fd(), &ours) == 0 &&
        ::stat(index_path.c_str(), &st) == 0 && st.st_dev == ours.st_dev &&
        st.st_ino == ours.st_ino) {
      ::unlink(index_path.c_str());
    }
    throw PathOperationError("keep the pack file", pack_path, IoError(ENOENT));
  }
  if (pack_placed) clear_writer_mark(pack);
  return hex;
}

}  // namespace qv
