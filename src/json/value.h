#pragma once

// The one JSON value type of the project, stored flat.
//
// A Document owns one array of words (layout below); a Value is a cheap
// handle (document pointer + value id) into it. Strings are never copied: a
// string value is a view into bytes that outlive the document (the parse
// buffer, in which the reader decodes escapes in place, or caller-owned text
// handed to add_string). Object members are kept unique and in ascending
// byte-wise key order, so lookup is a binary search and writing needs no sort.
//
// Why flat: a fresh 4 KiB page costs 10-20 us on our machines, and a 1 MiB
// payload parsed into one heap object per node touches several times the
// pages of one contiguous array.
//
// Layout: one array of 64-bit words holds every value and every container's
// entries, so a parse touches exactly the pages its values fill. A value is
// the word at its id: four tag bits and 60 bits of payload. Most values fit
// in that word: literals, integers of up to 60 bits, strings inside the
// document's base text (the parse buffer) as offset and length, and
// containers as the position and count of their entries. A double, a wider
// integer or a string elsewhere keeps its payload in the next word. An
// array's entries are `count` consecutive words holding element ids; an
// object's hold one member each, the key's id in the low and the value's id
// in the high 32 bits, the key being a String value.
//
// A lean parse (see ParseOptions) keeps most arrays and objects only as a
// summary: one word that holds the container's type and the length of its
// compact text, and no entries. A summary reports its type, no entries and no
// members; compact_length counts its stored length, so a lean document
// measures exactly as the full one would.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace hook::json {

enum class Type : std::uint8_t {
  Null,
  False,
  True,
  Unsigned,  // non-negative integer without fraction or exponent, <= 2^64-1
  Signed,    // negative integer without fraction or exponent, >= -2^63
  Double,    // everything else numeric, -0 included
  String,
  Array,
  Object,
};

// "null", "an unsigned integer", "an object" and so on, for details.
const char* type_name(Type type);

using NodeId = std::uint32_t;

class Document;

// Read-only handle to one value of a Document. Valid while the document lives
// where it is (not moved from) and is not changed by set_member on the same
// object.
class Value {
 public:
  Value(const Document* doc, NodeId id) : doc_(doc), id_(id) {}

  Type type() const;
  bool is_null() const { return type() == Type::Null; }
  bool is_string() const { return type() == Type::String; }
  bool is_object() const { return type() == Type::Object; }
  bool is_array() const { return type() == Type::Array; }
  bool is_bool() const { return type() == Type::True || type() == Type::False; }
  bool is_number() const {
    Type t = type();
    return t == Type::Unsigned || t == Type::Signed || t == Type::Double;
  }
  // An array or object of a lean parse kept without its entries.
  bool is_summary() const;
  // A summary's compact text length; requires is_summary().
  std::size_t summary_length() const;

  // Each accessor requires the matching type().
  std::string_view as_string() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_signed() const;
  double as_double() const;

  // Arrays: elements in order. Objects: members in ascending key order.
  // Zero for every other type.
  std::size_t size() const;
  Value element(std::size_t index) const;
  std::string_view key(std::size_t index) const;
  Value member_value(std::size_t index) const;

  // Member by exact key; nullopt when missing or when this is not an object.
  // A member whose value is null is returned (callers tell null from missing).
  std::optional<Value> find(std::string_view key) const;

  NodeId id() const { return id_; }

 private:
  const Document* doc_;
  NodeId id_;
};

