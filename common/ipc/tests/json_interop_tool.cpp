// The C++ half of the JSON interop test, through our own conversions: "write
// DIR" stores every sample in the binary form, printed by to_json_text as the
// wire prints it, and inside an envelope encoded by the JSON message protocol;
// "check DIR" reads back what the other implementation printed, the samples
// with from_json_text and the envelopes with the protocol's decode, each for a
// route whose payload type is the sample's.
#include "common/ipc/message_protocol.h"
#include "common/ipc/protobuf_json.h"
#include "common/ipc/router.h"
#include "proto/tests/sample_messages.h"

#include <google/protobuf/util/message_differencer.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using hvx::protocol::Message;
using hvx::protocol::testing::all_samples;

// The texts the other side prints of each sample, and of its envelope.
constexpr char const* other_side_variants[] = {".py.json", ".py-compact.json"};
constexpr char const* other_side_envelope = ".py-envelope.json";

// The route that carries a sample in its envelope.
std::string route_of(std::string const& sample_name) { return "/interop/" + sample_name; }

Message envelope_of(hvx::protocol::testing::sample const& s) {
    Message m;
    m.set_verb(Message::SET);
    m.set_path(route_of(s.name));
    m.mutable_payload()->PackFrom(*s.message);
    return m;
}

bool write_file(std::string const& path, std::string const& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out.flush());
}

bool read_file(std::string const& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    data = buffer.str();
    return true;
}

// Empty when equal; a payload inside Any is compared unpacked.
std::string difference(google::protobuf::Message const& expected, google::protobuf::Message const& got) {
    std::string report;
    google::protobuf::util::MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&report);
    if (differencer.Compare(expected, got)) return std::string();
    return "differs:\n" + report;
}

int write_samples(std::string const& dir) {
    hvx::router::message_protocol_json protocol;
    std::string index;
    for (auto const& s : all_samples()) {
        std::string binary;
        auto const json = hvx::util::protobuf::to_json_text(*s.message, true, true);
        auto const envelope = protocol.encode(envelope_of(s));
        if (!s.message->SerializeToString(&binary) || json.empty() || envelope.empty()) {
            std::cerr << s.name << ": cannot serialise\n";
            return 1;
        }
        if (!write_file(dir + "/" + s.name + ".bin", binary) || !write_file(dir + "/" + s.name + ".cpp.json", json) ||
            !write_file(dir + "/" + s.name + ".cpp-envelope.json", envelope)) {
            std::cerr << s.name << ": cannot write into " << dir << "\n";
            return 1;
        }
        index += s.name + " " + s.message->GetDescriptor()->full_name() + " " + route_of(s.name) + "\n";
    }
    return write_file(dir + "/samples.txt", index) ? 0 : 1;
}

int check_samples(std::string const& dir) {
    // decode asks the process router for the route's payload type. Its
    // watchdog never comes round in the run of this tool.
    hvx::router::router::create("json_interop", false, false, std::chrono::hours(1));
    auto const samples = all_samples();
    for (auto const& s : samples) {
        std::shared_ptr<google::protobuf::Message> prototype(s.message->New());
        hvx::router::router::instance()->add_handler(
            false, nullptr, Message::SET, route_of(s.name),
            [](std::shared_ptr<hvx::router::request> r) { return r->complete_success(); }, prototype);
    }

    hvx::router::message_protocol_json protocol;
    int passed = 0;
    int failed = 0;
    auto record = [&](std::string const& label, std::string const& problem) {
        if (problem.empty()) {
            ++passed;
        } else {
            ++failed;
            std::cout << "FAIL " << label << ": " << problem << "\n";
        }
    };
    for (auto const& s : samples) {
        for (char const* variant : other_side_variants) {
            auto const label = s.name + variant;
            std::string text;
            std::string error;
            std::unique_ptr<google::protobuf::Message> parsed(s.message->New());
            if (!read_file(dir + "/" + label, text)) {
                record(label, "missing");
            } else if (!hvx::util::protobuf::from_json_text(text, *parsed, true, &error)) {
                record(label, "refused: " + error);
            } else {
                record(label, difference(*s.message, *parsed));
            }
        }
        auto const label = s.name + other_side_envelope;
        std::string text;
        Message decoded;
        if (!read_file(dir + "/" + label, text)) {
            record(label, "missing");
        } else if (!protocol.decode(text, decoded)) {
            record(label, "refused by the message protocol");
        } else {
            record(label, difference(envelope_of(s), decoded));
        }
    }
    hvx::router::router::release();
    std::cout << "cpp parse of python json: " << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string const mode = argc == 3 ? argv[1] : "";
    if (mode == "write") return write_samples(argv[2]);
    if (mode == "check") return check_samples(argv[2]);
    std::cerr << "usage: " << argv[0] << " write|check DIR\n";
    return 2;
}
