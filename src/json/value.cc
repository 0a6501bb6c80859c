#include "json/value.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

namespace hook::json {

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

void Document::reserve(std::size_t nodes) {
  // Every value but the root sits in the index array at most once, keys
  // included, so the node count bounds the index array too.
  nodes_.reserve(nodes);
  index_.reserve(nodes);
}

NodeId Document::add_node(Node node) {
  nodes_.push_back(node);
  return static_cast<NodeId>(nodes_.size() - 1);
}

NodeId Document::add_null() { return add_node(Node{}); }

NodeId Document::add_bool(bool value) {
  Node n;
  n.type = value ? Type::True : Type::False;
  return add_node(n);
}

NodeId Document::add_unsigned(std::uint64_t value) {
  Node n;
  n.unsigned_value = value;
  n.type = Type::Unsigned;
  return add_node(n);
}

NodeId Document::add_signed(std::int64_t value) {
  Node n;
  n.signed_value = value;
  n.type = Type::Signed;
  return add_node(n);
}

NodeId Document::add_double(double value) {
  Node n;
  n.double_value = value;
  n.type = Type::Double;
  return add_node(n);
}

NodeId Document::add_string(std::string_view bytes) {
  assert(bytes.size() <= std::numeric_limits<std::uint32_t>::max());
  Node n;
  n.chars = bytes.data();
  n.length = static_cast<std::uint32_t>(bytes.size());
  n.type = Type::String;
  return add_node(n);
}

NodeId Document::add_owned_string(std::string_view bytes) {
  auto copy = std::make_unique_for_overwrite<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  const NodeId id = add_string({copy.get(), bytes.size()});
  owned_strings_.push_back(std::move(copy));
  return id;
}

NodeId Document::add_object() {
  Node n;
  n.range.first = static_cast<std::uint32_t>(index_.size());
  n.range.count = 0;
  n.type = Type::Object;
  return add_node(n);
}

std::size_t Document::lower_bound(const Node& object, std::string_view key) const {
  std::size_t low = 0;
  std::size_t high = object.range.count;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (key_at(object, mid) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

void Document::set_member(NodeId object, std::string_view key, NodeId value) {
  {
    Node& target = nodes_[object];
    assert(target.type == Type::Object);
    const std::size_t position = lower_bound(target, key);
    if (position < target.range.count && key_at(target, position) == key) {
      index_[target.range.first + 2 * position + 1] = value;
      return;
    }
    // Members grow in place only at the end of the index array; an object
    // elsewhere moves there first (its old slots simply stay unused).
    const std::size_t used = 2 * std::size_t{target.range.count};
    if (target.range.first + used != index_.size()) {
      const std::size_t old_first = target.range.first;
      target.range.first = static_cast<std::uint32_t>(index_.size());
      for (std::size_t i = 0; i < used; ++i) index_.push_back(index_[old_first + i]);
    }
  }
  const NodeId key_id = add_string(key);  // may move nodes_: look the object up again
  Node& target = nodes_[object];
  const std::size_t position = lower_bound(target, key);
  const auto at = index_.begin() + static_cast<std::ptrdiff_t>(target.range.first + 2 * position);
  const NodeId pair[2] = {key_id, value};
  index_.insert(at, pair, pair + 2);
  ++target.range.count;
}

std::optional<Value> Value::find(std::string_view key) const {
  const Document::Node& n = doc_->node(id_);
  if (n.type != Type::Object) return std::nullopt;
  const std::size_t position = doc_->lower_bound(n, key);
  if (position == n.range.count || doc_->key_at(n, position) != key) return std::nullopt;
  return member_value(position);
}

}  // namespace hook::json
