// Prints one line for each decoding of the real-text corpus under many keys:
// a digest of what unhomosub gives back (bytes, stretches in doubt, failure
// and note). Two builds that print the same lines decide alike, so a faster
// search can be held to the one it replaces:
//   homosub_real_text_digest > before.txt ... diff before.txt after.txt
// Arguments: [shard count] [shard] to split the cases over processes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "code_in_pieces.hpp"
#include "homosub/decoder.hpp"
#include "homosub/encoder.hpp"
#include "real_text.hpp"
#include "test_random.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

struct digest {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a

  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h = (h ^ (v >> (8 * i) & 0xFF)) * 1099511628211ULL;
    }
  }
  void add(const std::string& s) {
    for (const char c : s) {
      add(static_cast<std::uint64_t>(static_cast<unsigned char>(c)));
    }
  }
};

std::vector<homosub_test::text_file> corpus() {
  constexpr std::size_t limit = 1 << 16;
  std::vector<homosub_test::text_file> all;
  const auto take = [&all](std::vector<homosub_test::text_file> some) {
    all.insert(all.end(), some.begin(), some.end());
  };
  take(homosub_test::files_in("/usr/share/common-licenses", "", 40, limit));
  take(homosub_test::files_in("/usr/share/man/man1", ".gz", 40, limit));
  for (const char* lang : {"de", "fr", "pl"}) {
    take(homosub_test::files_in(std::string("/usr/share/man/") + lang + "/man1", ".gz", 12, limit));
  }
  take(homosub_test::files_in("/usr/include", ".h", 40, limit));
  take(homosub_test::changelogs(30, limit));
  take(homosub_test::json_files(30, limit));
  take(homosub_test::fixtures());
  take({homosub_test::read_text(QUV_SOURCE_DIR "/README.md", 1 << 20)});
  return all;
}

// Kept text with a backslash after every `every` bytes: the bench's drops.
bytes with_drops(const bytes& text, std::size_t every) {
  bytes out;
  std::size_t run = 0;
  for (const std::uint8_t b : text) {
    out.push_back(b);
    if (++run == every) {
      out.push_back('\\');
      run = 0;
    }
  }
  return out;
}

std::uint64_t decode_digest(const bytes& coded, const common::key_string& key, std::size_t piece) {
  homosub::unsubstitution_coder coder(key);
  std::vector<homosub::doubt_report::stretch> stretches;
  coder.list_stretches(&stretches);
  const quv_test::coded out = quv_test::code_in_pieces(coder, coded, piece);
  digest d;
  d.add(out.bytes.size());
  for (const std::uint8_t b : out.bytes) {
    d.add(std::uint64_t{b});
  }
  d.add(stretches.size());
  for (const auto& s : stretches) {
    d.add(s.first);
    d.add(s.last);
  }
  d.add(coder.failure().value_or("-"));
  d.add(coder.end_note());
  d.add(coder.report().drop_places);
  d.add(out.within_bounds ? 1 : 0);
  return d.h;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t shards = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
  const std::size_t shard = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  std::mt19937_64 random(20270102);
  std::size_t index = 0;
  for (const auto& file : corpus()) {
    for (const int variant : {0, 1, 2}) {
      // As it is, and with the bench's dense and sparse drops.
      const bytes text =
          variant == 0 ? file.content : with_drops(file.content, variant == 1 ? 50 : 1000);
      for (std::int32_t length = 1; length <= 7; ++length) {
        const common::key_string key = quv_test::random_key(random, length);
        const common::key_string wrong = quv_test::random_key(random, length);
        if (index++ % shards != shard) {
          continue;
        }
        homosub::encoder encoder(key);
        const bytes coded = quv_test::code_in_pieces(encoder, text).bytes;
        std::printf("%s v%d k%d right %016llx %016llx wrong %016llx\n", file.name.c_str(), variant,
                    length, static_cast<unsigned long long>(decode_digest(coded, key, 131072)),
                    static_cast<unsigned long long>(decode_digest(coded, key, 4093)),
                    static_cast<unsigned long long>(decode_digest(coded, wrong, 131072)));
      }
    }
  }
}
