/*
 * Walks a bundle into a map sorted by relative path; an error on opening or advancing ends the
 * loop without throwing, so a missing bundle gives an empty map.
 */
#include "installer/core/tests/bundle_tree.h"

#include "common/testing/cadro_root_test.h"

namespace hvx::installer::testing {

std::map<std::string, std::string> bundle_tree(const std::filesystem::path& bundle) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    entries[std::filesystem::relative(it->path(), bundle).string()] =
        it->is_directory() ? std::string("folder") : hvx::testing::read_file(it->path());
  }
  return entries;
}

}  // namespace hvx::installer::testing
