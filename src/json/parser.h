#pragma once

// The reader's single walk over a text (its rules are in reader.h), written
// once for both string scans (string_scan.h): reader.cc instantiates the
// product's scan, reader_reference_scan.cc the byte loop for the tests and
// fuzz targets that compare the two. Nothing else includes this file.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "json/escapes.h"
#include "json/number_conversion.h"
#include "json/number_shape.h"
#include "json/reader.h"
#include "json/reader_scans.h"
#include "json/string_scan.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace hook::json {

// One parse: a loop over an explicit stack of open containers (no recursion,
// whatever the depth budget). Children of every open container wait on one
// scratch stack and move, sorted, to the end of the document's word array
// when their container closes, so each container's entries are contiguous.
//
// In a lean parse a container that is not kept adds no words at all, nor do
// the values inside it: each value's compact length is summed into its
// container instead, and the container becomes one summary word when its
// parent is kept. Members of a summarised object still wait on the scratch
// stack (name and length), so the duplicate rule and its effect on the
// length are exactly those of a full parse.
template <class Scan>
class Parser {
 public:
  Parser(std::span<char> text, ParseOptions options, Document& doc)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        line_start_(text.data()),
        options_(options),
        budget_(options.depth_budget),
        doc_(doc) {
    // Small stacks first: allocated ahead of the word array, they share its
    // first page instead of each touching a page past its end.
    open_.reserve(std::min<std::size_t>(options.depth_budget, 32));
    scratch_.reserve(kScratchReserve);
    doc_.set_base(text.data(), text.size());
    // A value and its entry take two words, three for a wide number; a value
    // takes at least two bytes of input (with its comma), a number with a
    // second word at least four. So the input size bounds the word count, and
    // the reservation is only address space until used. A lean parse keeps
    // little, and a reservation sized for the whole input would put the
    // blocks allocated after it on pages of their own.
    doc_.words_.reserve(options.lean ? std::min<std::size_t>(text.size() + 4, kLeanWordsReserve)
                                     : text.size() + 4);
  }

  Result<NodeId, ParseError> run();

  // Where the parse stopped: byte offset from the start of the text, and
  // line and column (both from 1; the column counts bytes).
  Detail position() const;

 private:
  // What a finished value hands to its container: its id when the container
  // keeps its entries (a word was added), else the length of its compact text.
  struct Finished {
    NodeId id = 0;
    std::uint64_t length = 0;
  };

  static bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  // Byte-wise order of member names. Names are mostly short and differ
  // early, where a byte loop beats a library call.
  static int compare_names(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }

  // Pending children of the open containers; deeper nesting of long arrays
  // grows it.
  static constexpr std::size_t kScratchReserve = 64;
  // Words a lean parse reserves at first: a hook payload's top level and an
  // opencode "properties" object fit; more grows the array.
  static constexpr std::size_t kLeanWordsReserve = 256;
  struct Slot {
    // Kept object: the member word (key id, then the value id once known).
    // Kept array: the element's id. Summarised object: the member's compact
    // length, key, colon and value.
    std::uint64_t entry;
    std::string_view name;  // objects: the key's text, kept at hand for sorting
  };
  static constexpr int kRootPath = -1;
  static constexpr int kNoPath = -2;
  struct Open {
    NodeId node;  // kept containers only
    std::uint32_t scratch_begin;
    bool is_object;
    int path;  // index into the kept paths, kRootPath, or kNoPath when not kept
    bool kept() const { return path != kNoPath; }
    // Summarised arrays: the elements' lengths and their count.
    std::uint64_t length;
    std::uint64_t elements;
    // Summarised objects: one bit for each member name's signature, and
    // whether a name found its bit already set. Only then can two names be
    // equal, and only then are they compared.
    std::uint64_t name_signatures;
    bool repeated_signature;
  };

