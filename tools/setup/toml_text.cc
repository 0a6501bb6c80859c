/*
 * Turns the exception toml++ throws on bad input into a refusal carrying the line number, so
 * callers test an Outcome instead of catching.
 */
#include "setup/toml_text.h"

#include <sstream>

namespace hook::setup {

Outcome<toml::table> parse_toml_text(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    std::ostringstream why;
    // Told apart by the wording of the message; a description without these words falls through to
    // the general refusal.
    if (error.description().find("nested value depth") != std::string_view::npos) {
      why << "its values nest too deep: more than " << TOML_MAX_NESTED_VALUES
          << " levels, the most hook-adapter-setup reads (line " << error.source().begin.line << ")";
      return refuse(why.str());
    }
    why << "it is not valid TOML (" << error.description() << ", line " << error.source().begin.line << ")";
    return refuse(why.str());
  }
}

}  // namespace hook::setup
