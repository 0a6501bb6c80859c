// The JSON reader on arbitrary bytes: accepting or refusing must never crash,
// leak or read outside the input. Whatever is accepted must write back to a
// text that reads again to the same value: parse, write, parse, write gives
// the same text twice, and compact_length agrees with the written length.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hook::json;
  // The reader writes into its input; give it an exactly sized copy.
  const std::unique_ptr<char[]> buffer(new char[size]);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  auto doc = parse(std::span<char>(buffer.get(), size));

  // Refusing duplicates may only add DuplicateMember as an outcome.
  const std::unique_ptr<char[]> strict_buffer(new char[size]);
  if (size != 0) std::memcpy(strict_buffer.get(), data, size);
  auto strict =
      parse(std::span<char>(strict_buffer.get(), size), ParseOptions{.refuse_duplicate_members = true});
  require(strict.ok() ? doc.ok()
                      : (strict.error() == ParseError::DuplicateMember || strict.error() == doc.error()));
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