  bool stop(ParseError error) {
    error_ = error;
    return false;
  }
  // Only whitespace between tokens holds raw line feeds (a string may not),
  // so counting them here gives the line of a failure without a second look
  // at text that escapes have since been decoded over.
  // Compact text has no whitespace between tokens at all, so the test for
  // it stays as small as it can be and the counting loop out of line.
  // The four whitespace bytes are all at or below the space, so one compare
  // rules a token's first byte out.
  void skip_whitespace() {
    if (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ') skip_whitespace_run();
  }
  [[gnu::noinline]] void skip_whitespace_run() {
    for (; p_ != end_ && is_whitespace(*p_); ++p_) {
      if (*p_ == '\n') {
        ++line_;
        line_start_ = p_ + 1;
      }
    }
  }
  // Room for a value of up to two words and a container's entries of the
  // same size: ids and entry positions must stay within their bits.
  bool has_room() const { return doc_.words_.size() + 2 < Document::kMaxWords; }
  bool add(std::uint64_t word, NodeId& id) {
    if (!has_room()) return stop(ParseError::TooManyValues);
    id = doc_.append(word);
    return true;
  }

  // Whether a value finished now is kept as a word (else only measured).
  bool keeping() const { return open_.empty() || open_.back().kept(); }
  int kept_path_of_member(const Open& parent, std::string_view name) const;

  [[gnu::always_inline]] inline bool value_or_open(Finished& out, bool& opened);
  bool open_container(Type type);
  [[gnu::always_inline]] inline bool begin_member();
  void hand_to_container(const Finished& value);
  bool close_container(Finished& out);
  bool close_object(NodeId object, std::size_t begin);
  bool measure_object(const Open& open, std::uint64_t& length);
  void sort_members(std::size_t begin);
  // Up to this many members, a summarised object looks for equal names
  // without sorting.
  static constexpr std::size_t kPairwiseMembers = 16;
  bool has_equal_names(std::size_t begin) const;
  // One of 64, from the length and the first two and the last byte: equal
  // names have equal signatures.
  static unsigned name_signature(std::string_view name) {
    std::uint64_t bytes = 0;
    if (!name.empty()) {
      bytes = static_cast<unsigned char>(name.front()) |
              std::uint64_t{static_cast<unsigned char>(name.back())} << 8 |
              std::uint64_t{static_cast<unsigned char>(name[name.size() > 1 ? 1 : 0])} << 16;
    }
    const std::uint64_t mixed = (name.size() | bytes << 32) * 0x9E3779B97F4A7C15ULL;
    return static_cast<unsigned>(mixed >> 58);
  }

  // Decodes a string in place; `written` is the length of its compact form.
  bool string_text(std::string_view& text, std::uint64_t& written);
  // The same for a string of plain bytes only, most names and short values,
  // without string_text's call; false (and p_ unmoved) for any other.
  [[gnu::always_inline]] inline bool plain_string_text(std::string_view& text, std::uint64_t& written);
  [[gnu::always_inline]] inline bool measure_string(std::uint64_t& written);
  [[gnu::noinline]] bool measure_escaped_string(std::uint64_t& written, const char* from);
  [[gnu::always_inline]] inline bool string(Finished& out);
  [[gnu::always_inline]] inline void skip_plain(char*& out);
  bool multibyte(char*& out);
  bool escape(char*& out);
  bool unicode_escape(char*& out);
  bool read_hex4(std::uint32_t& value);
  [[gnu::always_inline]] inline bool number(Finished& out);
  bool general_number(Finished& out);
  // The parts of number(), kept inline: a payload is full of numbers.
  [[gnu::always_inline]] inline bool scan_number(NumberShape& shape);
  [[gnu::always_inline]] inline bool exact_integer(const NumberShape& shape, bool negative,
                                                   std::uint64_t& magnitude);
  [[gnu::always_inline]] inline bool double_number(const char* start, const NumberShape& shape, bool negative,
                                                   double& value);
  bool literal(std::string_view word, Document::Tag tag, Finished& out);

  char* const begin_;
  char* p_;
  char* const end_;
  std::size_t line_ = 1;
  const char* line_start_;
  const ParseOptions options_;
  std::uint32_t budget_;
  Document& doc_;
  std::vector<Slot> scratch_;
  std::vector<Open> open_;
  ParseError error_ = ParseError::Syntax;
  // How much longer the current string's compact form is than its decoded
  // bytes: only escapes that decode to a byte the writer escapes add to it.
  std::uint64_t escape_growth_ = 0;
};

template <class Scan>
Result<NodeId, ParseError> Parser<Scan>::run() {
  skip_whitespace();
  if (p_ == end_) return hook::fail(ParseError::Empty);
  for (;;) {
    // A value is expected here.
    Finished value;
    bool opened = false;
    if (!value_or_open(value, opened)) return hook::fail(error_);
    if (opened) continue;
    // A value is complete: hand it to its container and close containers
    // for as long as closing brackets follow.
    for (;;) {
      if (open_.empty()) {
        skip_whitespace();
        if (p_ != end_) return hook::fail(ParseError::TrailingBytes);
        return value.id;  // the root is always kept
      }
      hand_to_container(value);
      const bool in_object = open_.back().is_object;
      skip_whitespace();
      if (p_ == end_) return hook::fail(ParseError::Syntax);
      const char c = *p_++;
      if (c == ',') {
        if (in_object && !begin_member()) return hook::fail(error_);
        break;
      }
      if (c != (in_object ? '}' : ']')) return hook::fail(ParseError::Syntax);
      if (!close_container(value)) return hook::fail(error_);
    }
  }
}

template <class Scan>
void Parser<Scan>::hand_to_container(const Finished& value) {
  Open& open = open_.back();
  if (open.kept()) {
    if (open.is_object) {
      scratch_.back().entry |= std::uint64_t{value.id} << 32;
    } else {
      scratch_.push_back(Slot{value.id, {}});
    }
  } else if (open.is_object) {
    scratch_.back().entry += value.length;
  } else {
    open.length += value.length;
    ++open.elements;
  }
}

// Parses a scalar into `id`, or opens a container (`opened`), positioned
// after its opening bracket and, for an object, after its first key.
// An empty container is closed at once and given as a value.
template <class Scan>
bool Parser<Scan>::value_or_open(Finished& out, bool& opened) {
  skip_whitespace();
  if (p_ == end_) return stop(ParseError::Syntax);
  switch (*p_) {
    case '{':
    case '[': {
      const Type type = *p_ == '{' ? Type::Object : Type::Array;
      ++p_;
      if (!open_container(type)) return false;
      skip_whitespace();
      if (p_ != end_ && *p_ == (type == Type::Object ? '}' : ']')) {
        ++p_;
        return close_container(out);
      }
      opened = true;
      return type == Type::Array || begin_member();
    }
    case '"': return string(out);
    case 't': return literal("true", Document::Tag::True, out);
    case 'f': return literal("false", Document::Tag::False, out);
    case 'n': return literal("null", Document::Tag::Null, out);
    default: return number(out);
  }
}

// The index of the kept path that names member `name` of the kept object
// `parent`, or kNoPath.
template <class Scan>
int Parser<Scan>::kept_path_of_member(const Open& parent, std::string_view name) const {
  const std::string_view prefix = parent.path == kRootPath
                                      ? std::string_view()
                                      : options_.kept_paths[static_cast<std::size_t>(parent.path)];
  for (std::size_t i = 0; i < options_.kept_paths.size(); ++i) {
    const std::string_view path = options_.kept_paths[i];
    if (path.size() == prefix.size() + 1 + name.size() && path.starts_with(prefix) &&
        path[prefix.size()] == '/' && path.substr(prefix.size() + 1) == name) {
      return static_cast<int>(i);
    }
  }
  return kNoPath;
}

template <class Scan>
bool Parser<Scan>::open_container(Type type) {
  if (budget_ <= 1) return stop(ParseError::TooDeep);
  --budget_;
  const auto scratch_begin = static_cast<std::uint32_t>(scratch_.size());
  const bool is_object = type == Type::Object;
  int path = kRootPath;
  if (options_.lean && !open_.empty()) {
    const Open& parent = open_.back();
    path = parent.kept() && parent.is_object ? kept_path_of_member(parent, scratch_.back().name) : kNoPath;
  }
  if (path == kNoPath) {
    open_.push_back(Open{0, scratch_begin, is_object, kNoPath, 0, 0, 0, false});
    return true;
  }
  NodeId id = 0;
  if (!add(Document::word(is_object ? Document::Tag::Object : Document::Tag::Array), id)) return false;
  open_.push_back(Open{id, scratch_begin, is_object, path, 0, 0, 0, false});
  return true;
}

// Reads `"key" :` and leaves a slot waiting for the member's value.
template <class Scan>
bool Parser<Scan>::begin_member() {
  skip_whitespace();
  if (p_ == end_ || *p_ != '"') return stop(ParseError::Syntax);
  std::string_view name;
  std::uint64_t written = 0;
  if (!plain_string_text(name, written) && !string_text(name, written)) return false;
  skip_whitespace();
  if (p_ == end_ || *p_ != ':') return stop(ParseError::Syntax);
  ++p_;
  if (open_.back().kept()) {
    if (!has_room()) return stop(ParseError::TooManyValues);
    scratch_.push_back(Slot{doc_.add_string(name), name});
  } else {
    Open& open = open_.back();
    const std::uint64_t bit = std::uint64_t{1} << name_signature(name);
    open.repeated_signature |= (open.name_signatures & bit) != 0;
    open.name_signatures |= bit;
    scratch_.push_back(Slot{written + 1, name});  // the key and its colon
  }
  return true;
}

// Closes the innermost container and gives it as a finished value to its
// parent: its id when it was kept or the parent keeps a summary word for it,
// else its length.
template <class Scan>
bool Parser<Scan>::close_container(Finished& out) {
  const Open open = open_.back();
  open_.pop_back();
  ++budget_;
  if (open.kept()) {
    // The entries' positions, like the values', must fit a range's bits.
    const std::size_t first = doc_.words_.size();
    if (first + (scratch_.size() - open.scratch_begin) >= Document::kMaxWords)
      return stop(ParseError::TooManyValues);
    if (open.is_object) {
      if (!close_object(open.node, open.scratch_begin)) return false;
    } else {
      for (std::size_t i = open.scratch_begin; i < scratch_.size(); ++i) {
        doc_.words_.push_back(scratch_[i].entry);
      }
      doc_.words_[open.node] =
          Document::range_word(Document::Tag::Array, first, scratch_.size() - open.scratch_begin);
    }
    scratch_.resize(open.scratch_begin);
    out.id = open.node;
    return true;
  }
  // Brackets and the commas between entries.
  std::uint64_t length = 0;
  if (open.is_object) {
    if (!measure_object(open, length)) return false;
  } else {
    length = 2 + open.length + (open.elements == 0 ? 0 : open.elements - 1);
  }
  scratch_.resize(open.scratch_begin);
  if (!keeping()) {
    out.length = length;
    return true;
  }
  return add(
      Document::word(open.is_object ? Document::Tag::ObjectSummary : Document::Tag::ArraySummary, length),
      out.id);
}

// Sorts the members from `begin` by key, ties by position (a name's bytes
// lie where it was read), so the last of equal names comes last.
template <class Scan>
void Parser<Scan>::sort_members(std::size_t begin) {
  const auto first = scratch_.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = scratch_.end();
  const bool sorted_unique = std::adjacent_find(first, last, [](const Slot& a, const Slot& b) {
                               return compare_names(a.name, b.name) >= 0;
                             }) == last;
  if (sorted_unique) return;
  std::sort(first, last, [](const Slot& a, const Slot& b) {
    const int order = compare_names(a.name, b.name);
    return order < 0 || (order == 0 && a.name.data() < b.name.data());
  });
}

// Whether two members from `begin` have the same name, pair by pair: for the
// few members of most objects, cheaper than sorting them.
template <class Scan>
bool Parser<Scan>::has_equal_names(std::size_t begin) const {
  for (std::size_t i = begin; i < scratch_.size(); ++i) {
    for (std::size_t j = i + 1; j < scratch_.size(); ++j) {
      const std::string_view a = scratch_[i].name;
      const std::string_view b = scratch_[j].name;
      // Length and first byte settle nearly every pair without a call.
      if (a.size() == b.size() && (a.empty() || (a.front() == b.front() && a == b))) return true;
    }
  }
  return false;
}

// Keeps the last of each run of equal keys and appends the members to the
// word array as the object's entries.
template <class Scan>
bool Parser<Scan>::close_object(NodeId object, std::size_t begin) {
  sort_members(begin);
  const auto first = scratch_.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = scratch_.end();
  const std::size_t entries = doc_.words_.size();
  for (auto it = first; it != last; ++it) {
    if (it + 1 != last && it->name == it[1].name) {
      if (options_.refuse_duplicate_members) return stop(ParseError::DuplicateMember);
      continue;  // a later member of the same name replaces this one
    }
    doc_.words_.push_back(it->entry);
  }
  doc_.words_[object] = Document::range_word(Document::Tag::Object, entries, doc_.words_.size() - entries);
  return true;
}

// The compact length of a summarised object: what the members that survive
// the duplicate rule take, with braces and commas.
template <class Scan>
bool Parser<Scan>::measure_object(const Open& open, std::uint64_t& length) {
  const std::size_t begin = open.scratch_begin;
  const std::size_t count = scratch_.size() - begin;
  if (!open.repeated_signature || (count <= kPairwiseMembers && !has_equal_names(begin))) {
    length = 2 + (count == 0 ? 0 : count - 1);  // braces and commas
    for (std::size_t i = begin; i < scratch_.size(); ++i) length += scratch_[i].entry;
    return true;
  }
  sort_members(begin);
  length = 2;
  std::uint64_t members = 0;
  for (std::size_t i = begin; i < scratch_.size(); ++i) {
    if (i + 1 != scratch_.size() && scratch_[i].name == scratch_[i + 1].name) {
      if (options_.refuse_duplicate_members) return stop(ParseError::DuplicateMember);
      continue;
    }
    length += scratch_[i].entry;
    ++members;
  }
  if (members > 1) length += members - 1;
  return true;
}

template <class Scan>
bool Parser<Scan>::literal(std::string_view word, Document::Tag tag, Finished& out) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    return stop(ParseError::Syntax);
  }
  p_ += word.size();
  if (!keeping()) {
    out.length = word.size();
    return true;
  }
  return add(Document::word(tag), out.id);
}

