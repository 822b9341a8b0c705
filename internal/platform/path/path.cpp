/*
 * Treats a path purely as text: cleaning cuts it into elements kept as a stack and writes them
 * back, joining ends in that same cleaning, and the two splitters take p as typed.
 */
#include "platform/path/path.hpp"

#include <vector>

namespace platform::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  // The <= allows a round at i == p.size(), as after "a/"; its element is empty and skipped.
  while (i <= p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view e = p.substr(i, slash - i);
    i = slash + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A kept ".." is no element to remove: "a/b/../../../c" empties the stack, then pushes "..",
      // giving "../c".
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += "/";
    out += elems[k];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += "/";
    joined += e;
  }
  // Clean would turn "" into ".", so this case is answered first.
  return joined.empty() ? "" : Clean(joined);
}

std::string Parent(std::string_view p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(p.substr(0, slash));
}

std::string_view Base(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace platform::path
