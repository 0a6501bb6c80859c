#pragma once

// A JSON text nested `levels` deep, in objects or arrays, around one number:
// what the reader's depth budget is tested with.

#include <string>

namespace hook::json {

inline std::string nested(int levels, bool objects) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
  text += "0";
  for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

}  // namespace hook::json
