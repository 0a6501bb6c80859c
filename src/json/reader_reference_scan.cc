// The reader with the byte loop, where the programs use the vector scan: a
// file of its own, so that only the tests and fuzz targets that compare the
// two link it, and the programs carry one parser.

#include "json/parser.h"

namespace hook::json {

#if HOOK_JSON_VECTOR_SCAN
template Result<Document, ParseError> parse_with<ByteScan>(std::span<char> text, ParseOptions options);
#endif

}  // namespace hook::json
