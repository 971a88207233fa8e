/*
 * Plays the user of an encoder or decoder and builds the console text that the run should show.
 * run_dialogue sends the file name, answers the pause, lets type_key enter the key for a keyed
 * program, waits for the exit and has split_told collect the result. key_dialog_text works out the
 * expected dialog from the key alone, so a test can hold it against that result. A decoder has no
 * keyed flag or banner line of its own: both are read from its encoder.
 */
#include "decoders.hpp"

#include <gtest/gtest.h>

namespace quv_test {

const decoder& undigitweave() {
  // Built on the first call and kept until the program ends, so its address can serve as a test
  // parameter.
  static const decoder d{&digitweave_program(), "undigitweave", UNDIGITWEAVE_PROGRAM};
  return d;
}

const decoder& unphicode() {
  static const decoder d{&phicode_program(), "unphicode", UNPHICODE_PROGRAM};
  return d;
}

const decoder& unhomosub() {
  static const decoder d{&homosub_program(), "unhomosub", UNHOMOSUB_PROGRAM};
  return d;
}

std::string banner(const decoder& d) {
  return d.encoder->banner_line1 + "Usage: pgmname input-file-name\n" +
         "The output file has the same name as the input file without its \"QUV\" extension.\n" +
         "Press <enter> to continue";
}

namespace {

std::string typed_keys(const common::key_string& key) {
  std::string typed(key.codes().begin(), key.codes().end());
  // Seven keystrokes end the entry; a shorter key ends with Enter.
  if (key.length() < common::key_string::max_length) {
    typed += '\r';
  }
  return typed;
}

// A key as the dialog echoes it: control keys in caret notation.
std::string echoed(const common::key_string& key) {
  std::string shown;
  for (const std::uint8_t code : key.codes()) {
    if (code < 32) {
      shown += '^';
      // Escape, 27, becomes 91, which is [, and so shows as ^[.
      shown += static_cast<char>(code + 64);
    } else if (code == 127) {
      shown += "^?";
    } else {
      shown += static_cast<char>(code);
    }
  }
  return shown;
}

}  // namespace

bool type_key(console_session& session, const common::key_string& key) {
  if (!session.wait_for("Please enter a key:\n")) {
    return false;
  }
  session.type(typed_keys(key));
  if (!session.wait_for("Correct? (Y/N) \n")) {
    return false;
  }
  session.type("Y");
  // An empty key brings one more question, and N keeps the key empty.
  if (key.empty()) {
    if (!session.wait_for("Re-enter a key? (Y/N)\n")) {
      return false;
    }
    session.type("N");
  }
  return true;
}

std::string key_dialog_text(const decoder& d, const common::key_string& key) {
  if (!d.encoder->keyed) {
    return "";
  }
  // For the codes P and 0x01 the entry is P^A and a carriage return; a key of seven has no
  // carriage return.
  const bool null_key = key.empty();
  // The entry's echo and the key shown back are alike: Enter stays a
  // carriage return in both.
  const std::string entry =
      echoed(key) + (key.length() < common::key_string::max_length ? "\r" : "");
  std::string text = key_instructions() + entry + key_review(entry, null_key) + "Y\n";
  if (null_key) {
    text += null_key_warning() + "N\n";
  }
  return text;
}

run_result split_told(int status, console_session& session) {
  run_result result;
  result.status = status;
  result.console = session.transcript();
  const std::string& errors = session.errors();
  // Each line keeps its line feed, and a last line without one is kept as it is. Empty errors give
  // no lines.
  for (std::size_t from = 0; from < errors.size();) {
    const std::size_t end = errors.find('\n', from);
    const std::size_t stop = end == std::string::npos ? errors.size() : end + 1;
    result.told.push_back(errors.substr(from, stop - from));
    from = stop;
  }
  return result;
}

run_result run_dialogue(const std::string& path, bool keyed, const scratch_dir& dir,
                        const std::string& name, const common::key_string& key) {
  console_session session(path, dir.path());
  session.send_input(name + "\n");
  if (session.wait_for_any({"Press <enter> to continue", "Could not open"}) == 0) {
    session.send_input("\n");
    if (keyed) {
      // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
      EXPECT_TRUE(type_key(session, key)) << session.transcript();
    }
  } else {
    session.send_input("\n");
  }
  const int status = session.wait_exit();
  return split_told(status, session);
}

run_result encode_file(const program& p, const scratch_dir& dir, const std::string& name,
                       const common::key_string& key) {
  return run_dialogue(p.path, p.keyed, dir, name, key);
}

run_result decode_file(const decoder& d, const scratch_dir& dir, const std::string& name,
                       const common::key_string& key) {
  return run_dialogue(d.path, d.encoder->keyed, dir, name, key);
}

}  // namespace quv_test