class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // Reserves `words` words of the array, so that building grows it once: a
  // value takes one or two, a member one more, and set_member moves an
  // object's members behind each new key (n members cost n(n+1)/2 words).
  void reserve(std::size_t words);

  Value root() const { return Value(this, root_); }
  Value get(NodeId id) const { return Value(this, id); }
  void set_root(NodeId id) { root_ = id; }

  // Building. The bytes behind add_string and set_member keys must outlive the
  // document. A string must be shorter than 4 GiB.
  NodeId add_null();
  NodeId add_bool(bool value);
  NodeId add_unsigned(std::uint64_t value);
  NodeId add_signed(std::int64_t value);
  NodeId add_double(double value);
  NodeId add_string(std::string_view bytes);
  // A string whose bytes the document keeps a copy of, for text that does
  // not live elsewhere (a number turned into an identifier, say).
  NodeId add_owned_string(std::string_view bytes);
  NodeId add_object();  // empty object

  // Inserts the member or replaces the value of an existing one, keeping the
  // members sorted and unique. A new member appends its key, and the
  // object's members move behind it with the new one in place (their old
  // words stay unused): cheap for the small objects built this way.
  // `value` must not contain `object` (no cycles).
  void set_member(NodeId object, std::string_view key, NodeId value);

 private:
  friend class Value;
  template <class Scan>
  friend class Parser;

  // The word's low four bits.
  enum class Tag : std::uint8_t {
    Null,
    False,
    True,
    Unsigned,      // payload: the value, below 2^60
    Signed,        // payload: the value, -2^59 up to 2^59 - 1, two's complement
    WideUnsigned,  // next word: the value
    WideSigned,    // next word: the value, two's complement
    Double,        // next word: the value's bits
    String,        // payload: offset into the base text (32 bits), length (28 bits)
    FarString,     // payload: length (below 2^32); next word: the first byte's address
    Array,         // payload: first entry (30 bits), entry count (30 bits)
    Object,
    ArraySummary,  // payload: the compact text length; no entries
    ObjectSummary,
  };
  static constexpr unsigned kTagBits = 4;
  static constexpr std::uint64_t kTagMask = (std::uint64_t{1} << kTagBits) - 1;
  static constexpr unsigned kRangeBits = 30;
  static constexpr std::uint64_t kRangeMask = (std::uint64_t{1} << kRangeBits) - 1;
  static constexpr unsigned kOffsetBits = 32;
  static constexpr std::uint64_t kNearLengthLimit = std::uint64_t{1} << 28;
  // Positions must fit a range's 30 bits.
  static constexpr std::size_t kMaxWords = std::size_t{1} << kRangeBits;

  static constexpr std::uint64_t word(Tag tag, std::uint64_t payload = 0) {
    return (payload << kTagBits) | static_cast<std::uint64_t>(tag);
  }
  static constexpr std::uint64_t range_word(Tag tag, std::uint64_t first, std::uint64_t count) {
    return word(tag, first | (count << kRangeBits));
  }
  static constexpr Tag tag_of(std::uint64_t w) { return static_cast<Tag>(w & kTagMask); }
  static constexpr std::uint64_t payload_of(std::uint64_t w) { return w >> kTagBits; }
  static constexpr std::size_t first_of(std::uint64_t w) { return payload_of(w) & kRangeMask; }
  static constexpr std::size_t count_of(std::uint64_t w) { return payload_of(w) >> kRangeBits; }
  static constexpr std::uint64_t member_word(NodeId key, NodeId value) {
    return std::uint64_t{key} | (std::uint64_t{value} << 32);
  }
  static constexpr NodeId key_id_of(std::uint64_t member) { return static_cast<NodeId>(member); }
  static constexpr NodeId value_id_of(std::uint64_t member) { return static_cast<NodeId>(member >> 32); }

  NodeId append(std::uint64_t w) {
    words_.push_back(w);
    return static_cast<NodeId>(words_.size() - 1);
  }
  NodeId append_wide(Tag tag, std::uint64_t payload, std::uint64_t next) {
    const NodeId id = append(word(tag, payload));
    words_.push_back(next);
    return id;
  }
  // Strings inside the base text take one word; the parser sets the base.
  void set_base(const char* base, std::size_t size) {
    base_ = base;
    base_size_ = size;
  }

  std::uint64_t at(NodeId id) const { return words_[id]; }
  std::string_view string_at(NodeId id) const;
  std::uint64_t member_at(std::uint64_t object_word, std::size_t index) const {
    return words_[first_of(object_word) + index];
  }
  std::string_view key_at(std::uint64_t object_word, std::size_t index) const {
    return string_at(key_id_of(member_at(object_word, index)));
  }
  // Index of the first member whose key is not below `key` (member count
  // when all are below).
  std::size_t lower_bound(std::uint64_t object_word, std::string_view key) const;

  std::vector<std::uint64_t> words_;
  std::vector<std::unique_ptr<char[]>> owned_strings_;
  const char* base_ = nullptr;
  std::size_t base_size_ = 0;
  NodeId root_ = 0;
};