// Decodes the string at p_ (its opening quotation mark) in place: the bytes
// up to the first escape stay where they are, later ones move left over the
// room that escapes free, so the string's view starts right after the quote.
template <class Scan>
bool Parser<Scan>::string_text(std::string_view& text, std::uint64_t& written) {
  char* const begin = ++p_;
  escape_growth_ = 0;
  // Bytes before the first escape stay where they are, so the first run is
  // skipped without copying; most strings end with it.
  p_ = const_cast<char*>(Scan::skip_plain(begin, end_));
  char* out = nullptr;  // write position once an escape was decoded
  for (;;) {
    if (p_ == end_) return stop(ParseError::Syntax);
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') break;
    if (c == '\\') {
      if (out == nullptr) out = p_;
      if (!escape(out)) return false;
    } else if (c < 0x20) {
      return stop(ParseError::ControlCharacter);
    } else if (!multibyte(out)) {
      return false;
    }
    skip_plain(out);
  }
  const std::size_t length = static_cast<std::size_t>((out != nullptr ? out : p_) - begin);
  ++p_;  // the closing quotation mark
  if (length > std::numeric_limits<std::uint32_t>::max()) return stop(ParseError::TooManyValues);
  text = {begin, length};
  // The decoded bytes are written unchanged but for what escapes decoded
  // to: a raw control byte or quotation mark is refused above.
  written = 2 + length + escape_growth_;
  return true;
}

