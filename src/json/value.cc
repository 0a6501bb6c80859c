/*
 * Builds a Document's word array and keeps object members sorted for lookup. Each adding method
 * appends a value's one or two words and returns the index of the first as its id, so a child is
 * added before set_member links it. set_member and Value::find share lower_bound, which relies on
 * the sorted member order.
 */
#include "json/value.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

namespace hook::json {

const char* type_name(Type type) {
  switch (type) {
    case Type::Null: return "null";
    case Type::False: return "false";
    case Type::True: return "true";
    case Type::Unsigned: return "an unsigned integer";
    case Type::Signed: return "a negative integer";
    case Type::Double: return "a number with a fraction or exponent";
    case Type::String: return "a string";
    case Type::Array: return "an array";
    case Type::Object: return "an object";
  }
  return "?";
}

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

void Document::reserve(std::size_t words) { words_.reserve(words); }

NodeId Document::add_null() { return append(word(Tag::Null)); }

NodeId Document::add_bool(bool value) { return append(word(value ? Tag::True : Tag::False)); }

NodeId Document::add_unsigned(std::uint64_t value) {
  // The top four bits must be clear to leave room for the tag: 2^60 - 1 takes one word, 2^60 takes
  // two.
  if (value >> (64 - kTagBits) == 0) return append(word(Tag::Unsigned, value));
  return append_wide(Tag::WideUnsigned, 0, value);
}

NodeId Document::add_signed(std::int64_t value) {
  // Within 2^59 either way, the four bits that word() shifts out are copies of the sign, so
  // as_signed can restore them.
  constexpr std::int64_t kNarrowLimit = std::int64_t{1} << (64 - kTagBits - 1);
  if (value >= -kNarrowLimit && value < kNarrowLimit) {
    return append(word(Tag::Signed, std::bit_cast<std::uint64_t>(value)));
  }
  return append_wide(Tag::WideSigned, 0, std::bit_cast<std::uint64_t>(value));
}

NodeId Document::add_double(double value) {
  return append_wide(Tag::Double, 0, std::bit_cast<std::uint64_t>(value));
}

NodeId Document::add_string(std::string_view bytes) {
  assert(bytes.size() <= std::numeric_limits<std::uint32_t>::max());
  // Addresses compared as integers: the bytes need not lie in the base text.
  const auto begin = std::bit_cast<std::uintptr_t>(bytes.data());
  const auto base = std::bit_cast<std::uintptr_t>(base_);
  if (base_ != nullptr && begin >= base && bytes.size() <= base_size_ - (begin - base) &&
      begin - base < (std::uint64_t{1} << kOffsetBits) && bytes.size() < kNearLengthLimit) {
    // The offset fills the low 32 payload bits and the length the 28 above: offset 5 and length 3
    // give 5 | (3 << 32).
    return append(word(Tag::String, (begin - base) | (std::uint64_t{bytes.size()} << kOffsetBits)));
  }
  return append_wide(Tag::FarString, bytes.size(), std::bit_cast<std::uint64_t>(bytes.data()));
}

NodeId Document::add_owned_string(std::string_view bytes) {
  std::unique_ptr<char[]> copy(new char[bytes.size()]);  // left uninitialised: filled next
  std::copy(bytes.begin(), bytes.end(), copy.get());
  const NodeId id = add_string({copy.get(), bytes.size()});
  // Moving the pointer leaves the buffer where it is, so the position add_string recorded still
  // holds.
  owned_strings_.push_back(std::move(copy));
  return id;
}

NodeId Document::add_object() { return append(range_word(Tag::Object, words_.size() + 1, 0)); }

// Keys before `low` are below `key`, those from `high` on are not. Among "a", "c", "e", a search
// for "d" moves `low` to 2, then `high` to 2, and returns 2.
std::size_t Document::lower_bound(std::uint64_t object_word, std::string_view key) const {
  std::size_t low = 0;
  std::size_t high = count_of(object_word);
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (key_at(object_word, mid) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

void Document::set_member(NodeId object, std::string_view key, NodeId value) {
  assert(tag_of(words_[object]) == Tag::Object);
  const std::size_t position = lower_bound(words_[object], key);
  const std::size_t count = count_of(words_[object]);
  if (position < count && key_at(words_[object], position) == key) {
    const std::size_t at = first_of(words_[object]) + position;
    // The stored key id is kept, so a replacement adds no words.
    words_[at] = member_word(key_id_of(words_[at]), value);
    return;
  }
  const NodeId key_id = add_string(key);
  // The key took the end of the array, so the members move after it, with
  // the new one in its place.
  const std::size_t old_first = first_of(words_[object]);
  // Read after add_string, so that the new range starts behind the key. With 20 words, members a
  // and c and a one-word key b, the key lands at 20, `first` is 21, and words 21 to 23 become a,
  // b, c.
  const std::size_t first = words_.size();
  assert(first + count + 1 < kMaxWords);
  words_.resize(first + count + 1);
  std::copy_n(words_.begin() + static_cast<std::ptrdiff_t>(old_first), position,
              words_.begin() + static_cast<std::ptrdiff_t>(first));
  words_[first + position] = member_word(key_id, value);
  std::copy_n(words_.begin() + static_cast<std::ptrdiff_t>(old_first + position), count - position,
              words_.begin() + static_cast<std::ptrdiff_t>(first + position + 1));
  // The object keeps its id, so entries that refer to it stay valid.
  words_[object] = range_word(Tag::Object, first, count + 1);
}

std::optional<Value> Value::find(std::string_view key) const {
  const std::uint64_t w = doc_->at(id_);
  if (Document::tag_of(w) != Document::Tag::Object) return std::nullopt;
  const std::size_t position = doc_->lower_bound(w, key);
  // The end check comes first: at the member count, key_at would read beyond the members.
  if (position == Document::count_of(w) || doc_->key_at(w, position) != key) return std::nullopt;
  return member_value(position);
}

}  // namespace hook::json