// Inline accessors: the reader, writer and normalisation call them per value.

inline Type Value::type() const {
  using Tag = Document::Tag;
  switch (Document::tag_of(doc_->at(id_))) {
    case Tag::Null: return Type::Null;
    case Tag::False: return Type::False;
    case Tag::True: return Type::True;
    case Tag::Unsigned:
    case Tag::WideUnsigned: return Type::Unsigned;
    case Tag::Signed:
    case Tag::WideSigned: return Type::Signed;
    case Tag::Double: return Type::Double;
    case Tag::String:
    case Tag::FarString: return Type::String;
    case Tag::Array:
    case Tag::ArraySummary: return Type::Array;
    case Tag::Object:
    case Tag::ObjectSummary: return Type::Object;
  }
  return Type::Null;
}

inline bool Value::is_summary() const {
  const Document::Tag tag = Document::tag_of(doc_->at(id_));
  return tag == Document::Tag::ArraySummary || tag == Document::Tag::ObjectSummary;
}

inline std::size_t Value::summary_length() const {
  return static_cast<std::size_t>(Document::payload_of(doc_->at(id_)));
}

inline std::string_view Document::string_at(NodeId id) const {
  const std::uint64_t w = words_[id];
  if (tag_of(w) == Tag::String) {
    const std::uint64_t payload = payload_of(w);
    return {base_ + (payload & ((std::uint64_t{1} << kOffsetBits) - 1)),
            static_cast<std::size_t>(payload >> kOffsetBits)};
  }
  return {std::bit_cast<const char*>(words_[id + 1]), static_cast<std::size_t>(payload_of(w))};
}

inline std::string_view Value::as_string() const { return doc_->string_at(id_); }

inline std::uint64_t Value::as_unsigned() const {
  const std::uint64_t w = doc_->at(id_);
  return Document::tag_of(w) == Document::Tag::Unsigned ? Document::payload_of(w) : doc_->at(id_ + 1);
}

inline std::int64_t Value::as_signed() const {
  const std::uint64_t w = doc_->at(id_);
  // The arithmetic shift brings the sign back.
  return Document::tag_of(w) == Document::Tag::Signed ? std::bit_cast<std::int64_t>(w) >> Document::kTagBits
                                                      : std::bit_cast<std::int64_t>(doc_->at(id_ + 1));
}

inline double Value::as_double() const { return std::bit_cast<double>(doc_->at(id_ + 1)); }

inline std::size_t Value::size() const {
  const std::uint64_t w = doc_->at(id_);
  const Document::Tag tag = Document::tag_of(w);
  return (tag == Document::Tag::Array || tag == Document::Tag::Object) ? Document::count_of(w) : 0;
}

inline Value Value::element(std::size_t index) const {
  return Value(doc_, static_cast<NodeId>(doc_->member_at(doc_->at(id_), index)));
}

inline std::string_view Value::key(std::size_t index) const { return doc_->key_at(doc_->at(id_), index); }

inline Value Value::member_value(std::size_t index) const {
  return Value(doc_, Document::value_id_of(doc_->member_at(doc_->at(id_), index)));
}

}  // namespace hook::json