// Checks the string at p_ exactly as string_text does, but leaves it as it
// is: inside a summarised container only its compact length is needed. The
// two-byte escapes, most of those in tool output, need no decoding for that:
// each is written back in two bytes, but for \/ (one). A string of plain
// bytes only, most of them, is settled without a call; the rest goes on in
// measure_escaped_string from where the plain bytes stopped.
template <class Scan>
inline bool Parser<Scan>::measure_string(std::uint64_t& written) {
  const char* const begin = p_ + 1;
  const char* const stop_byte = Scan::skip_plain(begin, end_);
  const auto read = static_cast<std::uint64_t>(stop_byte - begin);
  if (stop_byte == end_ || *stop_byte != '"' || read > std::numeric_limits<std::uint32_t>::max()) {
    return measure_escaped_string(written, stop_byte);
  }
  p_ = const_cast<char*>(stop_byte) + 1;
  written = 2 + read;
  return true;
}

// The loop keeps its position in a local, where the compiler can hold it in
// a register.
template <class Scan>
bool Parser<Scan>::measure_escaped_string(std::uint64_t& written, const char* from) {
  const char* const begin = p_ + 1;
  const char* p = from;
  std::int64_t growth = 0;          // written minus read, over the escapes
  std::uint64_t escape_shrink = 0;  // read minus decoded, over the escapes
  for (;; p = Scan::skip_plain(p, end_)) {
    if (p == end_) {
      p_ = const_cast<char*>(p);
      return stop(ParseError::Syntax);
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c == '\\') {
      const std::int8_t short_growth =
          end_ - p >= 2 ? kShortEscapeGrowth[static_cast<unsigned char>(p[1])] : kNotShortEscape;
      if (short_growth <= 0) {
        p += 2;
        ++escape_shrink;
        growth += short_growth;
        continue;
      }
      // \u, or a malformed escape that escape() refuses as string_text would.
      p_ = const_cast<char*>(p);
      char decoded[4];
      char* end = decoded;
      escape_growth_ = 0;
      if (!escape(end)) return false;
      const std::int64_t read = p_ - p;
      const std::int64_t kept = end - decoded;
      escape_shrink += static_cast<std::uint64_t>(read - kept);
      growth += kept + static_cast<std::int64_t>(escape_growth_) - read;
      p = p_;
    } else if (c < 0x20) {
      p_ = const_cast<char*>(p);
      return stop(ParseError::ControlCharacter);
    } else {
      p = skip_multibyte_run(p, end_);
      if (p != end_ && static_cast<unsigned char>(*p) >= 0x80) {
        p_ = const_cast<char*>(p);
        return stop(ParseError::InvalidUtf8);
      }
    }
  }
  const auto read = static_cast<std::uint64_t>(p - begin);
  p_ = const_cast<char*>(p) + 1;  // past the closing quotation mark
  if (read - escape_shrink > std::numeric_limits<std::uint32_t>::max())
    return stop(ParseError::TooManyValues);
  written = static_cast<std::uint64_t>(static_cast<std::int64_t>(2 + read) + growth);
  return true;
}

