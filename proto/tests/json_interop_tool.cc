// The C++ half of the JSON interop test. "write DIR" stores every sample in the
// binary form and in our JSON wire form; "check DIR" parses the JSON texts that
// the other implementation printed and compares them with the samples.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <google/protobuf/util/message_differencer.h>

#include "proto/tests/json_form.h"
#include "proto/tests/sample_messages.h"

namespace {

using hvx::protocol::testing::all_samples;

// The JSON texts the other side prints for each sample.
constexpr const char* other_side_variants[] = {".py.json", ".py-compact.json"};

// Exchanges samples with another implementation through files in one directory. Writing leaves a
// binary and a JSON file per sample plus samples.txt, which pairs names with message types;
// checking reads the other side's texts back and compares each with the sample built afresh in
// memory. File names come from the sample names, so both sides must agree on them. Failures end up
// in the exit code.
bool write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  // Streaming may only fill a buffer; the flush makes a failed write show in the result.
  return static_cast<bool>(out.flush());
}

bool read_file(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened counts as missing. An empty one is read as an empty text and
  // left to the parser.
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  data = buffer.str();
  return true;
}

int write_samples(const std::string& dir) {
  std::string index;
  for (const auto& s : all_samples()) {
    std::string binary;
    std::string json;
    const auto status = google::protobuf::util::MessageToJsonString(
        *s.message, &json, hvx::protocol::testing::wire_print_options());
    if (!s.message->SerializeToString(&binary) || !status.ok()) {
      std::cerr << s.name << ": cannot serialise: " << status.ToString() << "\n";
      return 1;
    }
    if (!write_file(dir + "/" + s.name + ".bin", binary) ||
        !write_file(dir + "/" + s.name + ".cpp.json", json)) {
      std::cerr << s.name << ": cannot write into " << dir << "\n";
      return 1;
    }
    // One line per sample, for instance "message_registration_tokens
    // hvx.protocol.RegistrationTokens", which tells a reader the type of each binary file.
    index += s.name + " " + s.message->GetDescriptor()->full_name() + "\n";
  }
  return write_file(dir + "/samples.txt", index) ? 0 : 1;
}

int check_samples(const std::string& dir) {
  int passed = 0;
  int failed = 0;
  for (const auto& s : all_samples()) {
    for (const char* variant : other_side_variants) {
      const std::string label = s.name + variant;
      std::string text;
      std::string problem;
      // New gives an empty message of the sample's own type, so this loop needs no list of types.
      std::unique_ptr<google::protobuf::Message> parsed(s.message->New());
      if (!read_file(dir + "/" + label, text)) {
        problem = "missing";
      } else if (auto status = google::protobuf::util::JsonStringToMessage(
                     text, parsed.get(), hvx::protocol::testing::wire_parse_options());
                 !status.ok()) {
        problem = "refused: " + status.ToString();
      } else {
        google::protobuf::util::MessageDifferencer differencer;
        differencer.ReportDifferencesToString(&problem);
        // An empty problem means a pass, so anything the differencer wrote is cleared on equality.
        // The default comparison also tells an unset field with presence from one set to its
        // default.
        if (differencer.Compare(*s.message, *parsed)) problem.clear();
        else problem = "differs:\n" + problem;
      }
      if (problem.empty()) {
        ++passed;
      } else {
        ++failed;
        std::cout << "FAIL " << label << ": " << problem << "\n";
      }
    }
  }
  std::cout << "cpp parse of python json: " << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // With a wrong argument count mode stays empty, neither branch matches, and argv[2] is not read.
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "write") return write_samples(argv[2]);
  if (mode == "check") return check_samples(argv[2]);
  std::cerr << "usage: " << argv[0] << " write|check DIR\n";
  // Kept apart from 1, which means that samples failed.
  return 2;
}
