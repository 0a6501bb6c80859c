// The JSON reader on arbitrary bytes: accepting or refusing must never crash,
// leak or read outside the input. Whatever is accepted must write back to a
// text that reads again to the same value: parse, write, parse, write gives
// the same text twice, and compact_length agrees with the written length.
//
// A lean parse of the same bytes, with no kept paths and with opencode's,
// must reach the same outcome at the same byte and measure the same compact
// length, and what it keeps must be the full document pruned: the same
// values down to the containers it summarises, whose stored lengths are the
// full containers' compact lengths.
//
// The byte loop and the vector scan (json/string_scan.h) must agree on
// every input, full and lean: the same acceptance, error, stopping byte and
// compact length, and for a full parse the same text written back.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/reader_scans.h"
#include "json/writer.h"
#include "normalize/normalize_event.h"

namespace {

using hook::json::ByteScan;
using hook::json::compact_length;
using hook::json::Document;
using hook::json::parse;
using hook::json::ParseError;
using hook::json::ParseOptions;
using hook::json::Type;
using hook::json::Value;

void require(bool condition) {
  if (!condition) std::abort();
}

// The reader writes into its input: each parse gets its own exactly sized copy.
struct Parsed {
  std::unique_ptr<char[]> buffer;
  hook::Result<Document, ParseError> doc;
};

template <class Scan = hook::json::ProductScan>
Parsed parse_copy(const std::uint8_t* data, std::size_t size, ParseOptions options) {
  std::unique_ptr<char[]> buffer(new char[size]);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  auto doc = hook::json::parse_with<Scan>(std::span<char>(buffer.get(), size), options);
  return Parsed{std::move(buffer), std::move(doc)};
}

// The byte loop reaches what the product's scan reached (`product`).
void require_byte_loop_agrees(const std::uint8_t* data, std::size_t size, ParseOptions options,
                              const Parsed& product) {
  const Parsed bytes = parse_copy<ByteScan>(data, size, options);
  require(bytes.doc.ok() == product.doc.ok());
  if (!product.doc.ok()) {
    require(bytes.doc.error() == product.doc.error());
    require(bytes.doc.detail().text() == product.doc.detail().text());  // stopped at the same byte
    return;
  }
  require(compact_length(bytes.doc->root()) == compact_length(product.doc->root()));
  if (options.lean) return;  // a lean document's summaries are not written
  std::string a;
  std::string b;
  write_compact(bytes.doc->root(), a);
  write_compact(product.doc->root(), b);
  require(a == b);
}

bool is_kept_path(std::span<const std::string_view> kept, std::string_view path) {
  for (std::string_view p : kept) {
    if (p == path) return true;
  }
  return false;
}

// `lean` is `full` pruned: scalars alike, containers kept exactly where the
// kept paths say (the root always), summaries of the full container's type
// and compact length. `path` names the value by members from the root, as
// kept paths do; below an array there is no such name (`path_known`).
void require_pruned(Value lean, Value full, std::span<const std::string_view> kept, bool is_root,
                    bool path_known, const std::string& path) {
  require(lean.type() == full.type());
  const bool container = full.is_object() || full.is_array();
  if (!container) {
    require(!lean.is_summary());
    require(compact_length(lean) == compact_length(full));
    switch (full.type()) {
      case Type::String: require(lean.as_string() == full.as_string()); break;
      case Type::Unsigned: require(lean.as_unsigned() == full.as_unsigned()); break;
      case Type::Signed: require(lean.as_signed() == full.as_signed()); break;
      case Type::Double: {
        const double a = lean.as_double();
        const double b = full.as_double();
        require(std::memcmp(&a, &b, sizeof a) == 0);
        break;
      }
      default: break;
    }
    return;
  }
  const bool keeps = is_root || (path_known && is_kept_path(kept, path));
  require(lean.is_summary() == !keeps);
  if (!keeps) {
    require(lean.size() == 0 && !lean.find("").has_value());
    require(lean.summary_length() == compact_length(full));
    return;
  }
  require(lean.size() == full.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full.is_object()) {
      require(lean.key(i) == full.key(i));
      require_pruned(lean.member_value(i), full.member_value(i), kept, false, path_known,
                     path + "/" + std::string(full.key(i)));
    } else {
      require_pruned(lean.element(i), full.element(i), kept, false, false, {});
    }
  }
}

// `full` is the full parse of the same input, with the same duplicate rule.
void require_lean_agrees(const std::uint8_t* data, std::size_t size, const Parsed& full, bool refuse) {
  for (const std::span<const std::string_view> kept :
       {std::span<const std::string_view>(), hook::normalize::payload_paths_read("opencode")}) {
    const ParseOptions options{.refuse_duplicate_members = refuse, .lean = true, .kept_paths = kept};
    const Parsed lean = parse_copy(data, size, options);
    require_byte_loop_agrees(data, size, options, lean);
    require(lean.doc.ok() == full.doc.ok());
    if (!full.doc.ok()) {
      require(lean.doc.error() == full.doc.error());
      require(lean.doc.detail().text() == full.doc.detail().text());  // stopped at the same byte
      continue;
    }
    require(compact_length(lean.doc->root()) == compact_length(full.doc->root()));
    require_pruned(lean.doc->root(), full.doc->root(), kept, true, true, {});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Parsed full = parse_copy(data, size, ParseOptions{});
  require_byte_loop_agrees(data, size, ParseOptions{}, full);
  const Parsed strict_full = parse_copy(data, size, ParseOptions{.refuse_duplicate_members = true});
  const auto& doc = full.doc;
  const auto& strict = strict_full.doc;

  // Refusing duplicates may only add DuplicateMember as an outcome.
  require(strict.ok() ? doc.ok()
                      : (strict.error() == ParseError::DuplicateMember || strict.error() == doc.error()));

  require_lean_agrees(data, size, full, false);
  require_lean_agrees(data, size, strict_full, true);
  if (!doc.ok()) return 0;

  std::string first;
  write_compact(doc->root(), first);
  require(compact_length(doc->root()) == first.size());
  if (strict.ok()) {
    std::string strict_text;
    write_compact(strict->root(), strict_text);
    require(strict_text == first);
  }

  std::string copy = first;
  auto again = parse(copy);
  require(again.ok());
  std::string second;
  write_compact(again->root(), second);
  require(second == first);
  return 0;
}