template <class Scan>
inline bool Parser<Scan>::plain_string_text(std::string_view& text, std::uint64_t& written) {
  char* const begin = p_ + 1;
  const char* const close = Scan::skip_plain(begin, end_);
  if (close == end_ || *close != '"') return false;
  const auto length = static_cast<std::size_t>(close - begin);
  if (length > std::numeric_limits<std::uint32_t>::max()) return false;  // string_text refuses it
  text = {begin, length};
  written = 2 + length;
  p_ = const_cast<char*>(close) + 1;
  return true;
}

template <class Scan>
bool Parser<Scan>::string(Finished& out) {
  if (!keeping()) return measure_string(out.length);
  std::string_view text;
  std::uint64_t written = 0;
  if (!plain_string_text(text, written) && !string_text(text, written)) return false;
  if (!has_room()) return stop(ParseError::TooManyValues);
  out.id = doc_.add_string(text);
  return true;
}

// Moves p_ past a run of plain bytes; once an escape was decoded, `out`
// trails p_ and the run moves left with it.
template <class Scan>
inline void Parser<Scan>::skip_plain(char*& out) {
  if (out == nullptr) {
    p_ = const_cast<char*>(Scan::skip_plain(p_, end_));
    return;
  }
  const char* p = p_;
  Scan::copy_plain(p, end_, out);
  p_ = const_cast<char*>(p);
}

