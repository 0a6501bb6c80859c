#pragma once

// JSON Pointer (RFC 6901) resolution: "" is the value itself; each "/token"
// steps into an object member (token with ~1 -> "/" and ~0 -> "~" decoded) or
// an array element (token in canonical decimal, no leading zeros).

#include <optional>
#include <string_view>

#include "json/value.h"

namespace hook::json {

// nullopt when the pointer is malformed or designates nothing.
std::optional<Value> resolve_pointer(Value root, std::string_view pointer);

}  // namespace hook::json
