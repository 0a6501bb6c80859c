#include "json/pointer.h"

#include <charconv>
#include <string>

namespace hook::json {

namespace {

// Decodes ~0 and ~1; false for a '~' followed by anything else.
bool unescape_token(std::string_view token, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      decoded.push_back(token[i]);
      continue;
    }
    if (i + 1 == token.size() || (token[i + 1] != '0' && token[i + 1] != '1')) return false;
    decoded.push_back(token[++i] == '0' ? '~' : '/');
  }
  return true;
}

// An array index: "0" or digits without a leading zero, within range.
std::optional<std::size_t> array_index(std::string_view token) {
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return index;
}

}  // namespace

std::optional<Value> resolve_pointer(Value root, std::string_view pointer) {
  Value current = root;
  std::string decoded;
  while (!pointer.empty()) {
    if (pointer[0] != '/') return std::nullopt;
    pointer.remove_prefix(1);
    const std::size_t slash = pointer.find('/');
    std::string_view token = pointer.substr(0, slash);
    pointer.remove_prefix(slash == std::string_view::npos ? pointer.size() : slash);

    if (token.find('~') != std::string_view::npos) {
      if (!unescape_token(token, decoded)) return std::nullopt;
      token = decoded;
    }
    if (current.is_object()) {
      const std::optional<Value> member = current.find(token);
      if (!member) return std::nullopt;
      current = *member;
    } else if (current.is_array()) {
      const std::optional<std::size_t> index = array_index(token);
      if (!index || *index >= current.size()) return std::nullopt;
      current = current.element(*index);
    } else {
      return std::nullopt;
    }
  }
  return current;
}

}  // namespace hook::json