// p_ is at a non-ASCII byte: takes the run of well-formed UTF-8 sequences
// that starts there.
template <class Scan>
bool Parser<Scan>::multibyte(char*& out) {
  const char* const run_end = skip_multibyte_run(p_, end_);
  if (run_end != end_ && static_cast<unsigned char>(*run_end) >= 0x80) {
    p_ = const_cast<char*>(run_end);
    return stop(ParseError::InvalidUtf8);
  }
  const auto length = static_cast<std::size_t>(run_end - p_);
  if (out != nullptr) {
    std::memmove(out, p_, length);
    out += length;
  }
  p_ += length;
  return true;
}

// p_ is at a backslash; writes the decoded bytes at `out`.
template <class Scan>
bool Parser<Scan>::escape(char*& out) {
  if (end_ - p_ < 2) return stop(ParseError::InvalidEscape);
  char decoded;
  switch (p_[1]) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': return unicode_escape(out);
    default: return stop(ParseError::InvalidEscape);
  }
  *out++ = decoded;
  escape_growth_ += escaped_byte_length(static_cast<unsigned char>(decoded)) - 1;
  p_ += 2;
  return true;
}

// p_ is at `\u`. A high surrogate must be followed at once by `\u` and a low
// surrogate; a low surrogate alone is refused.
template <class Scan>
bool Parser<Scan>::unicode_escape(char*& out) {
  p_ += 2;
  std::uint32_t code_point = 0;
  if (!read_hex4(code_point)) return false;
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) return stop(ParseError::LoneSurrogate);
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return stop(ParseError::LoneSurrogate);
    p_ += 2;
    std::uint32_t low = 0;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return stop(ParseError::LoneSurrogate);
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
  }
  if (code_point < 0x80) escape_growth_ += escaped_byte_length(static_cast<unsigned char>(code_point)) - 1;
  out = put_utf8(out, code_point);
  return true;
}

