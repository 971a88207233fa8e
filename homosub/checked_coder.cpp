#include "homosub/checked_coder.hpp"

#include <algorithm>

namespace homosub {

checked_coder::checked_coder(const common::key_string& key) : key_(key), encoder_(key) {}

// The decoded bytes are not kept, so the decoder takes the codes a few at a
// time through one small buffer: homosub's peak memory stays near cat's.
void checked_coder::check(const std::uint8_t* codes, std::size_t count) {
  if (decoded_.empty()) {
    decoded_.resize(std::max(decoder_->code_bound(check_piece), decoder_->close_bound()));
  }
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min(check_piece, count - done);
    decoder_->code({codes + done, piece}, decoded_.data());
    done += piece;
  }
}

std::size_t checked_coder::code(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const group_counters before = encoder_.counters();
  const std::uint64_t written_before = written_;
  const std::size_t count = encoder_.code(in, out);
  taken_ += in.size();
  written_ += count;
  if (key_.empty()) {
    return count;
  }
  if (decoder_) {
    check(out, count);
    return count;
  }
  if (taken_ == written_) {
    // Nothing dropped yet: the first codes and the last are kept.
    const std::size_t first = std::min<std::uint64_t>(
        count, unsubstitution_coder::scouted -
                   std::min<std::uint64_t>(written_before, unsubstitution_coder::scouted));
    if (first > 0 && first_codes_.empty()) {
      first_codes_.reserve(unsubstitution_coder::scouted);
    }
    first_codes_.insert(first_codes_.end(), out, out + first);
    const std::size_t keep = std::min(count, unsubstitution_coder::resume_codes);
    last_codes_.insert(last_codes_.end(), out + count - keep, out + count);
    if (last_codes_.size() > unsubstitution_coder::resume_codes) {
      last_codes_.erase(last_codes_.begin(),
                        last_codes_.end() - unsubstitution_coder::resume_codes);
    }
    return count;
  }
  decoder_ = std::make_unique<unsubstitution_coder>(key_);
  if (written_before < unsubstitution_coder::scouted) {
    // The first drop is among the codes that the decoder decodes again: it
    // takes them all from the start.
    check(first_codes_.data(), first_codes_.size());
  } else {
    // The decoder takes up the state it would have reached by decoding
    // the codes before this span straight.
    group_turns turns{};
    for (std::size_t g = 0; g < turns.size(); ++g) {
      turns[g] = static_cast<std::uint8_t>(before[g]);
    }
    decoder_->resume_straight(written_before, turns, last_codes_);
  }
  first_codes_ = {};
  last_codes_ = {};
  check(out, count);
  return count;
}

std::size_t checked_coder::close(std::uint8_t* /*out*/) {
  if (decoder_) {
    decoded_.resize(std::max(decoded_.size(), decoder_->close_bound()));
    decoder_->close(decoded_.data());
  }
  return 0;
}

std::optional<checked_coder::verdict> checked_coder::decoder_verdict() const {
  if (!decoder_) {
    return std::nullopt;
  }
  return verdict{decoder_->failure(), decoder_->report().bytes_in_doubt, written_};
}

std::string checked_coder::end_note() const {
  std::string note = encoder_.end_note();
  const std::optional<verdict> v = decoder_verdict();
  if (!v) {
    return note;
  }
  const std::string kept = std::to_string(v->kept);
  if (v->failure) {
    return note + "unhomosub cannot give the " + kept +
           " kept bytes back under this key (it will stop: " + *v->failure +
           "); a null key keeps them exactly\n";
  }
  if (v->bytes_in_doubt > 0) {
    return note + "unhomosub will leave " + std::to_string(v->bytes_in_doubt) + " of the " + kept +
           " kept bytes in doubt under this key; a null key keeps them exactly\n";
  }
  return note + "unhomosub will give the " + kept + " kept bytes back exactly\n";
}

}  // namespace homosub
