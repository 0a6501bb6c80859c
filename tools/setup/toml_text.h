#pragma once

// TOML text read with toml++, for the files of setup that read it (toml++
// stays out of every header that tests or the program's main part include).

#include <toml++/toml.h>

#include <string_view>

#include "setup/outcome.h"

namespace hook::setup {

// The text parsed; refused with the line and the reason when it is not TOML,
// or nests deeper than toml++ reads.
Outcome<toml::table> parse_toml_text(std::string_view text);

}  // namespace hook::setup
