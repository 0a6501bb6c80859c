#pragma once

// The reader with a chosen string scan (string_scan.h), for the tests and
// fuzz targets that require every scan to reach the same outcome. Programs
// call parse(), which is parse_with<ProductScan>.

#include <span>

#include "base/result.h"
#include "json/reader.h"
#include "json/string_scan.h"
#include "json/value.h"

namespace hook::json {

template <class Scan>
Result<Document, ParseError> parse_with(std::span<char> text, ParseOptions options = {});

extern template Result<Document, ParseError> parse_with<ByteScan>(std::span<char>, ParseOptions);
#if HOOK_JSON_VECTOR_SCAN
extern template Result<Document, ParseError> parse_with<VectorScan>(std::span<char>, ParseOptions);
#endif

// Every scan this build has, as the arguments of a type list: a test runs
// over EveryScan<::testing::Types>.
#if HOOK_JSON_VECTOR_SCAN
template <template <class...> class List>
using EveryScan = List<ByteScan, VectorScan>;
#else
template <template <class...> class List>
using EveryScan = List<ByteScan>;
#endif

}  // namespace hook::json