template <class Scan>
bool Parser<Scan>::read_hex4(std::uint32_t& value) {
  if (end_ - p_ < 4) return stop(ParseError::InvalidEscape);
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(p_[i]);
    if (digit < 0) return stop(ParseError::InvalidEscape);
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  p_ += 4;
  return true;
}

// Finds the parts of the number token at p_ (RFC 8259's grammar: no leading
// zeros, digits on both sides of a point, a signed exponent) and moves p_
// past it.
template <class Scan>
inline bool Parser<Scan>::scan_number(NumberShape& shape) {
  const char* p = p_;
  if (p != end_ && *p == '-') ++p;
  shape.integer_begin = p;
  if (p == end_ || !is_digit(*p)) return stop(ParseError::Syntax);
  p = *p == '0' ? p + 1 : skip_digits(p, end_);
  shape.integer_end = shape.fraction_begin = shape.fraction_end = p;
  if (p != end_ && *p == '.') {
    shape.fraction_begin = ++p;
    p = skip_digits(p, end_);
    if (p == shape.fraction_begin) return stop(ParseError::Syntax);
    shape.fraction_end = p;
  }
  shape.exponent_begin = shape.exponent_end = p;
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    shape.exponent_begin = ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    p = skip_digits(p, end_);
    if (p == digits) return stop(ParseError::Syntax);
    shape.exponent_end = p;
  }
  p_ = const_cast<char*>(p);
  return true;
}

// Whether an integer token fits 64 bits as Unsigned or Signed; false leaves
// it to the double reading.
template <class Scan>
inline bool Parser<Scan>::exact_integer(const NumberShape& shape, bool negative, std::uint64_t& magnitude) {
  const auto [end, ec] = std::from_chars(shape.integer_begin, shape.integer_end, magnitude);
  if (ec != std::errc{}) return false;
  constexpr std::uint64_t kSignedMagnitudeLimit = std::uint64_t{1} << 63;
  return !negative || (magnitude != 0 && magnitude <= kSignedMagnitudeLimit);  // -0 is a double
}

