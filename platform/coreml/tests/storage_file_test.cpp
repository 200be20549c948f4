// Files of OpenCV's FileStorage judged before its reader sees them: how deep their collections nest
// as that reader reads them (texts that would hide their nesting from a scan that knows less of
// its grammar among them), the texts it cannot be trusted with, the bytes of a name it would open
// (unpacked, cut at '?'), and OpenCV's own cascades, in the three formats, passing and loading.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <filesystem>
#include <string>

#include "backends.hpp"
#include "common/testing/cadro_root_test.h"
#include "storage_file.hpp"

namespace hvx::platform::coreml {
namespace {

namespace fs = std::filesystem;
using hvx::testing::run_command;
using hvx::testing::write_file;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kXml = "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
const std::string kXmlEnd = "\n</opencv_storage>\n";
const std::string kYaml = "%YAML:1.0\n---\n";

TEST(StorageNestingTest, collections_nest_as_the_reader_reads_them) {
  struct Case {
    std::string text;
    int depth;
  };
  const Case cases[] = {
      {kXml + "<a><b>1 2</b><c>x</c></a>" + kXmlEnd, 3},
      // Comments and the quoted values of a tag open nothing.
      {kXml + "<!-- <a><a><a> --><b x=\"<c><c>\" y='>'><d>1</d></b>" + kXmlEnd, 3},
      {kXml + "<a>&lt;b&gt;</a>" + kXmlEnd, 2},
      {"{\n\"a\": [[1], {\"b\": [2]}]\n}\n", 4},
      // Strings and comments (the reader takes both kinds) open nothing; a quote in a comment
      // opens no string, an escaped backslash ends none.
      {"{\n\"a\": \"[[[\", \"b\": [1]\n}\n", 2},
      {"{ // ]]] \"\n\"a\": [[1]] /* [[[[ \" */\n}\n", 3},
      {"{\n\"a\\\\\": [[1]]\n}\n", 3},
      {kYaml + "a:\n  - - - 1\n", 4},
      {kYaml + "a: [[1], {b: [2]}]\n", 4},
      // A quote within a key or a plain scalar is a byte of it, not a string, and the brackets
      // after it count; brackets within a key, a plain scalar, a string or a comment do not.
      {kYaml + "a\"[[: [1]\nb: x\"\nc: [[1]]\n", 3},
      {kYaml + "a: \"[[[\" # [[[\nb: '{{'\nc: x[[[\n", 1},
      // A comma and a closing bracket end a scalar only inside a flow.
      {kYaml + "a: x]]]\nb: [y, [z]]\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const StorageNesting nesting = StorageNestingOf(c.text, 32);
    EXPECT_EQ(nesting.problem, "");
    EXPECT_EQ(nesting.depth, c.depth);
  }
}

// Nested past the limit in each format: the count stops one level past it, whatever the depth.
TEST(StorageNestingTest, nesting_past_the_limit_is_counted_to_one_level_past_it) {
  std::string indented = kYaml;
  for (int level = 0; level < 40; ++level) indented += std::string(level, ' ') + "a:\n";
  const std::string cases[] = {
      kXml + Repeat("<a>", 30000) + Repeat("</a>", 30000) + kXmlEnd,
      "{\n\"a\": " + Repeat("[", 70000) + Repeat("]", 70000) + "\n}\n",
      "{\n\"a\": " + Repeat("{\"b\": ", 70000) + "1" + Repeat("}", 70000) + "\n}\n",
      kYaml + "a: " + Repeat("[", 100000) + Repeat("]", 100000) + "\n",
      kYaml + "a:\n  " + Repeat("- ", 100000) + "1\n",
      indented + std::string(40, ' ') + "1\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    const StorageNesting nesting = StorageNestingOf(text, 32);
    EXPECT_EQ(nesting.problem, "");
    EXPECT_EQ(nesting.depth, 33);
  }
}

// Texts whose nesting a scan cannot follow as the reader does, on which the reader loops for ever
// (base64 data whose header names no type, a YAML stream after the first without "---": OpenCV
// hangs on each) or which end inside a tag (where OpenCV follows a null pointer) are refused with
// what they hold.
TEST(StorageNestingTest, texts_the_reader_cannot_be_trusted_with_are_refused) {
  struct Case {
    std::string text, problem;
  };
  const std::string base64 = "holds base64 data, on which the reader can loop for ever";
  const Case cases[] = {
      {kXml + std::string("<a>1\0<b>", 8) + kXmlEnd, "holds a NUL byte"},
      {kYaml + "a: 1\r[[[[\n", "holds a carriage return without a line feed"},
      {" {\"a\": 1}", "is neither XML, JSON nor YAML (its head is not \"<?xml\", \"{\" or \"%YAML\")"},
      {"", "is neither XML, JSON nor YAML (its head is not \"<?xml\", \"{\" or \"%YAML\")"},
      // The reader ends a key at its first quote, a value past an escaped one.
      {"{\n\"a\\\": [[[1]]], \"b\": 1\n}\n",
       "holds a JSON string with an escaped quote, where a key and a value would end apart"},
      // The reader follows a null pointer where a file ends after an attribute's '='.
      {"<?xml xx=", "ends inside a tag"},
      {kXml + "<a x= \n\n", "ends inside a tag"},
      {kXml + "<x type_id=\"binary\">AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nAAAA\n</x>" + kXmlEnd, base64},
      {"{\n\"x\": \"$base64$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"\n}\n", base64},
      {kYaml + "x: !!binary |\n  AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n  AAAA\n", base64},
      {kYaml + "a: 1\n...\n- x\n", "is YAML the reader would loop on for ever (line 5)"},
      {kYaml + "a:\t1\n", "is YAML the reader refuses: Tabs are prohibited in YAML! (line 3)"},
      {kYaml + "a:\n  - 1\n - 2\n", "is YAML the reader refuses: Incorrect indentation (line 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StorageNestingOf(c.text, 32).problem, c.problem);
  }
}

class StorageFileTest : public hvx::testing::cadro_root_test {};

// A node written again as it was read, names and values alike.
void Rewrite(cv::FileStorage& out, const std::string& name, const cv::FileNode& node) {
  if (node.isMap() || node.isSeq()) {
    out.startWriteStruct(name, node.isMap() ? cv::FileNode::MAP : cv::FileNode::SEQ);
    for (const cv::FileNode& child : node) Rewrite(out, node.isMap() ? child.name() : std::string(), child);
    out.endWriteStruct();
  } else if (node.isInt()) {
    out.write(name, static_cast<int>(node));
  } else if (node.isReal()) {
    out.write(name, static_cast<double>(node));
  } else {
    out.write(name, static_cast<std::string>(node));
  }
}

// Every cascade OpenCV ships (Debian's /usr/share/opencv4), as XML, as YAML and JSON that OpenCV
// itself writes from it, and compressed, passes the cascade's bounds and loads.
TEST_F(StorageFileTest, opencvs_cascades_pass_the_bounds_and_load_in_every_format) {
  int files = 0;
  for (const char* folder : {"/usr/share/opencv4/haarcascades", "/usr/share/opencv4/lbpcascades"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const fs::path xml = entry.path();
      if (xml.extension() != ".xml") continue;
      ++files;
      std::vector<fs::path> copies = {xml};
      cv::FileStorage in(xml.string(), cv::FileStorage::READ);
      const cv::FileNode cascade = in.getFirstTopLevelNode();
      for (const char* extension : {".yml", ".json"}) {
        copies.push_back(root() / xml.filename().replace_extension(extension));
        cv::FileStorage out(copies.back().string(), cv::FileStorage::WRITE);
        Rewrite(out, cascade.name(), cascade);
      }
      copies.push_back(root() / (xml.filename().string() + ".gz"));
      ASSERT_EQ(run_command("gzip -c '" + xml.string() + "' > '" + copies.back().string() + "'").status, 0);
      for (const fs::path& copy : copies) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(StorageFileProblem(copy.string(), backends::kCascadeWeightsBounds).value_or("none"), "none");
        cv::CascadeClassifier classifier;
        EXPECT_TRUE(classifier.load(copy.string()));
      }
    }
  }
  EXPECT_GE(files, 20);
}

// The bytes judged are those the reader would read: unpacked for a name in ".gz" (or ".gz" and a
// digit, which the reader cuts from the name), the name's part before a last '?' (the reader's
// options), never more than the bound and one byte.
TEST_F(StorageFileTest, the_bytes_judged_are_those_the_reader_reads) {
  const StorageBounds bounds{1 << 20, 32};
  const std::string nested = kXml + Repeat("<a>", 40) + Repeat("</a>", 40) + kXmlEnd;
  write_file(root() / "nested.xml", nested);
  ASSERT_EQ(run_command("cd '" + root().string() + "' && gzip -k nested.xml && cp nested.xml.gz nested-copy.gz && "
                        "cp nested.xml.gz nested.xml.gz.bak")
                .status,
            0);
  write_file(root() / "large.yml", kYaml + "a: [" + Repeat("1,", (1 << 19) - 20) + "1]\n");
  write_file(root() / "larger.yml", kYaml + "a: [" + Repeat("1,", 1 << 19) + "1]\n");
  struct Case {
    std::string name, problem;
  };
  const Case cases[] = {
      {"nested.xml.gz", "nested.xml.gz is nested deeper than 32 levels"},
      {"nested.xml.gz5", "nested.xml.gz5 is nested deeper than 32 levels"},
      {"nested-copy.gz", "nested-copy.gz is nested deeper than 32 levels"},
      {"nested.xml?base64", "nested.xml?base64 is nested deeper than 32 levels"},
      // Not a name the reader unpacks: the compressed bytes stand as they are.
      {"nested.xml.gz.bak", "nested.xml.gz.bak holds a NUL byte"},
      {"large.yml", "none"},
      {"larger.yml", "larger.yml is larger than 1048576 bytes"},
      {"missing.xml", "missing.xml cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (root() / c.name).string();
    EXPECT_EQ(StorageFileProblem(path, bounds).value_or("none"),
              c.problem == "none" ? c.problem : root().string() + "/" + c.problem);
  }
}

}  // namespace
}  // namespace hvx::platform::coreml
