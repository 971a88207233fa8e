// Coding in chunks on several lanes, each from the state that skip() hands
// on, against coding in one go: the same bytes for any chunk size, key and
// input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "common/chunk_coder.hpp"
#include "homosub/substitution_coder.hpp"
#include "homosub_test_support.hpp"
#include "lane_schedule.hpp"

namespace {

using homosub::substitution_coder;
using homosub_test::bytes;

TEST(homosub_lanes, ChunksOnLanesGiveTheBytesOfOneGo) {
  const std::uint64_t seed = quv_test::test_seed();
  std::mt19937_64 random(seed);
  // 1 byte: groups turn by single steps; 65536: the loop's size.
  for (const std::size_t chunk : {1, 5, 63, 64, 1000, 65536}) {
    for (const std::size_t lanes : {1, 2, 3, 6}) {
      for (const bool text : {false, true}) {
        const std::size_t length = chunk * lanes * 2 + random() % (chunk * lanes + 1);
        // Text has the group characters many times over.
        const bytes input = text ? homosub_test::random_text(random, length, true)
                                 : homosub_test::random_bytes(random, length);
        const common::key_string key =
            quv_test::random_key(random, static_cast<std::int32_t>(random() % 8));
        for (const auto path :
             {substitution_coder::path::fastest, substitution_coder::path::plain}) {
          common::parallel_chunks<substitution_coder> coder{substitution_coder(key, path)};
          ASSERT_EQ(quv_test::code_on_lanes(coder, input, chunk, lanes),
                    homosub_test::encode(key, input))
              << length << (text ? " bytes of text" : " random bytes") << " in chunks of " << chunk
              << " on " << lanes << " lanes, key length " << key.length << ", "
              << quv_test::seed_note(seed);
        }
      }
    }
  }
}

}  // namespace
