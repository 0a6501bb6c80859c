#pragma once

// The one JSON value type of the project, stored flat.
//
// A Document owns a node array and a member/element index array; a Value is a
// cheap handle (document pointer + node id) into it. Strings are never copied:
// a string node is a view into bytes that outlive the document (the parse
// buffer, in which the reader decodes escapes in place, or caller-owned text
// handed to add_string). Object members are kept unique and in ascending
// byte-wise key order, so lookup is a binary search and writing needs no sort.
//
// Why flat: a fresh 4 KiB page costs 10-20 us on our machines, and a 1 MiB
// payload parsed into one heap object per node touches several times the
// pages of two contiguous arrays.
//
// Layout: every value is one 16-byte Node. An array's elements are `count`
// consecutive node ids in the index array starting at `first`; an object's
// members are `count` consecutive (key node id, value node id) pairs there,
// the key being a String node.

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
  const Document* document() const { return doc_; }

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

  // Reserves room for about `nodes` values, so a parse of a known input size
  // grows its arrays once.
  void reserve(std::size_t nodes);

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
  // members sorted and unique. Cheap for the object whose members were
  // written last (the top-level object of a parse, a freshly built object);
  // any other object is first moved to the end of the index array. `value`
  // must not contain `object` (no cycles).
  void set_member(NodeId object, std::string_view key, NodeId value);

  // Low-level representation, shared with the reader.
  struct Node {
    union {
      const char* chars;  // String
      std::uint64_t unsigned_value;
      std::int64_t signed_value;
      double double_value;
      struct {
        std::uint32_t first;  // position in the index array
        std::uint32_t count;  // elements, or members (two ids each)
      } range;                // Array, Object
    };
    std::uint32_t length = 0;  // String: byte count
    Type type = Type::Null;
  };

 private:
  friend class Value;
  friend class Parser;

  NodeId add_node(Node node);
  const Node& node(NodeId id) const { return nodes_[id]; }
  // Index of the first member whose key is not below `key` (member count
  // when all are below).
  std::size_t lower_bound(const Node& object, std::string_view key) const;
  std::string_view key_at(const Node& object, std::size_t index) const {
    return string_of(nodes_[index_[object.range.first + 2 * index]]);
  }
  static std::string_view string_of(const Node& n) { return {n.chars, n.length}; }

  std::vector<Node> nodes_;
  std::vector<NodeId> index_;
  std::vector<std::unique_ptr<char[]>> owned_strings_;
  NodeId root_ = 0;
};

static_assert(sizeof(Document::Node) == 16, "one node per value, kept small");

// Inline accessors: the reader, writer and normalisation call them per value.

inline Type Value::type() const { return doc_->node(id_).type; }
inline std::string_view Value::as_string() const { return Document::string_of(doc_->node(id_)); }
inline std::uint64_t Value::as_unsigned() const { return doc_->node(id_).unsigned_value; }
inline std::int64_t Value::as_signed() const { return doc_->node(id_).signed_value; }
inline double Value::as_double() const { return doc_->node(id_).double_value; }

inline std::size_t Value::size() const {
  const Document::Node& n = doc_->node(id_);
  return (n.type == Type::Array || n.type == Type::Object) ? n.range.count : 0;
}

inline Value Value::element(std::size_t index) const {
  return Value(doc_, doc_->index_[doc_->node(id_).range.first + index]);
}

inline std::string_view Value::key(std::size_t index) const {
  return doc_->key_at(doc_->node(id_), index);
}

inline Value Value::member_value(std::size_t index) const {
  return Value(doc_, doc_->index_[doc_->node(id_).range.first + 2 * index + 1]);
}

}  // namespace hook::json