template <class Scan>
inline bool Parser<Scan>::double_number(const char* start, const NumberShape& shape, bool negative,
                                        double& value) {
  const char* const p = p_;
  const auto [end, ec] = decimal_to_double(start, p, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small for even the least denormal is zero.
    if (leading_exponent(shape) >= 0) return stop(ParseError::NumberOutOfRange);
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || end != p) {
    return stop(ParseError::Syntax);
  }
  return true;
}

// Integers of up to 18 digits, most numbers in a payload, fit both 64-bit
// forms whatever their digits: they are read here in one pass. Every other
// token (longer, fractional, with an exponent, -0, or malformed) takes the
// general path from its first byte again.
template <class Scan>
bool Parser<Scan>::number(Finished& out) {
  const char* const start = p_;
  const bool negative = *start == '-';  // p_ is before end_
  const char* const digits = start + (negative ? 1 : 0);
  constexpr std::ptrdiff_t kShortDigits = 18;
  const char* const limit = end_ - digits > kShortDigits ? digits + kShortDigits : end_;
  std::uint64_t magnitude = 0;
  const char* p = digits;
  for (; p != limit && is_digit(*p); ++p) magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
  const bool whole = p != digits && (p - digits == 1 || *digits != '0') &&
                     (p == end_ || !(is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E'));
  if (!whole || (negative && magnitude == 0)) return general_number(out);
  p_ = const_cast<char*>(p);
  if (!keeping()) {
    out.length = static_cast<std::uint64_t>(p - start);
    return true;
  }
  if (!has_room()) return stop(ParseError::TooManyValues);
  out.id = negative ? doc_.add_signed(-static_cast<std::int64_t>(magnitude)) : doc_.add_unsigned(magnitude);
  return true;
}

template <class Scan>
[[gnu::noinline]] bool Parser<Scan>::general_number(Finished& out) {
  const char* const start = p_;
  const bool negative = p_ != end_ && *p_ == '-';
  NumberShape shape{};
  if (!scan_number(shape)) return false;
  const bool keep = keeping();
  if (keep && !has_room()) return stop(ParseError::TooManyValues);
  const bool integral =
      shape.fraction_begin == shape.fraction_end && shape.exponent_begin == shape.exponent_end;
  std::uint64_t magnitude = 0;
  if (integral && exact_integer(shape, negative, magnitude)) {
    if (!keep) {
      // Without leading zeros or a plus sign, the token is the written form.
      out.length = static_cast<std::uint64_t>(p_ - start);
    } else if (negative) {
      out.id = doc_.add_signed(static_cast<std::int64_t>(0 - magnitude));  // two's complement, -2^63 included
    } else {
      out.id = doc_.add_unsigned(magnitude);
    }
    return true;
  }
  if (!keep && decimal_token_length(shape, negative, out.length)) return true;
  double value = 0;
  if (!double_number(start, shape, negative, value)) return false;
  if (keep) {
    out.id = doc_.add_double(value);
  } else {
    out.length = double_length(value);
  }
  return true;
}

template <class Scan>
Detail Parser<Scan>::position() const {
  const auto offset = static_cast<std::size_t>(p_ - begin_);
  const auto column = static_cast<std::size_t>(p_ - line_start_) + 1;
  return describe("at byte ", offset, " (line ", line_, ", column ", column, ")");
}

template <class Scan>
Result<Document, ParseError> parse_with(std::span<char> text, ParseOptions options) {
  Document doc;
  Parser<Scan> parser(text, options, doc);
  const Result<NodeId, ParseError> root = parser.run();
  if (!root.ok()) {
    const ParseError error = root.error();
    Detail detail = describe("JSON ", to_string(error), " ");
    detail << parser.position().text() << ": " << message(error);
    return fail(error, std::move(detail));
  }
  doc.set_root(root.value());
  return doc;
}

}  // namespace hook::json
